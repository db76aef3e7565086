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
    try {
        // Stamped before it is read: a change while it is decoded shows as a changed stamp later.
        const auto stamp = file_stamp(path);
        auto image = decode_image_file(path);
        if (!image) {
            error = plain_decode_error(image.error());
        } else {
            auto window = open_editor_window(app, std::move(image).value(), 1.0, file_name_of(path));
            if (window) {
                // A reloaded page gets the pixels from the file again, while it stays as it was.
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
    // Dropped when the loop no longer takes tasks: the program is ending.
    (void)app.run_on_main([&app, error] { show_open_image_error(app, error); });
}

void show_open_image_error(shell::App& app, const std::string& text) {
    app.dialogs().message("Couldn't open the image:\n" + text);
}

}  // namespace bx
