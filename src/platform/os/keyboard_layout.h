#pragma once

namespace os {

// Switching the keyboard layout for typing: Windows loads and activates the layout of a
// language identifier (1049 Russian, 1033 US English); under X11 the keyboard group whose
// name matches the language is locked, when such a group is configured; elsewhere nothing
// happens. Returns true when a layout was switched.

bool SwitchKeyboardLayout(int languageId);

} // namespace os
