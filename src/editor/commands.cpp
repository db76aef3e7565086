#include <filesystem>
#include <system_error>

#include "app/app_state.h"
#include "base/utf8.h"
#include "editor/editor.h"
#include "output/file_name.h"
#include "output/image_writer.h"
#include "output/output.h"
#include "shell/services.h"

namespace bx {

using shell::App;
using shell::Invocation;
using shell::Reply;
using shell::Responder;

namespace {

void editor_info(App& app, Invocation&& call, Responder respond) {
    auto session = find_editor_session(app, call.window_label);
    if (!session) return respond(Reply::fail("image not found"));
    Json info = Json::object();
    info["width"] = session->image.width;
    info["height"] = session->image.height;
    info["scale"] = session->scale;
    info["title"] = session->title;
    if (!session->notice.empty()) info["notice"] = session->notice;
    if (session->view_width > 0 && session->view_height > 0)
        info["view"] = Json{{"width", session->view_width}, {"height", session->view_height}};
    respond(Reply::ok(std::move(info)));
}

// The band's pixels as RGB, three bytes a pixel, when every one of them is opaque; else none.
std::shared_ptr<const shell::Bytes> opaque_rgb(const std::uint8_t* rgba, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i)
        if (rgba[i * 4 + 3] != 255) return nullptr;
    auto rgb = std::make_shared<shell::Bytes>(pixels * 3);
    std::uint8_t* out = rgb->data();
    for (std::size_t i = 0; i < pixels; ++i, rgba += 4, out += 3) out[0] = rgba[0], out[1] = rgba[1], out[2] = rgba[2];
    return rgb;
}

// The whole image, or with `y` and `rows` that band of rows: the page fills its canvas band by band, so
// it never holds a second whole copy of the pixels on the way. With `rgb` true as well, a band of opaque
// pixels comes as RGB (the page tells the two apart by the size): a quarter less to carry to the page.
void editor_image(App& app, Invocation&& call, Responder respond) {
    auto held = app.state<EditorSessions>().pixels(call.window_label);
    if (!held) return respond(Reply::fail(held.error()));
    const PixelImage& image = *held;
    // Rows of a file still being decoded are answered once they are in.
    auto arrived = [&](std::uint32_t rows) {
        auto session = find_editor_session(app, call.window_label);
        return session && (!session->arriving || session->arriving->wait(rows));
    };
    if (!call.args.is_object() || !call.args.contains("rows")) {
        if (!arrived(image.height)) return respond(Reply::fail("image not found"));
        // The reply shares the immutable pixels; nothing is copied here.
        return respond(Reply::raw_bytes(image.pixels));
    }
    auto y = arg_u32(call, "y");
    if (!y) return respond(Reply::fail(y.error()));
    auto rows = arg_u32(call, "rows");
    if (!rows) return respond(Reply::fail(rows.error()));
    if (*y >= image.height || *rows == 0 || *rows > image.height - *y) return respond(Reply::fail("no such rows"));
    if (!arrived(*y + *rows)) return respond(Reply::fail("image not found"));
    const std::size_t stride = std::size_t(image.width) * 4;
    const std::uint8_t* from = image.data() + *y * stride;
    const bool rgb = call.args.contains("rgb") && call.args["rgb"].is_boolean() && call.args["rgb"].get<bool>();
    if (rgb)
        if (auto packed = opaque_rgb(from, std::size_t(image.width) * *rows))
            return respond(Reply::raw_bytes(std::move(packed)));
    respond(Reply::raw_bytes(std::make_shared<const shell::Bytes>(from, from + *rows * stride)));
}

void editor_copy(App& app, Invocation&& call, Responder respond) {
    auto image = read_raw_image_body(call);
    if (!image) return respond(Reply::fail(image.error()));
    if (auto copied = copy_image_to_clipboard(app, *image); !copied) return respond(Reply::fail(copied.error()));
    respond(Reply::ok(Json("Copied to clipboard")));
}

void editor_save(App& app, Invocation&& call, Responder respond) {
    auto image = read_raw_image_body(call);
    if (!image) return respond(Reply::fail(image.error()));
    const Settings settings = app.state<AppState>().settings_copy();
    auto path = save_to_folder(settings, *image);
    if (!path) return respond(Reply::fail(save_failure_text(settings.save_dir, path.error())));
    respond(Reply::ok(Json("Saved " + file_name_of(*path))));
}

void editor_write(App& app, Invocation&& call, Responder respond) {
    auto path = write_target_path(call);
    if (!path) return respond(Reply::fail(path.error()));
    // Only the file the user chose in this window's save dialog may be written.
    auto real = app.state<EditorSessions>().take_write_grant(call.window_label, *path);
    if (!real) return respond(Reply::fail(not_chosen_path_error));
    auto image = read_raw_image_body(call);
    if (!image) return respond(Reply::fail(image.error()));
    const std::uint8_t quality = app.state<AppState>().settings_copy().jpeg_quality;
    if (auto written = write_image_file(*real, *image, quality); !written) {
        const std::string folder = utf8::lossy(std::filesystem::path(*real).parent_path().string());
        return respond(Reply::fail(save_failure_text(folder, written.error())));
    }
    respond(Reply::ok(Json("Saved " + file_name_of(*path))));
}

bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

void editor_pick_path(App& app, Invocation&& call, Responder respond) {
    auto width = arg_u32(call, "width");
    if (!width) return respond(Reply::fail(width.error()));
    auto height = arg_u32(call, "height");
    if (!height) return respond(Reply::fail(height.error()));
    const Settings settings = app.state<AppState>().settings_copy();
    const std::string stem = expand_file_name(settings.filename_pattern, *width, *height);
    const std::string ext(image_format_name(settings.image_format));
    std::vector<shell::FileFilter> filters{{"PNG image", {"png"}}, {"JPEG image", {"jpg", "jpeg"}}};
    if (settings.image_format == ImageFormat::jpeg) std::swap(filters[0], filters[1]);

    // The dialog belongs to the calling window, which it alone holds up; the answer comes when it closes.
    // A name that is not UTF-8 reaches the page with replacement characters; the grant keeps the bytes.
    const std::string label = call.window_label;
    auto grant = [&app, label, respond](const std::string& path) {
        const std::string shown = utf8::lossy(path);
        app.state<EditorSessions>().grant_write_path(label, shown, path);
        respond(Reply::ok(Json(shown)));
    };
    auto done = [&app, label, ext, filters, respond, grant](std::optional<std::string> chosen) {
        if (!chosen) return respond(Reply::ok(Json(nullptr)));
        std::string path = with_default_extension(*chosen, ext);
        if (path == *chosen || !exists(path)) return grant(path);
        // The dialog confirmed replacing only the name as typed; offer the completed name once more so
        // that replacing it is confirmed too.
        const std::string folder = std::filesystem::path(path).parent_path().string();
        app.dialogs().save_file(label, "Save screenshot", folder, file_name_of(path), filters,
                                [ext, respond, grant](std::optional<std::string> again) {
                                    if (!again) return respond(Reply::ok(Json(nullptr)));
                                    grant(with_default_extension(*again, ext));
                                });
    };
    app.dialogs().save_file(label, "Save screenshot", settings.save_dir, stem + "." + ext, filters, std::move(done));
}

}  // namespace

void add_editor_commands(CommandTable& table) {
    table.add("editor_info", Runs::synchronous, editor_info);
    table.add("editor_image", Runs::asynchronous, editor_image);
    // The page has its image ready to paint: its hidden window is shown now.
    table.add("editor_show", Runs::synchronous, [](App& app, Invocation&& call, Responder respond) {
        show_editor_window(app, call.window_label);
        pack_editor_image(app, call.window_label);
        respond(Reply::ok(nullptr));
    });
    table.add("editor_copy", Runs::asynchronous, editor_copy);
    table.add("editor_save", Runs::asynchronous, editor_save);
    table.add("editor_write", Runs::asynchronous, editor_write);
    table.add("editor_pick_path", Runs::synchronous, editor_pick_path);
    table.add("open_image_in_editor", Runs::synchronous, [](App& app, Invocation&& call, Responder respond) {
        pick_image_for_editor(app, call.window_label, [respond] { respond(Reply::ok(Json(nullptr))); });
    });
}

}  // namespace bx
