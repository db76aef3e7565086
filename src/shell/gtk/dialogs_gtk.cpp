// GTK file choosers and message boxes that hold up only what they belong to, and detached child
// processes. Each dialog is in a window group of its own, so GTK's modal grab covers nothing else: a
// dialog with an owner is modal to that one window (it joins the dialog's group while the dialog is
// open); one without an owner is modal to nothing. No nested loop runs: the answer is a callback. A chosen
// path is passed on as the file system's own bytes.
#include <gtk/gtk.h>

#include <algorithm>
#include <cerrno>

#include "base/ascii.h"
#include "base/os_error.h"
#include "shell/gtk/factories.h"

namespace bx::shell {
namespace {

// "*.[pP][nN][gG]": file filters compare case-sensitively.
std::string any_case_pattern(const std::string& extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        if (is_ascii_letter(c)) {
            pattern += '[';
            pattern += ascii_lower(c);
            pattern += ascii_upper(c);
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

// The system error behind a failed start: GLib names it by its own code, one for each errno it knows.
int spawn_errno(const GError* error) {
    if (!error || error->domain != G_SPAWN_ERROR) return 0;
    switch (error->code) {
        case G_SPAWN_ERROR_FORK: return ENOMEM;
        case G_SPAWN_ERROR_READ: return EIO;
        case G_SPAWN_ERROR_CHDIR: return ENOENT;
        case G_SPAWN_ERROR_ACCES: return EACCES;
        case G_SPAWN_ERROR_PERM: return EPERM;
        case G_SPAWN_ERROR_TOO_BIG: return E2BIG;
        case G_SPAWN_ERROR_NOEXEC: return ENOEXEC;
        case G_SPAWN_ERROR_NAMETOOLONG: return ENAMETOOLONG;
        case G_SPAWN_ERROR_NOENT: return ENOENT;
        case G_SPAWN_ERROR_NOMEM: return ENOMEM;
        case G_SPAWN_ERROR_NOTDIR: return ENOTDIR;
        case G_SPAWN_ERROR_LOOP: return ELOOP;
        case G_SPAWN_ERROR_TXTBUSY: return ETXTBSY;
        case G_SPAWN_ERROR_IO: return EIO;
        case G_SPAWN_ERROR_NFILE: return ENFILE;
        case G_SPAWN_ERROR_MFILE: return EMFILE;
        case G_SPAWN_ERROR_INVAL: return EINVAL;
        case G_SPAWN_ERROR_ISDIR: return EISDIR;
        case G_SPAWN_ERROR_LIBBAD: return ELIBBAD;
        default: return 0;
    }
}

// The file system's bytes as they are: a name that is not UTF-8 still names the file the user chose.
std::optional<std::string> chosen_path(GtkFileChooser* chooser) {
    gchar* name = gtk_file_chooser_get_filename(chooser);
    if (!name) return std::nullopt;
    std::string path = name;
    g_free(name);
    return path;
}

class GtkDialogs : public Dialogs {
public:
    GtkDialogs(App& app, ParentLookup parent_of) : app_(app), parent_of_(std::move(parent_of)) {}

    ~GtkDialogs() override {
        // Left open only when the loop never ended normally; their answers can no longer be delivered.
        for (auto& open : open_) g_signal_handlers_disconnect_by_data(open->dialog, open.get());
    }

    void pick_folder(const std::string& owner, const std::string& title, const std::string& start_dir,
                     PathAnswer answer) override {
        chooser({GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, owner, title, "_Select", start_dir, {}, {}}, std::move(answer));
    }

    void open_file(const std::string& owner, const std::string& title, const std::vector<FileFilter>& filters,
                   PathAnswer answer) override {
        chooser({GTK_FILE_CHOOSER_ACTION_OPEN, owner, title, "_Open", {}, {}, filters}, std::move(answer));
    }

    void save_file(const std::string& owner, const std::string& title, const std::string& start_dir,
                   const std::string& file_name, const std::vector<FileFilter>& filters, PathAnswer answer) override {
        chooser({GTK_FILE_CHOOSER_ACTION_SAVE, owner, title, "_Save", start_dir, file_name, filters},
                std::move(answer));
    }

    void message(const std::string& text) override {
        (void)app_.run_on_main([this, text] {
            if (closing_) return;
            // The text is data for "%s", never a format or markup.
            GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                                       "%s", text.c_str());
            gtk_window_set_title(GTK_WINDOW(dialog), app_.product_name().c_str());
            show(dialog, {}, {}, false);
        });
    }

    void close_all() override {
        closing_ = true;
        while (!open_.empty()) finish(open_.back().get(), std::nullopt);
    }

    Status spawn_detached(const std::vector<std::string>& argv) override {
        if (argv.empty() || argv.front().empty()) return fail("no program to start");
        std::vector<gchar*> args;
        for (const auto& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
        args.push_back(nullptr);
        GError* error = nullptr;
        // Without DO_NOT_REAP_CHILD GLib detaches the child through an intermediate process, so it is
        // reaped and never becomes a zombie of ours; descriptors other than 0-2 are closed in it.
        gboolean ok = g_spawn_async(
            nullptr, args.data(), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
            nullptr, nullptr, nullptr, &error);
        if (!ok) {
            const int code = spawn_errno(error);
            std::string text = code ? os_error_text(code) : error ? error->message : "could not start " + argv.front();
            if (error) g_error_free(error);
            return fail(text);
        }
        return {};
    }

private:
    struct ChooserSpec {
        GtkFileChooserAction action;
        std::string owner, title;
        const char* accept;
        std::string start_dir, file_name;
        std::vector<FileFilter> filters;
    };

    struct Open {
        GtkDialogs* self;
        GtkWidget* dialog;
        GtkWindowGroup* group;
        GtkWindow* parent;  // weak: cleared when the owner window goes first
        PathAnswer answer;  // empty for a message box
        bool chooser;
    };

    void chooser(ChooserSpec spec, PathAnswer answer) {
        auto shared = std::make_shared<PathAnswer>(std::move(answer));
        bool queued = app_.run_on_main([this, spec = std::move(spec), shared] {
            if (closing_) return (*shared)(std::nullopt);
            GtkWidget* dialog =
                gtk_file_chooser_dialog_new(spec.title.c_str(), nullptr, spec.action, "_Cancel", GTK_RESPONSE_CANCEL,
                                            spec.accept, GTK_RESPONSE_ACCEPT, nullptr);
            auto* chooser = GTK_FILE_CHOOSER(dialog);
            gtk_file_chooser_set_local_only(chooser, TRUE);
            if (spec.action == GTK_FILE_CHOOSER_ACTION_SAVE)
                gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            if (!spec.start_dir.empty() && g_file_test(spec.start_dir.c_str(), G_FILE_TEST_IS_DIR))
                gtk_file_chooser_set_current_folder(chooser, spec.start_dir.c_str());
            if (!spec.file_name.empty()) gtk_file_chooser_set_current_name(chooser, spec.file_name.c_str());
            add_filters(chooser, spec.filters);
            GtkWindow* parent = spec.owner.empty() || !parent_of_ ? nullptr : parent_of_(spec.owner);
            show(dialog, parent, std::move(*shared), true);
        });
        if (!queued) (*shared)(std::nullopt);
    }

    // Main thread.
    void show(GtkWidget* dialog, GtkWindow* parent, PathAnswer answer, bool chooser) {
        auto open =
            std::make_unique<Open>(Open{this, dialog, gtk_window_group_new(), parent, std::move(answer), chooser});
        auto* window = GTK_WINDOW(dialog);
        gtk_window_group_add_window(open->group, window);
        if (parent) {
            g_object_add_weak_pointer(G_OBJECT(parent), reinterpret_cast<gpointer*>(&open->parent));
            gtk_window_set_transient_for(window, parent);
            gtk_window_set_destroy_with_parent(window, TRUE);
            gtk_window_group_add_window(open->group, parent);
            gtk_window_set_modal(window, TRUE);
        } else {
            gtk_window_set_keep_above(window, TRUE);
        }
        g_signal_connect(dialog, "response", G_CALLBACK(&GtkDialogs::on_response), open.get());
        g_signal_connect(dialog, "destroy", G_CALLBACK(&GtkDialogs::on_destroy), open.get());
        open_.push_back(std::move(open));
        gtk_window_present(window);
    }

    static void on_response(GtkDialog* dialog, gint response, gpointer data) {
        auto* open = static_cast<Open*>(data);
        std::optional<std::string> path;
        if (open->chooser && response == GTK_RESPONSE_ACCEPT) path = chosen_path(GTK_FILE_CHOOSER(dialog));
        open->self->finish(open, std::move(path));
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* open = static_cast<Open*>(data);
        open->self->finish(open, std::nullopt);
    }

    void finish(Open* done, std::optional<std::string> path) {
        auto it = std::find_if(open_.begin(), open_.end(), [&](const auto& o) { return o.get() == done; });
        if (it == open_.end()) return;
        std::unique_ptr<Open> open = std::move(*it);
        open_.erase(it);
        g_signal_handlers_disconnect_by_data(open->dialog, open.get());
        if (open->parent) {
            g_object_remove_weak_pointer(G_OBJECT(open->parent), reinterpret_cast<gpointer*>(&open->parent));
            if (gtk_window_get_group(open->parent) == open->group)
                gtk_window_group_remove_window(open->group, open->parent);
        }
        gtk_widget_destroy(open->dialog);
        g_object_unref(open->group);
        if (open->answer) open->answer(std::move(path));
    }

    App& app_;
    ParentLookup parent_of_;
    std::vector<std::unique_ptr<Open>> open_;  // main thread
    bool closing_ = false;
};

}  // namespace

std::unique_ptr<Dialogs> make_dialogs(App& app, ParentLookup parent_of) {
    return std::make_unique<GtkDialogs>(app, std::move(parent_of));
}

}  // namespace bx::shell
