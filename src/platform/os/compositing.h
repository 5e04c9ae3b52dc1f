#pragma once

namespace os {

// Whether the desktop blends translucent windows: always on Windows and elsewhere; under X11
// only while a compositing manager runs. Without one, a translucent window is drawn opaque.

bool DesktopCompositing();

} // namespace os
