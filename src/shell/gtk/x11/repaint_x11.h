// When the screen stops showing a window that was just unmapped, on X11. A compositing manager goes on
// showing its last frame, our window in it, until it paints again (hundreds of milliseconds on a busy
// machine), and a window beneath with no background shows our pixels until its owner repaints; a grab
// taken meanwhile copies our window. A Damage object on the root window, made before the unmap, collects
// every paint that follows (the server's, the compositing manager's, other programs'); an area counts as
// repainted once those paints cover it.
// Uses a private connection kept by the process; any thread. Cannot: tell a paint that still shows stale
// pixels from a fresh one, or see a compositing manager that paints nothing where a monitor has no output of
// its own. Without the Damage and XFixes extensions it watches nothing.
#pragma once

#include <chrono>

namespace bx::shell {

// Root-window pixels.
struct ScreenArea {
    int x = 0, y = 0, width = 0, height = 0;
};

// Call before unmapping a window that covers `area`: paints from then on count towards its repaint.
void x11_watch_repaint(const ScreenArea& area);

// Returns once every watched area has been painted since its watch began, or `bound` after the latest
// watch began, whichever comes first; at once when nothing is watched.
void x11_wait_repainted(std::chrono::milliseconds bound);

}  // namespace bx::shell
