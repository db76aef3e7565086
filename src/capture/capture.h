// The capture cycle: grab every monitor, lay a selection overlay over each, crop the dragged rectangle
// out of the stored grab and deliver it (clipboard, folder, editor).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/pixel_image.h"
#include "base/result.h"
#include "base/settings.h"
#include "shell/services.h"
#include "shell/shell.h"

namespace bx {

// The capture's flags. Every access is sequentially consistent.
struct CaptureFlags {
    std::atomic<bool> capture_running{false};
    std::atomic<bool> selection_active{false};
    std::atomic<bool> settings_hidden_for_capture{false};
    std::mutex focus_mutex;
    std::optional<std::string> focus_after_capture;  // under focus_mutex
    // What had the keyboard focus when the screen was taken (empty: nothing to hand back); under focus_mutex.
    shell::FocusToken focus_before_capture;
};

// Main thread.
void start_capture(shell::App& app);
void end_capture(shell::App& app);

// Main thread. Shows the settings window again when this capture hid it, so a capture failing before any
// selection never leaves it hidden.
void reshow_hidden_settings(shell::App& app);

// Any thread: the capture-failure box ("Capture failed:\n{}") on the main thread.
void show_capture_error(shell::App& app, const std::string& message);

// The options of a monitor's selection overlay, built hidden and placed over it afterwards.
shell::WindowOptions overlay_window_options(std::uint32_t monitor_id);

// Main thread. Builds a hidden overlay over the monitor; null on failure (a line on standard error). The
// start-up prewarm calls it for every monitor.
shell::WindowPtr create_overlay_window(shell::App& app, const shell::MonitorInfo& monitor);
// `backdrop_set` is true at the index of each monitor whose overlay already got its frozen image from the
// grab's thread: the image conversion then stays off the main thread.
void present_overlays(shell::App& app, std::vector<shell::MonitorInfo> monitors, std::vector<bool> backdrop_set);

// Capture thread body: asks for the pixels of every monitor.
void capture_screens(shell::App& app, bool hid);
// What follows once the pixels are there (or are not), on the thread that answered; it may block.
void take_desktop_shot(shell::App& app, Result<shell::DesktopShot> shot);

// Main-thread tasks that wind the overlays down.
void reset_overlays(shell::App& app);
void restore_after_capture(shell::App& app, bool was_active);

inline constexpr const char* escape_accelerator = "Escape";
inline constexpr const char* overlay_show_script = "window.__bxShow && window.__bxShow()";
inline constexpr const char* overlay_reset_script = "window.__bxReset && window.__bxReset()";
inline constexpr std::chrono::milliseconds settings_hide_delay{150};
inline constexpr std::chrono::milliseconds restore_delay{120};
// The overlay page's dim layer (DIM in ui/overlay.js): a shown overlay holds its backdrop this dim until
// the page's own first frame is up, so the screen darkens as soon as the window maps.
inline constexpr double overlay_dim_alpha = 0.42;

// ------------------------------------------------------------------------------ selection finishing

// Arguments of `finish_capture`, CSS pixels of the overlay page.
struct SelectionArgs {
    double x = 0, y = 0, w = 0, h = 0, vw = 0, vh = 0;
};

struct CropRect {
    std::uint32_t x0 = 0, y0 = 0, cw = 0, ch = 0;
};

// "overlay-" then an optional "+" and decimal digits fitting in 32 bits.
std::optional<std::uint32_t> parse_overlay_label(std::string_view label);
// The stored image's region under the selection; W and H at least 1.
CropRect crop_rect(std::uint32_t width, std::uint32_t height, const SelectionArgs& args);
PixelImage crop_image(const PixelImage& image, const CropRect& rect);
// Saturating conversions (NaN → 0).
std::uint32_t to_u32_saturating(double v);
std::int32_t to_i32_saturating(double v);

// What the deliveries produced, turned into the command's answer.
struct DeliveryOutcome {
    std::vector<std::string> messages;
    std::vector<std::string> errors;
    bool editor = false;
};
Result<Json> capture_answer(const DeliveryOutcome& outcome, bool show_toast);

// Where a finished selection goes. The application's default is `DesktopOutputs`.
class CaptureOutputs {
public:
    // Shared by one call's copy and save, so one encode can serve both.
    struct Call {
        shell::SharedBytes png;  // the region encoded as PNG; null until made
    };
    virtual ~CaptureOutputs() = default;
    virtual Status copy(shell::App& app, Call& call, const PixelImage& image) = 0;
    // The saved file's name.
    virtual Result<std::string> save(shell::App& app, Call& call, const Settings& settings,
                                     const PixelImage& image) = 0;
    // The editor window's label. `notice`, when given, is shown in the editor (why the capture is there).
    virtual Result<std::string> open_editor(shell::App& app, Call& call, PixelImage image, double scale,
                                            const std::string& title, const std::string& notice) = 0;
    // Runs before the deliveries, while the region is being copied out of the stored image on another
    // thread.
    virtual void prepare(Call&, const Settings&, const PixelImage& /*stored*/, const CropRect&) {}
};

// The clipboard, the screenshot folder and the editor windows.
class DesktopOutputs : public CaptureOutputs {
public:
    // The PNG in the call serves both the clipboard and the save: one encode per capture.
    Status copy(shell::App& app, Call& call, const PixelImage& image) override;
    Result<std::string> save(shell::App& app, Call& call, const Settings& settings, const PixelImage& image) override;
    // The editor keeps the call's PNG, when there is one, for the image once its page has the pixels.
    Result<std::string> open_editor(shell::App& app, Call& call, PixelImage image, double scale,
                                    const std::string& title, const std::string& notice) override;
    // Encodes the region as PNG into the call, in place in the stored image, when the clipboard or a PNG
    // save wants it.
    void prepare(Call& call, const Settings& settings, const PixelImage& stored, const CropRect& rect) override;
};

// Body of the `finish_capture` command; worker thread.
Result<Json> finish_capture(shell::App& app, const std::string& window_label, const SelectionArgs& args);

// ------------------------------------------------------------------------------------ state

// How the capture runs its grab off the main thread and waits.
class CaptureRuntime {
public:
    virtual ~CaptureRuntime() = default;
    // Starts a detached thread; false when none could be started.
    virtual bool start_thread(std::function<void()> body) = 0;
    virtual void sleep(std::chrono::milliseconds duration) = 0;
};

// Detached system threads and a real sleep.
class ThreadRuntime : public CaptureRuntime {
public:
    bool start_thread(std::function<void()> body) override;
    void sleep(std::chrono::milliseconds duration) override;
};

// The capture's shared state, registered with the application at start (`app.state<CaptureState>()`).
struct CaptureState {
    CaptureFlags flags;
    std::unique_ptr<CaptureRuntime> runtime = std::make_unique<ThreadRuntime>();
    std::unique_ptr<CaptureOutputs> outputs = std::make_unique<DesktopOutputs>();

    // Any thread: whether a grab runs or a selection shows.
    bool under_way() const { return flags.selection_active.load() || flags.capture_running.load(); }
};

CaptureFlags& capture_flags(shell::App& app);

bool capture_under_way(shell::App& app);

}  // namespace bx
