// TfrmMenuSort: the sort pop-up.
#include "ui/sort_popup.h"

#include "ui/animation.h"
#include "ui/ui_colours.h"
#include "ui/widgets.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QEasingCurve>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QPolygon>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegion>

namespace ketrilon {

namespace {

// Shows a small borderless menu of sort orders under a triangular pointer, sliding and fading it
// in and out. The pop-up neither sorts nor closes itself: a click emits orderChosen with the
// button's tag, and the mouse leaving emits mouseLeft, and its user responds by calling SlideTo().
// Opacity carries the state between slides: the window starts at 0, and a slide to alpha 0 hides
// it once finished.
const int kWidth = 241;
const int kPointerHeight = 10;

QPushButton* orderButton(const QString& caption, const char* name, int tag, QWidget* parent)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setProperty("Tag", tag);
    b->setCheckable(true);
    b->setFlat(true);
    b->setFixedSize(225, 30);
    b->setFont(pixelFont(QStringLiteral("Tahoma"), 17));
    b->setCursor(Qt::PointingHandCursor);
    b->setIconSize(QSize(16, 16));
    b->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; border: none; text-align: left; padding-left: 8px; }"
        "QPushButton:hover { background: rgba(255,255,255,40); }"
        "QPushButton:checked { background: rgba(0,0,0,40); }"));
    return b;
}

} // namespace

// Only an ending of exactly " ASC", with the space and in capitals, gives sort_up. Anything else,
// such as " DESC" or an empty order, gives sort_down.
QString SortImageName(const QString& listOrderBy)
{
    return listOrderBy.endsWith(QLatin1String(" ASC")) ? QStringLiteral("sort_up") : QStringLiteral("sort_down");
}

TfrmMenuSort::TfrmMenuSort(QWidget* owner) : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("frmMenuSort"));
    // Together with the no-focus policy this keeps the keyboard focus in the window the user was
    // working in when the pop-up appears.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    imgBG = new QLabel(this);
    imgBG->setObjectName(QStringLiteral("imgBG"));
    imgBG->setFixedSize(kWidth, kPointerHeight);
    imgBG->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    imgBG->setPixmap(QPixmap(QStringLiteral(":/images/menu_tr.png")));
    l->addWidget(imgBG);
    pnlHolder = new QFrame(this);
    pnlHolder->setObjectName(QStringLiteral("pnlHolder"));
    SetPanelColor(pnlHolder, FromTColor(ColourSearchPanel));
    auto* hl = new QVBoxLayout(pnlHolder);
    hl->setContentsMargins(8, 8, 8, 8);
    hl->setSpacing(2);
    btnOrderByNumber = orderButton(QStringLiteral("По номеру записи"), "btnOrderByNumber", 0, pnlHolder);
    btnOrderByDrug = orderButton(QStringLiteral("По ТН, МНН, дозировке"), "btnOrderByDrug", 1, pnlHolder);
    btnOrderByMnfPrice = orderButton(QStringLiteral("По производ. цене, ТН"), "btnOrderByMnfPrice", 2, pnlHolder);
    btnOrderByRekvDate = orderButton(QStringLiteral("По дате контракта, ТН"), "btnOrderByRekvDate", 3, pnlHolder);
    group_ = new QButtonGroup(this);
    // Exclusive, so checking one order unchecks the last. The group's ids are the same numbers as
    // the tags that orderChosen carries.
    group_->setExclusive(true);
    for (QPushButton* b : {btnOrderByNumber, btnOrderByDrug, btnOrderByMnfPrice, btnOrderByRekvDate}) {
        group_->addButton(b, b->property("Tag").toInt());
        hl->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, b] { Q_EMIT orderChosen(b->property("Tag").toInt()); });
    }
    // the register list has none of the columns the other three orderings name: only the
    // record number is offered
    for (QPushButton* b : {btnOrderByDrug, btnOrderByMnfPrice, btnOrderByRekvDate})
        b->hide();
    btnOrderByNumber->setChecked(true);
    l->addWidget(pnlHolder);
    pnlHolder->installEventFilter(this);
    // The height is 10 for the pointer, 8 of margin, 30 for one button and 8 of margin, 56 in all.
    // It fits just the one visible button, so showing another means raising it by that button's 30
    // and the spacing of 2.
    setFixedSize(kWidth, kPointerHeight + 8 + 30 + 8);
    SetNumberImage(QStringLiteral("sort_up"));
    setWindowOpacity(0);
}

bool TfrmMenuSort::Hidden() const
{
    return FormAlpha(this) == 0;
}

void TfrmMenuSort::SetNumberImage(const QString& name)
{
    numberImage_ = name;
    btnOrderByNumber->setIcon(QIcon(QStringLiteral(":/images/%1.png").arg(name)));
}

// Moves the window vertically to top, keeping its x, while fading it to alpha on a scale of 0 to
// 255; 128 becomes an opacity of about 0.5. No start values are set, so both animations begin from
// the current position and opacity.
void TfrmMenuSort::SlideTo(int top, int alpha)
{
    // a new slide starts from wherever the last one has got to
    if (slide_) {
        // Stopping a slide midway does not emit finished, so an interrupted fade-out does not hide
        // the window. A group that has already finished is also disposed of here, on the next
        // call.
        slide_->stop();
        slide_->deleteLater();
    }
    slide_ = new QParallelAnimationGroup(this);
    auto* move = new QPropertyAnimation(this, "pos", slide_);
    move->setEndValue(QPoint(x(), top));
    auto* fade = new QPropertyAnimation(this, "windowOpacity", slide_);
    fade->setEndValue(qBound(0, alpha, 255) / 255.0);
    for (QPropertyAnimation* a : {move, fade}) {
        a->setDuration(AnimationDuration);
        a->setEasingCurve(QEasingCurve::InQuad);
        slide_->addAnimation(a);
    }
    QParallelAnimationGroup* mine = slide_;
    // Hides only if this group is still the latest, so an older fade-out cannot hide a window that
    // a newer slide is bringing back.
    connect(slide_, &QAbstractAnimation::finished, this, [this, mine, alpha] {
        if (alpha == 0 && slide_ == mine)
            hide();
    });
    // The window has to be visible before the fade-in starts, or there would be nothing to see;
    // its low opacity keeps it from flashing up.
    if (alpha > 0 && !isVisible())
        show();
    slide_->start();
}

// The panel also gets a Leave when the mouse moves up onto the pointer strip, so MouseOutside()
// checks the whole window before mouseLeft is emitted. The event is then passed on and not
// swallowed.
bool TfrmMenuSort::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == pnlHolder && event->type() == QEvent::Leave && MouseOutside(this))
        Q_EMIT mouseLeft();
    return QWidget::eventFilter(watched, event);
}

void TfrmMenuSort::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // only the pointer and the panel are the window's: the rest of the pointer strip is see-through
    const int mid = width() / 2;
    // At a width of 241 the middle is 120, giving a triangle with corners (111, 10), (120, 0) and
    // (129, 10). The panel's rectangle below is added to it, and the mask is rebuilt on every
    // resize because it depends on the size.
    QRegion shape(QPolygon({QPoint(mid - 9, kPointerHeight), QPoint(mid, 0), QPoint(mid + 9, kPointerHeight)}));
    shape += QRegion(0, kPointerHeight, width(), height() - kPointerHeight);
    setMask(shape);
}

} // namespace ketrilon
