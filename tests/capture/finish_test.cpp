// Selection finishing: labels, crop maths, the answer's wording and the order of the deliveries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "app/app_state.h"
#include "capture/capture.h"
#include "output/encoders.h"
#include "support/fake_app.h"

namespace bx {
namespace {

// Builds window options carrying only a label, used here for the overlay-3 and settings windows.
shell::WindowOptions labelled(const char* label) {
    shell::WindowOptions o;
    o.label = label;
    return o;
}

// parse_overlay_label accepts "overlay-" followed by an optional single '+' and decimal digits,
// leading zeros included, up to 4294967295. It rejects missing digits, '-', a second sign, spaces,
// values past 32 bits, trailing characters, another letter case and any other label.
TEST(OverlayLabel, Table) {
    struct Case {
        const char* label;
        std::optional<std::uint32_t> id;
    };
    for (auto c : {Case{"overlay-42", 42}, Case{"overlay-+42", 42}, Case{"overlay-007", 7},
                   Case{"overlay-4294967295", 4294967295u}, Case{"overlay-0000000000004294967295", 4294967295u},
                   Case{"overlay-", {}}, Case{"overlay-+", {}}, Case{"overlay--1", {}}, Case{"overlay-+-1", {}},
                   Case{"overlay-++1", {}}, Case{"overlay- 1", {}}, Case{"overlay-4294967296", {}},
                   Case{"overlay-99999999999999999999", {}}, Case{"overlay-12a", {}}, Case{"Overlay-1", {}},
                   Case{"editor-1", {}}, Case{"settings", {}}, Case{"", {}}}) {
        // An empty brace in a case stands for no id, and the optional comparison checks that too.
        EXPECT_EQ(parse_overlay_label(c.label), c.id) << c.label;
    }
}

// SelectionArgs are given here as x, y, width, height and the page's width and height. They are
// scaled by W over page width and H over page height, with start and size each rounded half away
// from zero. In "half rounds away", 2.5 gives 3, 0.5 gives 1 and 1.5 gives 2.
TEST(CropRect, Table) {
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::uint32_t W, H;
        SelectionArgs a;
        CropRect r;
    };
    const Case cases[] = {
        {"dpr 1.5", 1920, 1080, {100, 50, 200.4, 100.2, 1280, 720}, {150, 75, 301, 150}},
        {"clipped right", 1920, 1080, {1270, 50, 100, 10, 1280, 720}, {1905, 75, 15, 15}},
        {"half rounds away", 10, 10, {2.5, 0.5, 2.5, 1.5, 10, 10}, {3, 1, 3, 2}},
        // 162 × 649 ÷ 324 is exactly 324.5, though 649 ÷ 324 is not exact.
        {"half rounds away, scaled", 649, 10, {162, 0, 100, 1, 324, 10}, {325, 0, 200, 1}},
        {"negative x", 100, 100, {-20, 0, 30, 30, 100, 100}, {0, 0, 30, 30}},
        {"vw 0 → W", 200, 100, {0.25, 0, 0.02, 1, 0, 100}, {50, 0, 4, 1}},
        {"width to 0 → 1", 100, 100, {10, 10, 0.1, 0, 100, 100}, {10, 10, 1, 1}},
        {"full page", 3840, 2160, {0, 0, 3840, 2160, 3840, 2160}, {0, 0, 3840, 2160}},
        {"beyond edges", 100, 50, {500, 500, 500, 500, 100, 50}, {99, 49, 1, 1}},
        {"NaN", 100, 50, {nan, nan, nan, nan, nan, nan}, {0, 0, 1, 1}},
        {"inf", 100, 50, {inf, -inf, inf, inf, 100, 50}, {99, 0, 1, 50}},
        {"huge", 100, 50, {1e300, 0, 1e300, 1e300, 100, 50}, {99, 0, 1, 50}},
    };
    for (const auto& c : cases) {
        auto r = crop_rect(c.W, c.H, c.a);
        EXPECT_EQ(r.x0, c.r.x0) << c.name;
        EXPECT_EQ(r.y0, c.r.y0) << c.name;
        EXPECT_EQ(r.cw, c.r.cw) << c.name;
        EXPECT_EQ(r.ch, c.r.ch) << c.name;
        // Every crop must stay inside the image; the sums are formed in uint64 so they cannot
        // wrap.
        EXPECT_LE(std::uint64_t(r.x0) + r.cw, c.W) << c.name;
        EXPECT_LE(std::uint64_t(r.y0) + r.ch, c.H) << c.name;
    }
}

// The page sends the far end of a drag that reaches its last pixel as its own edge; the crop must then end
// at the image's edge whatever the ratio between the two, both ends rounded apart notwithstanding.
TEST(CropRect, ASelectionToThePageEdgeEndsAtTheImageEdge) {
    struct Case {
        const char* name;
        std::uint32_t W;
        double vw, x;
    };
    const Case cases[] = {
        {"ratio 1", 2560, 2560, 0},
        {"ratio 2", 2560, 1280, 17},
        {"ratio 1.5", 1920, 1280, 100.5},
        {"odd width at ratio 2", 649, 324, 162},
        {"odd width, half start", 667, 333, 166.5},
        {"ratio 1.25, decimal start", 655, 524, 9.2},
    };
    for (const auto& c : cases) {
        // The arguments are x, y, width, height, page width and page height; the same values serve
        // both axes.
        const auto r = crop_rect(c.W, c.W, {c.x, c.x, c.vw - c.x, c.vw - c.x, c.vw, c.vw});
        EXPECT_EQ(r.x0 + r.cw, c.W) << c.name;
        EXPECT_EQ(r.y0 + r.ch, c.W) << c.name;
    }
}

// Each pixel encodes its position: R = x, G = y, B = x + y (all modulo 256), A = 255. A copied
// pixel therefore shows where it came from.
PixelImage numbered(std::uint32_t w, std::uint32_t h) {
    auto px = std::make_shared<std::vector<std::uint8_t>>(std::size_t(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = px->data() + (std::size_t(y) * w + x) * 4;
            p[0] = std::uint8_t(x);
            p[1] = std::uint8_t(y);
            p[2] = std::uint8_t(x + y);
            p[3] = 255;
        }
    return PixelImage{w, h, px};
}

// The crop {2, 1, 4, 3} means start 2, 1 and size 4 × 3, so cut pixel (x, y) must come from source
// (x + 2, y + 1), giving B = x + y + 3.
TEST(CropImage, CopiesTheRegionRowByRow) {
    auto img = numbered(7, 5);
    auto cut = crop_image(img, {2, 1, 4, 3});
    ASSERT_EQ(cut.width, 4u);
    ASSERT_EQ(cut.height, 3u);
    ASSERT_EQ(cut.pixels->size(), 4u * 3 * 4);
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) {
            const auto* p = cut.data() + (y * 4 + x) * 4;
            EXPECT_EQ(p[0], x + 2);
            EXPECT_EQ(p[1], y + 1);
            EXPECT_EQ(p[2], x + y + 3);
        }
}

// The cases cover a full-width band, a large interior region and the whole image. Each row is
// compared with memcmp, and the loop stops at the first mismatch.
TEST(CropImage, WholeRowsAndLargeRegionsMatchTheSource) {
    struct Case {
        std::uint32_t w, h;
        CropRect r;
    };
    for (auto c :
         {Case{7, 5, {0, 1, 7, 3}}, Case{2000, 1200, {3, 5, 1990, 1190}}, Case{1500, 1500, {0, 0, 1500, 1500}}}) {
        auto img = numbered(c.w, c.h);
        auto cut = crop_image(img, c.r);
        ASSERT_EQ(cut.pixels->size(), std::size_t(c.r.cw) * c.r.ch * 4);
        bool same = true;
        for (std::uint32_t y = 0; y < c.r.ch && same; ++y)
            same = std::memcmp(cut.data() + std::size_t(y) * c.r.cw * 4,
                               img.data() + (std::size_t(y + c.r.y0) * c.w + c.r.x0) * 4, std::size_t(c.r.cw) * 4) == 0;
        EXPECT_TRUE(same) << c.w << "x" << c.h;
    }
}

// A crop covering the whole image returns the very same shared buffer, while one row less produces
// a new buffer.
TEST(CropImage, TheWholeImageSharesItsPixels) {
    auto img = numbered(9, 4);
    EXPECT_EQ(crop_image(img, {0, 0, 9, 4}).pixels, img.pixels);
    EXPECT_NE(crop_image(img, {0, 0, 9, 3}).pixels, img.pixels);
}

// The PNG is encoded when copying (whatever the save format) or when saving as PNG, but not for a
// JPEG-only save or when nothing is enabled. The bytes must equal an encoding of the cropped
// region, so prepare crops before encoding.
TEST(Prepare, EncodesTheRegionOnceWhenThePngIsWanted) {
    auto stored = numbered(50, 40);
    const CropRect r{7, 5, 30, 20};
    const auto cut = crop_image(stored, r);
    const auto expected = encode_png(r.cw, r.ch, cut.data());
    ASSERT_TRUE(expected);
    struct Case {
        bool copy, save;
        const char* format;
        bool encoded;
    };
    for (auto c : {Case{true, false, "png", true}, Case{false, true, "png", true}, Case{true, true, "jpg", true},
                   Case{false, true, "jpg", false}, Case{false, false, "png", false}}) {
        Settings settings;
        settings.copy_to_clipboard = c.copy;
        settings.save_enabled = c.save;
        settings.image_format = image_format_named(c.format);
        CaptureOutputs::Call call;
        DesktopOutputs().prepare(call, settings, stored, r);
        const shell::SharedBytes& png = call.png;
        ASSERT_EQ(bool(png), c.encoded) << c.copy << c.save << c.format;
        if (png) {
            EXPECT_EQ(*png, *expected);
        }
    }
}

// Cases give an outcome as successes, failures and whether an editor opened. Successes are joined
// with " · " and failures follow in parentheses; any failure forces the toast on. With no success
// and no editor, the answer is an error of the failures joined by "; ", which is empty when there
// are none.
TEST(CaptureAnswer, MessageFormat) {
    struct Case {
        DeliveryOutcome o;
        bool show_toast;
        // A leading '!' marks an expected error; the rest of the string is its text.
        std::string json;  // or the rejection text prefixed with "!"
    };
    const Case cases[] = {
        {{{"Copied to clipboard", "Saved shot.png"}, {}, false},
         false,
         "{\"message\":\"Copied to clipboard \u00b7 Saved shot.png\",\"toast\":false,\"editor\":false}"},
        {{{"Saved shot.png"}, {"clipboard: E"}, true},
         false,
         "{\"message\":\"Saved shot.png (clipboard: E)\",\"toast\":true,\"editor\":true}"},
        {{{}, {}, true}, true, "{\"message\":\"\",\"toast\":true,\"editor\":true}"},
        {{{}, {}, true}, false, "{\"message\":\"\",\"toast\":false,\"editor\":true}"},
        {{{}, {"save failed: E"}, true}, false, "{\"message\":\" (save failed: E)\",\"toast\":true,\"editor\":true}"},
        {{{}, {"clipboard: E", "save failed: F", "editor: G"}, false},
         true,
         "!clipboard: E; save failed: F; editor: G"},
        {{{}, {}, false}, true, "!"},
    };
    for (const auto& c : cases) {
        auto r = capture_answer(c.o, c.show_toast);
        if (c.json[0] == '!') {
            ASSERT_FALSE(r.ok()) << c.json;
            EXPECT_EQ(r.error(), c.json.substr(1));
        } else {
            ASSERT_TRUE(r.ok()) << c.json;
            EXPECT_EQ(dump_json(*r), c.json);
        }
    }
}

// Each test starts with an active selection, all three outputs on and the toast off. A 200×100
// numbered image is stored for monitor 3, and overlay-3 and settings windows exist.
class Finish : public ::testing::Test {
protected:
    // Records each delivery and fails it as the test asks; the preparation stays the desktop one.
    class RecordingOutputs : public DesktopOutputs {
    public:
        // Keeps a reference to the fixture, whose log and error fields it uses.
        explicit RecordingOutputs(Finish& test) : test_(test) {}
        // Logs the size actually delivered, so the tests can read the crop from the log.
        Status copy(shell::App&, Call&, const PixelImage& img) override {
            test_.log.push_back("copy " + std::to_string(img.width) + "x" + std::to_string(img.height));
            if (!test_.copy_error.empty()) return fail(test_.copy_error);
            return {};
        }
        // Succeeds with the name "shot.png", which the answer reports as "Saved shot.png".
        Result<std::string> save(shell::App&, Call&, const Settings&, const PixelImage&) override {
            test_.log.push_back("save");
            if (!test_.save_error.empty()) return fail(test_.save_error);
            return std::string("shot.png");
        }
        // Records the title, notice, scale and pixel buffer it receives and answers with the label
        // editor-4, which finish then keeps for focus.
        Result<std::string> open_editor(shell::App&, Call&, PixelImage img, double scale, const std::string& title,
                                        const std::string& notice) override {
            test_.log.push_back("editor " + title);
            test_.editor_notice = notice;
            test_.editor_scale = scale;
            test_.editor_pixels = img.pixels;
            if (!test_.editor_error.empty()) return fail(test_.editor_error);
            return std::string("editor-4");
        }

    private:
        Finish& test_;
    };

    void SetUp() override {
        // The flag is set before the state is managed, so the selection is already active when the
        // app takes it.
        capture->flags.selection_active = true;
        capture->outputs = std::make_unique<RecordingOutputs>(*this);
        app.manage(capture);
        state = std::make_shared<AppState>();
        state->settings.copy_to_clipboard = true;
        state->settings.save_enabled = true;
        state->settings.open_editor = true;
        state->settings.show_toast = false;
        state->captures[3] = numbered(200, 100);
        app.manage(state);
        (void)app.create_window(labelled("overlay-3"));
        (void)app.create_window(labelled("settings"));
    }
    CaptureFlags& flags() { return capture->flags; }

    testing::FakeApp app;
    std::shared_ptr<AppState> state;
    std::shared_ptr<CaptureState> capture = std::make_shared<CaptureState>();
    std::vector<std::string> log;
    std::string copy_error, save_error, editor_error;
    double editor_scale = 0;
    std::string editor_notice;
    shell::SharedBytes editor_pixels;
};

TEST_F(Finish, DeliversInOrderAndRemembersTheEditor) {
    // The page is 100×50 over a 200×100 image, so the scale is 2. x 10 gives 20 and y 20 gives 40.
    // Width 30.4 gives 60.8, rounded to 61, and height 40 gives 80, clipped to the 60 rows left
    // below 40: hence copy 61x60.
    auto r = finish_capture(app, "overlay-3", {10, 20, 30.4, 40, 100, 50});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(dump_json(*r),
              "{\"message\":\"Copied to clipboard \u00b7 Saved shot.png\",\"toast\":false,\"editor\":true}");
    EXPECT_EQ(log, (std::vector<std::string>{"copy 61x60", "save", "editor Brevix Editor"}));
    EXPECT_EQ(editor_notice, "") << "an editor the settings ask for has nothing to explain";
    // The editor scale is the crop width over the selection width, 61 ÷ 30.4.
    EXPECT_DOUBLE_EQ(editor_scale, 61 / 30.4);
    EXPECT_EQ(flags().focus_after_capture, "editor-4");
    EXPECT_TRUE(app.fake_window("overlay-3")->click_through);
    EXPECT_TRUE(state->captures.count(3));  // the stored image stays
    ASSERT_TRUE(editor_pixels);
    // The first cropped pixel comes from source (20, 40), and numbered stores x and y in R and G.
    EXPECT_EQ((*editor_pixels)[0], 20);  // x0 = 20
    EXPECT_EQ((*editor_pixels)[1], 40);  // y0 = 40
}

// All three deliveries run despite failures, and the errors join with "; " in delivery order. The
// save error is reworded as "Could not save to <save_dir>: permission denied", without the OS
// code. A failed editor leaves nothing to focus.
TEST_F(Finish, FailuresAreCollectedAndTheOthersStillRun) {
    copy_error = "clipboard: no owner";
    save_error = "Permission denied (os error 13)";
    editor_error = "no web view";
    auto r = finish_capture(app, "overlay-3", {0, 0, 10, 10, 100, 50});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "clipboard: no owner; Could not save to " + state->settings.save_dir +
                             ": permission denied; editor: no web view");
    EXPECT_EQ(log.size(), 3u);
    EXPECT_FALSE(flags().focus_after_capture);
}

// With the editor off and the save failing, the editor opens as a fallback only when nothing else
// holds the image: copying is off, or the copy failed. The answer stays ok with the toast on and
// ends with the reason in parentheses, and a fallback editor gets that reason as its notice.
TEST_F(Finish, AFailedSaveThatNothingElseHoldsOpensTheEditorAndSaysWhy) {
    state->settings.open_editor = false;
    save_error = "Read-only file system (os error 30)";
    struct Case {
        bool copy;
        std::string copy_error;
        bool editor_opens;
    };
    for (const Case& c : {Case{false, "", true}, Case{true, "clipboard: no owner", true}, Case{true, "", false}}) {
        state->settings.copy_to_clipboard = c.copy;
        copy_error = c.copy_error;
        log.clear();
        auto r = finish_capture(app, "overlay-3", {0, 0, 10, 10, 100, 50});
        ASSERT_TRUE(r.ok()) << r.error();
        const std::string why = "Could not save to " + state->settings.save_dir + ": read-only file system";
        EXPECT_EQ((*r)["editor"], c.editor_opens) << c.copy;
        EXPECT_EQ((*r)["toast"], true);
        const std::string message = (*r)["message"];
        EXPECT_TRUE(message.ends_with(why + ")")) << message;
        EXPECT_EQ(message.starts_with("Opened in the editor"), c.editor_opens) << message;
        // The editor, which covers the overlay's toast at once, says why too.
        if (c.editor_opens) {
            EXPECT_EQ(editor_notice, why);
        }
    }
}

// Only the save runs, and show_toast passes straight into the answer.
TEST_F(Finish, OnlyEnabledOutputsRun) {
    state->settings.copy_to_clipboard = false;
    state->settings.open_editor = false;
    state->settings.show_toast = true;
    auto r = finish_capture(app, "overlay-3", {0, 0, 10, 10, 100, 50});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(dump_json(*r), "{\"message\":\"Saved shot.png\",\"toast\":true,\"editor\":false}");
    EXPECT_EQ(log, std::vector<std::string>{"save"});
}

// The checks run in a fixed order. First the label ("settings" is rejected even with no
// selection), then the active flag ("capture cancelled"), then a stored image for the parsed id
// ("capture expired"). A rejection turns no window click-through and runs no delivery.
TEST_F(Finish, RejectionsComeInOrderAndChangeNothing) {
    struct Case {
        const char* label;
        bool active;
        bool image;
        const char* error;
    };
    for (auto c :
         {Case{"settings", false, false, "not an overlay window"}, Case{"overlay-3", false, true, "capture cancelled"},
          Case{"overlay-3", true, false, "capture expired"}, Case{"overlay-12a", true, true, "not an overlay window"},
          Case{"overlay-4", true, true, "capture expired"}}) {
        flags().selection_active = c.active;
        // State carries over between cases, so the stored image is reset for each one.
        if (!c.image) state->captures.clear();
        else state->captures[3] = numbered(4, 4);
        auto r = finish_capture(app, c.label, {0, 0, 2, 2, 4, 4});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error) << c.label;
        EXPECT_FALSE(app.fake_window("overlay-3")->click_through);
        EXPECT_FALSE(app.fake_window("settings")->click_through);
        EXPECT_TRUE(log.empty());
    }
}

// "overlay-+03" parses to 3, as the label table allows. The first finish keeps the stored image
// and leaves the second one accepted, so both crops, 10×10 and then 20×10, come from the same
// image.
TEST_F(Finish, TwoCallsCropFromTheSameStoredImage) {
    state->settings.save_enabled = false;
    state->settings.open_editor = false;
    ASSERT_TRUE(finish_capture(app, "overlay-3", {0, 0, 10, 10, 200, 100}).ok());
    ASSERT_TRUE(finish_capture(app, "overlay-+03", {0, 0, 20, 10, 200, 100}).ok());
    EXPECT_EQ(log, (std::vector<std::string>{"copy 10x10", "copy 20x10"}));
}

}  // namespace
}  // namespace bx
