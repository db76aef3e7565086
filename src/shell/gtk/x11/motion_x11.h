// Early pointer moves on X11. GDK hands a pointer move to the widgets only at its next frame; a page that
// paints scenes hears of the move as soon as the XInput 2 event is read, so its answer is painted a frame
// earlier, and the move event itself follows and finds the page already there. One GDK filter serves
// every watched window: GDK reports a move to the window under the pointer or to the grab's.
//   - cannot: see moves without XInput 2 (the hook is then never called and GTK's events do the work).
#pragma once

#include <vector>

#include "shell/gtk/display_platform.h"

namespace bx::shell {

class EarlyMoves {
public:
    EarlyMoves() = default;
    ~EarlyMoves();
    EarlyMoves(const EarlyMoves&) = delete;
    EarlyMoves& operator=(const EarlyMoves&) = delete;

    // Main thread. Until the window is destroyed.
    void watch(GtkWidget* window, PointerMoveHook hook);

    struct Watched {
        GtkWidget* window;
        PointerMoveHook hook;
    };

private:
    std::vector<Watched> watched_;
    bool installed_ = false;
};

}  // namespace bx::shell
