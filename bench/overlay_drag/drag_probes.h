// The drag benchmark's screen and probes, the same under X11 and Wayland: a light noisy texture on the
// desktop, so that every probed pixel can be told apart (undimmed or not), the boxes beside the selection's
// new edges, and the drag's plan. A Screen has width, height and read(x, y, w, h), answering 0xRRGGBB
// pixels row by row (empty when it cannot).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/bench_common.h"
#include "common/noise.h"

namespace bench {

// Light and noisy, so that a dim of any strength shows and a shifted picture does not match.
inline std::uint32_t texture(int x, int y) {
    const std::uint32_t h = noise(std::uint32_t(x) * 7919u + std::uint32_t(y) * 104729u);
    const std::uint32_t r = 150 + (h & 0x3f), g = 160 + (h >> 8 & 0x3f), b = 170 + (h >> 16 & 0x3f);
    return r << 16 | g << 8 | b;
}

// The texture as it is, give or take the faint tint some overlays leave over the selection.
inline bool undimmed(std::uint32_t got, int x, int y) {
    const std::uint32_t want = texture(x, y);
    for (int shift : {0, 8, 16})
        if (std::abs(int(got >> shift & 0xff) - int(want >> shift & 0xff)) > 3) return false;
    return true;
}

struct Box {
    int x, y, w, h;
};

// Every pixel of the box shows the texture (`clear`) or none does.
template <class Screen>
inline bool box_is(const Screen& s, Box b, bool clear) {
    auto px = s.read(b.x, b.y, b.w, b.h);
    if (px.empty()) return false;
    for (int j = 0; j < b.h; ++j)
        for (int i = 0; i < b.w; ++i)
            if (undimmed(px[std::size_t(j * b.w + i)], b.x + i, b.y + j) != clear) return false;
    return true;
}

// The selection spans anchor..corner; these boxes decide whether the frame on screen shows that corner.
struct Probes {
    Box inside_right, outside_right, inside_bottom, outside_bottom;

    // 4..9 px from each edge: clear of a border of up to 3 px on either side of it.
    static Probes at(int ax, int ay, int x, int y, int prev_x, int prev_y) {
        const int my = (ay + prev_y) / 2, mx = ax + (prev_x - ax) / 4;
        return {{x - 9, my - 3, 5, 6}, {x + 4, my - 3, 5, 6}, {mx - 3, y - 9, 6, 5}, {mx - 3, y + 4, 6, 5}};
    }
    template <class Screen>
    bool shown(const Screen& s) const {
        return box_is(s, inside_right, true) && box_is(s, inside_bottom, true) && box_is(s, outside_right, false) &&
               box_is(s, outside_bottom, false);
    }
    // For a failure message: which boxes show the texture.
    template <class Screen>
    std::string describe(const Screen& s) const {
        auto one = [&](const char* name, Box b) {
            return std::string(name) + (box_is(s, b, true) ? " clear" : box_is(s, b, false) ? " dimmed" : " mixed");
        };
        return one("inside right", inside_right) + "," + one(" outside right", outside_right) + "," +
               one(" inside bottom", inside_bottom) + "," + one(" outside bottom", outside_bottom);
    }
    template <class Screen>
    bool dimmed_before(const Screen& s) const {
        return box_is(s, inside_right, false) && box_is(s, inside_bottom, false);
    }
};

struct Drag {
    int ax, ay;      // where button 1 goes down
    int x0, y0;      // the first corner, shown before measuring
    int step;        // pointer move in each direction, per move
    int warm_moves;  // moves before the measured ones
};

template <class Screen>
Drag plan(const Screen& s) {
    return {s.width / 6, s.height / 6, s.width / 6 + s.width / 8, s.height / 6 + s.height / 8, 24, 3};
}

// How many moves fit before the corner and its outer probes leave the screen.
template <class Screen>
int room(const Screen& s, const Drag& d) {
    return std::min(s.width - 20 - d.x0, s.height - 20 - d.y0) / d.step - d.warm_moves;
}

// The figures of one run: each side's latencies (every move too with BX_BENCH_EACH=1), their ratio, and
// the goal (median <= 16 ms, or 33 ms above 1920×1080; the worst within twice that).
inline void report(const std::vector<double>& brevix, const char* reference_name, const std::vector<double>& reference,
                   bool large) {
    const auto print = [](const char* who, const std::vector<double>& v) {
        if (std::getenv("BX_BENCH_EACH")) {
            for (double x : v) std::printf(" %.1f", x);
            std::printf("\n");
        }
        std::printf("  %-28s median %7.1f ms   worst %7.1f ms   (n %zu)\n", who, median(v), worst(v), v.size());
    };
    const double goal = large ? 33 : 16;
    print("brevix", brevix);
    print(reference_name, reference);
    std::printf("ratios\n");
    std::printf("  brevix / reference           median %7.2f      worst %7.2f\n", median(brevix) / median(reference),
                worst(brevix) / worst(reference));
    std::printf(
        "  brevix / goal                median %7.2f      worst %7.2f    (goal: median <= %.0f ms, worst <= %.0f ms: "
        "%s)\n",
        median(brevix) / goal, worst(brevix) / (2 * goal), goal, 2 * goal,
        median(brevix) <= goal && worst(brevix) <= 2 * goal ? "met" : "not met");
}

}  // namespace bench
