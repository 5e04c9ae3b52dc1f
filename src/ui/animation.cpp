/*
 * Plays short colour, position, shake and opacity animations on widgets and dims the monitors. The
 * Animate functions build an animation from the widget's present state and hand it to start(),
 * which cancels what runs there, registers the new one and connects its end. The registry in
 * running() and the windows in overlay() are static and unlocked, so the calls belong on the GUI
 * thread, like other widget work. Once ShowGrayOut has put up windows, HideGrayOut must remove
 * them before they can be built anew.
 */
#include "ui/animation.h"

#include "client/session.h"
#include "platform/os/compositing.h"

#include <QApplication>
#include <QEasingCurve>
#include <QHash>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVariantAnimation>
#include <cmath>

namespace ketrilon {

// Read in start() for each new animation, so a change leaves those already running at their old
// length.
quint16 AnimationDuration = 300;

namespace {

// Holds QPointers because an animation is a child of its widget and is deleted with it; readers
// have to skip the nulls left behind.
QHash<QWidget*, QList<QPointer<QVariantAnimation>>>& running()
{
    static QHash<QWidget*, QList<QPointer<QVariantAnimation>>> map;
    return map;
}

void cancel(QWidget* target)
{
    const QList<QPointer<QVariantAnimation>> list = running().take(target);
    for (const QPointer<QVariantAnimation>& a : list) {
        if (a) {
            // Disconnected before the stop, so that neither another step nor the completion action
            // can follow.
            a->disconnect();
            a->stop();
            a->deleteLater();
        }
    }
}

// Starts `a` on `target` after cancelling the others; `done` runs once when it completes.
void start(QWidget* target, QVariantAnimation* a, CompletionAction done, bool easeIn = true)
{
    cancel(target);
    a->setDuration(AnimationDuration);
    if (easeIn)
        a->setEasingCurve(QEasingCurve::InQuad);
    running()[target].append(a);
    QObject::connect(target, &QObject::destroyed, a, [a] { a->stop(); a->deleteLater(); });
    QObject::connect(a, &QAbstractAnimation::finished, target, [target, a, done] {
        // Unregistered before done runs: the action may start another animation on this widget,
        // whose cancel() then no longer finds this one.
        running()[target].removeAll(a);
        if (running()[target].isEmpty())
            running().remove(target);
        a->deleteLater();
        if (done)
            done();
    });
    a->start();
}

QList<QWidget*>& overlay()
{
    static QList<QWidget*> list;
    return list;
}

} // namespace

QColor PanelColor(const QWidget* panel)
{
    return panel->palette().color(panel->backgroundRole());
}

void SetPanelColor(QWidget* panel, const QColor& colour)
{
    QPalette p = panel->palette();
    p.setColor(panel->backgroundRole(), colour);
    panel->setPalette(p);
    // A child widget does not paint its own background unless this is set, and the colour would
    // not show.
    panel->setAutoFillBackground(true);
}

void AnimateColor(QWidget* panel, const QColor& target, CompletionAction done)
{
    auto* a = new QVariantAnimation(panel);
    // Starts from the colour shown now, so replacing a running animation causes no jump.
    a->setStartValue(PanelColor(panel));
    a->setEndValue(target);
    QObject::connect(a, &QVariantAnimation::valueChanged, panel,
                     [panel](const QVariant& v) { SetPanelColor(panel, v.value<QColor>()); });
    start(panel, a, std::move(done));
}

void AnimateBounds(QWidget* control, int position, int direction, CompletionAction done)
{
    auto* a = new QPropertyAnimation(control, "pos", control);
    const QPoint from = control->pos();
    a->setStartValue(from);
    a->setEndValue(direction == 1 ? QPoint(from.x(), position) : QPoint(position, from.y()));
    start(control, a, std::move(done));
}

void AnimateShake(QWidget* form)
{
    auto* a = new QVariantAnimation(form);
    const QPoint origin = form->pos();
    a->setStartValue(0.0);
    a->setEndValue(1.0);
    QObject::connect(a, &QVariantAnimation::valueChanged, form, [form, origin](const QVariant& v) {
        const double p = v.toDouble();
        // Two sine periods while p goes from 0 to 1: p = 0.125 gives 5, p = 0.375 gives -5,
        // applied to x and y alike, so the form shakes along a diagonal.
        const int d = int(std::ceil(std::sin(2 * M_PI * 2 * p) * 5));
        form->move(origin + QPoint(d, d));
    });
    start(form, a, [form, origin] { form->move(origin); }, false);
}

int FormAlpha(const QWidget* form)
{
    return int(std::lround(form->windowOpacity() * 255));
}

void AnimateAlpha(QWidget* form, int alpha, CompletionAction done)
{
    auto* a = new QVariantAnimation(form);
    a->setStartValue(form->windowOpacity());
    a->setEndValue(qBound(0, alpha, 255) / 255.0);
    QObject::connect(a, &QVariantAnimation::valueChanged, form,
                     [form](const QVariant& v) { form->setWindowOpacity(v.toDouble()); });
    start(form, a, std::move(done));
}

int RunningAnimations(QWidget* target)
{
    int n = 0;
    // value() rather than operator[], so that asking about a widget adds no entry for it.
    for (const QPointer<QVariantAnimation>& a : running().value(target))
        if (a && a->state() == QAbstractAnimation::Running)
            ++n;
    return n;
}

void ShowGrayOut()
{
    if (!overlay().isEmpty())
        return;
    // without compositing the dimming window would be drawn opaque black over everything
    static const bool translucency = os::DesktopCompositing();
    if (!translucency)
        return;
    for (QScreen* screen : QGuiApplication::screens()) {
        auto* w = new QWidget(nullptr, Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint |
                                           Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
        w->setObjectName(QStringLiteral("grayOut"));
        w->setAttribute(Qt::WA_ShowWithoutActivating);
        SetPanelColor(w, Qt::black);
        // Set before show(), so the window never appears in solid black.
        w->setWindowOpacity(64 / 255.0);
        w->setEnabled(false);
        w->setScreen(screen);
        w->setGeometry(screen->geometry());
        w->show();
        overlay().append(w); // painted by the dialog's own loop, which follows
    }
}

void HideGrayOut()
{
    for (QWidget* w : overlay())
        delete w;
    overlay().clear();
}

const QList<QWidget*>& GrayOutWindows() { return overlay(); }

} // namespace ketrilon
