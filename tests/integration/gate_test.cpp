// The permission gate in front of the page API's window and event operations.
#include <gtest/gtest.h>

#include "main/app_context.h"
#include "shell/gtk/pages.h"
#include "support/fake_app.h"

using namespace bx::shell;
using bx::Json;
using bx::testing::FakeApp;

namespace {

// What a built-in call produced: whether the gate took the command, whether it answered, and the
// reply.
struct Answer {
    bool handled = false;
    bool answered = false;
    Reply reply;
};

// Builds an invocation from a window label, a command and arguments, with an empty body, and runs
// it through handle_builtin. The responder stores the reply, so answered stays false when nothing
// responds.
Answer call(FakeApp& app, const AppContext& ctx, const std::string& label, const std::string& command,
            Json args = Json::object()) {
    Invocation inv;
    inv.command = command;
    inv.window_label = label;
    inv.args = std::move(args);
    inv.body = std::make_shared<const Bytes>();
    Answer a;
    a.handled = handle_builtin(app, ctx, inv, [&](Reply r) {
        a.answered = true;
        a.reply = std::move(r);
    });
    return a;
}

// Built once by build_app_context from empty input and shared by every test; a build failure is
// recorded as a test failure.
const AppContext& context() {
    static const AppContext ctx = [] {
        auto built = bx::build_app_context({});
        EXPECT_TRUE(built);
        return std::move(*built);
    }();
    return ctx;
}

// Window labels against which each grant is checked.
const char* labels[] = {"settings", "updater", "overlay-7", "editor-3"};

// The windows are hidden, so the tests can check that no refused call made one visible.
WindowOptions hidden(const std::string& label) {
    WindowOptions o;
    o.label = label;
    o.visible = false;
    return o;
}

}  // namespace

// Each label runs in a fresh FakeApp with a second window named bystander, which must never be
// touched.
TEST(Gate, EveryWindowMayCloseDestroyRetitleItselfAndListen) {
    for (const char* label : labels) {
        FakeApp app;
        ASSERT_TRUE(app.create_window(hidden(label)));
        ASSERT_TRUE(app.create_window(hidden("bystander")));
        auto self = app.fake_window(label);

        // listen and set_title both answer with a JSON reply; set_title also changes the calling
        // window's own options.
        auto listen = call(app, context(), label, "plugin:event|listen", {{"event", "update-status"}});
        EXPECT_EQ(listen.reply.kind, Reply::Kind::json) << label << ": " << listen.reply.error;

        auto title = call(app, context(), label, "plugin:window|set_title", {{"title", "New title"}});
        EXPECT_EQ(title.reply.kind, Reply::Kind::json) << label;
        EXPECT_EQ(self->options.title, "New title");

        // A label in the arguments never redirects the operation to another window.
        auto close = call(app, context(), label, "plugin:window|close", {{"label", "bystander"}});
        EXPECT_EQ(close.reply.kind, Reply::Kind::json) << label;
        EXPECT_TRUE(self->close_requested);
        EXPECT_FALSE(app.fake_window("bystander")->close_requested);

        // destroy, like close, acts only on the calling window, whatever label the arguments name.
        auto destroy = call(app, context(), label, "plugin:window|destroy", {{"label", "bystander"}});
        EXPECT_EQ(destroy.reply.kind, Reply::Kind::json) << label;
        EXPECT_TRUE(self->destroyed);
        EXPECT_FALSE(app.fake_window("bystander")->destroyed);
    }
}

// Each refused command is both handled and answered, with an error that repeats the exact command
// text. This includes malformed names such as a bare plugin: prefix or an extra bar segment.
TEST(Gate, OperationsOutsideTheGrantsAreRefusedByName) {
    const char* refused[] = {
        "plugin:window|minimize",
        "plugin:window|hide",
        "plugin:window|show",
        "plugin:window|set_focus",
        "plugin:window|set_size",
        "plugin:window|set_position",
        "plugin:webview|create_webview",
        "plugin:autostart|enable",
        "plugin:autostart|is_enabled",
        "plugin:global-shortcut|register",
        "plugin:updater|check",
        "plugin:updater|install",
        "plugin:window|no_such_thing",
        "plugin:",
        "plugin:window|close|x",
    };
    for (const char* label : labels) {
        FakeApp app;
        ASSERT_TRUE(app.create_window(hidden(label)));
        auto w = app.fake_window(label);
        for (const char* op : refused) {
            auto a = call(app, context(), label, op);
            EXPECT_TRUE(a.handled && a.answered) << op;
            EXPECT_EQ(a.reply.kind, Reply::Kind::error) << op;
            EXPECT_EQ(a.reply.error, std::string(op) + " not allowed");
        }
        // None of the refused calls left a side effect on the hidden window.
        EXPECT_FALSE(w->minimized || w->destroyed || w->close_requested);
        EXPECT_FALSE(w->visible);
    }
}

// is_visible passes the gate but has no implementation, and its error text says so rather than
// reporting a refusal.
TEST(Gate, GrantedButUnbuiltOperationsSaySo) {
    FakeApp app;
    ASSERT_TRUE(app.create_window(hidden("settings")));
    auto a = call(app, context(), "settings", "plugin:window|is_visible");
    EXPECT_EQ(a.reply.kind, Reply::Kind::error);
    EXPECT_EQ(a.reply.error, "plugin:window|is_visible is not supported on this platform");
}

// Only commands that start with the exact prefix plugin: are built-ins. No prefix, or a capital P,
// leaves the call unhandled and unanswered.
TEST(Gate, OwnCommandsPassThroughUntouched) {
    FakeApp app;
    for (const char* cmd :
         {"finish_capture", "cancel_capture", "save_settings", "window|close", "Plugin:window|close"}) {
        auto a = call(app, context(), "overlay-1", cmd);
        EXPECT_FALSE(a.handled) << cmd;
        EXPECT_FALSE(a.answered) << cmd;
    }
}

TEST(Gate, CloseRequestListenersTurnTheInterceptOnAndOff) {
    FakeApp app;
    ASSERT_TRUE(app.create_window(hidden("editor-1")));
    auto w = app.fake_window("editor-1");
    EXPECT_EQ(call(app, context(), "editor-1", "plugin:event|listen", {{"event", "bx://close-requested"}}).reply.kind,
              Reply::Kind::json);
    EXPECT_TRUE(w->close_intercept);
    EXPECT_EQ(call(app, context(), "editor-1", "plugin:event|unlisten", {{"event", "bx://close-requested"}}).reply.kind,
              Reply::Kind::json);
    EXPECT_FALSE(w->close_intercept);

    // Without an event argument the error names `event`; a numeric title is refused.
    auto missing = call(app, context(), "editor-1", "plugin:event|listen");
    EXPECT_EQ(missing.reply.kind, Reply::Kind::error);
    EXPECT_NE(missing.reply.error.find("`event`"), std::string::npos);
    auto bad_title = call(app, context(), "editor-1", "plugin:window|set_title", {{"title", 5}});
    EXPECT_EQ(bad_title.reply.kind, Reply::Kind::error);

    // A label with no window gets an error rather than acting on some other window.
    auto gone = call(app, context(), "editor-9", "plugin:window|close");
    EXPECT_EQ(gone.reply.kind, Reply::Kind::error);
}

// In a hand-built context, a grant limited to editor-* windows lets editor-12 close but not
// settings.
TEST(Gate, AGrantForOtherWindowsCoversNothingHere) {
    AppContext ctx;
    ctx.grants.allowed["window|close"] = {GrantEntry{{"editor-*"}, {}}};
    FakeApp app;
    ASSERT_TRUE(app.create_window(hidden("settings")));
    ASSERT_TRUE(app.create_window(hidden("editor-12")));
    EXPECT_EQ(call(app, ctx, "settings", "plugin:window|close").reply.error, "plugin:window|close not allowed");
    EXPECT_EQ(call(app, ctx, "editor-12", "plugin:window|close").reply.kind, Reply::Kind::json);
    // A denial for * overrides the earlier allow, so the same call is now refused.
    ctx.grants.denied["window|close"] = {GrantEntry{{"*"}, {}}};
    EXPECT_EQ(call(app, ctx, "editor-12", "plugin:window|close").reply.error, "plugin:window|close not allowed");
}
