#include "shell/gtk/x11/repaint_x11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <algorithm>
#include <mutex>

namespace bx::shell {

namespace {

using Clock = std::chrono::steady_clock;

// The process's link for watching; its Damage object lives only while some area waits for a repaint.
class Watcher {
public:
    ~Watcher() {
        stop();
        if (parts_) XFixesDestroyRegion(dpy_, parts_);
        if (pending_) XDestroyRegion(pending_);
        if (dpy_) XCloseDisplay(dpy_);
    }

    // False when there is no display or it lacks the extensions.
    bool ready() {
        if (tried_) return dpy_ && parts_;
        tried_ = true;
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_) return false;
        int event_base = 0, error_base = 0;
        if (!XDamageQueryExtension(dpy_, &event_base, &error_base) ||
            !XFixesQueryExtension(dpy_, &event_base, &error_base))
            return false;
        parts_ = XFixesCreateRegion(dpy_, nullptr, 0);
        pending_ = XCreateRegion();
        return true;
    }

    void watch(const ScreenArea& area) {
        if (area.width <= 0 || area.height <= 0 || !ready()) return;
        if (damage_) {
            fold();  // paints until now count for the areas watched before, not for this one
        } else {
            damage_ = XDamageCreate(dpy_, DefaultRootWindow(dpy_), XDamageReportNonEmpty);
            // A new Damage object starts with its whole drawable damaged: that is no paint.
            XDamageSubtract(dpy_, damage_, None, None);
        }
        // Only the screen's part: nothing ever paints beyond it.
        const int x0 = std::max(area.x, 0), y0 = std::max(area.y, 0);
        const int x1 = std::min(area.x + area.width, DisplayWidth(dpy_, DefaultScreen(dpy_)));
        const int y1 = std::min(area.y + area.height, DisplayHeight(dpy_, DefaultScreen(dpy_)));
        if (x1 > x0 && y1 > y0) {
            XRectangle r{short(x0), short(y0), static_cast<unsigned short>(std::min(x1 - x0, 65535)),
                         static_cast<unsigned short>(std::min(y1 - y0, 65535))};
            XUnionRectWithRegion(&r, pending_, pending_);
        }
        since_ = Clock::now();
        XSync(dpy_, False);  // the Damage object exists before the caller's unmap reaches the server
        drain();
    }

    // With the lock held; the lock is let go while waiting for the server.
    void wait(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds bound) {
        if (!damage_) return;
        const auto deadline = since_ + bound;
        for (;;) {
            fold();
            const auto now = Clock::now();
            if (XEmptyRegion(pending_) || now >= deadline) return stop();
            // Woken by the next Damage event; short slices, as another thread may read it off the socket.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
            lock.unlock();
            poll(&p, 1, int(std::clamp<long long>(left, 1, 10)));
            lock.lock();
            if (!damage_) return;  // stopped meanwhile by another waiter
        }
    }

private:
    void drain() {
        while (XPending(dpy_)) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
        }
    }

    // Takes what has been painted since the last call off the areas still waiting.
    void fold() {
        drain();
        XDamageSubtract(dpy_, damage_, None, parts_);
        int count = 0;
        XRectangle* rects = XFixesFetchRegion(dpy_, parts_, &count);
        if (!rects) return;
        Region painted = XCreateRegion();
        for (int i = 0; i < count; ++i) XUnionRectWithRegion(&rects[i], painted, painted);
        XFree(rects);
        XSubtractRegion(pending_, painted, pending_);
        XDestroyRegion(painted);
        drain();
    }

    void stop() {
        if (!damage_) return;
        XDamageDestroy(dpy_, damage_);
        XFlush(dpy_);
        damage_ = 0;
        XDestroyRegion(pending_);
        pending_ = XCreateRegion();
    }

    Display* dpy_ = nullptr;
    bool tried_ = false;
    XserverRegion parts_ = 0;
    Region pending_ = nullptr;
    Damage damage_ = 0;
    Clock::time_point since_;
};

std::mutex watcher_mutex;
Watcher watcher;  // under watcher_mutex

}  // namespace

void x11_watch_repaint(const ScreenArea& area) {
    std::lock_guard lock(watcher_mutex);
    watcher.watch(area);
}

void x11_wait_repainted(std::chrono::milliseconds bound) {
    std::unique_lock lock(watcher_mutex);
    watcher.wait(lock, bound);
}

}  // namespace bx::shell
