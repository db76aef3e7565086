// The update manifest as the server sends it.
#include <cstdint>
#include <string_view>

#include "updates/facility.h"

// Feeds arbitrary bytes to the manifest parser under a fixed updater configuration built once, and
// discards the result, so only a crash or a sanitizer report fails a run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bx::updates::UpdaterConfig config = [] {
        bx::updates::UpdaterConfig c;
        c.endpoint = "https://updates.invalid/latest.json";
        c.current_version = "0.3.1";
        c.platform_key = "linux-x86_64";
        return c;
    }();
    (void)bx::updates::parse_manifest(config, std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
