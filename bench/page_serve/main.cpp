// Time to serve each embedded page (decompress with 4 KiB buffers, nonces, policy) against a one-shot
// decode of the same stream into a buffer of the right size, measured in the same run.
#include <brotli/decode.h>

#include <chrono>
#include <cstdio>

#include "main/app_context.h"
#include "shell/gtk/pages.h"

namespace {

template <class F>
double per_call_us(F&& f) {
    using clock = std::chrono::steady_clock;
    int n = 0;
    const auto start = clock::now();
    auto now = start;
    do {
        for (int i = 0; i < 20; ++i) f();
        n += 20;
        now = clock::now();
    } while (now - start < std::chrono::milliseconds(300));
    return std::chrono::duration<double, std::micro>(now - start).count() / n;
}

}  // namespace

int main() {
    auto ctx = bx::build_app_context(bx::make_page_table());
    if (!ctx) {
        std::fprintf(stderr, "%s\n", ctx.error().c_str());
        return 1;
    }
    std::printf("%-22s %9s %9s %11s %11s %7s\n", "file", "stored", "plain", "serve us", "decode us", "ratio");
    double total_serve = 0, total_decode = 0;
    for (const auto& entry : ctx->pages.files) {
        const auto& key = entry.first;  // named, not bound: lambdas below capture them
        const auto& file = entry.second;
        const auto page = bx::shell::serve_page(*ctx, key);
        std::vector<std::uint8_t> out(page.body.size() + 64);
        const double serve = per_call_us([&] { (void)bx::shell::serve_page(*ctx, key); });
        const double decode = per_call_us([&] {
            std::size_t size = out.size();
            BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &size, out.data());
        });
        total_serve += serve;
        total_decode += decode;
        std::printf("%-22s %9zu %9zu %11.1f %11.1f %7.2f\n", key.c_str(), file.brotli.size(), page.body.size(), serve,
                    decode, serve / decode);
    }
    std::printf("%-22s %9s %9s %11.1f %11.1f %7.2f\n", "all files", "", "", total_serve, total_decode,
                total_serve / total_decode);
}
