// `finish_capture`: the dragged rectangle, in page pixels, cut out of its monitor's stored grab and
// delivered as the settings ask.
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>

#include "app/app_state.h"
#include "app/window_labels.h"
#include "base/row_bands.h"
#include "capture/capture.h"
#include "editor/editor.h"
#include "output/encoders.h"
#include "output/output.h"

namespace bx {

namespace {

double max1(double v) { return v > 1 ? v : 1; }
double max0(double v) { return v > 0 ? v : 0; }

}  // namespace

std::optional<std::uint32_t> parse_overlay_label(std::string_view label) {
    constexpr std::string_view prefix = overlay_label_prefix;
    if (label.substr(0, prefix.size()) != prefix) return std::nullopt;
    auto digits = label.substr(prefix.size());
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + std::uint64_t(c - '0');
        if (value > 0xffffffffu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

CropRect crop_rect(std::uint32_t width, std::uint32_t height, const SelectionArgs& a) {
    // v × size ÷ view rather than v × (size ÷ view): one rounding, so a product that is exactly a half on
    // a scaled monitor stays a half and rounds up instead of down.
    auto scaled = [](double v, std::uint32_t size, double view) { return std::round(v * double(size) / max1(view)); };
    CropRect r;
    r.x0 = std::min(to_u32_saturating(max0(scaled(a.x, width, a.vw))), width - 1);
    r.y0 = std::min(to_u32_saturating(max0(scaled(a.y, height, a.vh))), height - 1);
    r.cw = std::min(to_u32_saturating(max1(scaled(a.w, width, a.vw))), width - r.x0);
    r.ch = std::min(to_u32_saturating(max1(scaled(a.h, height, a.vh))), height - r.y0);
    // A selection whose far end comes to the image's edge takes the last column or row: its start and its
    // size, rounded apart, can otherwise both round down and leave it out.
    if (scaled(a.x + a.w, width, a.vw) >= width) r.cw = width - r.x0;
    if (scaled(a.y + a.h, height, a.vh) >= height) r.ch = height - r.y0;
    return r;
}

PixelImage crop_image(const PixelImage& image, const CropRect& r) {
    // The pixels never change once made, so the whole image is shared rather than copied.
    if (r.x0 == 0 && r.y0 == 0 && r.cw == image.width && r.ch == image.height) return image;
    const std::size_t src_stride = std::size_t(image.width) * 4, row = std::size_t(r.cw) * 4;
    const std::uint8_t* src = image.data() + std::size_t(r.y0) * src_stride + std::size_t(r.x0) * 4;
    if (r.cw == image.width) {
        // Whole rows lie back to back: one copy, without filling the buffer first.
        auto out = std::make_shared<std::vector<std::uint8_t>>(src, src + row * r.ch);
        return PixelImage{r.cw, r.ch, std::move(out)};
    }
    auto out = std::make_shared<std::vector<std::uint8_t>>(row * r.ch);
    std::uint8_t* dst = out->data();
    auto copy_rows = [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) std::memcpy(dst + y * row, src + y * src_stride, row);
    };
    // Large regions are copied in bands on a few threads; memory bandwidth, not one core, is the limit.
    if (row * r.ch >= (std::size_t(8) << 20))
        for_row_bands(r.ch, [&](std::uint32_t y0, std::uint32_t y1, std::uint32_t) { copy_rows(y0, y1); });
    else copy_rows(0, r.ch);
    return PixelImage{r.cw, r.ch, std::move(out)};
}

Result<Json> capture_answer(const DeliveryOutcome& o, bool show_toast) {
    auto join = [](const std::vector<std::string>& parts, std::string_view sep) {
        std::string out;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i) out += sep;
            out += parts[i];
        }
        return out;
    };
    if (o.messages.empty() && !o.editor) return fail(join(o.errors, "; "));
    std::string message = join(o.messages, " \u00b7 ");
    if (!o.errors.empty()) message += " (" + join(o.errors, "; ") + ")";
    Json answer = Json::object();
    answer["message"] = message;
    answer["toast"] = !o.errors.empty() || show_toast;
    answer["editor"] = o.editor;
    return answer;
}

Status DesktopOutputs::copy(shell::App& app, Call& call, const PixelImage& image) {
    return copy_image_to_clipboard(app, image, &call.png);
}

Result<std::string> DesktopOutputs::save(shell::App&, Call& call, const Settings& settings, const PixelImage& image) {
    auto path = save_to_folder(settings, image, call.png);
    if (!path) return fail(path.error());
    return file_name_of(*path);
}

Result<std::string> DesktopOutputs::open_editor(shell::App& app, Call& call, PixelImage image, double scale,
                                                const std::string& title, const std::string& notice) {
    auto window = open_editor_window(app, std::move(image), scale, title, notice, call.png);
    if (!window) return fail(window.error());
    return (*window)->label();
}

void DesktopOutputs::prepare(Call& call, const Settings& settings, const PixelImage& stored, const CropRect& r) {
    if (!settings.copy_to_clipboard && !(settings.save_enabled && settings.image_format == ImageFormat::png)) return;
    const std::size_t stride = std::size_t(stored.width) * 4;
    PngOptions options;
    options.stride = stride;
    auto png = encode_png(r.cw, r.ch, stored.data() + std::size_t(r.y0) * stride + std::size_t(r.x0) * 4, options);
    // A failure is left to the deliveries, which encode again and report it in their own words.
    if (png) call.png = std::make_shared<const shell::Bytes>(std::move(png).value());
}

Result<Json> finish_capture(shell::App& app, const std::string& window_label, const SelectionArgs& args) {
    auto id = parse_overlay_label(window_label);
    if (!id) return fail("not an overlay window");
    auto& capture = app.state<CaptureState>();
    auto& flags = capture.flags;
    if (!flags.selection_active.load()) return fail("capture cancelled");

    // Only the image handle is taken under the lock; the pixels are shared and never change, so the
    // crop runs outside it.
    PixelImage stored;
    {
        auto& state = app.state<AppState>();
        std::lock_guard lock(state.captures_mutex);
        auto it = state.captures.find(*id);
        if (it == state.captures.end()) return fail("capture expired");
        stored = it->second;
    }
    const CropRect rect = crop_rect(stored.width, stored.height, args);
    // The region is copied out on its own thread while the deliveries' preparation (the PNG encode) reads
    // it in place: the pixels never change.
    PixelImage cut;
    std::thread cropper;
    struct Join {
        std::thread& t;
        ~Join() {
            if (t.joinable()) t.join();
        }
    } join_cropper{cropper};
    try {
        cropper = std::thread([&] { cut = crop_image(stored, rect); });
    } catch (const std::system_error&) {
        cut = crop_image(stored, rect);
    }

    (void)app.run_on_main([&app, window_label] {
        if (auto w = app.get_window(window_label)) (void)w->set_ignore_cursor_events(true);
    });

    const Settings settings = app.state<AppState>().settings_copy();
    CaptureOutputs& deliver = *capture.outputs;
    CaptureOutputs::Call call;
    deliver.prepare(call, settings, stored, rect);
    if (cropper.joinable()) cropper.join();
    stored = {};
    DeliveryOutcome outcome;
    if (settings.copy_to_clipboard) {
        auto copied = deliver.copy(app, call, cut);
        if (copied) outcome.messages.push_back("Copied to clipboard");
        else outcome.errors.push_back(copied.error());
    }
    std::string save_failure;
    if (settings.save_enabled) {
        auto saved = deliver.save(app, call, settings, cut);
        if (saved) outcome.messages.push_back("Saved " + *saved);
        else outcome.errors.push_back(save_failure = save_failure_text(settings.save_dir, saved.error()));
    }
    // A capture that nothing else holds is not lost with a failed save: an editor can save it elsewhere,
    // and says why it is there, since it covers the overlay's toast at once.
    const bool rescue = !save_failure.empty() && outcome.messages.empty() && !settings.open_editor;
    if (settings.open_editor || rescue) {
        const double scale = double(rect.cw) / max1(args.w);
        auto opened = deliver.open_editor(app, call, std::move(cut), scale, "Brevix Editor", rescue ? save_failure : "");
        if (opened) {
            std::lock_guard lock(flags.focus_mutex);
            flags.focus_after_capture = *opened;
            outcome.editor = true;
            if (rescue) outcome.messages.push_back("Opened in the editor");
        } else {
            outcome.errors.push_back("editor: " + opened.error());
        }
    }
    return capture_answer(outcome, settings.show_toast);
}

}  // namespace bx
