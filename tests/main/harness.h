// A FakeApp with the shared state, a private config folder and helpers to call commands.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "capture/capture.h"
#include "editor/editor.h"
#include "main/handlers.h"
#include "main/router.h"
#include "main/tray_menu.h"
#include "support/fake_app.h"
#include "updates/updater.h"

namespace bx::testing {

// Points the settings file at a fresh folder for the test's lifetime.
class TempConfig {
public:
    // mkdtemp replaces the six X's in the writable template with a unique suffix and creates that
    // folder with owner-only access, so each fixture gets its own empty config root.
    TempConfig() {
        char tmpl[] = "/tmp/bx-router-XXXXXX";
        dir_ = mkdtemp(tmpl);
        // Keeps any earlier XDG_CONFIG_HOME so the destructor can put it back; std::nullopt
        // records that it was unset. setenv with overwrite 1 then points the settings file into
        // the fresh folder.
        old_ =
            std::getenv("XDG_CONFIG_HOME") ? std::optional<std::string>(std::getenv("XDG_CONFIG_HOME")) : std::nullopt;
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    }
    ~TempConfig() {
        // Restores the variable before the folder is deleted. If there was no earlier value,
        // unsetenv is used so later tests see it unset rather than set to something else.
        if (old_) setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
        // Uses the error_code overload of remove_all so a failed removal cannot throw out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::optional<std::string> old_;
};

// count records every reply a command sends, while reply keeps only the first, so a test can check
// that exactly one answer came and still read it.
struct Answer {
    int count = 0;
    Reply reply;
};

// Builds a JSON-argument call from the "settings" window by default. The body is an empty shared
// buffer rather than a null pointer.
inline Invocation json_call(std::string command, Json args = Json::object(), std::string label = "settings") {
    Invocation call;
    call.command = std::move(command);
    call.window_label = std::move(label);
    call.args = std::move(args);
    call.body = std::make_shared<const Bytes>();
    return call;
}

// Builds a raw-body call from "editor-1" with null JSON args; unless given one, the body is three
// bytes.
inline Invocation raw_call(std::string command, Bytes body = {1, 2, 3}) {
    Invocation call;
    call.command = std::move(command);
    call.window_label = "editor-1";
    call.raw = true;
    call.args = nullptr;
    call.body = std::make_shared<const Bytes>(std::move(body));
    return call;
}

// Keeps capture threads instead of starting them: the program's handlers are tested for starting a
// capture, the capture itself in tests/capture.
class HeldRuntime : public CaptureRuntime {
public:
    // Stores the thread body without running it and reports success, so a capture counts as begun
    // but never actually runs; captures_begun reads the stored count.
    bool start_thread(std::function<void()> body) override {
        started.push_back(std::move(body));
        return true;
    }
    // Returns at once, so capture code that waits does not slow the tests.
    void sleep(std::chrono::milliseconds) override {}
    std::vector<std::function<void()>> started;
};

class AppFixture : public ::testing::Test {
protected:
    // Registers one shared object of each state kind with the FakeApp. captures_ takes a raw
    // pointer to the runtime before ownership moves into CaptureState; it stays valid while the
    // app holds that state. Updates gets a callback that holds the capture state and asks whether
    // a capture is under way.
    AppFixture() {
        state_ = std::make_shared<AppState>();
        state_->settings = default_settings();
        app.manage(state_);
        auto capture = std::make_shared<CaptureState>();
        auto runtime = std::make_unique<HeldRuntime>();
        captures_ = runtime.get();
        capture->runtime = std::move(runtime);
        app.manage(capture);
        app.manage(std::make_shared<EditorSessions>());
        app.manage(
            std::make_shared<Updates>(std::make_unique<FacilityBackend>(), [capture] { return capture->under_way(); }));
        app.manage(std::make_shared<TrayMenuState>());
        // Holds a copy of the program's own command table in app state, so call() routes real
        // commands and tests can add more to that same table.
        app.manage(std::make_shared<CommandTable>(program_command_table()));
    }
    AppState& state() { return *state_; }
    FakeNotifier& notifier() { return app.notifier_; }
    // The capture threads begun so far.
    std::size_t captures_begun() const { return captures_->started.size(); }

    // Routes through the program's table; `handled` is what the router returned.
    std::shared_ptr<Answer> call(Invocation invocation, bool* handled = nullptr) {
        auto answer = std::make_shared<Answer>();
        // Answer is shared so the responder can still fill it in from jobs that run later. drain()
        // runs those queued jobs, so asynchronous commands have answered before call() returns.
        bool h = invoke_router(app, std::move(invocation), [answer](Reply r) {
            if (answer->count++ == 0) answer->reply = std::move(r);
        });
        if (handled) *handled = h;
        app.drain();
        return answer;
    }
    // Expects exactly one JSON answer; if an error comes instead, its text is printed with the
    // failure.
    Json ok(Invocation invocation) {
        auto a = call(std::move(invocation));
        EXPECT_EQ(a->count, 1);
        EXPECT_EQ(a->reply.kind, Reply::Kind::json) << a->reply.error;
        return a->reply.json;
    }
    std::string error(Invocation invocation) {
        auto a = call(std::move(invocation));
        EXPECT_EQ(a->count, 1);
        EXPECT_EQ(a->reply.kind, Reply::Kind::error);
        return a->reply.error;
    }

    // config_ is declared before app, so XDG_CONFIG_HOME is redirected before FakeApp is built and
    // restored only after it is destroyed.
    TempConfig config_;
    FakeApp app;

private:
    std::shared_ptr<AppState> state_;
    HeldRuntime* captures_ = nullptr;
};

}  // namespace bx::testing
