// Editor windows and their registry, raw-image requests, the editor's output commands and opening files,
// driven through the editor's command table on a fake application.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "app/app_state.h"
#include "editor/editor.h"
#include "output/encoders.h"
#include "support/fake_app.h"
#include "support/image_helpers.h"

namespace bx {
namespace {

namespace fs = std::filesystem;
using shell::Invocation;
using shell::Reply;
using testing::FakeApp;

// Exercises the editor's request parsing, window sizing, per-window image sessions, output
// commands and file opening. Each test builds an invocation and routes it through a command table
// that add_editor_commands fills, on an EditorApp: a FakeApp holding AppState settings,
// EditorSessions and one 1920 × 1080 monitor. raw_call and json_call build the two kinds of
// request, and run routes one with jobs run inline and captures the reply. Tests that need a
// dialog held open call route themselves and answer through the fake dialogs. Sessions are keyed
// by window label, and a write succeeds only after editor_pick_path granted that path in the same
// window. Fixture files are read from the directory named by BX_EDITOR_FIXTURES.
const std::string fixtures = BX_EDITOR_FIXTURES;

// Builds a raw image request: headers carry the size, and the body holds body_size bytes of i * 7
// cut to eight bits (byte 37 is 259 mod 256 = 3), so the data is not uniform and a wrong offset
// shows. The default label is never one that opening a window produces, which is enough for
// helpers that read only headers and body.
Invocation raw_call(std::string command, std::map<std::string, std::string> headers, std::size_t body_size,
                    std::string label = "editor-x") {
    Invocation call;
    call.command = std::move(command);
    call.window_label = std::move(label);
    call.raw = true;
    call.headers = std::move(headers);
    auto body = std::make_shared<shell::Bytes>(body_size);
    for (std::size_t i = 0; i < body_size; ++i) (*body)[i] = static_cast<std::uint8_t>(i * 7);
    call.body = std::move(body);
    return call;
}

// Header map for a request's image size; the values stay strings so tests can pass text that is
// not a number.
std::map<std::string, std::string> size_headers(std::string w, std::string h) {
    return {{"x-width", std::move(w)}, {"x-height", std::move(h)}};
}

// Built once on first use, as a function-local static, and shared by every test; it holds only
// what add_editor_commands registers.
const CommandTable& command_table() {
    static const CommandTable table = [] {
        CommandTable t;
        add_editor_commands(t);
        return t;
    }();
    return table;
}

// Runs one command through the editor's table; asynchronous bodies run at once.
Reply run(FakeApp& app, Invocation call) {
    // Starts as a failure reading "no answer", so a command that never calls its reply callback
    // shows up as that error rather than as an empty reply.
    Reply reply = Reply::fail("no answer");
    app.inline_jobs = true;
    // If route returns false, the test is marked failed but the reply is still returned, so the
    // test's own assertions also report what came back.
    EXPECT_TRUE(route(command_table(), app, std::move(call), [&](Reply r) { reply = std::move(r); }));
    return reply;
}

// JSON request from a window. raw is not set here and the body is an empty buffer, so commands
// that read args see them, while a raw-image parser refuses the body ("expected raw image bytes").
Invocation json_call(std::string command, Json args, std::string label) {
    Invocation call;
    call.command = std::move(command);
    call.window_label = std::move(label);
    call.args = std::move(args);
    call.body = std::make_shared<shell::Bytes>();
    return call;
}

PixelImage image_of(std::uint32_t w, std::uint32_t h) {
    // The byte count is computed in size_t, so w * h * 4 does not overflow 32 bits.
    auto px = std::make_shared<std::vector<std::uint8_t>>(std::size_t(w) * h * 4);
    // Bytes run 0 to 250 and repeat. 251 is not a multiple of 4, so pixels and rows start at
    // shifting values, and a band read from the wrong offset does not match.
    for (std::size_t i = 0; i < px->size(); ++i) (*px)[i] = static_cast<std::uint8_t>(i % 251);
    return PixelImage{w, h, std::move(px)};
}

// A directory unique to the test: mkdtemp replaces XXXXXX with a fresh name and creates it, and
// the destructor removes it with everything written inside.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "bx-editor-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// AppState supplies the settings that save and pick-path read, and EditorSessions is the
// per-window image registry. Window sizes in these tests are fitted to the single 1920 × 1080
// monitor at scale 1.
struct EditorApp : FakeApp {
    EditorApp() {
        manage(std::make_shared<AppState>());
        manage(std::make_shared<EditorSessions>());
        monitors_.monitors.push_back(shell::MonitorInfo{1, "M", 0, 0, 1920, 1080, 1, true});
    }
    Settings& settings() { return state<AppState>().settings; }
    // Opens an editor window for the image and returns its label.
    std::string open(PixelImage image, double scale = 1, const std::string& name = "shot") {
        auto window = open_editor_window(*this, std::move(image), scale, name);
        EXPECT_TRUE(window.ok());
        // On failure the test is already marked failed, and an empty label comes back.
        return window ? (*window)->label() : std::string();
    }
};

// Window number from a label such as "editor-12": the 7 characters of "editor-" are skipped,
// giving 12. std::stoul throws on a label with no digits there.
std::uint32_t label_number(const std::string& label) { return static_cast<std::uint32_t>(std::stoul(label.substr(7))); }

// ------------------------------------------------------------------------------------ raw-image requests

TEST(RawRequest, HeaderNumbers) {
    // Each value goes into x-width of an otherwise empty request; an empty number means the header
    // must be refused.
    struct Case {
        const char* value;
        std::optional<std::uint32_t> number;
    } cases[] = {
        {"640", 640},
        {"0640", 640},
        {"+640", 640},
        {"0", 0},
        {"4294967295", 4294967295u},
        {"-640", {}},
        {" 640", {}},
        {"640 ", {}},
        {"6.4e2", {}},
        {"", {}},
        {"+", {}},
        {"++1", {}},
        {"4294967296", {}},
        {"99999999999999999999", {}},
        {"6\t40", {}},
        {"64\x01", {}},
        {"64\xc3\xa9", {}},
    };
    // Accepted: ASCII digits, with leading zeros and one optional plus, up to 4294967295. A minus,
    // spaces, a tab, control or non-ASCII bytes, exponent form, a bare or doubled plus, or a value
    // past 2^32 − 1 are refused with the same text as a missing header.
    for (const auto& c : cases) {
        // A zero-byte body is enough, because header_number reads only the named header.
        auto r = header_number(raw_call("editor_copy", {{"x-width", c.value}}, 0), "x-width");
        if (c.number) {
            ASSERT_TRUE(r.ok()) << c.value;
            EXPECT_EQ(*r, *c.number) << c.value;
        } else {
            ASSERT_FALSE(r.ok()) << c.value;
            EXPECT_EQ(r.error(), "missing x-width header") << c.value;
        }
    }
    // An absent header gives the same error text as an unusable one.
    EXPECT_EQ(header_number(raw_call("editor_copy", {}, 0), "x-height").error(), "missing x-height header");
}

// The first failing check decides: width, height, raw body, then the size.
TEST(RawRequest, ErrorsInTheirOrder) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> headers;
        bool raw;
        std::size_t body;
        const char* error;  // null: accepted
    } cases[] = {
        {"no headers, JSON body", {}, false, 0, "missing x-width header"},
        {"bad width beats bad height and body", size_headers("-1", "x"), true, 3, "missing x-width header"},
        {"bad height beats the body", size_headers("2", ""), false, 3, "missing x-height header"},
        {"JSON body with good headers", size_headers("2", "2"), false, 16, "expected raw image bytes"},
        {"one byte short", size_headers("2", "2"), true, 15, "image size mismatch"},
        {"one byte long", size_headers("2", "2"), true, 17, "image size mismatch"},
        {"zero width, empty body", size_headers("0", "5"), true, 0, "image size mismatch"},
        {"zero height, empty body", size_headers("5", "0"), true, 0, "image size mismatch"},
        {"largest sizes, empty body", size_headers("4294967295", "4294967295"), true, 0, "image size mismatch"},
        {"product wraps to zero in 64 bits", size_headers("2147483648", "2147483648"), true, 0, "image size mismatch"},
        {"exact", size_headers("2", "2"), true, 16, nullptr},
    };
    // The accepted 2 × 2 case needs 2 × 2 × 4 = 16 bytes, and 15 or 17 fail. Zero sizes with an
    // empty body fail too. 2147483648 × 2147483648 × 4 = 2^64 wraps to 0 in 64 bits, so a check on
    // the wrapped product would wrongly accept the empty body.
    for (const auto& c : cases) {
        Invocation call = raw_call("editor_copy", c.headers, c.body);
        // raw_call always sets raw; this case overrides it to stand for a JSON body.
        call.raw = c.raw;
        auto r = read_raw_image_body(call);
        if (!c.error) {
            ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
            // Only the accepted case gets here, so width 2 is its header.
            EXPECT_EQ(r->width, 2u);
            // The body becomes the image as it is: no copy.
            EXPECT_EQ(r->pixels.get(), call.body.get());
        } else {
            ASSERT_FALSE(r.ok()) << c.what;
            EXPECT_EQ(r.error(), c.error) << c.what;
        }
    }
}

TEST(RawRequest, PercentDecoding) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"%zz", "%zz"},
        {"a%4", "a%4"},
        {"a%", "a%"},
        {"%41", "A"},
        {"%C3%A9", "\xc3\xa9"},
        {"%2541", "%41"},
        {"%e2%82%ac", "\xe2\x82\xac"},
        {"100%", "100%"},
        {"%%41", "%A"},
    };
    // A malformed escape (a % not followed by two hex digits) is kept as written, and hex may be
    // either case. Decoding runs once only: %2541 becomes %41, not A. In %%41 the first % is kept
    // and the %41 after it is decoded.
    for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(RawRequest, WriteTargetPath) {
    struct Case {
        std::optional<std::string> header;
        const char* result;  // the path, or the error
        bool ok;
    } cases[] = {
        {std::nullopt, "missing x-path header", false},
        {"/shots/\xc3\xa9.png", "missing x-path header", false},  // not encoded
        {"/shots/a\x7f.png", "missing x-path header", false},
        {"", "choose a .png or .jpg file name", false},
        {"%2Fshots%2Fa", "choose a .png or .jpg file name", false},
        {"%2Fshots%2Fa.", "choose a .png or .jpg file name", false},
        {"%2Fshots%2F.png", "choose a .png or .jpg file name", false},
        {"%2Fshots%2Fa.bmp", "choose a .png or .jpg file name", false},
        {"%2Fshots%2F..", "choose a .png or .jpg file name", false},
        {"%2Fshots%2Fa.PNG", "/shots/a.PNG", true},
        {"%2Fshots%2Fa.jpeg", "/shots/a.jpeg", true},
        {"%2Fshots%2F%C3%A9.Jpg", "/shots/\xc3\xa9.Jpg", true},
        {"%2Fshots%2F%FF.png", "/shots/\xef\xbf\xbd.png", true},
        {"/shots/a b\t.png", "/shots/a b\t.png", true},
        // The system calls would stop at a NUL: refused wherever it is, before the extension is looked at.
        {"%2Fshots%2Fa%00.png", nul_path_error, false},
        {"%2Fetc%2Fx%00%2Fshots%2Fa.png", nul_path_error, false},
        {"%2Fshots%2Fa.png%00", nul_path_error, false},
        {"%00", nul_path_error, false},
    };
    // The header must be percent-encoded ASCII; raw non-ASCII or DEL bytes count as missing. Once
    // decoded, the name needs a non-empty stem and a .png, .jpg or .jpeg ending in any case. An
    // invalid byte such as %FF becomes the replacement character bytes, while spaces and tabs pass
    // through.
    for (const auto& c : cases) {
        std::map<std::string, std::string> headers;
        // A nullopt header leaves x-path out entirely, unlike an empty string.
        if (c.header) headers["x-path"] = *c.header;
        auto r = write_target_path(raw_call("editor_write", headers, 0));
        ASSERT_EQ(r.ok(), c.ok) << c.result;
        EXPECT_EQ(r ? *r : r.error(), c.result);
    }
}

TEST(RawRequest, PickedPathExtension) {
    struct Case {
        const char* chosen;
        const char* ext;
        const char* result;
    } cases[] = {
        {"/s/name", "png", "/s/name.png"},       {"/s/name", "jpg", "/s/name.jpg"},
        {"/s/name.", "jpg", "/s/name."},  // a trailing dot counts as an extension
        {"/s/name.JPG", "png", "/s/name.JPG"},   {"/s/name.bmp", "png", "/s/name.bmp"},  // left for the write to refuse
        {"/s/.hidden", "png", "/s/.hidden.png"}, {"/s.d/name", "png", "/s.d/name.png"},
    };
    // An extension is added only when the last path component has none. A dot in a folder name
    // (/s.d/name) does not count, and a leading dot does not make one, so /s/.hidden gets .png.
    for (const auto& c : cases) EXPECT_EQ(with_default_extension(c.chosen, c.ext), c.result) << c.chosen;
}

// ------------------------------------------------------------------------------------ window size, title

TEST(EditorWindow, SizeAndScaleRules) {
    // Three monitors: 1920 × 1080 at scale 1, a 2560 × 1440 panel at 1.5 given in logical pixels
    // (about 1706.7 × 960), and 800 × 600.
    const shell::MonitorInfo hd{1, "M", 0, 0, 1920, 1080, 1, true};
    const shell::MonitorInfo qhd{1, "M", 0, 0, 2560 / 1.5, 1440 / 1.5, 1.5, true};  // logical pixels
    const shell::MonitorInfo small{1, "M", 0, 0, 800, 600, 1, true};
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::uint32_t w, h;
        double scale;
        std::optional<shell::MonitorInfo> monitor;
        double width, height;
    } cases[] = {
        // The page needs 48 px beside and 168 px (bars and frame margins) above and below the image.
        {1000, 600, 1, hd, 1048, 768},
        {100, 50, 1, hd, 820, 520},
        {3000, 2000, 1, hd, 1766.4, 950.4},
        {2000, 1200, 2, hd, 1048, 768},
        {1000, 782, 1, hd, 1048, 950},  // just fits: opens at 100 %
        {3000, 2000, 1, qhd, 2560 / 1.5 * 0.92, 844.8},
        {3000, 2000, 1, std::nullopt, 1440, 900},
        {100, 50, 1, small, 736, 520},
        {3000, 2000, 1, small, 736, 528},
        {1000, 600, 0, hd, 1048, 768},
        {1000, 600, -2, hd, 1048, 768},
        {1000, 600, nan, hd, 1048, 768},
        {1000, 600, inf, hd, 1048, 768},
        {1000, 600, -inf, hd, 1048, 768},
    };
    // From the table: the window is the image in logical pixels plus 48 across and 168 down, at
    // least 820 × 520 and at most 92 % × 88 % of the monitor (1920 × 0.92 = 1766.4, 1080 × 0.88 =
    // 950.4). The cap wins over the floor, so a tiny image on 800 × 600 gets 736 wide. At scale 2,
    // 2000 × 1200 sizes as 1000 × 600. With no monitor the cap gives 1440 × 900. A zero, negative,
    // NaN or infinite scale sizes as 1.
    for (const auto& c : cases) {
        auto size = editor_window_size(c.w, c.h, c.scale, c.monitor);
        EXPECT_NEAR(size.width, c.width, 1e-9) << c.w << "x" << c.h << " @" << c.scale;
        EXPECT_NEAR(size.height, c.height, 1e-9) << c.w << "x" << c.h << " @" << c.scale;
    }
    EXPECT_EQ(effective_editor_scale(5e-324), 5e-324);  // a positive subnormal counts
    EXPECT_EQ(effective_editor_scale(nan), 1.0);
    // The title joins the name and the pixel size with an em dash and a multiplication sign.
    EXPECT_EQ(editor_title("Brevix Editor", 1280, 720), "Brevix Editor \u2014 1280 \u00d7 720");
}

// ------------------------------------------------------------------------------------ registry

TEST(EditorWindow, OpensWithItsOptionsAndAnswersInfoAndImage) {
    EditorApp app;
    PixelImage image = image_of(1000, 600);
    // Kept so the test can check that editor_image later hands back this very buffer.
    const auto* pixels = image.pixels.get();
    // At scale 2 this 1000 × 600 image sizes as 500 × 300, which is 548 × 468 with the margins, so
    // the 820 × 520 floor sets the window asserted below.
    const std::string label = app.open(image, 2, "Brevix Editor");
    // rfind at position 0 checks that the label starts with "editor-".
    ASSERT_EQ(label.rfind("editor-", 0), 0u);
    const auto& o = app.created.back();
    EXPECT_EQ(o.label, label);
    EXPECT_EQ(o.url, "editor.html");
    EXPECT_EQ(o.title, "Brevix Editor \u2014 1000 \u00d7 600");
    EXPECT_DOUBLE_EQ(o.width, 820);
    EXPECT_DOUBLE_EQ(o.height, 520);
    EXPECT_EQ(o.min_width, 640);
    EXPECT_EQ(o.min_height, 400);
    EXPECT_TRUE(o.center);
    EXPECT_TRUE(o.focused && o.decorations && o.resizable);
    EXPECT_FALSE(o.transparent || o.always_on_top || o.skip_taskbar);
    // Hidden until its page has the image ready, and painted without the GPU compositor's surfaces.
    EXPECT_FALSE(o.visible);
    EXPECT_FALSE(o.compositing);

    Reply info = run(app, json_call("editor_info", Json::object(), label));
    ASSERT_EQ(info.kind, Reply::Kind::json) << info.error;
    // The info carries the image in pixels, the scale as given, the title, and the view size the
    // window was made with.
    EXPECT_EQ(dump_json(info.json),
              "{\"width\":1000,\"height\":600,\"scale\":2.0,\"title\":\"Brevix Editor \u2014 1000 \u00d7 600\","
              "\"view\":{\"width\":820.0,\"height\":520.0}}");

    // The window and the size its page lays the image out for are whole pixels, as the window is made.
    const std::string wide = app.open(image_of(3000, 2000));
    // The cap gives 1766.4 × 950.4, which becomes 1766 × 950 for both the window and the view.
    EXPECT_DOUBLE_EQ(app.created.back().width, 1766);
    EXPECT_DOUBLE_EQ(app.created.back().height, 950);
    EXPECT_EQ(dump_json(run(app, json_call("editor_info", Json::object(), wide)).json["view"]),
              "{\"width\":1766.0,\"height\":950.0}");

    Reply bytes = run(app, json_call("editor_image", Json::object(), label));
    ASSERT_EQ(bytes.kind, Reply::Kind::raw) << bytes.error;
    EXPECT_EQ(bytes.bytes.get(), pixels);  // shared, not copied
    // Reading does not remove: a reloaded page gets the same image.
    EXPECT_EQ(run(app, json_call("editor_image", Json::object(), label)).kind, Reply::Kind::raw);
}

TEST(EditorWindow, ShownAndFocusedOnceItsPageHasTheImageOrAtTheDeadline) {
    EditorApp app;
    const std::string label = app.open(image_of(4, 4));
    // The fake window records visibility and a focus count for the checks below.
    auto window = app.fake_window(label);
    // A capture's end asks for the focus before the page is ready: the window stays hidden.
    focus_editor_window(app, label);
    EXPECT_FALSE(window->visible);
    EXPECT_EQ(window->focus_count, 0);

    // editor_show is the page's readiness signal: the window is shown and focused.
    EXPECT_EQ(run(app, json_call("editor_show", Json::object(), label)).kind, Reply::Kind::json);
    EXPECT_TRUE(window->visible);
    EXPECT_EQ(window->focus_count, 1);
    // A second show and then a focus request raise the count by one between them, so the window is
    // not shown twice.
    run(app, json_call("editor_show", Json::object(), label));
    focus_editor_window(app, label);
    EXPECT_EQ(window->focus_count, 2) << "shown once; a later focus request focuses";

    // A page that never says it is ready still gets its window shown, at the deadline.
    const std::string silent = app.open(image_of(4, 4));
    // Opening schedules a callback at editor_show_deadline; back is the silent window's and front
    // the first window's.
    ASSERT_FALSE(app.timers.empty());
    EXPECT_EQ(app.timers.back().first, editor_show_deadline);
    // Calling the timer's callback runs what the deadline would run.
    app.timers.back().second();
    EXPECT_TRUE(app.fake_window(silent)->visible);
    EXPECT_EQ(app.fake_window(silent)->focus_count, 1);
    // ... and the first window's deadline does nothing more.
    app.timers.front().second();
    EXPECT_EQ(window->focus_count, 2);
}

TEST(EditorWindow, ImageBandsAreTheRowsAsked) {
    EditorApp app;
    PixelImage image = image_of(3, 5);
    const std::string label = app.open(image);
    // 3 × 5 RGBA makes a row 12 bytes, so y 1 with 3 rows is bytes 12 to 48.
    Reply band = run(app, json_call("editor_image", Json{{"y", 1}, {"rows", 3}}, label));
    ASSERT_EQ(band.kind, Reply::Kind::raw) << band.error;
    EXPECT_EQ(*band.bytes, std::vector<std::uint8_t>(image.data() + 12, image.data() + 48));
    EXPECT_EQ(run(app, json_call("editor_image", Json{{"y", 4}, {"rows", 1}}, label)).bytes->size(), 12u);
    // Refused: rows 4 to 5 run past the 5 rows, y 5 is past the last row, and zero rows asks for
    // nothing.
    for (const Json& bad : {Json{{"y", 4}, {"rows", 2}}, Json{{"y", 5}, {"rows", 1}}, Json{{"y", 0}, {"rows", 0}}})
        EXPECT_EQ(run(app, json_call("editor_image", bad, label)).error, "no such rows") << dump_json(bad);
    // Without y the request also fails; the test checks only that some error comes back.
    EXPECT_NE(run(app, json_call("editor_image", Json{{"rows", 1}}, label)).error, "");
}

// Asked for with `rgb`, a band whose pixels are all opaque comes as RGB; any other band, or any band asked
// for without it, as RGBA.
TEST(EditorWindow, OpaqueBandsComeAsRgbWhenAsked) {
    EditorApp app;
    const std::uint32_t w = 3, h = 4;
    // Every fourth byte, the alpha, is 255; the colour bytes follow i * 7.
    auto px = std::make_shared<std::vector<std::uint8_t>>(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < px->size(); ++i) (*px)[i] = i % 4 == 3 ? 255 : std::uint8_t(i * 7);
    (*px)[(2 * w + 1) * 4 + 3] = 254;  // one pixel of row 2 is not quite opaque
    const PixelImage image{w, h, px};
    const std::string label = app.open(image);
    // Expected RGBA bytes: rows y to y + rows, at 12 bytes a row.
    auto rgba_of = [&](std::uint32_t y, std::uint32_t rows) {
        return std::vector<std::uint8_t>(image.data() + y * w * 4, image.data() + (y + rows) * w * 4);
    };
    // Expected RGB bytes: the first three bytes of each pixel in those rows, at 9 bytes a row.
    auto rgb_of = [&](std::uint32_t y, std::uint32_t rows) {
        std::vector<std::uint8_t> out;
        for (std::size_t i = y * w; i < (y + rows) * w; ++i) out.insert(out.end(), image.data() + i * 4, image.data() + i * 4 + 3);
        return out;
    };
    struct Case {
        const char* name;
        Json args;
        std::vector<std::uint8_t> expected;
    };
    // Only an rgb value of true asks for RGB; false or the number 1 give RGBA. The band holding
    // row 2 has the 254 alpha, so it stays RGBA even when RGB is asked.
    const Case cases[] = {
        {"opaque rows, rgb asked", Json{{"y", 0}, {"rows", 2}, {"rgb", true}}, rgb_of(0, 2)},
        {"the last row alone", Json{{"y", 3}, {"rows", 1}, {"rgb", true}}, rgb_of(3, 1)},
        {"a band with the translucent pixel", Json{{"y", 1}, {"rows", 2}, {"rgb", true}}, rgba_of(1, 2)},
        {"opaque rows, rgb not asked", Json{{"y", 0}, {"rows", 2}}, rgba_of(0, 2)},
        {"opaque rows, rgb false", Json{{"y", 0}, {"rows", 2}, {"rgb", false}}, rgba_of(0, 2)},
        {"opaque rows, rgb not a boolean", Json{{"y", 0}, {"rows", 2}, {"rgb", 1}}, rgba_of(0, 2)},
    };
    for (const Case& c : cases) {
        Reply band = run(app, json_call("editor_image", c.args, label));
        ASSERT_EQ(band.kind, Reply::Kind::raw) << c.name << ": " << band.error;
        EXPECT_EQ(*band.bytes, c.expected) << c.name;
    }
}

// Once its page has every row and has shown the window, the session holds the image as PNG only; a page
// that asks again (reloaded) gets the same rows, unpacked once and kept until the page shows again.
TEST(EditorWindow, AShownPagesPixelsGiveWayToAPngAndComeBackWhenAskedAgain) {
    EditorApp app;
    const std::string label = app.open(image_of(300, 200));
    const std::vector<std::uint8_t> expected = *image_of(300, 200).pixels;
    // A weak pointer shows when the session lets the pixels go, without keeping them alive itself.
    std::weak_ptr<const shell::Bytes> first = find_editor_session(app, label)->image.pixels;

    // Shown at the deadline, the page may still be fetching rows: the pixels stay.
    app.timers.back().second();
    EXPECT_FALSE(first.expired());
    EXPECT_FALSE(find_editor_session(app, label)->packed);

    // After editor_show the pixels are released and a PNG is held instead, smaller than the 240000
    // raw bytes of 300 × 200 × 4. Info still answers with the size.
    run(app, json_call("editor_show", Json::object(), label));
    auto packed = find_editor_session(app, label);
    ASSERT_TRUE(packed);
    EXPECT_TRUE(first.expired()) << "the pixels were let go";
    EXPECT_FALSE(packed->image.pixels);
    ASSERT_TRUE(packed->packed);
    EXPECT_LT(packed->packed->size(), expected.size());
    EXPECT_EQ(run(app, json_call("editor_info", Json::object(), label)).json["width"], 300);

    // At 300 wide a row is 1200 bytes, so rows 10 and 11 are bytes 12000 to 14400 of the original.
    Reply band = run(app, json_call("editor_image", Json{{"y", 10}, {"rows", 2}}, label));
    ASSERT_EQ(band.kind, Reply::Kind::raw) << band.error;
    EXPECT_EQ(*band.bytes, std::vector<std::uint8_t>(expected.begin() + 10 * 1200, expected.begin() + 12 * 1200));
    auto unpacked = find_editor_session(app, label);
    ASSERT_TRUE(unpacked->image.pixels);
    EXPECT_EQ(*unpacked->image.pixels, expected);
    EXPECT_EQ(run(app, json_call("editor_image", Json::object(), label)).bytes, unpacked->image.pixels)
        << "unpacked once, then shared";

    // Shown again: the same PNG serves, not made anew.
    run(app, json_call("editor_show", Json::object(), label));
    EXPECT_FALSE(find_editor_session(app, label)->image.pixels);
    EXPECT_EQ(find_editor_session(app, label)->packed, packed->packed);
}

TEST(EditorWindow, APngThatCameWithTheImageIsKeptAsItsPackedForm) {
    EditorApp app;
    PixelImage image = image_of(40, 30);
    auto encoded = encode_png(image.width, image.height, image.data());
    ASSERT_TRUE(encoded.ok());
    auto png = std::make_shared<const shell::Bytes>(std::move(encoded).value());
    // The notice is empty and the last argument is a ready PNG of the same pixels. After
    // editor_show the session holds that same buffer instead of encoding anew.
    auto window = open_editor_window(app, std::move(image), 1, "Brevix Editor", "", png);
    ASSERT_TRUE(window.ok());
    const std::string label = (*window)->label();
    run(app, json_call("editor_show", Json::object(), label));
    EXPECT_EQ(find_editor_session(app, label)->packed, png);
    EXPECT_FALSE(find_editor_session(app, label)->image.pixels);
}

TEST(EditorWindow, PackingTakesOnlyTheEntrysOwnPixels) {
    EditorApp app;
    auto& sessions = app.state<EditorSessions>();
    const std::string label = app.open(image_of(4, 4));
    const auto held = find_editor_session(app, label)->image.pixels;
    // Eight bytes of value 1, which are not a PNG of this image.
    const auto png = std::make_shared<const shell::Bytes>(8, 1);
    // pack succeeds only for the entry's own pixel buffer with a non-null PNG and an existing
    // label, and only once. Each refusal leaves the pixels held.
    EXPECT_FALSE(sessions.pack(label, image_of(4, 4).pixels, png)) << "other pixels";
    EXPECT_FALSE(sessions.pack(label, held, nullptr)) << "no PNG";
    EXPECT_FALSE(sessions.pack("editor-99", held, png)) << "no entry";
    EXPECT_EQ(find_editor_session(app, label)->image.pixels, held);
    EXPECT_TRUE(sessions.pack(label, held, png));
    EXPECT_FALSE(sessions.pack(label, held, png)) << "already packed";
    // A PNG that is not this image is never served as it.
    EXPECT_EQ(sessions.pixels(label).error(), "image not found");
    // Once the session is dropped, the same error comes back.
    drop_editor_session(app, label);
    EXPECT_EQ(sessions.pixels(label).error(), "image not found");
}

// Band requests of a reloaded page run at once on several workers: one unpacks, the others share it.
TEST(EditorWindow, ConcurrentRequestsUnpackOnce) {
    EditorApp app;
    auto& sessions = app.state<EditorSessions>();
    const std::string label = app.open(image_of(500, 400));
    run(app, json_call("editor_show", Json::object(), label));
    ASSERT_FALSE(find_editor_session(app, label)->image.pixels);
    // Six threads ask for the pixels at once, and each keeps the buffer it got.
    std::vector<shell::SharedBytes> got(6);
    std::vector<std::thread> threads;
    for (auto& g : got)
        threads.emplace_back([&] {
            auto p = sessions.pixels(label);
            if (p) g = p->pixels;
        });
    for (auto& t : threads) t.join();
    // Every thread got the same buffer pointer, so one unpack served all, and its bytes equal the
    // original image.
    for (const auto& g : got) EXPECT_EQ(g, got.front());
    ASSERT_TRUE(got.front());
    EXPECT_EQ(*got.front(), *image_of(500, 400).pixels);
}

TEST(EditorWindow, EachApplicationNumbersItsOwnWindowsAndKeepsItsOwnImages) {
    EditorApp first, second;
    // Numbering is per application: each starts at editor-1, and labels() lists them in order of
    // opening.
    EXPECT_EQ(first.open(image_of(2, 2)), "editor-1");
    EXPECT_EQ(second.open(image_of(2, 2)), "editor-1");
    EXPECT_EQ(first.open(image_of(2, 2)), "editor-2");
    EXPECT_EQ(first.state<EditorSessions>().labels(), (std::vector<std::string>{"editor-1", "editor-2"}));
    EXPECT_EQ(second.state<EditorSessions>().count(), 1u);
}

TEST(EditorWindow, ANoticeComesWithTheInfo) {
    EditorApp app;
    // The fifth argument is a notice returned with the info; a window opened without one has no
    // notice key at all.
    auto window = open_editor_window(app, image_of(2, 2), 1, "Brevix Editor", "Could not save to /x: disk full");
    ASSERT_TRUE(window.ok());
    Reply info = run(app, json_call("editor_info", Json::object(), (*window)->label()));
    EXPECT_EQ(info.json["notice"], "Could not save to /x: disk full");
    EXPECT_FALSE(run(app, json_call("editor_info", Json::object(), app.open(image_of(2, 2)))).json.contains("notice"));
}

TEST(EditorWindow, BadScaleBecomesOneInInfo) {
    EditorApp app;
    // With a NaN scale, info reports 1, and the title starts with the name passed in.
    const std::string label = app.open(image_of(4, 4), std::numeric_limits<double>::quiet_NaN(), "photo.png");
    Reply info = run(app, json_call("editor_info", Json::object(), label));
    EXPECT_EQ(info.json["scale"], 1.0);
    EXPECT_EQ(info.json["title"], "photo.png \u2014 4 \u00d7 4");
}

TEST(EditorWindow, FailedBuildDropsTheEntryAndConsumesTheLabel) {
    EditorApp app;
    const std::string first = app.open(image_of(2, 2));
    const std::size_t before = app.state<EditorSessions>().count();
    // While window_error is set, the fake fails window builds with that text.
    app.window_error = "cannot build";
    auto failed = open_editor_window(app, image_of(2, 2), 1, "x");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "cannot build");
    // The session made for the failed window is removed again.
    EXPECT_EQ(app.state<EditorSessions>().count(), before);
    app.window_error.clear();
    const std::string next = app.open(image_of(2, 2));
    // The failed build still used a number: after editor-N and the failure, the next label is
    // editor-(N + 2).
    EXPECT_EQ(label_number(next), label_number(first) + 2);
}

TEST(EditorWindow, ImageNotFoundForOtherWindowsAndAfterDestroy) {
    EditorApp app;
    const std::string a = app.open(image_of(2, 2));
    const std::string b = app.open(image_of(3, 3));
    // settings is a window with no session, so both read commands answer image not found.
    for (const char* command : {"editor_info", "editor_image"})
        EXPECT_EQ(run(app, json_call(command, Json::object(), "settings")).error, "image not found");

    // Dropped as its window is destroyed (by the program's window-event handler, tested with it).
    drop_editor_session(app, a);
    EXPECT_FALSE(find_editor_session(app, a));
    EXPECT_EQ(run(app, json_call("editor_image", Json::object(), a)).error, "image not found");
    EXPECT_EQ(run(app, json_call("editor_info", Json::object(), a)).error, "image not found");
    EXPECT_EQ(run(app, json_call("editor_info", Json::object(), b)).json["width"], 3);
}

// ------------------------------------------------------------------------------------ output commands

TEST(EditorCommands, CopyPutsTheBodyOnTheClipboardAsPng) {
    EditorApp app;
    // 3 × 2 × 4 = 24 bytes; the 23-byte request below is a size mismatch.
    Invocation call = raw_call("editor_copy", size_headers("3", "2"), 24);
    // A copy of the body to compare with the decoded clipboard PNG, because the body itself is
    // expected to be released.
    const shell::Bytes pixels = *call.body;
    // Observes the body without owning it, so its expiry shows the command let the pixels go.
    std::weak_ptr<const shell::Bytes> body = call.body;
    Reply r = run(app, std::move(call));
    EXPECT_EQ(r.json, "Copied to clipboard") << r.error;
    EXPECT_EQ(app.clipboard_.width, 3u);
    EXPECT_EQ(testing::decode_png(*app.clipboard_.image.png).pixels, pixels);
    EXPECT_TRUE(body.expired());  // the clipboard keeps the PNG, not the pixels
    // A clipboard error is passed on with "clipboard: " in front.
    app.clipboard_.error = "busy";
    EXPECT_EQ(run(app, raw_call("editor_copy", size_headers("3", "2"), 24)).error, "clipboard: busy");
    EXPECT_EQ(run(app, raw_call("editor_copy", size_headers("3", "2"), 23)).error, "image size mismatch");
}

TEST(EditorCommands, SaveTwiceInOneSecondGivesTwoNames) {
    EditorApp app;
    TempDir dir;
    app.settings().save_dir = dir.path();
    // A fixed pattern gives the same name each time, so the second save gets " (2)" before the
    // extension instead of replacing the first file.
    app.settings().filename_pattern = "same";
    Reply first = run(app, raw_call("editor_save", size_headers("2", "2"), 16));
    Reply second = run(app, raw_call("editor_save", size_headers("2", "2"), 16));
    EXPECT_EQ(first.json, "Saved same.png") << first.error;
    EXPECT_EQ(second.json, "Saved same (2).png") << second.error;
    EXPECT_TRUE(fs::exists(dir.path() + "/same (2).png"));
}

TEST(EditorCommands, PickPathProposesTheSettingsFormatAndAddsItsExtension) {
    EditorApp app;
    TempDir dir;
    const std::string label = app.open(image_of(2, 2));
    app.settings().save_dir = dir.path();
    app.settings().filename_pattern = "shot-{w}x{h}";
    // Run once per format. The proposed name is the pattern filled with width and height from the
    // args, plus the format's extension, and a typed name with no extension gets that extension
    // added.
    for (std::string format : {"jpg", "png"}) {
        app.settings().image_format = image_format_named(format);
        app.dialogs_.calls.clear();
        app.dialogs_.next_path = dir.path() + "/typed";
        Reply r = run(app, json_call("editor_pick_path", Json{{"width", 640}, {"height", 480}}, label));
        EXPECT_EQ(r.json, dir.path() + "/typed." + format) << r.error;
        ASSERT_EQ(app.dialogs_.calls.size(), 1u);
        // The fake records each dialog as kind:title:folder:proposed name.
        EXPECT_EQ(app.dialogs_.calls[0], "save_file:Save screenshot:" + dir.path() + ":shot-640x480." + format);
        const auto& f = app.dialogs_.last_filters;
        ASSERT_EQ(f.size(), 2u);
        // The filter for the settings' format comes first and the other second.
        const auto& first = format == "jpg" ? f[0] : f[1];
        const auto& second = format == "jpg" ? f[1] : f[0];
        EXPECT_EQ(first.name, "JPEG image");
        EXPECT_EQ(first.extensions, (std::vector<std::string>{"jpg", "jpeg"}));
        EXPECT_EQ(second.name, "PNG image");
        EXPECT_EQ(second.extensions, (std::vector<std::string>{"png"}));
    }
    // With no path to answer, the dialog counts as cancelled and the reply is null.
    app.dialogs_.next_path.reset();
    EXPECT_TRUE(run(app, json_call("editor_pick_path", Json{{"width", 1}, {"height", 1}}, label)).json.is_null());
    // Arguments are checked before the dialog: width first.
    app.dialogs_.calls.clear();
    // height is wrong and width is missing. The error names width, so width is checked first, and
    // no dialog opens.
    Reply bad = run(app, json_call("editor_pick_path", Json{{"height", "x"}}, label));
    EXPECT_NE(bad.error.find("`width`"), std::string::npos) << bad.error;
    EXPECT_TRUE(app.dialogs_.calls.empty());
}

TEST(EditorCommands, PickPathAsksAgainBeforeReplacingACompletedName) {
    EditorApp app;
    TempDir dir;
    const std::string label = app.open(image_of(2, 2));
    app.settings().image_format = ImageFormat::png;
    // taken.png already exists, so the typed name taken completes to an existing file.
    std::ofstream(dir.path() + "/taken.png") << "x";
    app.dialogs_.next_path = dir.path() + "/taken";
    Reply r = run(app, json_call("editor_pick_path", Json{{"width", 2}, {"height", 2}}, label));
    // The second dialog proposes the completed name in the same folder, and the reply is that
    // name.
    ASSERT_EQ(app.dialogs_.calls.size(), 2u);
    EXPECT_EQ(app.dialogs_.calls[1], "save_file:Save screenshot:" + dir.path() + ":taken.png");
    EXPECT_EQ(r.json, dir.path() + "/taken.png");
}

// Percent-encodes every byte except letters and digits as std::isalnum sees them, -, _ and ., each
// as % plus two uppercase hex digits: "/a b" becomes "%2Fa%20b".
std::string encode_path(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') out += static_cast<char>(c);
        else out += '%', out += hex[c >> 4], out += hex[c & 15];
    }
    return out;
}

// editor_write request from a window, for a 2 × 2 image with a 16-byte body unless told otherwise
// and the path encoded into x-path.
Invocation write_call(const std::string& label, const std::string& path, std::size_t body = 16) {
    auto headers = size_headers("2", "2");
    headers["x-path"] = encode_path(path);
    return raw_call("editor_write", headers, body, label);
}

TEST(EditorCommands, SaveFailuresNameTheFolderInPlainWords) {
    EditorApp app;
    TempDir dir;
    const std::string file = dir.path() + "/a file";
    std::ofstream(file) << "x";
    // The save folder lies under a regular file, so saving there fails, and the message names the
    // folder with the system's reason.
    app.settings().save_dir = file + "/shots";
    EXPECT_EQ(run(app, raw_call("editor_save", size_headers("2", "2"), 16)).error,
              "Could not save to " + file + "/shots: not a directory");

    const std::string label = app.open(image_of(2, 2));
    const std::string target = file + "/x.png";
    // The grant is made directly, without a dialog, so the write reaches the file system and fails
    // there; the message names the parent folder.
    app.state<EditorSessions>().grant_write_path(label, target, target);
    EXPECT_EQ(run(app, write_call(label, target)).error, "Could not save to " + file + ": not a directory");
}

TEST(EditorCommands, PickPathAnswersWhenItsWindowsDialogClosesAndGrantsOnlyThen) {
    EditorApp app;
    TempDir dir;
    const std::string a = app.open(image_of(2, 2));
    const std::string b = app.open(image_of(2, 2));
    app.settings().image_format = ImageFormat::png;
    std::ofstream(dir.path() + "/taken.png") << "x";
    // hold keeps each dialog open until the test answers it with answer_next.
    app.dialogs_.hold = true;
    std::vector<Reply> replies;
    auto answered = [&](Reply r) { replies.push_back(std::move(r)); };
    ASSERT_TRUE(
        route(command_table(), app, json_call("editor_pick_path", Json{{"width", 2}, {"height", 2}}, a), answered));
    // The command has returned with the dialog still open, owned by the calling window; others go on.
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(app.dialogs_.owners, std::vector<std::string>{a});
    // While the dialog is open nothing is granted, so a write to the path it will return is
    // refused.
    EXPECT_EQ(run(app, write_call(a, dir.path() + "/taken.png")).error, not_chosen_path_error);
    // A command for another window still answers while a's dialog waits.
    EXPECT_EQ(run(app, json_call("editor_info", Json::object(), b)).json["width"], 2u);

    // The completed name exists: asked once more in the same window before it is granted.
    app.dialogs_.answer_next(dir.path() + "/taken");
    EXPECT_TRUE(replies.empty());
    ASSERT_EQ(app.dialogs_.owners, (std::vector<std::string>{a, a}));
    app.dialogs_.answer_next(dir.path() + "/taken.png");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].json, dir.path() + "/taken.png");
    // The grant from the confirmed name lets the write go through.
    EXPECT_EQ(run(app, write_call(a, dir.path() + "/taken.png")).json, "Saved taken.png");

    // Cancelled the second time: null, and nothing granted.
    ASSERT_TRUE(
        route(command_table(), app, json_call("editor_pick_path", Json{{"width", 2}, {"height", 2}}, a), answered));
    app.dialogs_.answer_next(dir.path() + "/taken");
    // Confirming taken opens the second dialog; cancelling that one gives null and no grant.
    app.dialogs_.answer_next(std::nullopt);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_TRUE(replies[1].json.is_null());
    EXPECT_EQ(run(app, write_call(a, dir.path() + "/taken.png")).error, not_chosen_path_error);
}

TEST(EditorCommands, WriteOnlyToThePathPickedInTheSameWindowOnce) {
    EditorApp app;
    TempDir dir;
    const std::string a = app.open(image_of(2, 2));
    const std::string b = app.open(image_of(2, 2));
    // Quality 55 and PNG format are set, yet the write below follows the picked name's .jpeg
    // ending.
    app.settings().jpeg_quality = 55;
    app.settings().image_format = ImageFormat::png;
    const std::string picked = dir.path() + "/out.jpeg";
    // Every dialog answers with this path.
    app.dialogs_.next_path = picked;

    // Not picked at all.
    EXPECT_EQ(run(app, write_call(a, picked)).error, not_chosen_path_error);
    ASSERT_EQ(run(app, json_call("editor_pick_path", Json{{"width", 2}, {"height", 2}}, a)).json, picked);
    // Another window, another path: refused (and the refused try in the other window leaves a's grant).
    EXPECT_EQ(run(app, write_call(b, picked)).error, not_chosen_path_error);
    EXPECT_FALSE(fs::exists(picked));
    // The picked path in the picking window: written as JPEG, whatever the format setting says.
    Reply ok = run(app, write_call(a, picked));
    EXPECT_EQ(ok.json, "Saved out.jpeg") << ok.error;
    std::ifstream in(picked, std::ios::binary);
    std::string head(3, '\0');
    in.read(head.data(), 3);
    // The written file begins with the JPEG start bytes.
    EXPECT_EQ(head, "\xff\xd8\xff");
    // Once only.
    EXPECT_EQ(run(app, write_call(a, picked)).error, not_chosen_path_error);

    // Header errors come first, before the grant is looked at or used.
    ASSERT_TRUE(run(app, json_call("editor_pick_path", Json{{"width", 2}, {"height", 2}}, a)).json.is_string());
    Invocation no_path = raw_call("editor_write", size_headers("2", "2"), 16, a);
    EXPECT_EQ(run(app, std::move(no_path)).error, "missing x-path header");
    EXPECT_EQ(run(app, write_call(a, dir.path() + "/x.bmp")).error, "choose a .png or .jpg file name");
    // 15 bytes for a 2 × 2 image is a mismatch, reported ahead of the grant.
    EXPECT_EQ(run(app, write_call(a, picked, 15)).error, "image size mismatch");
    // A grant leaves with its window.
    ASSERT_TRUE(run(app, json_call("editor_pick_path", Json{{"width", 2}, {"height", 2}}, a)).json.is_string());
    drop_editor_session(app, a);
    EXPECT_EQ(run(app, write_call(a, picked)).error, not_chosen_path_error);
}

TEST(EditorCommands, SaveAsToANameThatIsNotUtf8WritesTheFileTheUserChose) {
    EditorApp app;
    TempDir dir;
    const std::string label = app.open(image_of(2, 2));
    app.settings().image_format = ImageFormat::png;
    const std::string real = dir.path() + "/caf\xe9-\xff";  // Latin-1 bytes, as older file names have
    // The name the page sees: each invalid byte becomes the replacement character bytes, and .png
    // is added from the format setting.
    const std::string shown = dir.path() + "/caf\xef\xbf\xbd-\xef\xbf\xbd.png";
    app.dialogs_.next_path = real;
    Reply picked = run(app, json_call("editor_pick_path", Json{{"width", 2}, {"height", 2}}, label));
    ASSERT_EQ(picked.json, shown) << "converted, not a cancel";
    // Writing to the shown name puts the file under the original bytes plus .png; no file with the
    // shown name appears.
    Reply ok = run(app, write_call(label, shown));
    EXPECT_EQ(ok.json, "Saved caf\xef\xbf\xbd-\xef\xbf\xbd.png") << ok.error;
    EXPECT_TRUE(fs::exists(real + ".png")) << "written under the bytes the user chose";
    EXPECT_FALSE(fs::exists(shown));
}

// ------------------------------------------------------------------------------------ opening files

TEST(OpenImage, DecodedFileOpensInANewWindowWithScaleOne) {
    EditorApp app;
    // open_image_thread opens the file in a new window; an empty message list means it did not
    // fail.
    open_image_thread(app, fixtures + "/rgba.png");
    ASSERT_FALSE(app.created.empty());
    const auto& o = app.created.back();
    // rgba.png is 5 × 3 pixels.
    EXPECT_EQ(o.title, "rgba.png \u2014 5 \u00d7 3");
    Reply info = run(app, json_call("editor_info", Json::object(), o.label));
    EXPECT_EQ(info.json["scale"], 1.0);
    EXPECT_TRUE(app.dialogs_.messages.empty());
}

// An opened file's pixels give way to the file itself, not to a PNG of them, and come back from it while
// it stays as it was.
TEST(OpenImage, AnOpenedFilesPixelsComeBackFromTheFileWhileItStaysAsItWas) {
    EditorApp app;
    TempDir dir;
    const std::string path = dir.path() + "/shot.png";
    // A copy in a temporary folder, so the test can change it later.
    fs::copy_file(fixtures + "/rgba.png", path);
    open_image_thread(app, path);
    ASSERT_FALSE(app.created.empty());
    const std::string label = app.created.back().label;
    const Reply first = run(app, json_call("editor_image", Json::object(), label));
    ASSERT_EQ(first.kind, Reply::Kind::raw) << first.error;

    // After editor_show the pixels are let go and no PNG is made; the next request serves them
    // again, equal to the first.
    run(app, json_call("editor_show", Json::object(), label));
    EXPECT_FALSE(find_editor_session(app, label)->image.pixels);
    EXPECT_FALSE(find_editor_session(app, label)->packed) << "no PNG made";
    const Reply again = run(app, json_call("editor_image", Json::object(), label));
    ASSERT_EQ(again.kind, Reply::Kind::raw) << again.error;
    EXPECT_EQ(*again.bytes, *first.bytes);

    run(app, json_call("editor_show", Json::object(), label));
    EXPECT_FALSE(find_editor_session(app, label)->image.pixels);
    // Changed since: its pixels are not the image any more.
    std::ofstream(path, std::ios::app) << "more";
    EXPECT_EQ(run(app, json_call("editor_image", Json::object(), label)).error, "image not found");
}

TEST(OpenImage, AFileNameThatIsNotUtf8OpensWithReplacementCharactersInTheTitle) {
    EditorApp app;
    TempDir dir;
    // A file name made of the single byte 0xff before .png, which is not valid UTF-8.
    const std::string path = dir.path() + "/\xff.png";
    fs::copy_file(fixtures + "/rgba.png", path);
    open_image_thread(app, path);
    ASSERT_FALSE(app.created.empty()) << (app.dialogs_.messages.empty() ? "" : app.dialogs_.messages[0]);
    // The title shows the replacement character bytes in its place.
    EXPECT_EQ(app.created.back().title, "\xef\xbf\xbd.png \u2014 5 \u00d7 3");
}

TEST(OpenImage, FailuresEndInTheMessageBox) {
    EditorApp app;
    // Three failures in order: a missing file, a window that cannot be built, and a PNG cut in
    // half. Each ends in a message box.
    open_image_thread(app, fixtures + "/missing.png");
    app.window_error = "no display";
    open_image_thread(app, fixtures + "/rgba.png");
    // A PNG cut short says so in plain words.
    app.window_error.clear();
    TempDir dir;
    std::ifstream in(fixtures + "/rgba.png", std::ios::binary);
    std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Writes the first half of the fixture's bytes.
    std::ofstream(dir.path() + "/cut.png", std::ios::binary) << png.substr(0, png.size() / 2);
    open_image_thread(app, dir.path() + "/cut.png");
    ASSERT_EQ(app.dialogs_.messages.size(), 3u);
    // The missing file's message carries the system's error text.
    EXPECT_EQ(app.dialogs_.messages[0], "Couldn't open the image:\nNo such file or directory (os error 2)");
    EXPECT_EQ(app.dialogs_.messages[1], "Couldn't open the image:\nno display");
    EXPECT_EQ(
        app.dialogs_.messages[2].rfind("Couldn't open the image:\nThe file is damaged or is not a PNG image (", 0), 0u)
        << app.dialogs_.messages[2];
    // A PNG found damaged once its window was made takes that window, never shown, and its image with it.
    ASSERT_EQ(app.created.size(), 1u) << "the cut file's, made once its size was read";
    // The fake still records the created window, but get_window no longer finds it.
    for (const auto& o : app.created) {
        EXPECT_EQ(app.get_window(o.label), nullptr) << o.label;
        EXPECT_FALSE(app.fake_window(o.label)->visible) << o.label;
    }
    EXPECT_EQ(app.state<EditorSessions>().count(), 0u);
}

// An opened PNG's window is made as soon as its size is known, and a band is answered once its rows are in.
TEST(OpenImage, ABandOfAFileStillBeingDecodedIsAnsweredOnceItsRowsAreIn) {
    EditorApp app;
    PixelImage image = image_of(3, 40);
    // arrived(n) tells the session the first n rows are in; failed() tells it no more will come.
    auto arriving = std::make_shared<ArrivingRows>();
    // Opened with an empty notice, no PNG, and the rows arriving through this object.
    auto window = open_editor_window(app, image, 1, "shot.png", {}, {}, arriving);
    ASSERT_TRUE(window.ok());
    const std::string label = (*window)->label();
    const auto band = [&](std::uint32_t y, std::uint32_t rows) {
        return run(app, json_call("editor_image", Json{{"y", y}, {"rows", rows}}, label));
    };
    // With 16 rows in, a band of rows 0 to 15 (16 × 12 bytes) answers at once.
    arriving->arrived(16);
    Reply first = band(0, 16);
    ASSERT_EQ(first.kind, Reply::Kind::raw) << first.error;
    EXPECT_EQ(*first.bytes, std::vector<std::uint8_t>(image.data(), image.data() + 16 * 12));

    Reply later = Reply::fail("no answer");
    // Rows 20 to 29 need 30 rows in: the asking thread is answered only after arrived(30), not at
    // arrived(29).
    std::thread asking([&] { later = band(20, 10); });
    arriving->arrived(29);
    arriving->arrived(30);
    asking.join();
    ASSERT_EQ(later.kind, Reply::Kind::raw) << later.error;
    EXPECT_EQ(*later.bytes, std::vector<std::uint8_t>(image.data() + 20 * 12, image.data() + 30 * 12));

    // The decoding failed: the rows still to come never do.
    Reply whole = Reply::fail("no answer");
    // A request for the whole image waits for rows that never come, until failed() ends it with
    // image not found. Rows already in are still served.
    std::thread asking_all([&] { whole = run(app, json_call("editor_image", Json::object(), label)); });
    arriving->failed();
    asking_all.join();
    EXPECT_EQ(whole.error, "image not found");
    EXPECT_EQ(band(30, 10).error, "image not found");
    EXPECT_EQ(band(0, 30).kind, Reply::Kind::raw) << "the rows that came";
}

TEST(OpenImage, CancelledDialogOpensNothingAndTheCommandAnswersNullWhenItCloses) {
    EditorApp app;
    app.dialogs_.hold = true;
    Reply r = Reply::fail("no answer");
    // The open-file dialog is owned by the calling window, and the command answers only once it
    // closes.
    ASSERT_TRUE(route(command_table(), app, json_call("open_image_in_editor", Json::object(), "settings"),
                      [&](Reply reply) { r = std::move(reply); }));
    EXPECT_EQ(r.error, "no answer") << "not before the dialog closes";
    EXPECT_EQ(app.dialogs_.owners, std::vector<std::string>{"settings"});
    app.dialogs_.answer_next(std::nullopt);
    EXPECT_EQ(r.kind, Reply::Kind::json);
    EXPECT_TRUE(r.json.is_null());
    // One open_file dialog with a single Images filter is shown. Cancelling it opens no window and
    // shows no message.
    ASSERT_EQ(app.dialogs_.calls, (std::vector<std::string>{"open_file:Open image in Brevix editor"}));
    ASSERT_EQ(app.dialogs_.last_filters.size(), 1u);
    EXPECT_EQ(app.dialogs_.last_filters[0].name, "Images");
    EXPECT_EQ(app.dialogs_.last_filters[0].extensions,
              (std::vector<std::string>{"png", "jpg", "jpeg", "gif", "bmp", "webp"}));
    EXPECT_TRUE(app.created.empty());
    EXPECT_TRUE(app.dialogs_.messages.empty());
}

}  // namespace
}  // namespace bx
