// Peak heap use of decoding image files: every allocation of the process (libraries' included) is counted
// through malloc, and each file's peak above what was live before its decode is printed beside the RGBA
// size of the image it gave.
//   bench_decode_peak FILE...            prints one line per file
//   bench_decode_peak --check FILE...    also fails unless each peak is at most the image's RGBA bytes
//                                        (none for a refused file) plus a small constant
//   bench_decode_peak --progressive [--check]
//                                        writes progressive JPEGs up to 10000×10000 (grey, subsampled
//                                        and full colour) into a temporary folder and measures them; the
//                                        check is that no decode holds more than the decode limit plus a
//                                        small constant (libjpeg's coefficient store comes on top of the
//                                        image and counts against the limit), and a refused one no more
//                                        than the constant
#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "editor/decode.h"
#include "output/image_writer.h"

extern "C" {
// glibc's own allocator entry points, so the replacements below can hand each request on without
// calling themselves.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

// `live` is the total usable size of the blocks held now, across the whole process; `peak` is the
// highest `live` seen since `measure` last reset it.
std::atomic<long long> live{0}, peak{0};

// Adds `delta` to `live`, then raises `peak` to the new total. A failed compare_exchange reloads
// `seen`, so the loop ends once another thread has already stored a peak at least as high.
void note(long long delta) {
    const long long now = live.fetch_add(delta) + delta;
    long long seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
}

// Counts malloc_usable_size rather than the requested size, so padding counts as well. A null
// pointer gives 0, so a failed allocation or free(nullptr) leaves the totals unchanged.
long long usable(void* p) { return p ? static_cast<long long>(malloc_usable_size(p)) : 0; }

}  // namespace

extern "C" {
void* malloc(std::size_t n) {
    void* p = __libc_malloc(n);
    note(usable(p));
    return p;
}
void* calloc(std::size_t count, std::size_t n) {
    void* p = __libc_calloc(count, n);
    note(usable(p));
    return p;
}
// The old size is read before the call, because the old block may be gone afterwards. For example,
// usable 24 growing to 40 notes +16.
void* realloc(void* old, std::size_t n) {
    const long long before = usable(old);
    void* p = __libc_realloc(old, n);
    // A null result with n zero counts the old block as freed. A null result otherwise means the
    // old block stays, so nothing is noted.
    if (p) note(usable(p) - before);
    else if (n == 0) note(-before);
    return p;
}
// The size must be read before __libc_free, since it cannot be read from a freed block.
void free(void* p) {
    note(-usable(p));
    __libc_free(p);
}
void* memalign(std::size_t alignment, std::size_t n) {
    void* p = __libc_memalign(alignment, n);
    note(usable(p));
    return p;
}
// aligned_alloc and posix_memalign go through memalign, so each block is counted there exactly
// once.
void* aligned_alloc(std::size_t alignment, std::size_t n) { return memalign(alignment, n); }
int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
    void* p = memalign(alignment, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
}

namespace {

enum class Colour { grey, subsampled, full };

struct Progressive {
    int width, height;
    Colour colour;
};

// A smooth picture with some detail, so the file stays small and every block has coefficients.
bool write_progressive(const std::string& path, const Progressive& p) {
    std::FILE* out = std::fopen(path.c_str(), "wbe");
    if (!out) return false;
    jpeg_compress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, out);
    const bool grey = p.colour == Colour::grey;
    c.image_width = JDIMENSION(p.width), c.image_height = JDIMENSION(p.height);
    c.input_components = grey ? 1 : 3;
    c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    // 4:4:4 sets every component's sampling factors to 1. The subsampled kind keeps
    // jpeg_set_defaults' factors, which the output labels 4:2:0.
    if (p.colour == Colour::full)
        for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    // The scan script is built after the sampling and quality settings and before start_compress.
    jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    // One scanline is written at a time, so a 10000-wide full-colour file needs 30000 bytes here.
    std::vector<JSAMPLE> row(std::size_t(p.width) * c.input_components);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            JSAMPLE* px = row.data() + std::size_t(x) * c.input_components;
            px[0] = JSAMPLE((x / 7 + y / 5) & 255);
            // The +9 keeps the divisor positive for every row.
            if (!grey) px[1] = JSAMPLE((x * 3 / (y + 9)) & 255), px[2] = JSAMPLE((x ^ y) & 255);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // Buffered data can fail to reach the file at fclose, so its result decides success.
    return std::fclose(out) == 0;
}

const char* colour_name(Colour c) { return c == Colour::grey ? "grey" : c == Colour::subsampled ? "4:2:0" : "4:4:4"; }

struct Measured {
    long long peak = 0, image_bytes = 0;
    bool decoded = false;
    std::string result;
};

// Resets `peak` to what is live now, so the difference counts only growth during the decode. For
// example, base 5 MB and peak 45 MB give 40 MB. The image is destroyed at the end of the inner
// block; its peak has already been recorded by then.
Measured measure(std::FILE* file, bx::ImageKind kind) {
    Measured m;
    const long long base = live.load();
    peak.store(base);
    {
        auto image = bx::decode_image(file, kind);
        if (image) {
            m.decoded = true;
            m.image_bytes = static_cast<long long>(image->byte_size());
            m.result = "decoded " + std::to_string(image->width) + "x" + std::to_string(image->height);
        } else {
            m.result = image.error();
        }
    }
    m.peak = peak.load() - base;
    return m;
}

// 1 MiB, i.e. 1048576 bytes of allowance on top of each bound.
constexpr long long slack = 1 << 20;

int progressive(bool check) {
    const Progressive files[] = {
        {2000, 2000, Colour::grey},       {2000, 2000, Colour::subsampled}, {2000, 2000, Colour::full},
        {8000, 8000, Colour::subsampled}, {8000, 8000, Colour::full},       {10000, 10000, Colour::full},
    };
    // mkdtemp rewrites the XXXXXX in place, so it needs the string's writable buffer.
    std::string tmpl = (std::filesystem::temp_directory_path() / "bx-decode-peak-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = tmpl;
    int failures = 0;
    std::printf("%-26s %14s %14s %8s  %s\n", "progressive file", "peak bytes", "image bytes", "peak/img", "result");
    for (const auto& f : files) {
        const std::string name = std::to_string(f.width) + "x" + std::to_string(f.height) + "-" + colour_name(f.colour);
        const std::string path = (dir / (name + ".jpg")).string();
        // The file is reopened for reading only when writing it succeeded.
        std::FILE* file = write_progressive(path, f) ? std::fopen(path.c_str(), "rbe") : nullptr;
        if (!file) {
            std::printf("%-26s cannot be written\n", name.c_str());
            ++failures;
            continue;
        }
        const Measured m = measure(file, bx::ImageKind::jpeg);
        std::fclose(file);
        std::filesystem::remove(path);
        // The bound does not depend on the image size. A decoded file may hold up to
        // max_decoded_bytes plus slack, and a refused one only slack.
        const bool over = m.peak > (m.decoded ? static_cast<long long>(bx::max_decoded_bytes) : 0) + slack;
        if (check && over) ++failures;
        char ratio[16] = "-";
        // Stays "-" for a refused file. For example, a 48 MB peak over a 16 MB image prints 3.00.
        if (m.decoded) std::snprintf(ratio, sizeof ratio, "%.2f", double(m.peak) / double(m.image_bytes));
        std::printf("%-26s %14lld %14lld %8s  %s%s\n", name.c_str(), m.peak, m.image_bytes, ratio, m.result.c_str(),
                    check && over ? "  [OVER THE BOUND]" : "");
    }
    std::filesystem::remove_all(dir);
    return failures ? 1 : 0;
}

}  // namespace

// --check and --progressive may appear anywhere among the arguments. With --progressive, any paths
// given are ignored.
int main(int argc, char** argv) {
    bool check = false, progressive_files = false;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--check") check = true;
        else if (arg == "--progressive") progressive_files = true;
        else paths.push_back(arg);
    }
    if (progressive_files) return progressive(check);
    int failures = 0;
    std::printf("%-40s %14s %14s  %s\n", "file", "peak bytes", "image bytes", "result");
    for (const auto& path : paths) {
        std::FILE* file = std::fopen(path.c_str(), "rbe");
        auto ext = bx::path_extension(path);
        // A path without an extension is looked up as the empty string, which leads to the "no
        // image extension" line.
        auto kind = bx::image_kind_for_extension(ext ? *ext : "");
        if (!file || !kind) {
            std::printf("%-40s cannot be opened or has no image extension\n", path.c_str());
            ++failures;
            if (file) std::fclose(file);
            continue;
        }
        const Measured m = measure(file, *kind);
        std::fclose(file);
        // A refused file has image_bytes 0, so its bound is slack alone.
        const bool over = m.peak > m.image_bytes + slack;
        if (check && over) ++failures;
        // Only the part after the last '/' is printed, to keep the column narrow.
        const char* slash = std::strrchr(path.c_str(), '/');
        std::printf("%-40s %14lld %14lld  %s%s\n", slash ? slash + 1 : path.c_str(), m.peak, m.image_bytes,
                    m.result.c_str(), check && over ? "  [OVER THE BOUND]" : "");
    }
    return failures ? 1 : 0;
}
