// The real shell under Xvfb: a page in a WebKitGTK window calls native commands through the bridge
// (JSON, a 4K raw body, raw and error answers), the automation channel drives it, and the loop ends
// with code 0 when the last window is destroyed. Its web process runs with a fixed mmap threshold.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

#include "automation_client.h"
#include "loop_driver.h"
#include "scratch_env.h"
#include "shell/builder.h"
#include "shell/gtk/make_shell.h"
#include "shell/services.h"
#include "shared_memory.h"
#include "wait_until.h"

// Xlib last: it defines macros (Status, None) that clash with our names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include "x11_probe.h"
#undef Status

namespace {

using namespace bx;
using namespace bx::shell;
using bx::testing::AutomationClient;
using bx::testing::find_titled;
using bx::testing::root_pixel;
using bx::testing::spawn_driver;
using bx::testing::shared_memory_attached;
using bx::testing::wait_until;

// The scratch root, set by main before any test runs; automation sockets are made under it.
std::filesystem::path scratch;

// Shared by every shell in this file. Its init script records 'context' in window.__order, so the
// bridge test can see it ran before the window's own script.
shell::AppContext test_context() {
    shell::AppContext context;
    context.identifier = "com.brevix.shelltest";
    context.product_name = "BrevixShellTest";
    context.version = "0.0.1";
    context.init_scripts = {"window.__ctxInit = (window.__order ||= []).push('context');"};
    return context;
}

// GLIBC_TUNABLES of each web process this program started ("-" for one without).
std::vector<std::string> web_process_tunables() {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        // Only the numeric entries of /proc are processes.
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat;
        std::getline(std::ifstream(entry.path() / "stat"), stat);
        // The command name in stat is in parentheses and may contain spaces, so the fields after
        // it are found from the last ')'.
        const auto close = stat.rfind(')');
        // The kernel shortens the command name to 15 characters, hence the cut-off name in the
        // match.
        if (close == std::string::npos || stat.find("(WebKitWebProces") == std::string::npos) continue;
        // After ')' come a space, the one-letter state and another space, so the parent pid starts
        // 4 characters later; only web processes started by this test are counted.
        if (std::atoi(stat.c_str() + close + 4) != ::getpid()) continue;
        std::ifstream environ(entry.path() / "environ");
        // The web process's glibc cuts the value at its colons in place as it reads it: the tunables after
        // the first follow as entries of their own.
        std::string value = "-";
        bool in_tunables = false;
        // The environment entries are separated by NUL bytes.
        for (std::string v; std::getline(environ, v, '\0');) {
            // 15 is the length of "GLIBC_TUNABLES=", so value starts after the '='.
            if (v.starts_with("GLIBC_TUNABLES=")) value = v.substr(15), in_tunables = true;
            else if (in_tunables && v.starts_with("glibc.")) value += ":" + v;
            else in_tunables = false;
        }
        // One entry per matching process; "-" means it had no tunables.
        out.push_back(value);
    }
    return out;
}

// A transparent window without decorations over a blank page, of a fixed size placed in physical pixels.
WindowOptions bare_window(const std::string& label, double x, double y, double width, double height) {
    WindowOptions o;
    o.label = label;
    o.title = "bx-" + label;
    o.url = "blank.html";
    o.transparent = true;
    o.decorations = false;
    o.resizable = false;
    // The geometry is in physical pixels, the same units the root-window pixel probes use.
    o.physical = true;
    o.x = x;
    o.y = y;
    o.width = width;
    o.height = height;
    return o;
}

// Quotes, multibyte UTF-8, a newline, a tab and a backslash, so the checks can show the text
// reaches the page byte for byte over both channels.
const std::string error_text = "can't save: \"x\" \xE2\x80\x94 \xC3\xBCn\xC3\xAF\n second line\t\xE2\x9C\x93 \\ end";

TEST(Shell, FailingStartupRoutineEndsWith101AndItsText) {
    ::unsetenv("BREVIX_TEST_SOCKET");
    Builder builder;
    bool ran_on_main = false;
    builder.setup([&](App& app) -> Status {
        // On the main thread a task runs at once, before run_on_main returns.
        bool ran = false;
        // Setup runs on the main thread, so run_on_main has to return true with the task already
        // run.
        ran_on_main = app.run_on_main([&] { ran = true; }) && ran;
        return fail("tray icon could not be built");
    });
    auto shell = make_gtk_shell(std::move(builder).spec(), test_context());
    ASSERT_TRUE(shell) << shell.error();
    ::testing::internal::CaptureStderr();
    // run returns the exit code; stderr is captured around it so the exact message can be
    // compared.
    const int code = (*shell)->run();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 101);
    EXPECT_EQ(err, "error while running the start-up routine: tray icon could not be built\n");
    EXPECT_TRUE(ran_on_main);
}

// An override naming no platform is refused before anything starts. (Which platform a session gets, and
// that a Wayland one never falls back to X11, is the chooser's and the platform factory's test.)
TEST(Shell, APlatformOverrideNamingNoPlatformIsRefused) {
    ::setenv("BREVIX_PLATFORM", "mir", 1);
    // The override is read when the shell is made, so it is set only around make_gtk_shell and
    // cleared before the checks.
    auto refused = make_gtk_shell(Builder().spec(), test_context());
    ::unsetenv("BREVIX_PLATFORM");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "BREVIX_PLATFORM must be \"x11\" or \"wayland\", not \"mir\"");
}

TEST(Shell, BridgeRoundTripInARealWebView) {
    const std::string socket = (scratch / "automation.sock").string();
    ::setenv("BREVIX_TEST_SOCKET", socket.c_str(), 1);

    std::mutex m;
    Json seen = Json::object();  // what the native side saw, by command
    auto note = [&](const std::string& key, Json value) {
        std::lock_guard lock(m);
        seen[key] = std::move(value);
    };

    Builder builder;
    // Returning true takes the command and commits to answering through respond. Returning false
    // makes the page see the command as not found.
    builder.invoke_handler([&](App& app, Invocation&& call, Responder respond) -> bool {
        if (call.command == "echo") {
            // Echo answers with what the shell decoded: the calling window's label, whether the
            // body was raw, and the parsed args.
            respond(Reply::ok(Json{{"label", call.window_label}, {"raw", call.raw}, {"args", call.args}}));
            return true;
        }
        if (call.command == "measure") {
            // Answered from a worker, as the image commands are.
            app.spawn([call = std::move(call), respond, &note] {
                const Bytes& b = *call.body;
                bool pattern = true;
                // The page fills byte i with (i·31 + 7) mod 256; the loop stops at the first
                // mismatch.
                for (std::size_t i = 0; i < b.size() && pattern; ++i)
                    pattern = b[i] == static_cast<std::uint8_t>(i * 31 + 7);
                note("measure", Json{{"raw", call.raw},
                                     {"x-width", call.headers.count("x-width") ? call.headers.at("x-width") : ""},
                                     {"x-height", call.headers.count("x-height") ? call.headers.at("x-height") : ""}});
                // The body is kept as the image's pixels: it must carry no slack from reading.
                note("measure_exact", b.capacity() == b.size());
                respond(Reply::ok(Json{{"bytes", b.size()}, {"pattern", pattern}}));
                // A second answer after the first; the page's result shows only the first one
                // counts.
                respond(Reply::fail("a second answer is ignored"));
            });
            return true;
        }
        if (call.command == "pixels") {
            // 1 MiB of bytes i·13 mod 256, checked byte by byte by the page over both channels.
            auto bytes = std::make_shared<Bytes>(1 << 20);
            for (std::size_t i = 0; i < bytes->size(); ++i) (*bytes)[i] = static_cast<std::uint8_t>(i * 13);
            respond(Reply::raw_bytes(std::move(bytes)));
            return true;
        }
        if (call.command == "fail") {
            respond(Reply::fail(error_text));
            return true;
        }
        // Taken, but respond is dropped without an answer, which the page must see as an error
        // rather than hang on.
        if (call.command == "drop") return true;  // the responder goes unanswered
        return false;
    });

    App* app_ptr = nullptr;
    Json results = Json::object();
    std::string driver_error;
    std::shared_ptr<std::atomic<bool>> driven;
    builder.setup([&](App& app) -> Status {
        app_ptr = &app;
        WindowOptions o;
        o.label = "main";
        o.title = "bridge";
        o.width = 640;
        o.height = 480;
        // Runs after the context script, so __order ends up as [context, window]; its __dispatch
        // records each event the page receives.
        o.init_script =
            "window.__order.push('window');"
            "window.__BREVIX__ = {__dispatch(name, payload) { (window.__got ||= []).push([name, payload]); }};";
        auto window = app.create_window(o);
        if (!window) return fail(window.error());
        // The driver runs on a worker while the main loop runs, sharing results and seen under m.
        // It returns an empty string on success or the reason it stopped, which lands in
        // driver_error.
        driven = spawn_driver(app, m, driver_error, [&app, &results, &m, socket]() -> std::string {
            AutomationClient c;
            if (!c.connect(socket)) return "no automation socket";
            // Waits until the page has loaded from the app's scheme before anything is evaluated
            // in it.
            if (!c.wait_for("main", "return document.readyState === 'complete' && location.href",
                            [](const Json& v) { return v.is_string() && v.get<std::string>().starts_with("brevix:"); }))
                return "page never loaded";
            auto call = [&](const std::string& name, const std::string& body) {
                Json r = c.eval("main", body);
                std::lock_guard lock(m);
                results[name] = r;
            };
            {
                std::lock_guard lock(m);
                // Read here, once the page is loaded and its web process exists.
                results["web_tunables"] = Json{{"ok", true}, {"value", web_process_tunables()}};
            }
            call("href", "return location.href;");
            call("order", "return window.__order;");
            call("label", "return window.__BREVIX_LABEL__;");
            call("json",
                 "const r = await fetch('brevix://localhost/ipc/echo', {method: 'POST', headers: "
                 "{'content-type': 'application/json'}, body: JSON.stringify({a: 1, s: '\u00fc'})});"
                 "return {status: r.status, type: r.headers.get('content-type'), body: await r.json()};");
            // A 3840×2160×4 body (33177600 bytes) in the pattern the handler checks, sent with
            // size headers; the timed round trip is printed later.
            call("raw",
                 "const n = 3840 * 2160 * 4; const a = new Uint8Array(n);"
                 "for (let i = 0; i < n; i++) a[i] = (i * 31 + 7) & 255;"
                 "const t0 = performance.now();"
                 "const r = await fetch('brevix://localhost/ipc/measure', {method: 'POST', headers: "
                 "{'content-type': 'application/octet-stream', 'x-width': '3840', 'x-height': '2160'}, body: a});"
                 "const body = await r.json();"
                 "return {status: r.status, body, ms: performance.now() - t0};");
            call("pixels",
                 "const r = await fetch('brevix://localhost/ipc/pixels', {method: 'POST', headers: "
                 "{'content-type': 'application/json'}, body: '{}'});"
                 "const b = new Uint8Array(await r.arrayBuffer()); let ok = true;"
                 "for (let i = 0; i < b.length; i++) if (b[i] !== ((i * 13) & 255)) { ok = false; break; }"
                 "return {status: r.status, type: r.headers.get('content-type'), length: b.length, ok};");
            // The same commands through the message channel.
            auto message_call = [&](const std::string& name, const std::string& request) {
                call(name,
                     "try { const a = await window.webkit.messageHandlers.bxCall.postMessage(" + request +
                         "); if (typeof a?.base64 !== 'string') return {answer: a};"
                         "const b = Uint8Array.fromBase64(a.base64); let ok = true;"
                         "for (let i = 0; i < b.length; i++) if (b[i] !== ((i * 13) & 255)) { ok = false; break; }"
                         "return {length: b.length, ok}; } catch (e) { return {error: String(e?.message ?? e)}; }");
            };
            message_call("message_pixels", "JSON.stringify({command: 'pixels'})");
            message_call("message_json", "JSON.stringify({command: 'echo', args: {a: [1, '\u00fc']}})");
            message_call("message_fail", "JSON.stringify({command: 'fail'})");
            message_call("message_dropped", "JSON.stringify({command: 'drop'})");
            // Both a request with no command and one posted as an object rather than JSON text get
            // "invalid command name".
            message_call("message_no_command", "JSON.stringify({args: {}})");
            message_call("message_not_text", "{command: 'echo'}");

            // Over fetch an error answer keeps its status, content type and body text, which the
            // checks compare.
            auto error_call = [&](const std::string& name, const std::string& command, const std::string& body) {
                call(name, "const r = await fetch('brevix://localhost/ipc/" + command +
                               "', {method: 'POST', headers: {'content-type': 'application/json'}, body: '" + body +
                               "'});"
                               "return {status: r.status, type: r.headers.get('content-type'), text: await r.text()};");
            };
            error_call("fail", "fail", "{}");
            // Command names are matched case-sensitively, so "Echo" is not found.
            error_call("unknown", "Echo", "{}");
            error_call("dropped", "drop", "{}");
            // A body that is not JSON gets status 400.
            error_call("bad_json", "echo", "{nope");

            App& a = app;
            // An event from the worker whose payload carries non-ASCII bytes, compared byte for
            // byte at the end.
            if (auto st = a.emit("evt", Json{{"x", "\xC3\xBC\xE2\x80\xA8"}}); !st) return st.error();
            if (!c.wait_for("main", "return window.__got && window.__got.length;",
                            [](const Json& v) { return v == 1; }))
                return "event never arrived";
            call("event", "return window.__got;");

            // Window operations from this worker are carried over to the main thread.
            auto w = a.get_window("main");
            if (!w) return "window not registered";
            if (auto st = w->set_title("renamed"); !st) return st.error();
            call("title", "return document.title.length >= 0;");
            if (auto st = w->hide(); !st) return st.error();
            {
                std::lock_guard lock(m);
                // Listed while hidden, to check that the automation channel reports the window as
                // not visible.
                results["list_hidden"] = c.list();
            }
            (void)w->show();

            // Tasks posted from a worker run in order.
            auto order = std::make_shared<std::vector<int>>();
            // 500 posts from one worker, then a blocking empty task. That task queues behind them,
            // so all 500 have run when it returns.
            for (int i = 0; i < 500; ++i) a.run_on_main([order, i] { order->push_back(i); });
            a.run_on_main_wait([] {});
            for (int i = 0; i < 500; ++i)
                if ((*order)[i] != i) return "tasks ran out of order";

            // Destroying the only window ends the loop; after that, the handle's operations have
            // to fail.
            if (auto st = w->destroy(); !st) return st.error();
            if (w->show().ok()) return "a destroyed window still answered";
            return "";
        });
        return {};
    });
    auto shell = make_gtk_shell(std::move(builder).spec(), test_context());
    ASSERT_TRUE(shell) << shell.error();
    const int code = (*shell)->run();
    // Its last check, that the destroyed window answers no more, may still run: the shell must outlive it.
    ASSERT_TRUE(wait_until([&] { return driven && driven->load(); }));
    ASSERT_EQ(driver_error, "");
    EXPECT_EQ(code, 0) << "the loop ends by itself when the last window is destroyed";

    // Key order of objects made by the page is not ours to check.
    auto value = [&](const char* name) {
        // Re-parsed through dump_json into nlohmann JSON, whose object comparison ignores key
        // order.
        return nlohmann::json::parse(dump_json(results[name].value("value", Json())));
    };
    auto plain = [](const char* text) { return nlohmann::json::parse(text); };
    // Every evaluated script must have succeeded, whatever its value.
    for (auto& [name, r] : results.items()) EXPECT_TRUE(r.value("ok", false)) << name << ": " << dump_json(r);

    // Image-sized buffers of the page get mappings of their own, returned when freed, in huge pages.
    EXPECT_EQ(value("web_tunables"), plain(R"(["glibc.malloc.mmap_threshold=524288:glibc.malloc.hugetlb=1"])"));
    EXPECT_EQ(value("href"), "brevix://localhost/index.html");
    EXPECT_EQ(value("label"), "main");
    EXPECT_EQ(value("order"), plain(R"(["context","window"])"));

    EXPECT_EQ(value("json")["status"], 200);
    EXPECT_EQ(value("json")["type"], "application/json");
    EXPECT_EQ(value("json")["body"], plain(R"({"label":"main","raw":false,"args":{"a":1,"s":"ü"}})"));

    EXPECT_EQ(value("raw")["status"], 200);
    std::cout << "3840x2160 RGBA request round trip: " << value("raw")["ms"] << " ms\n";
    // 33177600 = 3840·2160·4: the handler received every byte and found the pattern intact.
    EXPECT_EQ(value("raw")["body"], plain(R"({"bytes":33177600,"pattern":true})"));
    EXPECT_EQ(nlohmann::json::parse(dump_json(seen["measure"])),
              plain(R"({"raw":true,"x-width":"3840","x-height":"2160"})"));
    EXPECT_EQ(seen["measure_exact"], true);

    EXPECT_EQ(value("pixels"), plain(R"({"status":200,"type":"application/octet-stream","length":1048576,"ok":true})"));

    EXPECT_EQ(value("message_pixels"), plain(R"({"length":1048576,"ok":true})"));
    // Over the message channel a JSON answer comes back wrapped under "json".
    EXPECT_EQ(value("message_json"), plain(R"({"answer":{"json":{"label":"main","raw":false,"args":{"a":[1,"ü"]}}}})"));
    EXPECT_EQ(value("message_fail"), nlohmann::json({{"error", error_text}}));
    // The shell answers a dropped responder with an error, so the page's promise settles.
    EXPECT_EQ(value("message_dropped"), plain(R"({"error":"command drop ended without an answer"})"));
    EXPECT_EQ(value("message_no_command"), plain(R"({"error":"invalid command name"})"));
    EXPECT_EQ(value("message_not_text"), plain(R"({"error":"invalid command name"})"));

    const std::string text_plain = "text/plain; charset=utf-8";
    EXPECT_EQ(value("fail")["status"], 400);
    EXPECT_EQ(value("fail")["type"], text_plain);
    EXPECT_EQ(value("fail")["text"], error_text) << "the error text reaches the page unchanged";
    EXPECT_EQ(value("unknown")["text"], "command Echo not found");
    EXPECT_EQ(value("dropped")["text"], "command drop ended without an answer");
    EXPECT_EQ(value("bad_json")["status"], 400);

    EXPECT_EQ(value("event"), plain("[[\"evt\",{\"x\":\"\xC3\xBC\xE2\x80\xA8\"}]]"));

    const Json& hidden = results["list_hidden"];
    ASSERT_EQ(hidden["windows"].size(), 1u) << dump_json(hidden);
    EXPECT_EQ(hidden["windows"][0]["label"], "main");
    EXPECT_EQ(hidden["windows"][0]["visible"], false);

    ASSERT_NE(app_ptr, nullptr);
    // run has returned, so the loop has ended, and both posting and waiting fail.
    EXPECT_FALSE(app_ptr->run_on_main([] {})) << "posting fails once the loop has ended";
    EXPECT_FALSE(app_ptr->run_on_main_wait([] {}));
}

// Counts the rectangles of the window's input shape; zero means no point of the window takes
// input.
int input_rectangles(Display* x, ::Window w) {
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(x, w, ShapeInput, &count, &ordering);
    if (rects) XFree(rects);
    return count;
}

// A 200 × 100 backdrop: left half red, right half green.
SharedBytes red_green() {
    auto rgba = std::make_shared<Bytes>(200 * 100 * 4);
    for (std::size_t i = 0; i < 200 * 100; ++i) {
        // The column is i mod 200; the blue byte is never written.
        const bool left = (i % 200) < 100;
        (*rgba)[i * 4 + 0] = left ? 255 : 0;
        (*rgba)[i * 4 + 1] = left ? 0 : 255;
        (*rgba)[i * 4 + 3] = 255;
    }
    return rgba;
}

// Runs the shell until its driver has ended it: the driver found nothing wrong and the loop ended with 0.
void run_until_driven(Builder& builder, const std::string& driver_error) {
    // The builder is consumed; the shell runs until the driver destroys the last window.
    auto shell = make_gtk_shell(std::move(builder).spec(), test_context());
    ASSERT_TRUE(shell) << shell.error();
    const int code = (*shell)->run();
    ASSERT_EQ(driver_error, "");
    EXPECT_EQ(code, 0);
}

TEST(Shell, BackdropShowsThroughATransparentPageAndCloseCanBeIntercepted) {
    const std::string socket = (scratch / "automation-2.sock").string();
    ::setenv("BREVIX_TEST_SOCKET", socket.c_str(), 1);
    std::mutex m;
    std::vector<std::string> events;
    std::string driver_error;
    Builder builder;
    // Focus changes are skipped; only close requests and destruction are recorded, in the order
    // they arrive.
    builder.window_event_handler([&](App&, const std::string& label, WindowEvent e) {
        if (e == WindowEvent::focused || e == WindowEvent::unfocused) return;
        std::lock_guard lock(m);
        events.push_back(label + (e == WindowEvent::destroyed ? ":destroyed" : ":close_requested"));
    });
    builder.setup([&](App& app) -> Status {
        // At (50,60), 200×100 physical pixels; the pixel probes below add these offsets.
        WindowOptions o = bare_window("backdrop", 50, 60, 200, 100);
        o.init_script = "window.__BREVIX__ = {__dispatch(name, payload) { (window.__got ||= []).push(name); }};";
        if (auto w = app.create_window(o); !w) return fail(w.error());
        o.label = "closing";
        o.title = "bx-closing";
        o.x = 400;
        // A second window further right, used for the close-interception part.
        if (auto w = app.create_window(o); !w) return fail(w.error());
        spawn_driver(app, m, driver_error, [&app, socket]() -> std::string {
            AutomationClient c;
            if (!c.connect(socket)) return "no automation socket";
            Display* x = XOpenDisplay(nullptr);
            if (!x) return "no X display";
            // Closes the probe's own X connection on every return path.
            std::unique_ptr<Display, int (*)(Display*)> close_x(x, XCloseDisplay);
            auto w = app.get_window("backdrop");
            // The registry must know exactly the two windows and no other label.
            if (!w || app.get_window("nope") || app.windows().size() != 2) return "registry is off";
            WindowOptions again;
            again.label = "backdrop";
            // Labels are unique, so a second "backdrop" must be refused.
            if (app.create_window(again).ok()) return "a second window took a label in use";

            // The Xvfb screen of the test wrapper: one 1920x1080 monitor at scale 1.
            auto primary = app.primary_monitor();
            if (!primary) return primary.error();
            if (primary->x != 0 || primary->y != 0 || primary->width != 1920 || primary->height != 1080 ||
                primary->scale != 1)
                return "primary monitor " + std::to_string(primary->width) + "x" + std::to_string(primary->height);
            // Moves the pointer onto the only monitor; the query is retried on the main thread
            // until it reports the primary's id.
            XWarpPointer(x, 0, DefaultRootWindow(x), 0, 0, 0, 0, 321, 123);
            XSync(x, False);
            if (!wait_until([&] {
                    std::optional<std::uint32_t> under;
                    (void)app.run_on_main_wait([&] { under = app.monitors().monitor_under_pointer(); });
                    return under == primary->id;
                }))
                return "the monitor under the pointer is not reported";

            if (auto st = w->set_backdrop(200, 100, red_green()); !st) return st.error();
            if (!c.wait_for("backdrop", "return document.readyState === 'complete' && location.href",
                            [](const Json& v) { return v.is_string() && v.get<std::string>().starts_with("brevix:"); }))
                return "page never loaded";
            // The page paints a blue box over the right half only; the rest of it is transparent.
            Json r =
                c.eval("backdrop",
                       "const d = document.createElement('div');"
                       "d.style.cssText = 'position:fixed;left:150px;top:0;width:50px;height:100px;background:#0000ff';"
                       "document.documentElement.style.background = 'transparent';"
                       "document.body && (document.body.style.background = 'transparent');"
                       "document.documentElement.appendChild(d); return true;");
            if (!r.value("ok", false)) return dump_json(r);
            if (!wait_until([&] {
                    // Root x = 70 is in the red half, 170 in the green half where the page is
                    // transparent, and 230 under the page's blue box, which starts at window
                    // column 150.
                    return root_pixel(x, 50 + 20, 60 + 50) == 0xFF0000 &&
                           root_pixel(x, 50 + 120, 60 + 50) == 0x00FF00 && root_pixel(x, 50 + 180, 60 + 50) == 0x0000FF;
                }))
                return "backdrop not seen: " + std::to_string(root_pixel(x, 70, 110)) + " " +
                       std::to_string(root_pixel(x, 170, 110)) + " " + std::to_string(root_pixel(x, 230, 110));

            // A held dim shows the backdrop alone, darkened: the page's box is not drawn.
            auto near = [](std::uint32_t p, std::uint32_t want) {
                for (int shift : {0, 8, 16}) {
                    const int a = int(p >> shift & 0xFF), b = int(want >> shift & 0xFF);
                    if (std::abs(a - b) > 2) return false;
                }
                return true;
            };
            // At a 0.5 dim, red 255 shows as about 0x80, and 230 shows dimmed green rather than
            // the page's blue.
            if (auto st = w->hold_backdrop_dim(0.5); !st) return st.error();
            if (!wait_until(
                    [&] { return near(root_pixel(x, 70, 110), 0x800000) && near(root_pixel(x, 230, 110), 0x008000); }))
                return "held dim not seen: " + std::to_string(root_pixel(x, 70, 110)) + " " +
                       std::to_string(root_pixel(x, 230, 110));
            // The page dims itself by as much beneath its box: it takes over, and the dim never changes.
            r = c.eval("backdrop",
                       "const dim = document.createElement('div');"
                       "dim.style.cssText = 'position:fixed;inset:0;background:rgba(0,0,0,0.5)';"
                       "document.documentElement.insertBefore(dim, document.documentElement.firstChild);"
                       "return true;");
            if (!r.value("ok", false)) return dump_json(r);
            // Polled every millisecond. changed records any departure of the left pixel from the
            // held dim, and the wait ends once the page's blue box shows, meaning it has taken
            // over.
            std::uint32_t changed = 0x800000;
            const bool taken_over = wait_until(
                [&] {
                    if (const std::uint32_t p = root_pixel(x, 70, 110); !near(p, 0x800000)) changed = p;
                    return !near(changed, 0x800000) || root_pixel(x, 230, 110) == 0x0000FF;
                },
                {.interval = std::chrono::milliseconds(1)});
            if (!near(changed, 0x800000)) return "the dim changed during the hand-over: " + std::to_string(changed);
            if (!taken_over) return "the page never took over the dim";
            if (!near(root_pixel(x, 70, 110), 0x800000)) return "the page's dim differs from the held one";
            // A page less opaque than the hold does not end it; 0 does.
            if (auto st = w->hold_backdrop_dim(0.9); !st) return st.error();
            if (!wait_until([&] { return near(root_pixel(x, 230, 110), 0x001A00); })) return "a second hold not seen";
            // Zero ends the hold, and the page's box shows again.
            if (auto st = w->hold_backdrop_dim(0); !st) return st.error();
            if (!wait_until([&] { return root_pixel(x, 230, 110) == 0x0000FF; })) return "hold 0 did not end the hold";

            // Click-through empties the window's input shape, and restoring it gives it back.
            ::Window xw = find_titled(x, DefaultRootWindow(x), "bx-backdrop");
            if (!xw) return "X window not found";
            if (auto st = w->set_ignore_cursor_events(true); !st) return st.error();
            if (!wait_until([&] { return input_rectangles(x, xw) == 0; })) return "input shape not emptied";
            if (auto st = w->set_ignore_cursor_events(false); !st) return st.error();
            if (!wait_until([&] { return input_rectangles(x, xw) > 0; })) return "input shape not restored";

            // With interception on, a close request goes to the page and the window stays.
            auto closing = app.get_window("closing");
            if (!c.wait_for("closing", "return document.readyState === 'complete' && location.href",
                            [](const Json& v) { return v.is_string() && v.get<std::string>().starts_with("brevix:"); }))
                return "second page never loaded";
            if (auto st = closing->set_close_intercept(true); !st) return st.error();
            if (auto st = closing->close(); !st) return st.error();
            if (!c.wait_for("closing", "return window.__got;",
                            [](const Json& v) { return v == Json::parse(R"(["bx://close-requested"])"); }))
                return "close request never reached the page";
            if (!app.get_window("closing")) return "an intercepted close destroyed the window";
            if (auto st = closing->set_close_intercept(false); !st) return st.error();
            if (auto st = closing->close(); !st) return st.error();
            if (!wait_until([&] { return app.get_window("closing") == nullptr; })) return "close did not destroy";
            if (auto st = w->destroy(); !st) return st.error();
            return "";
        });
        return {};
    });
    run_until_driven(builder, driver_error);
    // Both closes report close_requested; only the second, without interception, destroys the
    // window.
    EXPECT_EQ(events, (std::vector<std::string>{"closing:close_requested", "closing:close_requested",
                                                "closing:destroyed", "backdrop:destroyed"}));
}

// A transparent screen overlay labelled "overlay" over a blank page, placed in physical pixels, hidden.
WindowOptions hidden_overlay(double x, double y, double width, double height) {
    WindowOptions o = bare_window("overlay", x, y, width, height);
    o.kind = WindowKind::screen_overlay;
    o.visible = false;
    return o;
}

TEST(Shell, ScreenOverlayPaintsTheScenesItsPageHandsIt) {
    const std::string socket = (scratch / "automation-3.sock").string();
    ::setenv("BREVIX_TEST_SOCKET", socket.c_str(), 1);
    std::mutex m;
    std::string driver_error;
    Builder builder;
    builder.setup([&](App& app) -> Status {
        if (auto w = app.create_window(hidden_overlay(50, 60, 200, 100)); !w) return fail(w.error());
        spawn_driver(app, m, driver_error, [&app, socket]() -> std::string {
            AutomationClient c;
            if (!c.connect(socket)) return "no automation socket";
            Display* x = XOpenDisplay(nullptr);
            if (!x) return "no X display";
            std::unique_ptr<Display, int (*)(Display*)> close_x(x, XCloseDisplay);
            auto w = app.get_window("overlay");
            // Backdrop and hold are set before show, so the first frame already shows the dimmed
            // backdrop.
            if (auto st = w->set_backdrop(200, 100, red_green()); !st) return st.error();
            if (auto st = w->hold_backdrop_dim(0.5); !st) return st.error();
            if (auto st = w->show(); !st) return st.error();
            if (!c.wait_for("overlay", "return document.readyState === 'complete' && location.href",
                            [](const Json& v) { return v.is_string() && v.get<std::string>().starts_with("brevix:"); }))
                return "page never loaded";
            auto near = [](std::uint32_t p, std::uint32_t want) {
                for (int shift : {0, 8, 16})
                    if (std::abs(int(p >> shift & 0xFF) - int(want >> shift & 0xFF)) > 2) return false;
                return true;
            };
            // Probes along the middle row at window columns 20 and 70 (red half) and 120 and 180
            // (green half).
            auto at = [&](int px) { return root_pixel(x, 50 + px, 60 + 50); };
            auto pixels = [&] {
                return std::to_string(at(20)) + " " + std::to_string(at(70)) + " " + std::to_string(at(120)) + " " +
                       std::to_string(at(180));
            };
            if (!wait_until([&] { return near(at(20), 0x800000) && near(at(180), 0x008000); }))
                return "held dim not seen: " + pixels();
            // Scenes go to the overlay through the bxScene message handler as a JSON string.
            auto paint = [&](const std::string& scene) {
                return c.eval("overlay", "window.webkit.messageHandlers.bxScene.postMessage(" + dump_json(Json(scene)) +
                                             "); return true;");
            };
            const std::string dim = R"J({"op":"fill","rect":[0,0,200,100],"color":"rgba(0, 0, 0, 0.5)"})J";
            // A scene that does not dim the whole window (a late one of an earlier capture) keeps the hold,
            // as does one that is refused.
            paint("[]");
            paint(R"J([{"op":"bogus"}])J");
            // The page's scene ends the hold: the hole shows the backdrop undimmed.
            paint("[" + dim + R"J(,{"op":"clear","rect":[0,0,50,100]}])J");
            if (!wait_until([&] { return at(20) == 0xFF0000 && near(at(70), 0x800000) && near(at(180), 0x008000); }))
                return "first scene not seen: " + pixels();
            // The hole moves: what it left is dimmed again, what it reached is not.
            paint("[" + dim + R"J(,{"op":"clear","rect":[100,0,50,100]}])J");
            if (!wait_until([&] { return near(at(20), 0x800000) && at(120) == 0x00FF00; }))
                return "moved hole not seen: " + pixels();
            // The page's own elements are never drawn once it paints scenes.
            c.eval("overlay",
                   "const d = document.createElement('div');"
                   "d.style.cssText = 'position:fixed;inset:0;background:#0000ff';"
                   "document.documentElement.appendChild(d); return true;");
            // The hole reaches 150–200 over a page covered in blue; 180 shows green, so the page
            // is not drawn.
            paint("[" + dim + R"J(,{"op":"clear","rect":[150,0,50,100]}])J");
            if (!wait_until([&] { return at(180) == 0x00FF00; })) return "last hole not seen: " + pixels();
            if (!near(at(20), 0x800000) || !near(at(120), 0x008000)) return "the web view was drawn: " + pixels();

            // Hidden, its scene cleared while hidden, then shown over another frozen screen: the overlay
            // holds that screen under the dim from its first frame, never the last scene, the last screen
            // or the new one undimmed.
            if (auto st = w->hide(); !st) return st.error();
            paint("[]");
            // Blue and alpha are set per pixel; red and green are never written.
            auto blue = std::make_shared<Bytes>(200 * 100 * 4);
            for (std::size_t i = 0; i < 200 * 100; ++i) (*blue)[i * 4 + 2] = (*blue)[i * 4 + 3] = 255;
            if (auto st = w->set_backdrop(200, 100, blue); !st) return st.error();
            if (auto st = w->hold_backdrop_dim(0.5); !st) return st.error();
            if (auto st = w->show(); !st) return st.error();
            std::string wrong;
            // Polled every millisecond. Any probe near a colour of the earlier screen, of its
            // scene, or of the new screen undimmed is recorded, and the wait ends at dimmed blue
            // on both sides.
            const bool held = wait_until(
                [&] {
                    for (int px : {20, 70, 120, 180}) {
                        const std::uint32_t p = at(px);
                        for (std::uint32_t old : {0xFF0000u, 0x00FF00u, 0x800000u, 0x008000u, 0x0000FFu})
                            if (near(p, old) && wrong.empty()) wrong = std::to_string(px) + ": " + std::to_string(p);
                    }
                    return near(at(20), 0x000080) && near(at(180), 0x000080);
                },
                {.interval = std::chrono::milliseconds(1)});
            if (!wrong.empty()) return "the next show's first frames showed " + wrong;
            if (!held) return "the next show's held dim not seen: " + pixels();
            if (auto st = w->destroy(); !st) return st.error();
            return "";
        });
        return {};
    });
    run_until_driven(builder, driver_error);
}

// A frozen screen goes to the display through cairo's shared-memory pool, which cairo would keep for the
// life of the program; once the overlay lets the screen go and no other comes, the pool goes too.
TEST(Shell, AFrozenScreenLetGoTakesItsUploadPoolAlong) {
    static constexpr std::uint32_t width = 1280, height = 720;
    std::mutex m;
    std::string driver_error;
    Builder builder;
    builder.setup([&](App& app) -> Status {
        if (auto w = app.create_window(hidden_overlay(0, 0, width, height)); !w) return fail(w.error());
        spawn_driver(app, m, driver_error, [&app]() -> std::string {
            const std::size_t before = shared_memory_attached();
            auto w = app.get_window("overlay");
            // Every byte 0x80: a uniform frame of the overlay's full size.
            auto screen = std::make_shared<Bytes>(std::size_t(width) * height * 4, 0x80);
            if (auto st = w->set_backdrop(width, height, std::move(screen)); !st) return st.error();
            if (auto st = w->show(); !st) return st.error();
            // The pool is at least the frame's size in bytes: 1280·720·4 = 3686400.
            if (!wait_until([&] { return shared_memory_attached() >= before + width * height * 4; }))
                return "the frozen screen never went through a shared-memory pool";
            if (auto st = w->hide(); !st) return st.error();
            // A zero-size backdrop with no data lets the frozen screen go.
            if (auto st = w->set_backdrop(0, 0, nullptr); !st) return st.error();
            if (!wait_until([&] { return shared_memory_attached() <= before; }))
                return "the pool stayed: " + std::to_string(shared_memory_attached() - before) + " bytes";
            if (auto st = w->destroy(); !st) return st.error();
            return "";
        });
        return {};
    });
    run_until_driven(builder, driver_error);
}

// A window's first frames go to the display through a pool of its size, which goes once it has been up a
// while.
TEST(Shell, AWindowsUploadPoolGoesOnceItHasBeenUpAWhile) {
    std::mutex m;
    std::string driver_error;
    Builder builder;
    builder.setup([&](App& app) -> Status {
        WindowOptions o;
        o.label = "window";
        o.url = "blank.html";
        o.width = 1280;
        o.height = 720;
        o.visible = false;
        o.compositing = false;
        if (auto w = app.create_window(o); !w) return fail(w.error());
        spawn_driver(app, m, driver_error, [&app, o]() -> std::string {
            const std::size_t before = shared_memory_attached();
            auto w = app.get_window(o.label);
            if (auto st = w->show(); !st) return st.error();
            // width × height × 4 bytes, 3686400 for this window.
            if (!wait_until([&] { return shared_memory_attached() >= before + std::size_t(o.width * o.height * 4); }))
                return "the window's frames never went through a shared-memory pool";
            // Nothing more is done: the pool has to go by itself once the window has been up a
            // while.
            if (!wait_until([&] { return shared_memory_attached() <= before; }))
                return "the pool stayed: " + std::to_string(shared_memory_attached() - before) + " bytes";
            if (auto st = w->destroy(); !st) return st.error();
            return "";
        });
        return {};
    });
    run_until_driven(builder, driver_error);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    bx::testing::ScratchEnv env;
    // Without a scratch root no test runs, and the program ends with 1.
    if (!env.make_root("bx-shell-test")) return 1;
    scratch = env.root();
    // Web data and caches go to a scratch home, never the user's.
    env.set_home_here();
    return RUN_ALL_TESTS();
}
