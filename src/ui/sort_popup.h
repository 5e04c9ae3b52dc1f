#pragma once
// TfrmMenuSort: the sort pop-up under the list's "Сортировка" button. A borderless window over
// the main window: a grey triangle pointing up at the button and a grey panel with the
// orderings. It is never closed, only slid and faded: shown at alpha 255, hidden at alpha 0
// (and then also taken off the screen, so that a desktop without transparency shows nothing).

#include <QWidget>

class QButtonGroup;
class QFrame;
class QLabel;
class QParallelAnimationGroup;
class QPushButton;

namespace ketrilon {

class TfrmMenuSort : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmMenuSort(QWidget* owner);

    // Hidden: alpha 0; anything else counts as not hidden (also while fading in).
    bool Hidden() const;
    // Slides to `top` (screen coordinates, left kept) while fading to `alpha`, both at once.
    void SlideTo(int top, int alpha);
    // The picture of the first button: "sort_up", "sort_down" or "sort_none".
    void SetNumberImage(const QString& name);
    QString NumberImage() const { return numberImage_; }

Q_SIGNALS:
    // A button of the pop-up was chosen (its Tag: 0 the record number).
    void orderChosen(int tag);
    // The mouse left the panel.
    void mouseLeft();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* imgBG;
    QFrame* pnlHolder;
    QPushButton* btnOrderByNumber;
    QPushButton* btnOrderByDrug;
    QPushButton* btnOrderByMnfPrice;
    QPushButton* btnOrderByRekvDate;
    QButtonGroup* group_;
    QParallelAnimationGroup* slide_ = nullptr;
    QString numberImage_;
};

// "sort_up" when the order ends with " ASC", else "sort_down".
QString SortImageName(const QString& listOrderBy);

} // namespace ketrilon
