#include <exception>
#include <new>
#include <system_error>
#include <thread>

#include "editor/decode.h"
#include "editor/editor.h"
#include "output/output.h"
#include "shell/services.h"

namespace bx {

void pick_image_for_editor(shell::App& app, const std::string& owner, std::function<void()> closed) {
    app.dialogs().open_file(owner, "Open image in Brevix editor",
                            {{"Images", {"png", "jpg", "jpeg", "gif", "bmp", "webp"}}},
                            [&app, closed = std::move(closed)](std::optional<std::string> path) {
                                if (path) open_image_in_background(app, std::move(*path));
                                if (closed) closed();
                            });
}

void open_image_in_background(shell::App& app, std::string path) {
    try {
        std::thread(open_image_thread, std::ref(app), std::move(path)).detach();
    } catch (const std::system_error&) {
        show_open_image_error(app, "cannot start a thread to decode the image");
    }
}

void open_image_thread(shell::App& app, std::string path) {
    std::string error;
    // A PNG's window opens as soon as its size is known: the page loads, and takes in the first rows, while
    // the others are decoded. A file found damaged later takes its hidden window with it.
    std::string opened;
    auto arriving = std::make_shared<ArrivingRows>();
    auto abandon = [&] {
        arriving->failed();
        if (opened.empty()) return;
        // Dropped first: the page, told its image is gone, finds no window to show.
        drop_editor_session(app, opened);
        if (auto window = app.get_window(opened)) (void)window->destroy();
        opened.clear();
    };
    try {
        // Stamped before it is read: a change while it is decoded shows as a changed stamp later.
        const auto stamp = file_stamp(path);
        std::string window_error;
        const PngProgress progress{
            .begun =
                [&](const PixelImage& image) {
                    auto window = open_editor_window(app, image, 1.0, file_name_of(path), {}, {}, arriving);
                    if (window) opened = (*window)->label();
                    else window_error = window.error();
                },
            .rows = [&](std::uint32_t rows) { arriving->arrived(rows); },
        };
        auto image = decode_image_file(path, &progress);
        if (!image) {
            error = plain_decode_error(image.error());
        } else if (!opened.empty()) {
            // A reloaded page gets the pixels from the file again, while it stays as it was; known before the
            // last rows are, so that the page's shown window lets them go for the file.
            if (stamp) app.state<EditorSessions>().keep_file(opened, path, *stamp);
            arriving->arrived(image->height);
            return;
        } else if (!window_error.empty()) {
            error = window_error;
        } else {
            auto window = open_editor_window(app, std::move(image).value(), 1.0, file_name_of(path));
            if (window) {
                if (stamp) app.state<EditorSessions>().keep_file((*window)->label(), path, *stamp);
                return;
            }
            error = window.error();
        }
    } catch (const std::bad_alloc&) {
        error = "not enough memory to decode the image";
    } catch (const std::exception& e) {
        error = e.what();
    }
    abandon();
    // Dropped when the loop no longer takes tasks: the program is ending.
    (void)app.run_on_main([&app, error] { show_open_image_error(app, error); });
}

void show_open_image_error(shell::App& app, const std::string& text) {
    app.dialogs().message("Couldn't open the image:\n" + text);
}

}  // namespace bx
