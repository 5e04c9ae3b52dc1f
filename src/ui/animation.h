#pragma once
// The user interface's animations and the gray-out overlay. Every animation lasts
// AnimationDuration milliseconds with quadratic ease-in (the shake: two oscillations of 5
// pixels). Starting one cancels those still running on the same widget: they stop where
// they are and their completion actions never run. A completion action runs once, after the
// last step.

#include <QColor>
#include <QList>
#include <QWidget>
#include <functional>

namespace ketrilon {

using CompletionAction = std::function<void()>;

// The length of every animation in milliseconds (300; tests shorten it). A preference of the
// widgets, like their style, not state of the session.
extern quint16 AnimationDuration;

void AnimateColor(QWidget* panel, const QColor& target, CompletionAction done = {});
// direction 1: to top = position (left kept); otherwise to left = position (top kept).
void AnimateBounds(QWidget* control, int position, int direction, CompletionAction done = {});
void AnimateShake(QWidget* form);
// alpha 0 (transparent) to 255 (opaque), as the form's window opacity.
void AnimateAlpha(QWidget* form, int alpha, CompletionAction done = {});

// The number of animations running on a widget (for tests).
int RunningAnimations(QWidget* target);
// The window opacity as an alpha value 0..255.
int FormAlpha(const QWidget* form);

// Dims every monitor with a black window of alpha 64 that takes no input; once.
void ShowGrayOut();
void HideGrayOut();
const QList<QWidget*>& GrayOutWindows();

// The background colour a panel shows.
QColor PanelColor(const QWidget* panel);
void SetPanelColor(QWidget* panel, const QColor& colour);

} // namespace ketrilon
