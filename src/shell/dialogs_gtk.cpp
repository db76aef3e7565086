// Modal GTK file choosers and message boxes without an owner window, and detached child processes.
// The dialogs run on the main thread (a call from elsewhere is carried there and waited for); their
// nested loop keeps other events flowing meanwhile.
#include <gtk/gtk.h>

#include <cctype>
#include <cerrno>

#include "shell/factories.h"
#include "shell/os_error.h"

namespace bx::shell {
namespace {

// "*.[pP][nN][gG]": file filters compare case-sensitively.
std::string any_case_pattern(const std::string& extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        if (std::isalpha(static_cast<unsigned char>(c))) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            pattern += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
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
    explicit GtkDialogs(App& app) : app_(app) {}

    std::optional<std::string> pick_folder(const std::string& title, const std::string& start_dir) override {
        return run_chooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, "_Select", start_dir, {}, {});
    }

    std::optional<std::string> open_file(const std::string& title, const std::vector<FileFilter>& filters) override {
        return run_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, title, "_Open", {}, {}, filters);
    }

    std::optional<std::string> save_file(const std::string& title, const std::string& start_dir,
                                         const std::string& file_name,
                                         const std::vector<FileFilter>& filters) override {
        return run_chooser(GTK_FILE_CHOOSER_ACTION_SAVE, title, "_Save", start_dir, file_name, filters);
    }

    void message(const std::string& text) override {
        (void)app_.run_on_main_wait([&] {
            // The text is data for "%s", never a format or markup.
            GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                                       GTK_BUTTONS_OK, "%s", text.c_str());
            gtk_window_set_title(GTK_WINDOW(dialog), app_.product_name().c_str());
            gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
            gtk_dialog_run(GTK_DIALOG(dialog));
            gtk_widget_destroy(dialog);
        });
    }

    Status spawn_detached(const std::vector<std::string>& argv) override {
        if (argv.empty() || argv.front().empty()) return fail("no program to start");
        std::vector<gchar*> args;
        for (const auto& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
        args.push_back(nullptr);
        GError* error = nullptr;
        // Without DO_NOT_REAP_CHILD GLib detaches the child through an intermediate process, so it is
        // reaped and never becomes a zombie of ours; descriptors other than 0-2 are closed in it.
        gboolean ok = g_spawn_async(nullptr, args.data(), nullptr,
                                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                             G_SPAWN_STDERR_TO_DEV_NULL),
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
    std::optional<std::string> run_chooser(GtkFileChooserAction action, const std::string& title,
                                           const char* accept, const std::string& start_dir,
                                           const std::string& file_name, const std::vector<FileFilter>& filters) {
        std::optional<std::string> result;
        (void)app_.run_on_main_wait([&] {
            GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), nullptr, action, "_Cancel",
                                                            GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT,
                                                            nullptr);
            auto* chooser = GTK_FILE_CHOOSER(dialog);
            gtk_file_chooser_set_local_only(chooser, TRUE);
            if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            if (!start_dir.empty() && g_file_test(start_dir.c_str(), G_FILE_TEST_IS_DIR))
                gtk_file_chooser_set_current_folder(chooser, start_dir.c_str());
            if (!file_name.empty()) gtk_file_chooser_set_current_name(chooser, file_name.c_str());
            add_filters(chooser, filters);
            gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
            if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) result = chosen_path(chooser);
            gtk_widget_destroy(dialog);
        });
        return result;
    }

    App& app_;
};

}  // namespace

std::unique_ptr<Dialogs> make_dialogs(App& app) { return std::make_unique<GtkDialogs>(app); }

}  // namespace bx::shell
