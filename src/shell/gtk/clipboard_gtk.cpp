// Clipboard over GTK (X11 and Wayland alike). An image is offered on the CLIPBOARD selection as "image/png" and, when
// the caller can make one, "image/bmp" (made each time it is asked for), in that order, and marked storable. What it
// cannot do: X11 serves clipboard data from the owning process, so the image outlives Brevix only when a clipboard
// manager runs and takes it at quit (`store`, gtk_clipboard_store); and nothing "opens" an X11 clipboard, so a refused
// ownership stands for a busy clipboard and is retried like one.
#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "shell/gtk/factories.h"
#include "shell/gtk/main_thread.h"

namespace bx::shell {
namespace {

constexpr const char* held_text = "The native clipboard is not accessible due to being held by another party.";

// The bitmap is made only when a client asks for it (main thread) and not kept: the offer lasts until
// another program takes the clipboard, and a bitmap is the size of the pixels.
struct Content {
    SharedBytes png;
    std::function<Bytes()> make_bmp;
};

enum Target : guint { target_png = 0, target_bmp = 1 };

void get_content(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
    Content& content = **static_cast<std::shared_ptr<Content>*>(data);
    const Bytes* bytes = content.png.get();
    Bytes bmp;
    if (info == target_bmp) {
        if (content.make_bmp) bmp = content.make_bmp();
        bytes = &bmp;
    }
    if (!bytes || bytes->empty()) return;
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8, bytes->data(),
                           static_cast<gint>(bytes->size()));
}

void clear_content(GtkClipboard*, gpointer data) { delete static_cast<std::shared_ptr<Content>*>(data); }

class GtkClipboardService : public Clipboard {
public:
    explicit GtkClipboardService(MainThread& main) : main_(main) {}

    void store() override {
        // Waits for the manager (GTK bounds the wait); returns at once when none runs or we own nothing.
        if (main_.is_current() && gdk_display_get_default())
            gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    }

    Status set_image(ClipboardImage image) override {
        if (!image.png || image.png->empty()) return fail("no image to offer");
        auto content = std::make_shared<Content>();
        content->png = std::move(image.png);
        content->make_bmp = std::move(image.bmp);

        // Also when the loop has ended: nothing can own the clipboard then.
        Status result = main_.call([&] { return take(std::move(content)); });
        return result ? result : fail(held_text);
    }

private:
    static Status take(std::shared_ptr<Content> content) {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        GtkTargetEntry targets[2] = {
            {const_cast<gchar*>("image/png"), 0, target_png},
            {const_cast<gchar*>("image/bmp"), 0, target_bmp},
        };
        const gint n_targets = content->make_bmp ? 2 : 1;
        for (int attempt = 0; attempt < 6; ++attempt) {
            if (attempt) g_usleep(5000);
            auto* holder = new std::shared_ptr<Content>(content);
            if (gtk_clipboard_set_with_data(clipboard, targets, n_targets, get_content, clear_content, holder)) {
                gtk_clipboard_set_can_store(clipboard, targets, n_targets);
                return {};
            }
            delete holder;  // GTK keeps nothing of a refused offer
        }
        return fail(held_text);
    }

    MainThread& main_;
};

}  // namespace

std::unique_ptr<Clipboard> make_clipboard(MainThread& main) { return std::make_unique<GtkClipboardService>(main); }

}  // namespace bx::shell
