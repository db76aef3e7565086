// The editor page in a real WebKitGTK window of our shell, with the generated page table, its policy and
// the injected page API: the image loads, a rectangle is drawn by real mouse input, Control+S sends the
// annotated pixels, and closing with unsaved work asks first.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "automation_client.h"
#include "loop_driver.h"
#include "main/app_context.h"
#include "scratch_env.h"
#include "shell/builder.h"
#include "shell/gtk/make_shell.h"

namespace {

using namespace bx;
using namespace bx::shell;
using bx::testing::AutomationClient;
using bx::testing::spawn_driver;

// Root of the scratch directories made in main; the automation socket is created under it.
std::filesystem::path scratch;

// The image size that editor_info and editor_image report; the saved body is checked against it.
constexpr int kWidth = 320, kHeight = 200;
// The window title. editor_info reports it, and xdotool finds the window by it through an anchored
// ^…$ pattern.
const char* const kTitle = "editor-page-under-test";

// Runs a shell command and returns its stdout with trailing newlines and spaces removed; a failed
// popen gives an empty string.
std::string run_text(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// State that the editor_save handler writes and that the driver and the test read; every access
// takes m.
struct Seen {
    std::mutex m;
    int saves = 0;
    std::map<std::string, std::string> headers;
    Bytes body;
};

// The shell's loop runs on this thread. A driver thread from spawn_driver steers the page through
// the automation socket and xdotool, records its findings in checks, and returns an error text
// that is empty on success.
TEST(EditorPage, DrawsSavesAndAsksBeforeClosingInTheRealShell) {
    const std::string socket = (scratch / "automation.sock").string();
    ::setenv("BREVIX_TEST_SOCKET", socket.c_str(), 1);
    Seen seen;

    Builder builder;
    // Handles the three editor commands; any other command returns false and is left unhandled
    // here.
    builder.invoke_handler([&](App& app, Invocation&& call, Responder respond) -> bool {
        if (call.command == "editor_info") {
            respond(Reply::ok(Json{{"width", kWidth}, {"height", kHeight}, {"scale", 1.0}, {"title", kTitle}}));
            return true;
        }
        if (call.command == "editor_image") {
            // The image reply is built in app.spawn rather than in the handler; respond is
            // captured by value so it outlives the handler call.
            app.spawn([respond] {
                // Sets 128 in every byte, then 255 in every fourth byte from index 3, giving
                // opaque mid-grey: 320 × 200 × 4 = 256,000 bytes.
                auto px = std::make_shared<Bytes>(static_cast<std::size_t>(kWidth) * kHeight * 4, 128);
                for (std::size_t i = 3; i < px->size(); i += 4) (*px)[i] = 255;
                respond(Reply::raw_bytes(std::move(px)));
            });
            return true;
        }
        if (call.command == "editor_save") {
            std::lock_guard lock(seen.m);
            seen.saves++;
            // Only the last save's headers and body are kept; the count shows whether Control+S
            // sent more than one.
            seen.headers = call.headers;
            seen.body = *call.body;
            respond(Reply::ok("Saved probe.png"));
            return true;
        }
        return false;
    });

    std::mutex m;
    std::string driver_error;
    Json checks = Json::object();
    // Opens the editor window at 0,0 and starts the driver; the Status returned here reports only
    // whether the window was created.
    builder.setup([&](App& app) -> Status {
        WindowOptions o;
        o.label = "editor-1";
        o.url = "editor.html";
        o.title = kTitle;
        o.width = 900;
        o.height = 600;
        o.x = 0;
        o.y = 0;
        auto window = app.create_window(o);
        if (!window) return fail(window.error());
        spawn_driver(app, m, driver_error, [&app, &checks, &seen, socket]() -> std::string {
            AutomationClient c;
            // Unwraps an eval reply: the value on success, otherwise a string that describes the
            // failure, so problems show up in checks instead of throwing.
            auto value = [&](const std::string& body) {
                Json r = c.eval("editor-1", body);
                return r.value("ok", false) ? r["value"] : Json("eval failed: " + dump_json(r));
            };
            if (!c.connect(socket)) return "no automation socket";
            // A non-empty dims label means the image arrived; otherwise the toast text is returned
            // to explain why.
            if (!c.wait_for("editor-1", "return document.getElementById('dims')?.textContent ?? '';",
                            [](const Json& v) { return v.is_string() && !v.get<std::string>().empty(); }))
                return "the image never loaded: " +
                       dump_json(value("return document.getElementById('toast').textContent;"));
            checks["dims"] = value("return document.getElementById('dims').textContent;");
            checks["zoom"] = value("return document.getElementById('zoom-label').textContent;");
            checks["tool"] = value("return document.querySelector('#tools [aria-checked=\"true\"]').dataset.tool;");
            // xdotool search --sync waits until a window has exactly this title; head keeps the
            // first id.
            const std::string win = run_text(std::string("xdotool search --sync --name '^") + kTitle + "$' | head -1");
            if (win.empty()) return "window not found by xdotool";
            Json r = value("const b = document.getElementById('cv').getBoundingClientRect(); return [b.left, b.top];");
            if (!r.is_array()) return "no canvas rectangle: " + dump_json(r);
            // The canvas offset is rounded to whole pixels: adding 0.5 before truncation turns
            // 12.6 into 13 and 12.4 into 12.
            const int left = static_cast<int>(r[0].get<double>() + 0.5),
                      top = static_cast<int>(r[1].get<double>() + 0.5);
            // Makes a mousemove relative to the window, shifted by the canvas offset, so x and y
            // are image pixels while the zoom is 100 %.
            auto at = [&](int x, int y) {
                return "mousemove --window " + win + " " + std::to_string(left + x) + " " + std::to_string(top + y);
            };
            // A rectangle from (40, 30) to (160, 110) in image pixels (the image shows at 100 %).
            std::string drag = "xdotool " + at(40, 30) + " sleep 0.1 mousedown 1";
            // Six steps, each 20 pixels right and 80 × i / 6 down in integer arithmetic: i = 3
            // gives (100, 70), and i = 6 gives (160, 110).
            for (int i = 1; i <= 6; ++i) drag += " " + at(40 + 20 * i, 30 + 80 * i / 6) + " sleep 0.03";
            drag += " mouseup 1";
            if (std::system(drag.c_str()) != 0) return "xdotool drag failed";
            // Undo becomes enabled once an edit exists, so an enabled button shows the drag drew
            // something.
            if (!c.wait_for("editor-1", "return document.getElementById('undo').disabled;",
                            [](const Json& v) { return v == false; }))
                return "the drag drew nothing";
            // Pixel (40, 70) lies on the rectangle's left edge, halfway down its 30 to 110 span.
            checks["screen_edge"] = value(
                "const c = document.getElementById('cv'); return [...c.getContext('2d').getImageData(40, 70, 1, "
                "1).data];");
            std::system(("xdotool windowfocus --sync " + win + " key --window " + win + " ctrl+s").c_str());
            // Polls for the save for up to 200 × 50 ms = 10 s. The loop ends quietly either way,
            // and the toast check that follows decides.
            for (int i = 0; i < 200; ++i) {
                {
                    std::lock_guard lock(seen.m);
                    if (seen.saves) break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            // The toast must show the text that the save handler replied with.
            if (!c.wait_for("editor-1", "return document.getElementById('toast').textContent;",
                            [](const Json& v) { return v == "Saved probe.png"; }))
                return "no save toast";
            // Unsaved work again, then Control+W: the page cancels the close and asks.
            drag =
                "xdotool " + at(200, 40) + " mousedown 1 " + at(230, 80) + " sleep 0.03 " + at(260, 120) + " mouseup 1";
            // The exit codes of this drag and of Control+W go unchecked; the confirm-dialog wait
            // below shows whether they took effect.
            std::system(drag.c_str());
            std::system(("xdotool key --window " + win + " ctrl+w").c_str());
            if (!c.wait_for("editor-1", "return !document.getElementById('confirm').hidden;",
                            [](const Json& v) { return v == true; }))
                return "closing with unsaved work did not ask";
            // The test expects the cancel button of the dialog to hold focus.
            checks["focus"] = value("return document.activeElement.id;");
            auto w = app.get_window("editor-1");
            if (!w) return "the window went away without asking";
            // The native close (title bar) asks as well, and "Close" then destroys the window.
            (void)w->close();
            // The window must still exist right after close(), because the page intercepts the
            // close and shows its dialog.
            checks["still_there"] = app.get_window("editor-1") != nullptr;
            // Clicking Close destroys the window, after which run is expected to return 0.
            value("document.getElementById('confirm-close').click(); return true;");
            return "";
        });
        return {};
    });

    // The generated page table supplies editor.html, its policy and the page API.
    auto context = build_app_context(make_page_table());
    ASSERT_TRUE(context) << context.error();
    auto shell = make_gtk_shell(std::move(builder).spec(), std::move(*context));
    ASSERT_TRUE(shell) << shell.error();
    // Blocks until the shell's loop ends; the driver does its work meanwhile.
    const int code = (*shell)->run();
    // checks is dumped on failure to show how far the driver got.
    ASSERT_EQ(driver_error, "") << dump_json(checks);
    EXPECT_EQ(code, 0) << "the window was destroyed from the close dialog";

    EXPECT_EQ(checks["dims"], "320 × 200 px");
    EXPECT_EQ(checks["zoom"], "100%");
    EXPECT_EQ(checks["tool"], "rect");
    // The rectangle's stroke colour, opaque, read from the canvas at the edge pixel.
    EXPECT_EQ(checks["screen_edge"], Json::parse("[255,59,48,255]")) << "the rectangle's left edge on the canvas";
    EXPECT_EQ(checks["focus"], "confirm-cancel");
    EXPECT_EQ(checks["still_there"], true);

    std::lock_guard lock(seen.m);
    ASSERT_EQ(seen.saves, 1);
    EXPECT_EQ(seen.headers["x-width"], "320");
    EXPECT_EQ(seen.headers["x-height"], "200");
    // The body is raw RGBA at full image size, 256,000 bytes, not an encoded file.
    ASSERT_EQ(seen.body.size(), static_cast<std::size_t>(kWidth) * kHeight * 4);
    auto px = [&](int x, int y) {
        // Row-major RGBA: pixel (40, 70) starts at (70 × 320 + 40) × 4 = 89,760.
        const std::size_t i = (static_cast<std::size_t>(y) * kWidth + x) * 4;
        return std::vector<int>{seen.body[i], seen.body[i + 1], seen.body[i + 2], seen.body[i + 3]};
    };
    EXPECT_EQ(px(40, 70), (std::vector<int>{255, 59, 48, 255})) << "the rectangle is in the saved pixels";
    // (100, 70) is inside the rectangle but off its border, so it keeps the grey background: the
    // rectangle is outlined, not filled.
    EXPECT_EQ(px(100, 70), (std::vector<int>{128, 128, 128, 255})) << "unfilled inside";
    // Pixel (36, 70), three pixels outside the edge, stays grey, so the stroke does not spread
    // that far outward.
    EXPECT_EQ(px(39 - 3, 70), (std::vector<int>{128, 128, 128, 255}));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Creates the scratch root with its data, cache and config folders before set_home_here, and
    // all before any test runs the shell.
    bx::testing::ScratchEnv env;
    if (!env.make_root("bx-editor-page-test")) return 1;
    scratch = env.root();
    for (const char* d : {"data", "cache", "config"}) std::filesystem::create_directories(scratch / d);
    env.set_home_here();
    return RUN_ALL_TESTS();
}
