#include "ui/widgets.h"

#include <QLineEdit>

void ForceUpperCase(QLineEdit* edit)
{
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
        const QString upper = text.toUpper();
        if (upper == text)
            return;
        const int pos = edit->cursorPosition();
        edit->setText(upper);
        edit->setCursorPosition(pos);
    });
}

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTextEdit>

namespace {

class UpperCaseKeys : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* k = static_cast<QKeyEvent*>(event);
        const QString upper = k->text().toUpper();
        if (k->text().isEmpty() || upper == k->text())
            return false;
        QKeyEvent replaced(QEvent::KeyPress, k->key(), k->modifiers(), upper, k->isAutoRepeat(), ushort(k->count()));
        QCoreApplication::sendEvent(watched, &replaced);
        return true;
    }
};

} // namespace

void ForceUpperCase(QTextEdit* memo)
{
    memo->installEventFilter(new UpperCaseKeys(memo));
}

QFont pixelFont(const QString& family, int px, bool bold)
{
    QFont f(family);
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

QFont pixelFont(int px, bool bold)
{
    return pixelFont(QStringLiteral("Tahoma"), px, bold);
}
