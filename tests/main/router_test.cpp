// Dispatch and argument decoding: unknown names, synchronous and asynchronous bodies, argument errors.
#include <gtest/gtest.h>

#include <set>

#include "main/harness.h"

namespace bx::testing {
namespace {

// runs counts only the bodies that got past argument decoding, which is how the tests prove that a
// body stopped at the first bad argument.
struct Probe {
    int runs = 0;
    Json seen;
};

// Commands shaped like the program's, decoding their arguments the way every body does.
CommandTable probe_table(Probe& probe) {
    // Each body decodes its arguments in a fixed order and replies with the first failure,
    // returning before runs is incremented.
    CommandTable t;
    t.add("editor_pick_path", Runs::synchronous, [&probe](App&, Invocation&& call, Responder respond) {
        auto w = arg_u32(call, "width");
        if (!w) return respond(Reply::fail(w.error()));
        auto h = arg_u32(call, "height");
        if (!h) return respond(Reply::fail(h.error()));
        ++probe.runs;
        respond(Reply::ok(Json::array({*w, *h})));
    });
    t.add("finish_capture", Runs::asynchronous, [&probe](App&, Invocation&& call, Responder respond) {
        Json values = Json::array();
        // The keys are read in this order, so the first missing or wrong key is the one reported.
        // For example, {"x":1,"y":2,"w":3,"h":4,"vw":5} fails on vh.
        for (const char* key : {"x", "y", "w", "h", "vw", "vh"}) {
            auto v = arg_f64(call, key);
            if (!v) return respond(Reply::fail(v.error()));
            values.push_back(*v);
        }
        ++probe.runs;
        respond(Reply::ok(values));
    });
    t.add("preview_file_name", Runs::synchronous, [&probe](App&, Invocation&& call, Responder respond) {
        auto p = arg_string(call, "pattern");
        if (!p) return respond(Reply::fail(p.error()));
        auto f = arg_string(call, "format");
        if (!f) return respond(Reply::fail(f.error()));
        ++probe.runs;
        respond(Reply::ok(*p + "." + *f));
    });
    t.add("save_settings", Runs::synchronous, [&probe](App&, Invocation&& call, Responder respond) {
        auto s = arg_settings(call, "settings");
        if (!s) return respond(Reply::fail(s.error()));
        ++probe.runs;
        // Replies with the decoded jpeg_quality, so an accepted settings object gives a JSON
        // answer.
        respond(Reply::ok(s->jpeg_quality));
    });
    return t;
}

struct ArgCase {
    const char* name;
    const char* command;
    bool raw;
    const char* args;   // JSON text
    const char* error;  // empty: accepted
};

class ArgumentTable : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ArgumentTable, AnswersOnceWithTheExactText) {
    const ArgCase& c = GetParam();
    // Routes each case on a bare FakeApp with the probe table. Only the first reply is kept and
    // every reply is counted. route must return true because every case names a command that
    // exists.
    FakeApp app;
    Probe probe;
    CommandTable table = probe_table(probe);
    // Raw cases ignore the args text; raw_call supplies its default three-byte body.
    Invocation call = c.raw ? raw_call(c.command) : json_call(c.command, Json::parse(c.args));
    int answers = 0;
    Reply reply;
    ASSERT_TRUE(route(table, app, std::move(call), [&](Reply r) {
        if (answers++ == 0) reply = std::move(r);
    }));
    // finish_capture is asynchronous, so its reply only arrives when the queued job runs here.
    app.drain();
    ASSERT_EQ(answers, 1);
    // An empty error text means the arguments are expected to be accepted and the body to run
    // once.
    if (std::string(c.error).empty()) {
        EXPECT_EQ(reply.kind, Reply::Kind::json) << reply.error;
        EXPECT_EQ(probe.runs, 1);
    } else {
        EXPECT_EQ(reply.kind, Reply::Kind::error);
        EXPECT_EQ(reply.error, c.error);
        EXPECT_EQ(probe.runs, 0) << "the body must not run after an argument error";
    }
}

// The u32 cases accept 4294967295 but reject 4294967296, -1, "800" and any float token, even
// 800.0. first_key_wins shows width reported as missing while the bad height is never reached. A
// JSON array reports a missing key. Extra keys are ignored. The last lambda turns each case's name
// into its test name.
INSTANTIATE_TEST_SUITE_P(
    Router, ArgumentTable,
    ::testing::Values(
        ArgCase{"u32_ok", "editor_pick_path", false, R"({"width":800,"height":500})", ""},
        ArgCase{"u32_max", "editor_pick_path", false, R"({"width":4294967295,"height":0})", ""},
        ArgCase{"u32_fraction", "editor_pick_path", false, R"({"width":800.5,"height":500})",
                "invalid argument `width` of command `editor_pick_path`: invalid type: floating point `800.5`, "
                "expected u32"},
        ArgCase{"u32_float_token", "editor_pick_path", false, R"({"width":800.0,"height":500})",
                "invalid argument `width` of command `editor_pick_path`: invalid type: floating point `800.0`, "
                "expected u32"},
        ArgCase{"u32_negative", "editor_pick_path", false, R"({"width":-1,"height":500})",
                "invalid argument `width` of command `editor_pick_path`: invalid value: integer `-1`, expected u32"},
        ArgCase{"u32_too_big", "editor_pick_path", false, R"({"width":4294967296,"height":500})",
                "invalid argument `width` of command `editor_pick_path`: invalid value: integer `4294967296`, expected "
                "u32"},
        ArgCase{"u32_text", "editor_pick_path", false, R"({"width":"800","height":500})",
                "invalid argument `width` of command `editor_pick_path`: invalid type: string \"800\", expected u32"},
        ArgCase{"first_key_wins", "editor_pick_path", false, R"({"height":"x"})",
                "invalid argument `width` of command `editor_pick_path`: missing required key `width`"},
        ArgCase{"not_an_object", "editor_pick_path", false, R"([800,500])",
                "invalid argument `width` of command `editor_pick_path`: missing required key `width`"},
        ArgCase{"f64_integers", "finish_capture", false, R"({"x":1,"y":2,"w":3,"h":4,"vw":5,"vh":6})", ""},
        ArgCase{"f64_missing_async", "finish_capture", false, R"({"x":1,"y":2,"w":3,"h":4,"vw":5})",
                "invalid argument `vh` of command `finish_capture`: missing required key `vh`"},
        ArgCase{"f64_bool", "finish_capture", false, R"({"x":true})",
                "invalid argument `x` of command `finish_capture`: invalid type: boolean `true`, expected f64"},
        ArgCase{"f64_null", "finish_capture", false, R"({"x":null})",
                "invalid argument `x` of command `finish_capture`: invalid type: null, expected f64"},
        ArgCase{"string_raw_body", "preview_file_name", true, "null",
                "invalid argument `pattern` of command `preview_file_name`: expected JSON arguments, found a raw byte "
                "body"},
        ArgCase{
            "string_number", "preview_file_name", false, R"({"pattern":5,"format":"png"})",
            "invalid argument `pattern` of command `preview_file_name`: invalid type: integer `5`, expected a string"},
        ArgCase{"string_ok_extra_keys", "preview_file_name", false, R"({"pattern":"a","format":"png","z":1})", ""},
        ArgCase{"settings_missing", "save_settings", false, R"({})",
                "invalid argument `settings` of command `save_settings`: missing required key `settings`"},
        ArgCase{
            "settings_raw", "save_settings", true, "null",
            "invalid argument `settings` of command `save_settings`: expected JSON arguments, found a raw byte body"},
        ArgCase{"settings_text", "save_settings", false, R"({"settings":"x"})",
                "invalid argument `settings` of command `save_settings`: invalid type: string \"x\", expected struct "
                "Settings"},
        ArgCase{"settings_quality_range", "save_settings", false, R"({"settings":{"jpeg_quality":256}})",
                "invalid argument `settings` of command `save_settings`: jpeg_quality: invalid value: integer `256`, "
                "expected u8"},
        ArgCase{"settings_bool_type", "save_settings", false, R"({"settings":{"show_toast":"yes"}})",
                "invalid argument `settings` of command `save_settings`: show_toast: invalid type: string \"yes\", "
                "expected a boolean"},
        ArgCase{"settings_array_form", "save_settings", false, R"({"settings":["Control+KeyA"]})", ""}),
    [](const ::testing::TestParamInfo<ArgCase>& p) { return std::string(p.param.name); });

TEST(Router, UnknownAndCaseDifferingNamesAreDeclinedUnanswered) {
    FakeApp app;
    Probe probe;
    CommandTable table = probe_table(probe);
    int answers = 0;
    // Lookup is exact: a different letter case, a trailing space, an unknown name or an empty name
    // is declined with false, and the responder is never called.
    for (const char* name : {"Save_settings", "save_settings ", "nope", ""})
        EXPECT_FALSE(route(table, app, json_call(name), [&](Reply) { ++answers; })) << name;
    app.drain();
    EXPECT_EQ(answers, 0);
}

TEST(Router, AsynchronousBodiesRunAsJobsAfterTheRouterReturned) {
    FakeApp app;
    Probe probe;
    CommandTable table = probe_table(probe);
    int answers = 0;
    // {"x":1} lacks y, but decoding happens inside the queued job. So route returns with no answer
    // and one job, and the error answer comes only on drain.
    ASSERT_TRUE(route(table, app, json_call("finish_capture", Json::parse(R"({"x":1})")), [&](Reply) { ++answers; }));
    EXPECT_EQ(answers, 0) << "an asynchronous call must not be answered inside the router";
    EXPECT_EQ(app.jobs.size(), 1u);
    app.drain();
    EXPECT_EQ(answers, 1);
}

TEST(Router, SynchronousBodiesAnswerInsideTheRouter) {
    FakeApp app;
    Probe probe;
    CommandTable table = probe_table(probe);
    int answers = 0;
    // A synchronous body runs within route, so the answer is already there and no job was queued.
    ASSERT_TRUE(route(table, app, json_call("preview_file_name", Json::parse(R"({"pattern":"a","format":"b"})")),
                      [&](Reply) { ++answers; }));
    EXPECT_EQ(answers, 1);
    EXPECT_TRUE(app.jobs.empty());
}

// Uses AppFixture, so the table under test is the program table held in the app's state.
class ProgramTable : public AppFixture {};

// As a test build adds its helpers, to the table the program then holds.
TEST_F(ProgramTable, ExtraCommandsJoinTheProgramTableBesideTheAreas) {
    // Adding to the held table changes what the fixture's call() routes, because invoke_router
    // finds the table through the app. The program's own commands, such as update_status, stay in
    // place.
    app.state<CommandTable>().add("test_extra", Runs::asynchronous,
                                  [](App&, Invocation&&, Responder respond) { respond(Reply::ok(Json("extra"))); });
    const Command* c = app.state<CommandTable>().find("test_extra");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->runs, Runs::asynchronous);
    EXPECT_EQ(ok(json_call("test_extra")), Json("extra"));
    EXPECT_NE(app.state<CommandTable>().find("update_status"), nullptr);
}

TEST(Router, TheProgramTableRoutesExactlyTheThirtyOneCommands) {
    const std::set<std::string> asynchronous = {"finish_capture", "editor_image",      "editor_copy",
                                                "editor_save",    "editor_write",      "update_check",
                                                "update_install", "update_open_window"};
    const std::set<std::string> all = {
        "quit_app",          "app_version",       "platform_name",      "screen_access",        "request_screen_access",
        "open_screen_prefs", "native_edit",       "get_settings",       "save_settings",        "pick_save_dir",
        "open_save_dir",     "open_settings",     "open_website",       "start_capture_cmd",    "cancel_capture",
        "finish_capture",    "preview_file_name", "editor_pick_path",   "editor_info",          "editor_image",
        "editor_copy",       "editor_save",       "editor_write",       "open_image_in_editor", "update_status",
        "update_check",      "update_install",    "update_open_window", "update_skip",          "settings_notices",
        "editor_show"};
    // Guards the literal list: a duplicated name would collapse in the set and give fewer than 31.
    ASSERT_EQ(all.size(), 31u);
    const CommandTable table = program_command_table();
    std::set<std::string> routed;
    // Comparing sets catches both missing and extra routed names. The loop then checks that
    // exactly the eight names in asynchronous run as jobs and all others run synchronously.
    for (const auto& name : table.names()) routed.insert(name);
    EXPECT_EQ(routed, all);
    for (const auto& name : all) {
        const Command* c = table.find(name);
        ASSERT_NE(c, nullptr) << name;
        EXPECT_EQ(c->runs, asynchronous.count(name) ? Runs::asynchronous : Runs::synchronous) << name;
    }
}

}  // namespace
}  // namespace bx::testing
