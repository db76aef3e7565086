/*
 * Checks an HTTPS endpoint for a newer release, downloads and verifies its package, then replaces
 * the running executable and restarts it. `check_for_update` and `download_package` both go
 * through `perform`, which runs one libcurl GET restricted to https and streams the body to a
 * per-request callback; `parse_manifest` turns the manifest into an offer only when its version is
 * newer than the running one. `verify_package` must pass before `install_package`, because the
 * manifest is unsigned and only the minisign comment ties the bytes to a version. Installing
 * writes the file in place, forks a child that waits on a pidfd for this process to end and then
 * execs the new program, and finally ends this process.
 */
#include "updates/facility.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include "base/ascii.h"
#include "base/command_line.h"
#include "base/files.h"
#include "base/json.h"
#include "base/os_error.h"
#include "base/semver.h"
#include "updates/minisign.h"

namespace bx::updates {
namespace {

// Case-insensitive prefix test; a URL shorter than the scheme simply yields a shorter substring
// that cannot match.
bool has_scheme(std::string_view url, std::string_view scheme_and_colon) {
    return ascii_equal_ignore_case(url.substr(0, scheme_and_colon.size()), scheme_and_colon);
}

bool is_https(std::string_view url) { return has_scheme(url, "https://"); }

// `curl_global_init` is not thread-safe, so the once flag lets any thread start the first request.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One HTTPS GET with the safe defaults; the body goes to `on_piece` (false aborts).
struct Request {
    // Limits, timeouts, CA file and user agent version come from here.
    const UpdaterConfig& config;
    std::string url;
    bool is_download = false;
    // Called per received chunk with the current HTTP status and the announced length, if any;
    // returning false stops the transfer.
    std::function<bool(std::string_view piece, long status, std::optional<std::uint64_t> total)> on_piece;
    // Checked by `perform` before curl's own result, so the callback's reason replaces curl's
    // generic abort error.
    std::string abort_error;  // set by a callback when it aborts
};

// What the callbacks of one transfer share.
struct Transfer {
    Request& request;
    CURL* curl;
    // Empty for manifest requests, which only have an overall timeout.
    std::optional<RateFloor> floor;  // downloads only
    // Byte count fed to the rate floor; only chunks the callback accepted are counted.
    std::uint64_t received = 0;
};

// Queries the status and content length on every chunk, since curl learns them only once headers
// arrive; a length of -1 means unknown and becomes no total.
std::size_t write_piece(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    long status = 0;
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> total;
    if (length >= 0) total = static_cast<std::uint64_t>(length);
    // Returning `CURL_WRITEFUNC_ERROR` makes curl abort the transfer with a write error.
    if (!transfer.request.on_piece({data, size * count}, status, total)) return CURL_WRITEFUNC_ERROR;
    transfer.received += size * count;
    return size * count;
}

// Called by curl about once a second even while nothing arrives, so a silent server falls short too.
int check_rate(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Returning 1 makes curl abort the transfer; a manifest request has no floor and is never
    // stopped here.
    auto& transfer = *static_cast<Transfer*>(user);
    if (!transfer.floor || !transfer.floor->falls_short(transfer.received, RateFloor::Clock::now())) return 0;
    const auto& config = transfer.request.config;
    transfer.request.abort_error = "The download was too slow (below " + std::to_string(config.min_rate_kib_per_s) +
                                   " KiB/s for " + std::to_string(config.min_rate_period_s) + " s)";
    return 1;
}

// What a failed transfer tells the user; redirects that were refused say so rather than pass as a network
// failure. Never the address itself: it may hold words that friendly_update_error reads.
std::string transfer_error(CURL* curl, CURLcode code, const char* error_buffer) {
    // The redirect count separates a refused redirect from a URL that was non-https from the
    // start.
    long redirects = 0;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects);
    if (code == CURLE_TOO_MANY_REDIRECTS) return "The update server redirected too many times";
    // `CURLOPT_REDIR_PROTOCOLS_STR` limits redirects to https, so a redirect elsewhere ends in
    // `CURLE_UNSUPPORTED_PROTOCOL`.
    if (code == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0) {
        // Curl names the refused address as the effective one.
        char* where = nullptr;
        curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &where);
        if (where && has_scheme(where, "http:")) return "The update server redirected to an insecure (http) address";
        return "The update server redirected to an address that is not https";
    }
    // curl's error buffer is more specific than the code's generic text, so it is preferred when
    // filled.
    return "network error: " + std::string(error_buffer[0] ? error_buffer : curl_easy_strerror(code));
}

// Returns the HTTP status; transport failures are "network error: …".
Result<long> perform(Request& request) {
    // Returns the status even for 4xx/5xx; callers decide which statuses count as success.
    global_init();
    CURL* curl = curl_easy_init();
    if (!curl) return fail("network error: could not start a request");
    // Zero-filled so an untouched buffer reads as empty in `transfer_error`.
    char error_buffer[CURL_ERROR_SIZE] = {};
    Transfer transfer{request, curl, std::nullopt};
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    // Both the first request and every redirect are held to https.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // Peer certificate and host name are both verified; 2 is the value that requires the name to
    // match.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.config.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request.config.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, request.config.connect_timeout_s);
    if (request.is_download) {
        // The floor is in bytes per second: e.g. 4 KiB/s becomes 4096.
        transfer.floor.emplace(request.config.min_rate_kib_per_s * 1024,
                               std::chrono::seconds(request.config.min_rate_period_s), RateFloor::Clock::now());
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, check_rate);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
        // Progress callbacks stay off unless this is cleared, so without it the rate check never
        // runs.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.config.download_timeout_s);
    } else {
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.config.manifest_timeout_s);
    }
    // Keeps curl from using signals for timeouts, which matters because requests run on worker
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, ("Brevix/" + request.config.current_version).c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_piece);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Built before cleanup because it still reads info from the handle.
    std::string error = code == CURLE_OK ? std::string() : transfer_error(curl, code, error_buffer);
    curl_easy_cleanup(curl);
    if (!request.abort_error.empty()) return fail(request.abort_error);
    if (code != CURLE_OK) return fail(error);
    return status;
}

// Empty text counts as non-numeric.
bool digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return !s.empty();
}

// An RFC 3339 date-time with an offset; the date part as it stands, the year without leading zeros.
std::optional<std::string> release_date(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS[.frac](Z|±HH:MM)
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
        text[13] != ':' || text[16] != ':')
        return std::nullopt;
    // Separator positions were checked above, so these fixed slices line up with the fields.
    auto year = text.substr(0, 4), month = text.substr(5, 2), day = text.substr(8, 2);
    if (!digits(year) || !digits(month) || !digits(day) || !digits(text.substr(11, 2)) || !digits(text.substr(14, 2)) ||
        !digits(text.substr(17, 2)))
        return std::nullopt;
    // `stoi` cannot throw here: each slice is one to four ASCII digits.
    int m = std::stoi(std::string(month)), d = std::stoi(std::string(day)), y = std::stoi(std::string(year));
    // February allows 29 here; the leap check below rejects 29 in other years, e.g. month 02 day
    // 30 fails on this table, day 29 fails only when not leap.
    static constexpr int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (m < 1 || m > 12 || d < 1 || d > days[m - 1] || (m == 2 && d == 29 && !leap)) return std::nullopt;
    // Seconds up to 60 allow a leap second.
    if (std::stoi(std::string(text.substr(11, 2))) > 23 || std::stoi(std::string(text.substr(14, 2))) > 59 ||
        std::stoi(std::string(text.substr(17, 2))) > 60)
        return std::nullopt;
    // What follows the seconds: an optional fraction, then the offset.
    auto rest = text.substr(19);
    if (!rest.empty() && rest[0] == '.') {
        std::size_t i = 1;
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
        // A dot with no digits after it is rejected.
        if (i == 1) return std::nullopt;
        rest.remove_prefix(i);
    }
    // Only "Z"/"z" or "+HH:MM"/"-HH:MM" with hours below 24 and minutes below 60 are accepted; the
    // offset is validated but not applied.
    bool offset_ok = rest == "Z" || rest == "z" ||
                     (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && digits(rest.substr(1, 2)) &&
                      rest[3] == ':' && digits(rest.substr(4, 2)) && std::stoi(std::string(rest.substr(1, 2))) < 24 &&
                      std::stoi(std::string(rest.substr(4, 2))) < 60);
    if (!offset_ok) return std::nullopt;
    // `to_string` drops leading zeros of the year, so a year of 0999 is returned as "999"; month
    // and day keep their two digits.
    return std::to_string(y) + "-" + std::string(month) + "-" + std::string(day);
}

}  // namespace

// Uses the kernel's machine name, e.g. "linux-x86_64"; a failing `uname` gives "linux-unknown".
std::string default_platform_key() {
    struct utsname u {};
    if (uname(&u) != 0) return "linux-unknown";
    return std::string("linux-") + u.machine;
}

// Splits the comment on spaces and tabs and keeps each word that parses as a semantic version;
// exactly one such word must exist, so zero or two are both rejected.
Result<std::string> signed_version(std::string_view trusted_comment) {
    std::optional<std::string_view> found;
    while (!trusted_comment.empty()) {
        const auto start = trusted_comment.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        trusted_comment.remove_prefix(start);
        const auto word = trusted_comment.substr(0, trusted_comment.find_first_of(" \t"));
        trusted_comment.remove_prefix(word.size());
        if (!parse_semver(word)) continue;
        if (found) return fail("signature verification failed: the signed comment names more than one version");
        found = word;
    }
    if (!found) return fail("signature verification failed: the signed comment names no version");
    return std::string(*found);
}

// The start sample with zero bytes anchors the first period, so no check can fail before a whole
// period has passed.
RateFloor::RateFloor(std::uint64_t bytes_per_s, Clock::duration period, Clock::time_point start)
    : bytes_per_s_(bytes_per_s), period_(period), samples_{{start, 0}} {}

// Returns true only once a full period lies behind the oldest kept sample and the bytes since that
// sample fall below rate × elapsed time.
bool RateFloor::falls_short(std::uint64_t received, Clock::time_point now) {
    // A sample per eighth of a period at most keeps the list short however often the transfer asks.
    if (now - samples_.back().at >= period_ / 8) samples_.push_back({now, received});
    // Keep the last sample taken at or before the start of the period: the bytes since then are the period's.
    while (samples_.size() > 1 && samples_[1].at <= now - period_) samples_.pop_front();
    // E.g. a period of 8 s and 1024 B/s: front sample at 11 s with 5000 bytes, now 20 s with 12000
    // bytes; 7000 bytes over 9 s is below 9216, so it falls short.
    const Sample& from = samples_.front();
    if (now - from.at < period_) return false;
    // Guards against a count lower than the sample's, which would otherwise underflow.
    const auto bytes = received > from.received ? received - from.received : 0;
    const double seconds = std::chrono::duration<double>(now - from.at).count();
    return static_cast<double>(bytes) < static_cast<double>(bytes_per_s_) * seconds;
}

// Only three install modes are accepted; anything else, including an empty string, fails.
Status validate_config(const UpdaterConfig& config) {
    if (!is_https(config.endpoint)) return fail("invalid updater configuration: the endpoint must use https");
    if (auto key = parse_public_key(config.public_key); !key)
        return fail("invalid updater configuration: " + key.error());
    if (!parse_semver(config.current_version)) return fail("invalid updater configuration: bad running version");
    if (config.install_mode != "passive" && config.install_mode != "basicUi" && config.install_mode != "quiet")
        return fail("invalid updater configuration: unknown install mode");
    return {};
}

Result<std::optional<UpdateOffer>> parse_manifest(const UpdaterConfig& config, std::string_view body) {
    // Parsing without exceptions: bad JSON comes back as a discarded value instead of throwing.
    auto json = Json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return fail("invalid update manifest json: not a JSON object");
    auto version = json.find("version");
    if (version == json.end() || !version->is_string()) return fail("invalid update manifest json: missing version");
    const std::string version_text = version->get<std::string>();
    auto offered = parse_semver(version_text);
    auto running = parse_semver(config.current_version);
    if (!offered) return fail("invalid update manifest json: bad version");
    if (!running) return fail("invalid updater configuration: bad running version");
    // An offer that is not newer is no update, not an error: an empty optional.
    if (compare_semver(*offered, *running) <= 0) return std::optional<UpdateOffer>();

    UpdateOffer offer;
    offer.version = version_text;
    // Notes and date may be missing or null; any other non-string value fails the whole manifest.
    if (auto notes = json.find("notes"); notes != json.end() && !notes->is_null()) {
        if (!notes->is_string()) return fail("invalid update manifest json: bad notes");
        offer.notes = notes->get<std::string>();
    }
    if (auto date = json.find("date"); date != json.end() && !date->is_null()) {
        if (!date->is_string()) return fail("invalid update manifest json: bad date");
        offer.date = release_date(date->get<std::string>());
        if (!offer.date) return fail("invalid update manifest json: bad date");
    }
    auto packages = json.find("packages");
    if (packages == json.end() || !packages->is_object()) return fail("invalid update manifest json: missing packages");
    // Packages are keyed by the configured platform key; a missing key means no build for this
    // system.
    auto entry = packages->find(config.platform_key);
    if (entry == packages->end() || !entry->is_object())
        return fail("invalid update manifest json: no package for this system");
    auto url = entry->find("url");
    auto signature = entry->find("signature");
    // The package URL is rejected here already, not only when the download starts.
    if (url == entry->end() || !url->is_string() || !is_https(url->get<std::string>()))
        return fail("invalid update manifest json: the package address must use https");
    if (signature == entry->end() || !signature->is_string())
        return fail("invalid update manifest json: missing package signature");
    offer.url = url->get<std::string>();
    offer.signature = signature->get<std::string>();
    return std::optional<UpdateOffer>(std::move(offer));
}

// The configuration is checked before any network traffic.
Result<std::optional<UpdateOffer>> check_for_update(const UpdaterConfig& config) {
    if (auto ok = validate_config(config); !ok) return fail(ok.error());
    std::string body;
    Request request{config, config.endpoint, false, {}, {}};
    request.on_piece = [&](std::string_view piece, long, std::optional<std::uint64_t>) {
        // The manifest is capped while it streams, so an oversized body is dropped without being
        // held in full.
        if (body.size() + piece.size() > config.max_manifest_bytes) {
            request.abort_error = "update manifest too large";
            return false;
        }
        body.append(piece);
        return true;
    };
    auto status = perform(request);
    if (!status) return fail(status.error());
    // Only 2xx statuses are accepted; a redirect has already been followed by curl.
    if (*status < 200 || *status > 299)
        return fail("update manifest request failed with status: " + std::to_string(*status));
    return parse_manifest(config, body);
}

Result<std::vector<std::uint8_t>> download_package(const UpdaterConfig& config, const UpdateOffer& offer,
                                                   const ProgressFn& progress, const std::function<void()>& finished) {
    // Checked again because the offer may come from anywhere, not only from `parse_manifest`.
    if (!is_https(offer.url)) return fail("invalid update manifest json: the package address must use https");
    std::vector<std::uint8_t> package;
    Request request{config, offer.url, true, {}, {}};
    request.on_piece = [&](std::string_view piece, long status, std::optional<std::uint64_t> total) {
        // Every chunk is checked, so an error page's body is never stored as a package.
        if (status < 200 || status > 299) {
            request.abort_error = "`Download request failed with status: " + std::to_string(status) + "`";
            return false;
        }
        // An announced length over the limit stops the transfer on the first chunk; without one,
        // the running total is checked chunk by chunk.
        if ((total && *total > config.max_package_bytes) || package.size() + piece.size() > config.max_package_bytes) {
            request.abort_error = "update package too large (" +
                                  std::to_string(total ? *total : package.size() + piece.size()) + " bytes)";
            return false;
        }
        // Reports each chunk's size and the announced total, if any, before the bytes are stored.
        progress(piece.size(), total);
        // The announced length passed the limit above: one allocation holds the whole package.
        if (total && package.empty()) package.reserve(static_cast<std::size_t>(*total));
        package.insert(package.end(), piece.begin(), piece.end());
        return true;
    };
    // The rate floor and download timeout apply inside this call.
    auto status = perform(request);
    if (!status) return fail(status.error());
    // An empty body never reaches the piece callback, so its status is checked here too.
    if (*status < 200 || *status > 299)
        return fail("`Download request failed with status: " + std::to_string(*status) + "`");
    // Called only after a complete 2xx transfer.
    finished();
    return package;
}

// Parses the key again, so this does not depend on `validate_config` having run.
Status verify_package(const UpdaterConfig& config, const UpdateOffer& offer, const std::vector<std::uint8_t>& package) {
    auto key = parse_public_key(config.public_key);
    if (!key) return fail("invalid updater configuration: " + key.error());
    auto comment = verify_signature(*key, offer.signature, package);
    if (!comment) return fail(comment.error());
    // The manifest is not signed, so only the signed comment says which release these bytes are: an old,
    // genuinely signed package offered under a new version must not roll the program back.
    auto version = signed_version(*comment);
    // `signed_version` returns only a word that parsed, so re-parsing it below always succeeds.
    if (!version) return fail(version.error());
    // Signed and offered versions must match exactly as text, not merely compare equal as
    // versions.
    if (*version != offer.version)
        return fail("signature verification failed: the package is signed as version " + *version +
                    ", not the offered " + offer.version);
    // An unparsable running version is refused rather than treated as older.
    auto running = parse_semver(config.current_version);
    if (!running || compare_semver(*parse_semver(*version), *running) <= 0)
        return fail("signature verification failed: the package is signed as version " + *version +
                    ", which is not newer than the running " + config.current_version);
    return {};
}

namespace {

// Linux appends " (deleted)" to the link of an executable whose file was removed; such a path
// cannot be replaced in place.
Result<std::string> replaceable_executable() {
    auto path = running_executable();
    if (path && path->ends_with(" (deleted)"))
        return fail("the running program was removed; update it by reinstalling");
    return path;
}

// Closes 3..keep-1 and keep+1..max; when keep is 3 the first range would be empty, so it is
// skipped. Returns false where the call is missing or fails, so the caller falls back.
bool close_by_range(int keep) {
#ifdef SYS_close_range
    const auto k = static_cast<unsigned>(keep);
    return (k == 3 || syscall(SYS_close_range, 3u, k - 1, 0u) == 0) && syscall(SYS_close_range, k + 1, ~0u, 0u) == 0;
#else
    (void)keep;
    return false;
#endif
}

// Reads /proc/self/fd with raw getdents64 rather than opendir, which may allocate.
bool close_by_listing(int keep) {
    const int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    // Closing while listing may skip entries, so list again until a pass closes nothing.
    for (bool closed = true; closed;) {
        closed = false;
        // Rewinds the directory so each pass lists it from the start.
        lseek(dir, 0, SEEK_SET);
        alignas(8) char buffer[4096];
        for (long n; (n = syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0;) {
            for (long at = 0; at < n;) {
                // glibc's dirent64 has the kernel's record layout.
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
                at += entry->d_reclen;
                int fd = 0;
                const char* c = entry->d_name;
                // Skips "." and "..", whose names do not start with a digit.
                if (*c < '0' || *c > '9') continue;
                for (; *c >= '0' && *c <= '9'; ++c) fd = fd * 10 + (*c - '0');
                // Standard streams, the kept descriptor and the listing's own descriptor stay
                // open.
                if (fd > 2 && fd != keep && fd != dir) {
                    close(fd);
                    closed = true;
                }
            }
        }
    }
    close(dir);
    return true;
}

void close_every_number(int keep) {
    // Falls back to 2^20 descriptors when the limit is unknown or unlimited.
    struct rlimit limit {};
    const rlim_t top =
        getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_max != RLIM_INFINITY ? limit.rlim_max : rlim_t{1} << 20;
    for (rlim_t fd = 3; fd < top; ++fd)
        if (static_cast<int>(fd) != keep) close(static_cast<int>(fd));
}

// Async-signal-safe: what the new program must not inherit from ours (ignored signals, a blocked mask).
void reset_signals() {
    // Resets every signal to its default; `sigaction` fails for SIGKILL and SIGSTOP, which cannot
    // be changed.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);  // fails harmlessly where it may not
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

// `best` tries close_range, then the listing, then the numeric loop; `every_number` goes straight
// to the loop; any other value starts at the listing.
void close_descriptors_above_2(int keep, CloseWay way) {
    if (way == CloseWay::best && close_by_range(keep)) return;
    if (way != CloseWay::every_number && close_by_listing(keep)) return;
    close_every_number(keep);
}

// Forks a child that waits until this process has ended, then executes the new program without a shell.
Status relaunch_after_exit(const std::string& executable) {
    // A pidfd of this process becomes readable when it exits, which is what the child waits for.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
    if (pidfd < 0) return fail(os_error_text(errno));
    // Copied before fork so the child builds no strings, since allocation is not
    // async-signal-safe.
    std::string path = executable;
    // The new program gets only its own path as argv; no arguments are passed on.
    char* argv[] = {path.data(), nullptr};
    pid_t child = fork();
    if (child < 0) {
        int err = errno;
        close(pidfd);
        return fail(os_error_text(err));
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on. Closing now, not at exec, so nothing of ours (sockets,
        // locks, the display connection) is held open while we wait.
        setsid();
        reset_signals();
        // The pidfd is kept: it is the only descriptor above 2 the child still needs.
        close_descriptors_above_2(pidfd);
        struct pollfd p {
            pidfd, POLLIN, 0
        };
        // Waits without timeout; only an interrupted poll is retried, other errors fall through to
        // exec.
        while (poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        close(pidfd);
        execv(argv[0], argv);
        // 127 marks a failed exec; `_exit` skips the parent's atexit handlers and stdio buffers.
        _exit(127);
    }
    // The parent's copy is no longer needed; the child holds its own.
    close(pidfd);
    return {};
}

namespace {

// Permission and read-only errors mean the folder is not ours to write, so the message points to
// the package manager.
Status cannot_replace(int code, const std::filesystem::path& folder) {
    if (code == EACCES || code == EPERM || code == EROFS)
        return fail(os_error_text(code) + ": Brevix cannot replace itself in " + folder.string() +
                    "; update it with your package manager");
    return fail(os_error_text(code));
}

// An explicit path wins; empty means the running executable.
Result<std::string> install_path(const std::string& executable) {
    if (!executable.empty()) return executable;
    return replaceable_executable();
}

}  // namespace

Status check_install_target(const std::string& executable) {
    auto path = install_path(executable);
    if (!path) return fail(path.error());
    const auto folder = std::filesystem::path(*path).parent_path();
    // A real file, as the install will make: access() would miss read-only mounts for root and ACLs.
    const auto probe = folder / (".brevix-update-probe." + std::to_string(getpid()));
    int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // A leftover probe with this name is removed and creation tried once more.
    if (fd < 0 && errno == EEXIST) {
        unlink(probe.c_str());
        fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0) return cannot_replace(errno, folder);
    close(fd);
    unlink(probe.c_str());
    return {};
}

// Order matters: the file is replaced first, the relaunch child is started while this process
// still lives (it waits on our pidfd), then this process ends.
Status install_package(const std::vector<std::uint8_t>& package, const InstallTarget& target) {
    auto path = install_path(target.executable);
    if (!path) return fail(path.error());
    const std::string executable = *path;
    int code = 0;
    if (auto written = write_file_replacing(executable, {reinterpret_cast<const char*>(package.data()), package.size()},
                                            0755, &code);
        !written) {
        // An OS error code gets the permission-aware message; otherwise the write's own failure is
        // returned.
        if (code != 0) return cannot_replace(code, std::filesystem::path(executable).parent_path());
        return written;
    }
    auto started = target.relaunch ? target.relaunch(executable) : relaunch_after_exit(executable);
    if (!started) return started;
    if (target.before_exit) target.before_exit();
    // Flushed by hand because `_exit` below does not flush stdio.
    std::fflush(stdout);
    std::fflush(stderr);
    if (target.end_process) {
        target.end_process();
        // Reaching this line means the hook returned, which counts as a failure.
        return fail("the program did not end after starting the update");
    }
    // Ends at once without destructors or atexit handlers; the child then sees the pidfd ready and
    // starts the new program.
    _exit(0);
}

}  // namespace bx::updates
