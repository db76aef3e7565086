// Splitting an image's rows over a few threads for the pixel conversions of large images.
#pragma once

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace bx {

// Bands never exceed this many, so a caller may keep one result per band in a fixed array.
inline constexpr std::uint32_t max_row_bands = 8;

// Calls fn(y0, y1, band) for consecutive row ranges covering 0..height, band 0 on the calling thread and
// the others on threads of their own (run inline where no thread can be started); returns once all have
// finished. Bands of at least 64 rows each: smaller images are not worth a thread.
template <class F>
void for_row_bands(std::uint32_t height, F&& fn) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::uint32_t bands =
        std::min<std::uint32_t>(std::min(cores, max_row_bands), std::max<std::uint32_t>(1, height / 64));
    const std::uint32_t rows = (height + bands - 1) / bands;
    std::vector<std::thread> workers;
    for (std::uint32_t b = 1; b < bands; ++b) {
        const std::uint32_t y0 = std::min(height, b * rows), y1 = std::min(height, y0 + rows);
        try {
            workers.emplace_back([&fn, y0, y1, b] { fn(y0, y1, b); });
        } catch (const std::system_error&) {
            fn(y0, y1, b);
        }
    }
    fn(0, std::min(height, rows), std::uint32_t(0));
    for (auto& t : workers) t.join();
}

}  // namespace bx
