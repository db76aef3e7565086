// Peak heap use of decoding image files: every allocation of the process (libraries' included) is counted
// through malloc, and each file's peak above what was live before its decode is printed beside the RGBA
// size of the image it gave.
//   bench_decode_peak FILE...            prints one line per file
//   bench_decode_peak --check FILE...    also fails unless each peak is at most the image's RGBA bytes
//                                        (none for a refused file) plus a small constant
#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "editor/decode.h"
#include "output/image_writer.h"

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

std::atomic<long long> live{0}, peak{0};

void note(long long delta) {
    const long long now = live.fetch_add(delta) + delta;
    long long seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
}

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
void* realloc(void* old, std::size_t n) {
    const long long before = usable(old);
    void* p = __libc_realloc(old, n);
    if (p) note(usable(p) - before);
    else if (n == 0) note(-before);
    return p;
}
void free(void* p) {
    note(-usable(p));
    __libc_free(p);
}
void* memalign(std::size_t alignment, std::size_t n) {
    void* p = __libc_memalign(alignment, n);
    note(usable(p));
    return p;
}
void* aligned_alloc(std::size_t alignment, std::size_t n) { return memalign(alignment, n); }
int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
    void* p = memalign(alignment, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
}

int main(int argc, char** argv) {
    constexpr long long slack = 1 << 20;
    bool check = false;
    int failures = 0;
    std::printf("%-40s %14s %14s  %s\n", "file", "peak bytes", "image bytes", "result");
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        if (path == "--check") {
            check = true;
            continue;
        }
        std::FILE* file = std::fopen(path.c_str(), "rbe");
        auto ext = bx::path_extension(path);
        auto kind = bx::image_kind_for_extension(ext ? *ext : "");
        if (!file || !kind) {
            std::printf("%-40s cannot be opened or has no image extension\n", path.c_str());
            ++failures;
            if (file) std::fclose(file);
            continue;
        }
        const long long base = live.load();
        peak.store(base);
        long long image_bytes = 0;
        std::string result;
        {
            auto image = bx::decode_image(file, *kind);
            if (image) {
                image_bytes = static_cast<long long>(image->byte_size());
                result = "decoded " + std::to_string(image->width) + "x" + std::to_string(image->height);
            } else {
                result = image.error();
            }
        }
        std::fclose(file);
        const long long used = peak.load() - base;
        const bool over = used > image_bytes + slack;
        if (check && over) ++failures;
        const char* slash = std::strrchr(path.c_str(), '/');
        std::printf("%-40s %14lld %14lld  %s%s\n", slash ? slash + 1 : path.c_str(), used, image_bytes, result.c_str(),
                    check && over ? "  [OVER THE BOUND]" : "");
    }
    return failures ? 1 : 0;
}
