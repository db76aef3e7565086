/*
 * Tests the update flow (check_for_updates, update_install, update_skip and the status record)
 * against a FakeApp and a faked UpdaterBackend whose answers come from the fixture's fields. Each
 * change to the shared UpdateStatusRecord broadcasts one "update-status" event, which tests read
 * from app.events alongside the fake app's windows and timers. Later tests swap in real parts: the
 * real install_package over a scratch file, a real manifest check against a loopback HTTPS server,
 * and FacilityBackend with genuine signatures where only the final replacement is recorded.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "app/app_state.h"
#include "signing_keys.h"
#include "support/fake_app.h"
#include "support/scratch_env.h"
#include "test_server.h"
#include "updates/updater.h"

namespace bx {
// Lets googletest print an UpdateState as its page text in failure messages.
void PrintTo(UpdateState state, std::ostream* out) { *out << '"' << update_state_text(state) << '"'; }
}  // namespace bx

using namespace bx;
using bx::testing::FakeApp;
using Clock = std::chrono::steady_clock;

namespace {

class Updater : public ::testing::Test {
protected:
    // Answers from the fixture's fields below and counts the calls; `check_with` and `install_with`, when
    // set, answer instead.
    class Backend : public UpdaterBackend {
    public:
        explicit Backend(Updater& test) : t(test) {}
        Result<std::optional<updates::UpdateOffer>> check(const updates::UpdaterConfig& config) override {
            // check_with answers before the counter, so checks it handles are not counted in
            // requests.
            if (t.check_with) return t.check_with(config);
            ++t.requests;
            // A non-empty check_error fails every check with that text. Otherwise next_offer is
            // returned, where nullopt means no update is offered.
            if (!t.check_error.empty()) return fail(t.check_error);
            return t.next_offer;
        }
        Result<std::vector<std::uint8_t>> download(const updates::UpdaterConfig&, const updates::UpdateOffer&,
                                                   const updates::ProgressFn& progress,
                                                   const std::function<void()>& finished) override {
            ++t.downloads;
            if (t.download_with) return t.download_with();
            // Each piece moves the fake clock to its time before reporting its size, so the
            // throttle sees exactly the times listed in pieces.
            for (auto [piece, at] : t.pieces) {
                t.now = at;
                progress(piece, t.announced);
            }
            // download_error is tested after the pieces, so a failing download still reports its
            // progress, and finished() runs only on success.
            if (!t.download_error.empty()) return fail(t.download_error);
            finished();
            // Every successful download yields three 'x' bytes, and only verify_error decides
            // whether they pass.
            return std::vector<std::uint8_t>(3, 'x');
        }
        Status verify(const updates::UpdaterConfig&, const updates::UpdateOffer&,
                      const std::vector<std::uint8_t>&) override {
            if (!t.verify_error.empty()) return fail(t.verify_error);
            return {};
        }
        Status check_install_target() override {
            if (!t.target_error.empty()) return fail(t.target_error);
            return {};
        }
        Status install(const std::vector<std::uint8_t>& package, const updates::InstallTarget& target) override {
            if (t.install_with) return t.install_with(package, target);
            ++t.installs;
            // Without install_with, each install is counted and then fails with a fixed OS error,
            // so no test replaces a real program.
            return fail("Permission denied (os error 13)");
        }
        Clock::time_point now() override { return t.now; }

    private:
        Updater& t;
    };

    void SetUp() override {
        // Each test starts from default settings, a passive-mode updater config, an idle record
        // and an empty event list.
        state = std::make_shared<AppState>();
        state->settings = default_settings();
        app.manage(state);
        // The lambda reads capturing on every call, so tests can flip it between calls.
        app.manage(std::make_shared<Updates>(std::make_unique<Backend>(*this), [this] { return capturing; }));
        app.plugins["updater"] = {{"endpoints", {"https://downloads.brevix.example/brevix/latest.json"}},
                                  {"pubkey", key},
                                  {"install_mode", "passive"}};
        status().change(app, StatusChange().state(UpdateState::idle));
        // Drops the idle event just emitted, so each test's event list holds only what the test
        // itself causes.
        app.events.clear();
    }

    UpdateStatusRecord& status() { return app.state<Updates>().status; }
    std::vector<std::string> event_states() const {
        std::vector<std::string> out;
        // Keeps only each payload's "state", in emission order.
        for (auto& [name, payload] : app.events) out.push_back(payload["state"].get<std::string>());
        return out;
    }
    bool window_shown() { return app.get_window("updater") != nullptr; }

    // A valid public key setting (any key will do: the backend is faked).
    std::string key =
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDExRENCMTM2MkYxNzU4OTIKUldTU1dCY3ZOckhjRVNRODJr"
        "Q1Z1YTJmNWwyMk55VUgxcEN2eUdkLzVkWE9lS1BrQTZQQ2ErZEoK";
    FakeApp app;
    std::shared_ptr<AppState> state;
    bool capturing = false;
    std::function<Result<std::optional<updates::UpdateOffer>>(const updates::UpdaterConfig&)> check_with;
    std::function<Status(const std::vector<std::uint8_t>&, const updates::InstallTarget&)> install_with;
    std::function<Result<std::vector<std::uint8_t>>()> download_with;
    std::optional<updates::UpdateOffer> next_offer;
    // An empty string means the matching backend step succeeds.
    std::string check_error, download_error, verify_error, target_error;
    // Each entry is a chunk size and the fake time at which it arrives.
    std::vector<std::pair<std::uint64_t, Clock::time_point>> pieces;
    // The total the download announces with each piece; nullopt means the total is unknown.
    std::optional<std::uint64_t> announced;
    Clock::time_point now{};
    int requests = 0, installs = 0, downloads = 0;
};

// Only the version and notes vary between tests; the date, URL and signature are fixed.
updates::UpdateOffer offer(std::string version, std::optional<std::string> notes = "Fixes") {
    return {std::move(version), std::move(notes), "2025-03-07", "https://x/p", "sig"};
}

}  // namespace

// A fresh record is unset with an empty current version. Its first change broadcasts every field,
// nulls included, in a fixed key order, with current set to the running version "0.3.1".
TEST_F(Updater, StartUpRecordIsExactJson) {
    UpdateStatusRecord record;
    auto before = record.snapshot();
    EXPECT_EQ(before.state, UpdateState::unset);
    EXPECT_EQ(before.current, "");
    record.change(app, StatusChange().state(UpdateState::idle));
    ASSERT_EQ(app.events.size(), 1u);
    EXPECT_EQ(app.events[0].first, "update-status");
    EXPECT_EQ(dump_json(app.events[0].second),
              R"({"state":"idle","current":"0.3.1","version":null,"notes":null,"date":null,)"
              R"("downloaded":0,"total":null,"message":null})");
}

// unset is the one state that maps to an empty string.
TEST_F(Updater, PagesSeeEachStateAsItsText) {
    const std::pair<UpdateState, const char*> cases[] = {
        {UpdateState::unset, ""},
        {UpdateState::idle, "idle"},
        {UpdateState::checking, "checking"},
        {UpdateState::available, "available"},
        {UpdateState::up_to_date, "up-to-date"},
        {UpdateState::downloading, "downloading"},
        {UpdateState::installing, "installing"},
        {UpdateState::error, "error"},
    };
    for (auto [kind, text] : cases) {
        UpdateStatus record;
        record.state = kind;
        EXPECT_EQ(update_status_json(record)["state"], text);
    }
}

// Repeating the same state still emits a second event.
TEST_F(Updater, EveryChangeBroadcastsOnceEvenWithoutNews) {
    status().change(app, StatusChange().state(UpdateState::up_to_date));
    status().change(app, StatusChange().state(UpdateState::up_to_date));
    EXPECT_EQ(event_states(), (std::vector<std::string>{"up-to-date", "up-to-date"}));
}

TEST_F(Updater, InteractiveCheckFindsAnOfferAndOpensTheWindow) {
    // Notes with content are kept verbatim, including their leading spaces and trailing newline.
    next_offer = offer("0.4.0", "  Fixes\n");
    auto result = check_for_updates(app, true);
    EXPECT_EQ(event_states(), (std::vector<std::string>{"checking", "available"}));
    EXPECT_EQ(result.version, "0.4.0");
    EXPECT_EQ(result.notes, "  Fixes\n");
    EXPECT_EQ(result.date, "2025-03-07");
    EXPECT_TRUE(window_shown());
}

TEST_F(Updater, BlankNotesAreAbsent) {
    // Notes made only of whitespace become absent.
    next_offer = offer("0.4.0", " \n\t ");
    EXPECT_FALSE(check_for_updates(app, false).notes);
}

// A skipped version silences only an automatic check. The match is exact, so "0.4.0 " with a
// trailing space does not silence "0.4.0", and an empty skip silences nothing.
TEST_F(Updater, SkippedVersionStaysQuietOnlyForAutomaticChecks) {
    struct Case {
        const char* skipped;
        bool interactive;
        bool window;
    } cases[] = {{"0.4.0", false, false}, {"0.4.0", true, true}, {"0.4.0 ", false, true}, {"", false, true}};
    for (const auto& c : cases) {
        // Removes the window left by the previous case, so window_shown reflects this case alone.
        if (auto w = app.get_window("updater")) (void)w->destroy();
        state->settings.skipped_version = c.skipped;
        next_offer = offer("0.4.0");
        auto result = check_for_updates(app, c.interactive);
        EXPECT_EQ(result.state, UpdateState::available);
        EXPECT_EQ(window_shown(), c.window) << "'" << c.skipped << "' interactive " << c.interactive;
    }
}

// While a capture runs, an automatic offer does not open the window and instead schedules one 30 s
// timer. Running that timer after the capture ends opens the window.
TEST_F(Updater, AutomaticOfferDuringACaptureWaitsForTheRetry) {
    capturing = true;
    next_offer = offer("0.4.0");
    (void)check_for_updates(app, false);
    EXPECT_FALSE(window_shown());
    ASSERT_EQ(app.timers.size(), 1u);
    EXPECT_EQ(app.timers[0].first, std::chrono::milliseconds(30000));
    capturing = false;
    app.timers[0].second();
    EXPECT_TRUE(window_shown());
}

// With the network failing, an interactive check from idle ends in error with a friendly message.
// An automatic check from checking falls back to idle silently, and an automatic check from
// up_to_date keeps that state.
TEST_F(Updater, FailedChecksFollowTheirRules) {
    struct Case {
        UpdateState before;
        bool interactive;
        UpdateState after;
        std::optional<std::string> message;
    } cases[] = {
        {UpdateState::idle, true, UpdateState::error,
         "Couldn't reach the update server. Check your internet connection."},
        {UpdateState::checking, false, UpdateState::idle, std::nullopt},
        {UpdateState::up_to_date, false, UpdateState::up_to_date, std::nullopt},
    };
    check_error = "network error: Connection refused";
    for (const auto& c : cases) {
        // Clears the message so the previous case's text cannot carry over.
        status().change(app, StatusChange().state(c.before).message(std::nullopt));
        auto result = check_for_updates(app, c.interactive);
        EXPECT_EQ(result.state, c.after) << update_state_text(c.before);
        EXPECT_EQ(result.message, c.message) << update_state_text(c.before);
    }
}

// While downloading, a check returns the current record and makes no request.
TEST_F(Updater, NoRequestWhileDownloading) {
    status().change(app, StatusChange().state(UpdateState::downloading));
    auto result = check_for_updates(app, true);
    EXPECT_EQ(result.state, UpdateState::downloading);
    EXPECT_EQ(requests, 0);
}

// Two promises hold the download inside the backend, so a check can run while an install is
// mid-download. The check must answer with the record within 20 s instead of waiting for the
// install to end.
TEST_F(Updater, ACheckDuringADownloadAnswersWithTheRecordAtOnce) {
    std::promise<void> begun, go_on;
    download_with = [&]() -> Result<std::vector<std::uint8_t>> {
        begun.set_value();
        go_on.get_future().wait();
        return fail("network error: Connection reset by peer");
    };
    next_offer = offer("0.4.0");
    (void)check_for_updates(app, false);
    auto install = std::async(std::launch::async, [&] { return update_install(app); });
    begun.get_future().wait();
    const int requests_before = requests;
    auto check = std::async(std::launch::async, [&] { return check_for_updates(app, true); });
    const bool answered = check.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Released before any get(), since both futures would otherwise block forever on the held
    // download.
    go_on.set_value();
    EXPECT_TRUE(answered) << "the check waited for the download";
    EXPECT_EQ(check.get().state, UpdateState::downloading);
    EXPECT_EQ(requests, requests_before);
    EXPECT_EQ(install.get(), "Couldn't reach the update server. Check your internet connection.");
    // Once the install has ended, checks ask the server again.
    (void)check_for_updates(app, true);
    EXPECT_EQ(requests, requests_before + 1);
}

// "Signature" wins over "network" in the same text. "DNS lookup" and "timed out" read as
// unreachable, and a bad status or invalid manifest reads as an unavailable server. Anything else
// is passed through after "Update failed: ".
TEST_F(Updater, FriendlyErrors) {
    struct Case {
        const char *text, *expected;
    } cases[] = {
        {"Signature broken, network down", "The update couldn't be verified, so it wasn't installed."},
        {"DNS lookup", "Couldn't reach the update server. Check your internet connection."},
        {"operation timed out", "Couldn't reach the update server. Check your internet connection."},
        {"bad STATUS", "The update server isn't available right now. Try again later."},
        {"invalid update manifest json: x", "The update server isn't available right now. Try again later."},
        {"Disk Full", "Update failed: Disk Full"},
    };
    for (const auto& c : cases) EXPECT_EQ(friendly_update_error(c.text), c.expected) << c.text;
}

// With no offer, install returns guidance and emits no event.
TEST_F(Updater, InstallWithoutOfferRejectsSilently) {
    EXPECT_EQ(update_install(app), "No update is ready. Check for updates first.");
    EXPECT_TRUE(app.events.empty());
}

// Each case fails one step. A target error stops before downloading, a download error stops before
// installing, and a verify error stops before install. With no error, install itself fails. Every
// case keeps its message and the offered version in the record.
TEST_F(Updater, InstallFailuresEndInError) {
    struct Case {
        const char* name;
        std::string target_error, download_error, verify_error;
        std::vector<std::string> states;
        const char* text;
        bool downloaded;
    } cases[] = {
        {"folder takes no files",
         "Read-only file system (os error 30): Brevix cannot replace itself",
         "",
         "",
         {"downloading", "error"},
         "Update failed: Read-only file system (os error 30): Brevix cannot replace itself",
         false},
        {"404",
         "",
         "`Download request failed with status: 404`",
         "",
         {"downloading", "error"},
         "The update server isn't available right now. Try again later.",
         true},
        {"bad signature",
         "",
         "",
         "signature verification failed: mismatch",
         {"downloading", "installing", "error"},
         "The update couldn't be verified, so it wasn't installed.",
         true},
        {"unwritable",
         "",
         "",
         "",
         {"downloading", "installing", "error"},
         "Update failed: Permission denied (os error 13)",
         true},
    };
    for (const auto& c : cases) {
        next_offer = offer("0.4.0");
        (void)check_for_updates(app, false);
        app.events.clear();
        target_error = c.target_error;
        download_error = c.download_error;
        verify_error = c.verify_error;
        const int downloads_before = downloads;
        EXPECT_EQ(update_install(app), c.text) << c.name;
        EXPECT_EQ(downloads - downloads_before, c.downloaded ? 1 : 0) << c.name;
        EXPECT_EQ(event_states(), c.states) << c.name;
        EXPECT_EQ(status().snapshot().message, c.text) << c.name;
        EXPECT_EQ(status().snapshot().version, "0.4.0") << c.name;
    }
    // Only the "unwritable" case reaches install.
    EXPECT_EQ(installs, 1);  // an unverified package is never installed
}

// Runs the real install_package on a scratch path, with relaunch and end_process recording the
// clipboard store count. The clipboard must be stored after the relaunch succeeds and before the
// process ends.
TEST_F(Updater, InstallHandsTheClipboardOverOnlyOnceTheNewProgramIsSet) {
    bx::testing::ScratchEnv env;
    ASSERT_TRUE(env.make_root("bx-install-quit"));
    const std::string exe = (env.root() / "brevix").string();
    std::vector<std::string> steps;
    // The real install over a scratch file; only starting the new program and ending the process are faked.
    install_with = [&](const std::vector<std::uint8_t>& package, const updates::InstallTarget& given) {
        auto target = given;
        target.executable = exe;
        target.relaunch = [&](const std::string&) {
            steps.push_back("relaunch, clipboard stored " + std::to_string(app.clipboard_.stores));
            return Status{};
        };
        target.end_process = [&] { steps.push_back("end, clipboard stored " + std::to_string(app.clipboard_.stores)); };
        return updates::install_package(package, target);
    };
    next_offer = offer("0.4.0");
    (void)check_for_updates(app, false);
    (void)update_install(app);
    EXPECT_EQ(steps, (std::vector<std::string>{"relaunch, clipboard stored 0", "end, clipboard stored 1"}));

    // A failed install keeps the clipboard where it is.
    steps.clear();
    // A verify failure stops before install_with runs, so no steps are recorded and the store
    // count stays 1.
    verify_error = "signature verification failed";
    (void)update_install(app);
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(app.clipboard_.stores, 1);
}

// Ten 10-byte pieces arrive at 30 to 270 ms in 30 ms steps, then at 280 ms, for a total of 100
// bytes. Progress is emitted at 120 ms (40 bytes) and 240 ms (80 bytes), each more than 100 ms
// after the last emission. At 280 ms, only 40 ms later, the emission still happens because 100
// bytes reaches the total.
TEST_F(Updater, ProgressIsThrottled) {
    using std::chrono::milliseconds;
    const Clock::time_point t0{};
    next_offer = offer("0.4.0");
    (void)check_for_updates(app, false);
    app.events.clear();
    announced = 100;
    // Pieces every 30 ms; the last one reaches the total 40 ms after an emission.
    for (int i = 1; i <= 9; ++i) pieces.push_back({10, t0 + milliseconds(30 * i)});
    pieces.push_back({10, t0 + milliseconds(280)});
    (void)update_install(app);
    std::vector<std::pair<std::uint64_t, Json>> progress;
    for (auto& [name, payload] : app.events)
        if (payload["state"] == "downloading" && payload["downloaded"] != 0)
            progress.push_back({payload["downloaded"].get<std::uint64_t>(), payload["total"]});
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[0].first, 40u);   // 120 ms
    EXPECT_EQ(progress[1].first, 80u);   // 240 ms
    EXPECT_EQ(progress[2].first, 100u);  // the total, within 100 ms
    EXPECT_EQ(progress[2].second, 100);
}

// An emission needs strictly more than 100 ms since the start, and a time earlier than the start
// counts as no time passed.
TEST(ProgressThrottle, ExactlyOneHundredMillisecondsDoesNotEmit) {
    using std::chrono::milliseconds;
    using std::chrono::nanoseconds;
    const Clock::time_point t0{};
    ProgressThrottle t{t0};
    EXPECT_FALSE(t.step(1, std::nullopt, t0 + milliseconds(100)));
    EXPECT_TRUE(t.step(1, std::nullopt, t0 + milliseconds(100) + nanoseconds(1)));
    EXPECT_FALSE(t.step(1, std::nullopt, t0 - milliseconds(5)));  // a clock that went back counts as zero
}

TEST_F(Updater, SkipStoresTheOfferedVersion) {
    bx::testing::ScratchEnv env;
    ASSERT_TRUE(env.make_root("bx-skip"));
    // Points the settings file into the scratch folder, so the skip is written there.
    env.set("XDG_CONFIG_HOME", env.root());
    // Skipping with no offer still reports success but writes nothing.
    EXPECT_TRUE(update_skip(app));  // nothing offered: nothing written
    EXPECT_FALSE(std::filesystem::exists(settings_file_path()));
    next_offer = offer("0.4.0");
    (void)check_for_updates(app, false);
    ASSERT_TRUE(update_skip(app));
    EXPECT_EQ(state->settings.skipped_version, "0.4.0");
    EXPECT_EQ(read_settings_file().skipped_version, "0.4.0");
}

// The server never answers the manifest, and a 1 s manifest timeout turns that into an error. A
// second check, once the server reports the running version 0.3.1, must find up_to_date, which
// shows the first check released its lock.
TEST_F(Updater, ACheckThatTimesOutFreesTheLock) {
    bx::testing::TestHttpsServer server;
    server.set_routes({{"/brevix/latest.json", {{"hang", true}}}});
    app.plugins["updater"]["endpoints"] = {server.url("/brevix/latest.json")};
    app.plugins["updater"]["ca_file"] = server.ca_file();
    check_with = [](const updates::UpdaterConfig& config) {
        auto quick = config;
        quick.manifest_timeout_s = 1;
        return updates::check_for_update(quick);
    };
    // Keeps loopback requests away from any proxy set in the environment.
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    auto first = check_for_updates(app, true);
    EXPECT_EQ(first.state, UpdateState::error);
    EXPECT_EQ(first.message, "Couldn't reach the update server. Check your internet connection.");
    server.set_routes({{"/brevix/latest.json", {{"body", R"({"version":"0.3.1"})"}}}});
    EXPECT_EQ(check_for_updates(app, true).state, UpdateState::up_to_date);
}

namespace {

// The real facility over a loopback server with real signatures; only the replacing of the program is
// recorded instead of done.
class FacilityExceptInstall : public FacilityBackend {
public:
    // check_install_target always passes, and install only counts and fails; every other step is
    // the real FacilityBackend.
    Status check_install_target() override { return {}; }
    Status install(const std::vector<std::uint8_t>&, const updates::InstallTarget&) override {
        ++installs;
        return fail("recorded");
    }
    int installs = 0;
};

}  // namespace

// A genuinely signed package whose trusted comment names 0.2.0 is offered by a manifest claiming
// 9.9.9. The key and signature are genuine and only the named version differs, yet install must be
// refused before it is reached.
TEST(UpdaterOverTheNetwork, AnOldReleaseOfferedAsNewIsNeverInstalled) {
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    bx::testing::TestHttpsServer server;
    bx::testing::TestSigner signer;
    const std::string platform = updates::default_platform_key();
    // Release 0.2.0, genuinely signed, replayed by a manifest that calls it 9.9.9.
    const std::string old_release = "the executable of release 0.2.0";
    std::ofstream(server.dir() + "/old.bin") << old_release;
    // Packages are keyed by the running platform, so the check finds this entry.
    const Json manifest = {{"version", "9.9.9"},
                           {"packages",
                            {{platform,
                              {{"url", server.url("/old.bin")},
                               {"signature", signer.sign(old_release, true, "brevix 0.2.0 " + platform)}}}}}};
    server.set_routes({{"/brevix/latest.json", {{"body", manifest.dump()}}},
                       {"/old.bin", {{"body_file", server.dir() + "/old.bin"}}}});

    FakeApp app;
    auto state = std::make_shared<AppState>();
    state->settings = default_settings();
    app.manage(state);
    auto backend = std::make_unique<FacilityExceptInstall>();
    auto& facility = *backend;
    app.manage(std::make_shared<Updates>(std::move(backend), [] { return false; }));
    app.plugins["updater"] = {{"endpoints", {server.url("/brevix/latest.json")}},
                              {"pubkey", signer.public_key_setting()},
                              {"install_mode", "passive"},
                              {"ca_file", server.ca_file()}};

    // The check accepts the offer as 9.9.9, so the refusal can only come at install time.
    ASSERT_EQ(check_for_updates(app, true).version, "9.9.9");
    EXPECT_EQ(update_install(app), "The update couldn't be verified, so it wasn't installed.");
    EXPECT_EQ(facility.installs, 0);
}
