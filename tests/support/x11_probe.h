// Small X11 probes shared by the shell tests: finding a window by its title and reading a root-window pixel
// straight from the X server.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <string>

namespace bx::testing {

inline ::Window find_titled(Display* x, ::Window parent, const std::string& title) {
    ::Window root_return, parent_return, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(x, parent, &root_return, &parent_return, &children, &n)) return 0;
    ::Window found = 0;
    for (unsigned int i = 0; i < n && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(x, children[i], &name) && name) {
            if (title == name) found = children[i];
            XFree(name);
        }
        if (!found) found = find_titled(x, children[i], title);
    }
    if (children) XFree(children);
    return found;
}

inline std::uint32_t root_pixel(Display* x, int px, int py) {
    XImage* image = XGetImage(x, DefaultRootWindow(x), px, py, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    const auto pixel = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFFu;
    XDestroyImage(image);
    return pixel;
}

}  // namespace bx::testing
