// The updater facility: fetches the update manifest over HTTPS, offers only a newer version, downloads the
// package with progress, verifies its minisign signature and installs it. HTTPS only (redirects too),
// certificate checks always on, time-outs, a rate floor and size caps everywhere. There is no way to skip
// verification, and the signature must name the version offered: the manifest itself is not signed.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace bx::updates {

// The slowest download kept going: one whose rate stays below this floor for this long is abandoned, so a
// trickling server cannot hold the update (and its window) for the whole download time-out.
inline constexpr std::uint64_t minimum_download_kib_per_s = 8;
inline constexpr long minimum_download_rate_period_s = 30;

struct UpdaterConfig {
    std::string endpoint;         // the manifest's HTTPS address
    std::string public_key;       // base64 of the minisign public-key file
    std::string install_mode;     // kept for the configuration's sake; it has no meaning here
    std::string current_version;  // the running version
    std::string platform_key;     // the manifest's package entry for this build, e.g. "linux-x86_64"
    std::string ca_file;          // extra trust root for tests; empty = the system store
    long connect_timeout_s = 15;
    long manifest_timeout_s = 30;
    std::uint64_t min_rate_kib_per_s = minimum_download_kib_per_s;  // the download aborts below this rate ...
    long min_rate_period_s = minimum_download_rate_period_s;        // ... sustained for this long
    long download_timeout_s = 3600;  // whole download: a server just above the floor still cannot hold it for hours
    std::uint64_t max_manifest_bytes = 1 << 20;
    std::uint64_t max_package_bytes = 256ull << 20;
};

struct UpdateOffer {
    std::string version;               // exactly as the manifest wrote it
    std::optional<std::string> notes;  // as received
    std::optional<std::string> date;   // the release's calendar date in its own offset: "2025-03-07"
    std::string url;
    std::string signature;  // the minisign signature file text
};

// Builds the platform key of this build ("linux-" + architecture).
std::string default_platform_key();

// The version that a package's verified trusted comment names: its one word (words are separated by spaces
// or tabs) that is a version, as in "brevix 0.4.0 linux-x86_64". Failures start with "signature
// verification failed: ", since a comment that names no version cannot vouch for an offer.
Result<std::string> signed_version(std::string_view trusted_comment);

// Watches a transfer's rate: it falls short once the bytes of the last `period` are fewer than the floor
// allows for that time. Nothing falls short before a whole period has passed since `start`.
class RateFloor {
public:
    using Clock = std::chrono::steady_clock;
    RateFloor(std::uint64_t bytes_per_s, Clock::duration period, Clock::time_point start);
    // `received`: all bytes so far, at `now`.
    bool falls_short(std::uint64_t received, Clock::time_point now);

private:
    struct Sample {
        Clock::time_point at;
        std::uint64_t received;
    };
    std::uint64_t bytes_per_s_;
    Clock::duration period_;
    std::deque<Sample> samples_;  // a few per second of the last period, oldest first
};

// Checks the configuration (endpoint HTTPS, key parseable, version valid); the error says what is wrong.
Status validate_config(const UpdaterConfig& config);

// Parses a manifest body; none when the offered version is not newer than the running one.
Result<std::optional<UpdateOffer>> parse_manifest(const UpdaterConfig& config, std::string_view body);

// Fetches and parses the manifest.
Result<std::optional<UpdateOffer>> check_for_update(const UpdaterConfig& config);

// Called once per body piece before it is kept: its length and the announced total (Content-Length).
using ProgressFn = std::function<void(std::uint64_t piece, std::optional<std::uint64_t> total)>;

// Downloads the package. `finished` runs once after the last piece, never after a failure.
Result<std::vector<std::uint8_t>> download_package(const UpdaterConfig& config, const UpdateOffer& offer,
                                                   const ProgressFn& progress, const std::function<void()>& finished);

// Verifies the package against the offer's signature and the configured key.
Status verify_package(const UpdaterConfig& config, const UpdateOffer& offer, const std::vector<std::uint8_t>& package);

// Where and how a verified package is installed; the hooks are seams for tests.
struct InstallTarget {
    std::string executable;  // the file to replace; empty = the running executable
    // Starts the new program once this process has ended; the default forks a relauncher.
    std::function<Status(const std::string& executable)> relaunch;
    // Ends the process; the default is _exit(0).
    std::function<void()> end_process;
    // Runs once the new program is set to start, just before the process ends (a normal quit's duties).
    std::function<void()> before_exit;
};

// Fails, with the text install_package would give, when the executable's folder does not take new files;
// run before downloading. Empty = the running executable.
Status check_install_target(const std::string& executable);

// Async-signal-safe: closes every descriptor above 2 but `keep`, at any number. The best way is close_range,
// falling back to the descriptors /proc lists, then to every number below the hard limit; tests pick one.
enum class CloseWay { best, listing, every_number };
void close_descriptors_above_2(int keep, CloseWay way = CloseWay::best);

// Starts `executable` once this process has ended, without a shell, with no descriptor above 2 and the
// signal dispositions and mask at their defaults.
Status relaunch_after_exit(const std::string& executable);

// Writes the package beside the executable, makes it executable, renames it over the old one, starts it
// and ends the process. Returns only on failure.
Status install_package(const std::vector<std::uint8_t>& package, const InstallTarget& target);

}  // namespace bx::updates
