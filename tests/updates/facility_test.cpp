/*
 * Exercises the update facility against a local HTTPS test server and a test signer: checking a
 * manifest, downloading the package, verifying its signature and installing it. The fixture points
 * an UpdaterConfig at the server's manifest route, with the server's CA file and the signer's
 * public key, and each test sets routes through serve_manifest, whose manifest lists one package
 * signed with a comment naming a version. Tests follow the facility's order: check_for_update
 * yields an offer, download_package fetches its bytes with progress and finish callbacks, and
 * verify_package checks them against the offer. RateFloor is driven alone on a simulated clock,
 * and the descriptor and relaunch tests run in forked children.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "signing_keys.h"
#include "test_server.h"
#include "updates/facility.h"

using namespace bx::updates;
using bx::Json;
namespace fs = std::filesystem;

namespace {

class Facility : public ::testing::Test {
protected:
    void SetUp() override {
        // A proxy set on the host must not see loopback traffic.
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        // Every test starts from the local server's manifest route and trusts the CA file that
        // server provides.
        config.endpoint = server.url("/brevix/latest.json");
        config.public_key = signer.public_key_setting();
        config.install_mode = "passive";
        config.current_version = "0.3.1";
        // The manifest's packages map must have this key; the "no package for us" case shows that
        // a manifest without it is refused.
        config.platform_key = "linux-test";
        config.ca_file = server.ca_file();
        config.connect_timeout_s = 5;
        config.manifest_timeout_s = 2;
    }

    // Offers the fixture's package as `version`, signed as release `signed_as` (by default the same).
    Json manifest(const std::string& version, std::optional<std::string> signed_as = std::nullopt) {
        // The signed comment names signed_as when given, so a signature can vouch for another
        // release than the manifest offers, as the replay test needs.
        const std::string comment = "brevix " + signed_as.value_or(version) + " linux-test";
        return {{"version", version},
                {"notes", "  Fixes\n"},
                {"date", "2025-03-07T23:30:00-05:00"},
                {"packages",
                 {{"linux-test", {{"url", server.url("/pkg")}, {"signature", signer.sign(package, false, comment)}}}}}};
    }

    // Replaces the whole route table on each call: extra's routes plus the manifest under its own
    // route, which overrides any manifest route in extra.
    void serve_manifest(const Json& m, Json extra = Json::object()) {
        extra["/brevix/latest.json"] = {{"body", m.dump()}};
        routes = extra;
        server.set_routes(routes);
    }

    bx::testing::TestHttpsServer server;
    bx::testing::TestSigner signer;
    UpdaterConfig config;
    // 300,003 bytes, enough to span several 65536-byte chunks and far over the 1000-byte limit
    // used below.
    std::string package = std::string(300000, 'p') + "end";
    Json routes;
};

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

TEST_F(Facility, OffersOnlyNewerVersions) {
    struct Case {
        const char* version;
        bool offered;
    } cases[] = {{"0.4.0", true}, {"0.3.1", false}, {"0.3.1+b2", false}, {"0.3.0", false}, {"0.3.2-rc.1", true}};
    for (const auto& c : cases) {
        serve_manifest(manifest(c.version));
        auto result = check_for_update(config);
        ASSERT_TRUE(result) << c.version << ": " << result.error();
        // result carries an optional offer: a successful check can find nothing newer.
        EXPECT_EQ(result->has_value(), c.offered) << c.version;
    }
}

TEST_F(Facility, OfferCarriesNotesAndTheDateInItsOwnOffset) {
    serve_manifest(manifest("0.4.0"));
    auto result = check_for_update(config);
    ASSERT_TRUE(result && result->has_value());
    const auto& offer = **result;
    EXPECT_EQ(offer.version, "0.4.0");
    // Notes keep their leading spaces and trailing newline exactly.
    EXPECT_EQ(offer.notes, "  Fixes\n");
    // 23:30 at -05:00 is 04:30 of the next day in UTC, so the expected date shows the manifest's
    // offset is kept rather than converted.
    EXPECT_EQ(offer.date, "2025-03-07");
}

TEST_F(Facility, ManifestFailuresNameTheirKind) {
    struct Case {
        const char* name;
        Json route;
        const char* expected;
    } cases[] = {
        {"missing", {{"status", 404}, {"body", "nope"}}, "status: 404"},
        {"not json", {{"body", "<html>"}}, "json"},
        {"bad version", {{"body", R"({"version":"v0.4.0","packages":{}})"}}, "json"},
        {"bad date", {{"body", R"({"version":"0.4.0","date":"2025-13-07T00:00:00Z","packages":{}})"}}, "json"},
        {"plain http package",
         {{"body", R"({"version":"0.4.0","packages":{"linux-test":{"url":"http://x/p","signature":"s"}}})"}},
         "json"},
        {"no package for us", {{"body", R"({"version":"0.4.0","packages":{"linux-other":{}}})"}}, "json"},
        {"redirect to http",
         {{"status", 302}, {"location", "http://127.0.0.1:9/latest.json"}},
         "The update server redirected to an insecure (http) address"},
        {"redirect to ftp",
         {{"status", 302}, {"location", "ftp://127.0.0.1:9/latest.json"}},
         "The update server redirected to an address that is not https"},
        {"redirect loop",
         {{"status", 302}, {"location", "/brevix/latest.json"}},
         "The update server redirected too many times"},
        {"never answers", {{"hang", true}}, "network error"},
    };
    for (const auto& c : cases) {
        // Only the manifest route is set, so each case runs alone.
        server.set_routes({{"/brevix/latest.json", c.route}});
        auto result = check_for_update(config);
        ASSERT_FALSE(result) << c.name;
        EXPECT_NE(result.error().find(c.expected), std::string::npos) << c.name << ": " << result.error();
        // No error text may contain the endpoint's https address.
        EXPECT_EQ(result.error().find("https://"), std::string::npos) << "no address in " << result.error();
    }
}

TEST_F(Facility, RefusesPlainHttpEndpointsAndBadKeys) {
    auto plain = config;
    plain.endpoint = "http://127.0.0.1:1/brevix/latest.json";
    EXPECT_FALSE(check_for_update(plain));
    auto keyless = config;
    keyless.public_key = "";
    auto result = check_for_update(keyless);
    ASSERT_FALSE(result);
    // An empty key fails the check with an error that says nothing of signatures, so the refusal
    // comes from the setting and not from a verification.
    EXPECT_EQ(result.error().find("signature"), std::string::npos);
}

TEST_F(Facility, ClosedPortIsANetworkError) {
    // Port 1 on loopback is expected to be closed, so the connection fails and the error is
    // prefixed "network error: ".
    config.endpoint = "https://127.0.0.1:1/brevix/latest.json";
    auto result = check_for_update(config);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("network error: ")) << result.error();
}

TEST_F(Facility, DownloadsWithProgressBeforeEachPieceThenFinishes) {
    // Written under the server's folder so the package route can serve it as body_file.
    std::ofstream(server.dir() + "/pkg.bin") << package;
    // Served in 65536-byte chunks: 300,003 bytes come as four full chunks and one of 37,859.
    serve_manifest(manifest("0.4.0"), {{"/pkg", {{"body_file", server.dir() + "/pkg.bin"}, {"chunk", 65536}}}});
    auto offer = **check_for_update(config);
    std::uint64_t seen = 0;
    int finished = 0;
    auto result = download_package(
        config, offer,
        [&](std::uint64_t piece, std::optional<std::uint64_t> total) {
            EXPECT_EQ(finished, 0);
            EXPECT_EQ(total, package.size());
            seen += piece;
        },
        [&] { ++finished; });
    ASSERT_TRUE(result) << result.error();
    // The pieces add up to the whole package, each counted once.
    EXPECT_EQ(seen, package.size());
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(*result, bytes_of(package));
    // The downloaded bytes pass verification against the signature in the offer.
    EXPECT_TRUE(verify_package(config, offer, *result));
}

TEST_F(Facility, DownloadFailuresCallNoFinish) {
    std::ofstream(server.dir() + "/pkg.bin") << package;
    // A floor of 1 KiB/s over 1 s; the whole-download deadline is far off.
    config.min_rate_kib_per_s = 1;
    config.min_rate_period_s = 1;
    config.download_timeout_s = 30;
    // The error text names the configured floor and period.
    const char* too_slow = "The download was too slow (below 1 KiB/s for 1 s)";
    struct Case {
        const char* name;
        Json route;
        const char* expected;
        bool progress_allowed;
    } cases[] = {
        {"404", {{"status", 404}, {"body", "gone"}}, "`Download request failed with status: 404`", false},
        {"truncated", {{"body_file", server.dir() + "/pkg.bin"}, {"truncate", 1000}}, "network error", true},
        // About 400 bytes/s, steadily.
        {"trickle", {{"body_file", server.dir() + "/pkg.bin"}, {"chunk", 100}, {"delay_ms", 250}}, too_slow, true},
        {"silent", {{"hang", true}}, too_slow, false},
        {"redirect loop",
         {{"status", 302}, {"location", "/pkg"}},
         "The update server redirected too many times",
         false},
    };
    // truncated sends 1000 bytes and stops, and trickle keeps sending, so both may report
    // progress; silent and the 404 and redirect routes send no package bytes, so they may not.
    for (const auto& c : cases) {
        serve_manifest(manifest("0.4.0"), {{"/pkg", c.route}});
        auto offer = **check_for_update(config);
        int progress = 0, finished = 0;
        const auto started = std::chrono::steady_clock::now();
        auto result = download_package(
            config, offer, [&](std::uint64_t, std::optional<std::uint64_t>) { ++progress; }, [&] { ++finished; });
        // Each case ends well before the 30 s deadline, so the floor, a status or a redirect rule
        // ended it rather than the deadline.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(config.download_timeout_s))
            << c.name;
        ASSERT_FALSE(result) << c.name;
        EXPECT_NE(result.error().find(c.expected), std::string::npos) << c.name << ": " << result.error();
        // Finish is never called on a failed download.
        EXPECT_EQ(finished, 0) << c.name;
        if (!c.progress_allowed) {
            EXPECT_EQ(progress, 0) << c.name;
        }
    }
}

TEST_F(Facility, ADownloadAboveTheRateFloorStillMeetsTheDeadline) {
    std::ofstream(server.dir() + "/pkg.bin") << package;
    // About 8 KB/s: well above the floor, yet the whole package would take over half a minute.
    serve_manifest(manifest("0.4.0"),
                   {{"/pkg", {{"body_file", server.dir() + "/pkg.bin"}, {"chunk", 2048}, {"delay_ms", 250}}}});
    config.min_rate_kib_per_s = 1;
    // The rate floor is never crossed here, so the 1 s deadline is the only rule that can stop the
    // download.
    config.download_timeout_s = 1;
    auto offer = **check_for_update(config);
    int finished = 0;
    const auto started = std::chrono::steady_clock::now();
    auto result = download_package(
        config, offer, [](std::uint64_t, std::optional<std::uint64_t>) {}, [&] { ++finished; });
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("timed out"), std::string::npos) << result.error();
    // The failure must come soon after that deadline, not after the package's full transfer time.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_EQ(finished, 0);
}

TEST_F(Facility, OversizedPackageIsRefusedFromItsLength) {
    std::ofstream(server.dir() + "/pkg.bin") << package;
    serve_manifest(manifest("0.4.0"), {{"/pkg", {{"body_file", server.dir() + "/pkg.bin"}}}});
    // 1000 bytes is far below the 300,003 the response announces.
    config.max_package_bytes = 1000;
    auto offer = **check_for_update(config);
    int progress = 0;
    auto result = download_package(
        config, offer, [&](std::uint64_t, std::optional<std::uint64_t>) { ++progress; }, [] {});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("too large"), std::string::npos);
    // No progress: the announced length is refused before any body bytes are reported.
    EXPECT_EQ(progress, 0);
}

TEST_F(Facility, TamperedPackageFailsVerification) {
    serve_manifest(manifest("0.4.0"));
    auto offer = **check_for_update(config);
    auto tampered = bytes_of(package);
    // Flipping one bit of byte 10 is enough to break the signature.
    tampered[10] ^= 1;
    auto result = verify_package(config, offer, tampered);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("signature"), std::string::npos);
}

TEST_F(Facility, AnOldPackageReplayedAsANewVersionIsRefused) {
    // A genuinely signed old release, offered by the manifest as 9.9.9.
    std::ofstream(server.dir() + "/pkg.bin") << package;
    // The manifest offers 9.9.9 while the signature's comment names 0.2.0.
    serve_manifest(manifest("9.9.9", "0.2.0"), {{"/pkg", {{"body_file", server.dir() + "/pkg.bin"}}}});
    auto offer = check_for_update(config);
    ASSERT_TRUE(offer && offer->has_value());
    auto downloaded = download_package(
        config, **offer, [](std::uint64_t, std::optional<std::uint64_t>) {}, [] {});
    // Downloading succeeds; only verification rejects the replay.
    ASSERT_TRUE(downloaded) << downloaded.error();
    auto result = verify_package(config, **offer, *downloaded);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("signature verification failed: ")) << result.error();
}

TEST_F(Facility, TheSignedCommentMustNameTheOfferedVersionNewerThanTheRunningOne) {
    struct Case {
        const char* name;
        const char* comment;
        const char* offered;
        bool passes;
    } cases[] = {
        {"release line", "brevix 0.4.0 linux-x86_64", "0.4.0", true},
        {"version alone", "0.4.0", "0.4.0", true},
        {"among the tool's own words", "timestamp:1741341600\tfile:brevix\t0.4.0-rc.1", "0.4.0-rc.1", true},
        {"older release offered as newer", "brevix 0.2.0 linux-x86_64", "9.9.9", false},
        {"same precedence, other text", "brevix 0.4.0+b2", "0.4.0", false},
        {"not a word of its own", "brevix-0.4.0", "0.4.0", false},
        {"no version", "timestamp:1741341600\tfile:brevix", "0.4.0", false},
        {"two versions", "brevix 0.4.0 0.5.0", "0.4.0", false},
        {"the running version", "brevix 0.3.1", "0.3.1", false},
        {"an older version", "brevix 0.3.0", "0.3.0", false},
    };
    // The rules the cases fix: the comment must hold exactly one version as a word of its own,
    // separated by spaces or tabs; that word must equal the offered version text, not just match
    // its precedence; and it must be newer than the running 0.3.1.
    for (const auto& c : cases) {
        // Built by hand with a signature over the package, so no server is involved; only the
        // offered version and the signed comment vary.
        const UpdateOffer offer{c.offered, std::nullopt, std::nullopt, "https://x/p",
                                signer.sign(package, true, c.comment)};
        auto result = verify_package(config, offer, bytes_of(package));
        EXPECT_EQ(bool(result), c.passes) << c.name << ": " << (result ? "" : result.error());
        if (!result) {
            EXPECT_TRUE(result.error().starts_with("signature verification failed: ")) << result.error();
        }
    }
}

TEST(RateFloor, FallsShortOnceAWholePeriodBringsTooLittle) {
    using namespace std::chrono;
    using Clock = RateFloor::Clock;
    // Bytes received in each second from the start, against 8 KiB/s over 30 s, asked four times a second.
    // `exact`: when the bytes of the last 30 s first fall below 240 KiB; the floor may notice up to an
    // eighth of the period later, never earlier.
    struct Case {
        const char* name;
        std::function<std::uint64_t(int second)> bytes_in;
        std::optional<double> exact;  // seconds; none: never within two minutes
    } cases[] = {
        {"steady above the floor", [](int) { return 9 * 1024; }, std::nullopt},
        {"steady below the floor", [](int) { return 1024; }, 30.0},
        {"silent", [](int) { return 0; }, 30.0},
        {"a burst that carries a while", [](int s) { return s == 0 ? 300 * 1024 : 0; }, 30.25},
        {"stalls after a minute", [](int s) { return s < 60 ? 10 * 1024 : 0; }, 66.25},
    };
    for (const auto& c : cases) {
        const Clock::time_point t0{};
        // A floor of 8 KiB/s over 30 s, starting at t0: one period must bring 240 KiB.
        RateFloor floor(8 * 1024, seconds(30), t0);
        std::uint64_t received = 0;
        std::optional<double> fell;
        // 480 quarter-second steps simulate two minutes.
        for (int quarter = 1; quarter <= 480 && !fell; ++quarter) {
            // Each quarter gets a quarter of that second's bytes, quarters 1 to 4 falling in
            // second 0. For the burst, each of the first four quarters adds 75 KiB; at 30.25 s the
            // last 30 s begin at 0.25 s and leave out the first quarter, holding 225 KiB, below
            // 240 KiB.
            received += c.bytes_in((quarter - 1) / 4) / 4;
            if (floor.falls_short(received, t0 + milliseconds(250 * quarter))) fell = quarter / 4.0;
        }
        ASSERT_EQ(fell.has_value(), c.exact.has_value()) << c.name;
        if (!fell) continue;
        // For the stall after a minute, the last 30 s up to time t hold 10 × (90 − t) KiB, which
        // drops below 240 KiB once t passes 66; the first quarter after that is 66.25 s.
        EXPECT_GE(*fell, *c.exact) << c.name;
        // The floor may answer up to 30 / 8 = 3.75 s late.
        EXPECT_LE(*fell, *c.exact + 30.0 / 8) << c.name;
    }
}

TEST(Install, ReplacesTheExecutableAndStartsIt) {
    auto dir = fs::temp_directory_path() / ("bx-install-" + std::to_string(getpid()));
    fs::create_directories(dir);
    auto exe = dir / "brevix";
    std::ofstream(exe) << "old";
    std::vector<std::string> steps;
    // The hooks record the order of calls instead of relaunching or ending this process.
    InstallTarget target{.executable = exe.string(),
                         .relaunch =
                             [&](const std::string& path) {
                                 steps.push_back("relaunch " + path);
                                 return bx::Status{};
                             },
                         .end_process = [&] { steps.push_back("end"); },
                         .before_exit = [&] { steps.push_back("quit duties"); }};
    auto result = install_package(bytes_of("#!/bin/sh\necho new\n"), target);
    EXPECT_FALSE(result);  // it only returns when the process did not end
    // The new program is started first, then the quit duties run, and the process is ended last.
    EXPECT_EQ(steps, (std::vector<std::string>{"relaunch " + exe.string(), "quit duties", "end"}));
    std::ifstream in(exe);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "#!/bin/sh\necho new\n");
    // The written executable has the owner's execute bit.
    EXPECT_TRUE((fs::status(exe).permissions() & fs::perms::owner_exec) != fs::perms::none);
    // Nothing but the executable remains in the folder, so no temporary file outlives the replace.
    for (auto& entry : fs::directory_iterator(dir)) EXPECT_EQ(entry.path().filename(), "brevix");
    fs::remove_all(dir);
}

TEST(Install, FoldersThatTakeNoFilesFailTheCheckAndTheInstallAlike) {
    auto dir = fs::temp_directory_path() / ("bx-target-" + std::to_string(getpid()));
    fs::create_directories(dir);
    struct Case {
        std::string executable;
        const char* expected;  // empty: passes
    } cases[] = {
        {(dir / "brevix").string(), ""},
        {"/nonexistent-bx/brevix", "os error 2"},
        // Even root may not create files in /sys.
        {"/sys/brevix", "package manager"},
    };
    for (const auto& c : cases) {
        // The check and the real install run on the same path; when they fail, both must give the
        // same error text.
        auto checked = check_install_target(c.executable);
        InstallTarget target;
        target.executable = c.executable;
        target.relaunch = [](const std::string&) { return bx::Status{}; };
        target.end_process = [] {};
        auto installed = install_package(bytes_of("x"), target);
        // The first case's install writes brevix into the folder, which is the entry the final
        // listing expects.
        if (*c.expected == 0) {
            EXPECT_TRUE(checked) << checked.error();
            continue;
        }
        ASSERT_FALSE(checked) << c.executable;
        ASSERT_FALSE(installed) << c.executable;
        // "os error 2" is the errno for a missing folder (ENOENT); /sys gets an error pointing to
        // a package manager.
        EXPECT_NE(checked.error().find(c.expected), std::string::npos) << checked.error();
        EXPECT_EQ(checked.error(), installed.error());
    }
    // The check leaves nothing behind.
    std::vector<std::string> left;
    for (auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"brevix"});
    fs::remove_all(dir);
}

TEST(Install, EveryWayOfClosingReachesDescriptorsAbove1024) {
    constexpr int high_fd = 1500;
    struct rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= high_fd) GTEST_SKIP() << "descriptor limit too low";
    for (auto way : {CloseWay::best, CloseWay::listing, CloseWay::every_number}) {
        // Each way runs in its own child so closing descriptors cannot disturb the test process.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            struct rlimit raised = limit;
            raised.rlim_cur =
                raised.rlim_max == RLIM_INFINITY ? high_fd + 1 : std::min<rlim_t>(raised.rlim_max, 1 << 16);
            const int keep = open("/dev/null", O_RDONLY);
            // Exit 10 means the setup itself failed, kept apart from the 1, 2 and 4 bits below.
            if (setrlimit(RLIMIT_NOFILE, &raised) != 0 || dup2(keep, high_fd) != high_fd || dup2(keep, 1100) != 1100 ||
                dup2(keep, keep + 1) != keep + 1)
                _exit(10);
            // Every descriptor above 2 except keep must close: keep + 1, 1100 and 1500 stand for a
            // descriptor just above keep, one above 1024 and one near the raised limit.
            close_descriptors_above_2(keep, way);
            // Exit code: which of the kept, standard and closed descriptors are wrong.
            int wrong = 0;
            // Bits: 1 keep was lost, 2 a standard descriptor was closed, 4 a descriptor that
            // should be closed is still open; 0 passes.
            if (fcntl(keep, F_GETFD) < 0) wrong |= 1;
            for (int fd : {0, 1, 2})
                if (fcntl(fd, F_GETFD) < 0) wrong |= 2;
            for (int fd : {keep + 1, 1100, high_fd})
                if (fcntl(fd, F_GETFD) >= 0) wrong |= 4;
            _exit(wrong);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "way " << static_cast<int>(way);
    }
}

TEST(Install, StartsTheNewProgramCleanOnceThisProcessHasEnded) {
    constexpr int high_fd = 1500, low_fd = 7;
    struct rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= high_fd) GTEST_SKIP() << "descriptor limit too low";
    auto dir = fs::temp_directory_path() / ("bx-relaunch-" + std::to_string(getpid()));
    fs::create_directories(dir);
    auto exe = dir / "brevix";
    auto marker = dir / "started";
    std::ofstream(exe) << "old";
    // Reports its name, which inherited descriptors it holds and its signal mask and ignored set. Builtins
    // only until then: dash blocks every signal while it starts a command, and a command that read
    // /proc/$$/status could see that passing mask.
    const std::string probe =
        "#!/bin/sh\n{ echo \"$0\"\n"
        "  for fd in " +
        std::to_string(low_fd) + " " + std::to_string(high_fd) +
        "; do [ -e /proc/$$/fd/$fd ] && echo \"inherited $fd\"; done\n"
        // Read by the shell itself: a child such as grep would see the mask the shell holds while it waits.
        "  while IFS= read -r line; do case \"$line\" in SigBlk:*|SigIgn:*) echo \"$line\";; esac; done"
        " < /proc/$$/status\n"
        "} > '" +
        marker.string() + ".tmp'\nmv '" + marker.string() + ".tmp' '" + marker.string() + "'\n";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Descriptors without close-on-exec, above and below 1024, an ignored and a blocked signal.
        struct rlimit raised = limit;
        // Raises the soft limit so descriptor 1500 can exist.
        raised.rlim_cur = raised.rlim_max == RLIM_INFINITY ? high_fd + 1 : raised.rlim_max;
        int null_fd = open("/dev/null", O_RDONLY);
        if (setrlimit(RLIMIT_NOFILE, &raised) != 0 || dup2(null_fd, high_fd) != high_fd ||
            dup2(null_fd, low_fd) != low_fd)
            _exit(4);
        // Ignored dispositions and the blocked mask survive exec, so the new program would inherit
        // both unless the relaunch resets them.
        signal(SIGPIPE, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
        // The real relauncher and the real end of the process.
        InstallTarget target;
        target.executable = exe.string();
        (void)install_package(bytes_of(probe), target);
        _exit(3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The child must end with status 0 through the real end of the process.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The new program may write its report after the child has gone, so the marker is polled; the
    // probe's mv makes it appear only once complete.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(marker));
    std::ifstream in(marker);
    std::string report((std::istreambuf_iterator<char>(in)), {});
    // Expected report: $0 is the executable's path, no "inherited" line for descriptor 7 or 1500,
    // and both masks all zero.
    EXPECT_EQ(report, exe.string() + "\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
    fs::remove_all(dir);
}
