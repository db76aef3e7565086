#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>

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
        config.endpoint = server.url("/brevix/latest.json");
        config.public_key = signer.public_key_setting();
        config.install_mode = "passive";
        config.current_version = "0.3.1";
        config.platform_key = "linux-test";
        config.ca_file = server.ca_file();
        config.connect_timeout_s = 5;
        config.manifest_timeout_s = 2;
    }

    Json manifest(const std::string& version, const std::string& package_path = "/pkg") {
        return {{"version", version},
                {"notes", "  Fixes\n"},
                {"date", "2025-03-07T23:30:00-05:00"},
                {"packages",
                 {{"linux-test", {{"url", server.url(package_path)}, {"signature", signer.sign(package)}}}}}};
    }

    void serve_manifest(const Json& m, Json extra = Json::object()) {
        extra["/brevix/latest.json"] = {{"body", m.dump()}};
        routes = extra;
        server.set_routes(routes);
    }

    bx::testing::TestHttpsServer server;
    bx::testing::TestSigner signer;
    UpdaterConfig config;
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
        EXPECT_EQ(result->has_value(), c.offered) << c.version;
    }
}

TEST_F(Facility, OfferCarriesNotesAndTheDateInItsOwnOffset) {
    serve_manifest(manifest("0.4.0"));
    auto result = check_for_update(config);
    ASSERT_TRUE(result && result->has_value());
    const auto& offer = **result;
    EXPECT_EQ(offer.version, "0.4.0");
    EXPECT_EQ(offer.notes, "  Fixes\n");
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
        {"redirect to http", {{"status", 302}, {"location", "http://127.0.0.1:9/latest.json"}}, "network error"},
        {"never answers", {{"hang", true}}, "network error"},
    };
    for (const auto& c : cases) {
        server.set_routes({{"/brevix/latest.json", c.route}});
        auto result = check_for_update(config);
        ASSERT_FALSE(result) << c.name;
        EXPECT_NE(result.error().find(c.expected), std::string::npos) << c.name << ": " << result.error();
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
    EXPECT_EQ(result.error().find("signature"), std::string::npos);
}

TEST_F(Facility, ClosedPortIsANetworkError) {
    config.endpoint = "https://127.0.0.1:1/brevix/latest.json";
    auto result = check_for_update(config);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("network error: ")) << result.error();
}

TEST_F(Facility, DownloadsWithProgressBeforeEachPieceThenFinishes) {
    std::ofstream(server.dir() + "/pkg.bin") << package;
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
    EXPECT_EQ(seen, package.size());
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(*result, bytes_of(package));
    EXPECT_TRUE(verify_package(config, offer, *result));
}

TEST_F(Facility, DownloadFailuresCallNoFinish) {
    std::ofstream(server.dir() + "/pkg.bin") << package;
    struct Case {
        const char* name;
        Json route;
        const char* expected;
        bool progress_allowed;
    } cases[] = {
        {"404", {{"status", 404}, {"body", "gone"}}, "`Download request failed with status: 404`", false},
        {"truncated", {{"body_file", server.dir() + "/pkg.bin"}, {"truncate", 1000}}, "network error", true},
    };
    for (const auto& c : cases) {
        serve_manifest(manifest("0.4.0"), {{"/pkg", c.route}});
        auto offer = **check_for_update(config);
        int progress = 0, finished = 0;
        auto result = download_package(
            config, offer, [&](std::uint64_t, std::optional<std::uint64_t>) { ++progress; }, [&] { ++finished; });
        ASSERT_FALSE(result) << c.name;
        EXPECT_NE(result.error().find(c.expected), std::string::npos) << c.name << ": " << result.error();
        EXPECT_EQ(finished, 0) << c.name;
        if (!c.progress_allowed) {
            EXPECT_EQ(progress, 0) << c.name;
        }
    }
}

TEST_F(Facility, OversizedPackageIsRefusedFromItsLength) {
    std::ofstream(server.dir() + "/pkg.bin") << package;
    serve_manifest(manifest("0.4.0"), {{"/pkg", {{"body_file", server.dir() + "/pkg.bin"}}}});
    config.max_package_bytes = 1000;
    auto offer = **check_for_update(config);
    int progress = 0;
    auto result = download_package(
        config, offer, [&](std::uint64_t, std::optional<std::uint64_t>) { ++progress; }, [] {});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("too large"), std::string::npos);
    EXPECT_EQ(progress, 0);
}

TEST_F(Facility, TamperedPackageFailsVerification) {
    serve_manifest(manifest("0.4.0"));
    auto offer = **check_for_update(config);
    auto tampered = bytes_of(package);
    tampered[10] ^= 1;
    auto result = verify_package(config, offer, tampered);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("signature"), std::string::npos);
}

TEST(Install, ReplacesTheExecutableAndStartsIt) {
    auto dir = fs::temp_directory_path() / ("bx-install-" + std::to_string(getpid()));
    fs::create_directories(dir);
    auto exe = dir / "brevix";
    std::ofstream(exe) << "old";
    std::string relaunched;
    int ended = 0;
    InstallTarget target{exe.string(), [&](const std::string& path) {
                             relaunched = path;
                             return bx::Status{};
                         },
                         [&] { ++ended; }};
    auto result = install_package(bytes_of("#!/bin/sh\necho new\n"), target);
    EXPECT_FALSE(result);  // it only returns when the process did not end
    EXPECT_EQ(relaunched, exe.string());
    EXPECT_EQ(ended, 1);
    std::ifstream in(exe);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "#!/bin/sh\necho new\n");
    EXPECT_TRUE((fs::status(exe).permissions() & fs::perms::owner_exec) != fs::perms::none);
    for (auto& entry : fs::directory_iterator(dir)) EXPECT_EQ(entry.path().filename(), "brevix");
    fs::remove_all(dir);
}

TEST(Install, MissingFolderFailsWithTheSystemText) {
    InstallTarget target{"/nonexistent-bx/brevix", [](const std::string&) { return bx::Status{}; }, [] {}};
    auto result = install_package(bytes_of("x"), target);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("os error"), std::string::npos) << result.error();
}

TEST(Install, UnwritableFolderSaysToUseThePackageManager) {
    // Even root may not create files in /sys.
    InstallTarget target{"/sys/brevix", [](const std::string&) { return bx::Status{}; }, [] {}};
    auto result = install_package(bytes_of("x"), target);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("package manager"), std::string::npos) << result.error();
}

TEST(Install, StartsTheNewProgramOnceThisProcessHasEnded) {
    auto dir = fs::temp_directory_path() / ("bx-relaunch-" + std::to_string(getpid()));
    fs::create_directories(dir);
    auto exe = dir / "brevix";
    auto marker = dir / "started";
    std::ofstream(exe) << "old";
    const std::string probe = "#!/bin/sh\necho \"$0\" > '" + marker.string() + "'\n";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The real relauncher and the real end of the process.
        (void)install_package(bytes_of(probe), InstallTarget{exe.string(), {}, {}});
        _exit(3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(marker));
    std::string started;
    std::getline(std::ifstream(marker), started);
    EXPECT_EQ(started, exe.string());
    fs::remove_all(dir);
}
