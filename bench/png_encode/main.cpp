// Encodes a generated 3840×2160 screenshot with Brevix's PNG writer and with libpng at its default
// settings in the same run, and prints times, sizes and ratios.
//   bench_png_encode [runs] [threads...]     e.g. bench_png_encode 7 0 2   (0 = one per core)
#include <png.h>

#include <time.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "output/encoders.h"

namespace {

// The fixture is a 4K frame: 3840 × 2160 × 4 = 33,177,600 bytes of RGBA, which every encoder in
// the run receives and must reproduce.
constexpr std::uint32_t W = 3840, H = 2160;

// Xorshift generator with a fixed seed. Every run draws the same sequence and builds the same
// fixture, so timings from separate runs measure the same pixels.
struct Rng {
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    // Shifts out the low 11 bits of the state; the cast then keeps the next 32.
    std::uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<std::uint32_t>(s >> 11);
    }
    double unit() { return next() / double(1u << 21) / 1024.0; }
};

// Pixel buffer, row-major, 4 bytes per pixel in R, G, B, A order. Every byte starts at 255, so the
// canvas begins opaque white.
struct Canvas {
    std::vector<std::uint8_t> px = std::vector<std::uint8_t>(std::size_t(W) * H * 4, 255);
    // Writes one opaque pixel, clamping each channel to 0..255 so callers may pass overshooting
    // sums such as the photo's noise. Points outside the frame are dropped silently, which lets
    // shapes run past the edges.
    void put(int x, int y, int r, int g, int b) {
        if (x < 0 || y < 0 || x >= int(W) || y >= int(H)) return;
        auto* p = &px[(std::size_t(y) * W + x) * 4];
        p[0] = std::uint8_t(std::clamp(r, 0, 255));
        p[1] = std::uint8_t(std::clamp(g, 0, 255));
        p[2] = std::uint8_t(std::clamp(b, 0, 255));
        p[3] = 255;
    }
    // Moves the existing colour toward (r, g, b) by fraction a, truncating toward zero, and leaves
    // alpha as it was. Example: p = 250, r = 40, a = 0.5 gives 250 − 210 × 0.5 = 145.
    void blend(int x, int y, int r, int g, int b, double a) {
        if (x < 0 || y < 0 || x >= int(W) || y >= int(H)) return;
        auto* p = &px[(std::size_t(y) * W + x) * 4];
        p[0] = std::uint8_t(p[0] + (r - p[0]) * a);
        p[1] = std::uint8_t(p[1] + (g - p[1]) * a);
        p[2] = std::uint8_t(p[2] + (b - p[2]) * a);
    }
    void fill(int x0, int y0, int w, int h, int r, int g, int b) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) put(x, y, r, g, b);
    }
    // Fills a rectangle with corners of radius rad, anti-aliased. d is the distance outside the
    // rounded outline, and coverage 0.5 − d fades the edge pixels. With rad 10, corner pixel (0,0)
    // has dx = dy = 10, so d = 14.14 − 10 = 4.14 and it is skipped. Interior pixels have d = −10
    // and get full coverage.
    void rounded(int x0, int y0, int w, int h, int rad, int r, int g, int b) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double dx = std::max({0.0, double(rad - x), double(x - (w - 1 - rad))});
                double dy = std::max({0.0, double(rad - y), double(y - (h - 1 - rad))});
                double d = std::sqrt(dx * dx + dy * dy) - rad;
                double a = std::clamp(0.5 - d, 0.0, 1.0);
                if (a > 0) blend(x0 + x, y0 + y, r, g, b, a);
            }
    }
};

// Anti-aliased pseudo-glyphs: each "letter" is a few strokes drawn with soft edges, as sub-pixel
// rendered text looks to a compressor (many distinct edge shades, repeated shapes).
struct Font {
    // 64 glyphs of 9 × 16 cells. cov holds one coverage value per cell, glyph after glyph, row by
    // row.
    static constexpr int cw = 9, ch = 16, glyphs = 64;
    std::vector<float> cov = std::vector<float>(glyphs * cw * ch, 0.f);
    explicit Font(Rng& rng) {
        for (int g = 0; g < glyphs; ++g) {
            // Each glyph gets 2 to 4 strokes, each a segment between two random points.
            int strokes = 2 + rng.next() % 3;
            for (int s = 0; s < strokes; ++s) {
                double x0 = 1 + rng.unit() * 6, y0 = 3 + rng.unit() * 10, x1 = 1 + rng.unit() * 6,
                       y1 = 3 + rng.unit() * 10;
                for (int y = 0; y < ch; ++y)
                    for (int x = 0; x < cw; ++x) {
                        // Projects the cell onto the segment, with t clamped to its ends, and
                        // measures the distance to that nearest point. Coverage is 1.4 minus the
                        // distance: 1 on the line, 0.4 one unit away, 0 past 1.4. The 1e-9 keeps a
                        // zero-length stroke from dividing by zero.
                        double vx = x1 - x0, vy = y1 - y0, len2 = vx * vx + vy * vy + 1e-9;
                        double t = std::clamp(((x - x0) * vx + (y - y0) * vy) / len2, 0.0, 1.0);
                        double dx = x - (x0 + t * vx), dy = y - (y0 + t * vy);
                        double a = std::clamp(1.4 - std::sqrt(dx * dx + dy * dy), 0.0, 1.0);
                        float& c = cov[(g * ch + y) * cw + x];
                        // Strokes combine by maximum, so crossings never exceed full coverage.
                        c = std::max(c, float(a));
                    }
            }
        }
    }
    // Steps through chars positions 9 pixels apart. Roughly one in seven is left blank as a word
    // gap; each of the others draws a random glyph. Each call advances the shared rng.
    void text(Canvas& c, Rng& rng, int x, int y, int chars, int r, int g, int b) const {
        for (int i = 0; i < chars; ++i) {
            if (rng.next() % 7 == 0) {
                x += cw;
                continue;
            }  // word gaps
            int glyph = rng.next() % glyphs;
            for (int yy = 0; yy < ch; ++yy)
                for (int xx = 0; xx < cw; ++xx) {
                    float a = cov[(glyph * ch + yy) * cw + xx];
                    if (a > 0) c.blend(x + xx, y + yy, r, g, b, a);
                }
            x += cw;
        }
    }
};

// Paints in order, later shapes over earlier ones. One Rng feeds both the font and every random
// choice, so reordering or adding calls changes the image and its compressed sizes.
std::vector<std::uint8_t> make_screenshot() {
    Canvas c;
    Rng rng;
    Font font(rng);
    // Desktop wallpaper: a soft gradient.
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x)
            c.put(x, y, 40 + x * 40 / W, 60 + y * 50 / H, 110 + (x + y) * 30 / (W + H));
    // Top panel with clock and icons.
    c.fill(0, 0, W, 36, 30, 30, 34);
    font.text(c, rng, 20, 10, 30, 230, 230, 230);
    font.text(c, rng, W - 200, 10, 16, 230, 230, 230);
    // Editor window: title bar, sidebar, text area with lines of code.
    c.rounded(60, 80, 2300, 1980, 10, 250, 250, 250);
    c.fill(60, 80, 2300, 44, 235, 235, 238);
    font.text(c, rng, 90, 94, 40, 40, 40, 40);
    c.fill(60, 124, 320, 1936, 243, 243, 246);
    for (int i = 0; i < 90; ++i) font.text(c, rng, 80, 140 + i * 21, 24 + rng.next() % 8, 60, 60, 70);
    for (int i = 0; i < 92; ++i) {
        // Indent in steps of four character widths: 0 to 16 characters.
        int indent = (rng.next() % 5) * 4 * Font::cw;
        static const int colours[][3] = {{30, 30, 30}, {0, 90, 180}, {160, 30, 120}, {20, 130, 60}, {170, 90, 0}};
        int pos = 420 + indent, y = 140 + i * 21;
        // Each code line has 2 to 7 tokens of 3 to 16 characters in one of five colours, with one
        // blank character between tokens.
        for (int k = 0, n = 2 + rng.next() % 6; k < n; ++k) {
            auto& col = colours[rng.next() % 5];
            int len = 3 + rng.next() % 14;
            font.text(c, rng, pos, y, len, col[0], col[1], col[2]);
            pos += (len + 1) * Font::cw;
        }
    }
    // Browser-like window with buttons and a photo.
    c.rounded(2420, 80, 1380, 1980, 10, 255, 255, 255);
    c.fill(2420, 80, 1380, 88, 222, 225, 230);
    for (int i = 0; i < 5; ++i) c.rounded(2440 + i * 220, 96, 200, 56, 8, 245, 246, 248);
    c.rounded(2440, 180, 1340, 40, 20, 240, 240, 244);
    font.text(c, rng, 2470, 192, 60, 90, 90, 90);
    // Photo: smooth shapes with texture and sensor noise.
    const int px0 = 2440, py0 = 240, pw = 1340, ph = 900;
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) {
            double u = double(x) / pw, v = double(y) / ph;
            // The horizon follows a sine wave. The sky above it gets a vertical gradient, the
            // ground below gets a striped texture, and both get per-pixel noise from the rng.
            double sky = v < 0.45 + 0.08 * std::sin(u * 9) ? 1 : 0;
            double n = (rng.unit() - 0.5) * 10;
            double tex = 12 * std::sin(u * 80 + std::sin(v * 30) * 3) * std::sin(v * 60);
            int r = int(sky ? 120 + 80 * v + n : 60 + 50 * u + tex + n);
            int g = int(sky ? 160 + 60 * v + n : 110 + 40 * std::sin(u * 7) + tex + n);
            int b = int(sky ? 230 - 40 * v + n : 50 + 20 * v + tex * 0.5 + n);
            c.put(px0 + x, py0 + y, r, g, b);
        }
    // Article text under the photo, and a few buttons.
    for (int i = 0; i < 38; ++i) font.text(c, rng, 2460, 1170 + i * 22, 140, 35, 35, 40);
    for (int i = 0; i < 4; ++i) {
        c.rounded(2460 + i * 300, 2000 - 60, 260, 44, 8, 26, 115, 232);
        font.text(c, rng, 2490 + i * 300, 2000 - 46, 18, 255, 255, 255);
    }
    return c.px;
}

struct Sink {
    std::vector<std::uint8_t> bytes;
};
// libpng output callback: appends each chunk to the Sink given as the io pointer in
// libpng_default.
void sink_write(png_structp png, png_bytep data, png_size_t len) {
    auto* s = static_cast<Sink*>(png_get_io_ptr(png));
    s->bytes.insert(s->bytes.end(), data, data + len);
}
// Nothing to flush, since the bytes stay in memory.
void sink_flush(png_structp) {}

// libpng with nothing changed: default compression level, filters and strategy.
std::vector<std::uint8_t> libpng_default(const std::vector<std::uint8_t>& px) {
    Sink sink;
    // A size guess only; output beyond it just grows the vector.
    sink.bytes.reserve(px.size() / 4);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here. The benchmark exits rather than keep a partial
    // file.
    if (setjmp(png_jmpbuf(png))) {
        std::fprintf(stderr, "libpng failed\n");
        std::exit(1);
    }
    png_set_write_fn(png, &sink, sink_write, sink_flush);
    // 8-bit RGBA without interlacing, matching the Canvas layout, with libpng's default
    // compression and filter type.
    png_set_IHDR(png, info, W, H, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Writes one row per call, each W × 4 bytes starting at its offset in px.
    for (std::uint32_t y = 0; y < H; ++y) png_write_row(png, px.data() + std::size_t(y) * W * 4);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::move(sink.bytes);
}

// Decodes with libpng and compares, so a fast but wrong writer cannot pass.
bool decodes_to(const std::vector<std::uint8_t>& file, const std::vector<std::uint8_t>& px) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, file.data(), file.size())) return false;
    img.format = PNG_FORMAT_RGBA;
    // PNG_IMAGE_SIZE sizes the buffer for the whole image in the requested format. Asking for RGBA
    // has libpng convert whatever layout the encoder chose, so only pixel values are compared.
    std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, out.data(), 0, nullptr)) return false;
    return img.width == W && img.height == H && out == px;
}

// CPU time of the whole process, all threads together, in milliseconds. With several encoder
// threads it can exceed the wall time.
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Timing {
    double wall = 1e300;  // best wall-clock time of the runs
    double cpu = 1e300;   // CPU time of all threads in that best run
};

// Runs f runs times and keeps the fastest wall time together with the CPU time of that same run.
// Timing starts at 1e300, so the first run always replaces it.
template <class F>
Timing best_of(int runs, F&& f) {
    Timing best;
    for (int i = 0; i < runs; ++i) {
        const double c0 = cpu_ms();
        auto t0 = std::chrono::steady_clock::now();
        f();
        auto t1 = std::chrono::steady_clock::now();
        const double wall = std::chrono::duration<double, std::milli>(t1 - t0).count();
        if (wall < best.wall) best = {wall, cpu_ms() - c0};
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    // Without an argument there are 5 runs; a non-numeric argument or one below 1 gives 1.
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<unsigned> thread_counts;
    // Every further argument is a thread count; atoi turns a non-number into 0.
    for (int i = 2; i < argc; ++i) thread_counts.push_back(unsigned(std::atoi(argv[i])));
    if (thread_counts.empty()) thread_counts = {0, 2};

    auto px = make_screenshot();
    std::printf("fixture: %ux%u RGBA screenshot (%.1f MB raw), cores: %u, best of %d runs\n", W, H, px.size() / 1e6,
                std::thread::hardware_concurrency(), runs);

    // Written with default options and only when the variable is set. A failure to encode or to
    // open the file is ignored, since none of this is timed.
    if (const char* path = std::getenv("BX_BENCH_FIXTURE")) {
        // Lets one look at the fixture: BX_BENCH_FIXTURE=/tmp/fixture.png bench_png_encode
        if (auto png = bx::encode_png(W, H, px.data()); png) {
            if (FILE* f = std::fopen(path, "wb")) {
                std::fwrite(png->data(), 1, png->size(), f);
                std::fclose(f);
            }
        }
    }

    std::vector<std::uint8_t> ref;
    const Timing ref_t = best_of(runs, [&] { ref = libpng_default(px); });
    const double ref_ms = ref_t.wall;
    std::printf("libpng defaults:        %8.1f ms  (cpu %7.1f ms)  %10zu bytes\n", ref_ms, ref_t.cpu, ref.size());

    bool ok = true;
    for (unsigned threads : thread_counts) {
        // Holds the last run's output, which is what the pixel check sees.
        bx::EncodedBytes ours;
        bx::PngOptions options;
        options.threads = threads;
        const Timing t = best_of(runs, [&] {
            auto r = bx::encode_png(W, H, px.data(), options);
            if (!r) {
                std::fprintf(stderr, "%s\n", r.error().c_str());
                std::exit(1);
            }
            ours = std::move(r).value();
        });
        // Checked after timing, so the decode stays out of the measured runs.
        bool same = decodes_to(ours, px);
        ok = ok && same;
        // A request of 0 is shown as the core count.
        unsigned shown = threads ? threads : std::thread::hardware_concurrency();
        // Speed-up is libpng time over ours, and size is our bytes over libpng's. Example: 400 ms
        // against 80 ms prints 5.00x.
        std::printf(
            "brevix (%2u threads):    %8.1f ms  (cpu %7.1f ms)  %10zu bytes  speed-up %5.2fx  size %4.2fx  %s\n", shown,
            t.wall, t.cpu, ours.size(), ref_ms / t.wall, double(ours.size()) / ref.size(),
            same ? "pixels identical" : "PIXELS DIFFER");
    }
    std::printf("goal: speed-up >= 5x, size <= 1.3x\n");
    // Exits with 1 if any thread count produced different pixels. The goal is printed only, never
    // checked.
    return ok ? 0 : 1;
}
