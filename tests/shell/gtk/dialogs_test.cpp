// The GTK dialogs, answered by a timer that plays the user: titles, start folders, filters, overwrite
// confirmation, the chosen path or a cancel; the message box's title and plain text; a dialog holds up its
// owner window only; closing all answers every open dialog; detached children.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "shell/gtk/factories.h"
#include "support/fake_app.h"
#include "support/main_loop_wait.h"
#include "support/scratch_env.h"

namespace bx::testing {
namespace {

// Calls `act` with the first visible dialog of the type until it returns true (choosers load folders
// asynchronously, so a step may have to wait for the last one to take effect).
class Answerer {
public:
    // The timer fires every 20 ms and looks for the dialog afresh each time, so it works however
    // late the dialog appears.
    Answerer(GType type, std::function<bool(GtkDialog*)> act) : type_(type), act_(std::move(act)) {
        source_ = g_timeout_add(20, &Answerer::tick, this);
    }
    // Removing a still-active source keeps tick from running with a pointer to a destroyed
    // Answerer.
    ~Answerer() {
        if (source_) g_source_remove(source_);
    }
    bool answered = false;

private:
    static gboolean tick(gpointer data) {
        auto* self = static_cast<Answerer*>(data);
        // The list from gtk_window_list_toplevels must be freed with g_list_free. If several
        // visible dialogs match, the last one in the list wins.
        GList* all = gtk_window_list_toplevels();
        GtkDialog* found = nullptr;
        for (GList* l = all; l; l = l->next)
            if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, self->type_) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
                found = GTK_DIALOG(l->data);
        g_list_free(all);
        // While act returns false the timer keeps firing, so act can be called many times on the
        // same dialog and must track its own progress.
        if (!found || !self->act_(found)) return G_SOURCE_CONTINUE;
        self->answered = true;
        // Returning G_SOURCE_REMOVE destroys the source. Zeroing the id keeps the destructor from
        // removing it a second time.
        self->source_ = 0;
        return G_SOURCE_REMOVE;
    }
    GType type_;
    std::function<bool(GtkDialog*)> act_;
    guint source_ = 0;
};

// Runs the loop until the dialog has answered (at most 30 s).
std::optional<std::optional<std::string>> await_answer(const std::function<void(PathAnswer)>& ask) {
    // The outer optional says whether an answer came. The inner one holds the chosen path, or
    // nothing for a cancel. An empty outer value means 30 s passed without an answer.
    std::optional<std::optional<std::string>> got;
    ask([&](std::optional<std::string> path) { got = std::move(path); });
    (void)pump_until([&] { return got.has_value(); }, {.deadline = std::chrono::seconds(30)});
    return got;
}

class Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.make_root("bx-dialogs"));
        dir_ = scratch_.root();
        // The dialogs are created only after the scratch folder exists, and each test gets its
        // own.
        dialogs_ = make_dialogs(app_);
    }
    ScratchEnv scratch_;
    FakeApp app_;
    std::unique_ptr<bx::shell::Dialogs> dialogs_;
    std::filesystem::path dir_;
};

std::vector<std::string> filter_names(GtkFileChooser* chooser) {
    std::vector<std::string> names;
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    // Names come in the chooser's own order, so the tests can check the order of the filters.
    for (GSList* l = filters; l; l = l->next) names.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(l->data)));
    g_slist_free(filters);
    return names;
}

TEST_F(Dialogs, PickFolderStartsInTheFolderAndAnswersTheChoice) {
    auto chosen = dir_ / "chosen";
    std::filesystem::create_directories(chosen);
    std::string title, start;
    int step = 0;
    Answerer user(GTK_TYPE_FILE_CHOOSER_DIALOG, [&](GtkDialog* d) {
        auto* chooser = GTK_FILE_CHOOSER(d);
        gchar* f = gtk_file_chooser_get_current_folder(chooser);
        std::string current = f ? f : "";
        g_free(f);
        // Step 0 waits until the chooser reports a current folder, records the title and start
        // folder, then navigates. Step 1 waits until the change has taken effect before accepting.
        // An accept sent earlier could answer the old folder.
        if (step == 0) {
            if (current.empty()) return false;
            title = gtk_window_get_title(GTK_WINDOW(d));
            start = current;
            gtk_file_chooser_set_current_folder(chooser, chosen.c_str());
            step = 1;
            return false;
        }
        if (current != chosen.string()) return false;
        gtk_dialog_response(d, GTK_RESPONSE_ACCEPT);
        return true;
    });
    auto picked = await_answer(
        [&](PathAnswer a) { dialogs_->pick_folder("", "Choose screenshot folder", dir_.string(), std::move(a)); });
    ASSERT_TRUE(user.answered);
    ASSERT_TRUE(picked);
    EXPECT_EQ(title, "Choose screenshot folder");
    EXPECT_EQ(start, dir_.string());
    ASSERT_TRUE(*picked);
    EXPECT_EQ(**picked, chosen.string());
}

TEST_F(Dialogs, ACancelAnswersNothing) {
    Answerer user(GTK_TYPE_FILE_CHOOSER_DIALOG, [](GtkDialog* d) {
        gtk_dialog_response(d, GTK_RESPONSE_CANCEL);
        return true;
    });
    auto picked = await_answer([&](PathAnswer a) {
        // A cancel reaches the callback as an answer holding no path.
        dialogs_->open_file("", "Open image in Brevix editor", {{"Images", {"png", "jpg"}}}, std::move(a));
    });
    ASSERT_TRUE(picked);
    EXPECT_FALSE(*picked);
    EXPECT_TRUE(user.answered);
}

TEST_F(Dialogs, OpenFileOffersTheFiltersInAnyLetterCase) {
    auto file = dir_ / "SHOT.PNG";
    std::FILE* f = std::fopen(file.c_str(), "w");
    std::fclose(f);
    std::vector<std::string> names;
    bool matches_upper = false;
    bool asked = false;
    Answerer user(GTK_TYPE_FILE_CHOOSER_DIALOG, [&](GtkDialog* d) {
        auto* chooser = GTK_FILE_CHOOSER(d);
        if (!asked) {
            names = filter_names(chooser);
            GtkFileFilter* current = gtk_file_chooser_get_filter(chooser);
            // Describes only the display name, so the match depends on the upper-case name alone.
            // This checks that a filter given as "png" also accepts ".PNG".
            GtkFileFilterInfo info{};
            info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
            info.display_name = "SHOT.PNG";
            matches_upper = current && gtk_file_filter_filter(current, &info);
            // Selecting happens here, but accepting waits for a later tick in which get_filename
            // reports this file.
            gtk_file_chooser_select_filename(chooser, file.c_str());
            asked = true;
            return false;
        }
        gchar* chosen = gtk_file_chooser_get_filename(chooser);
        bool ready = chosen && file.string() == chosen;
        g_free(chosen);
        if (!ready) return false;
        gtk_dialog_response(d, GTK_RESPONSE_ACCEPT);
        return true;
    });
    auto picked = await_answer([&](PathAnswer a) {
        dialogs_->open_file("", "Open image in Brevix editor", {{"Images", {"png", "jpg", "jpeg"}}}, std::move(a));
    });
    ASSERT_TRUE(picked);
    EXPECT_EQ(names, std::vector<std::string>{"Images"});
    EXPECT_TRUE(matches_upper);
    ASSERT_TRUE(*picked);
    EXPECT_EQ(**picked, file.string());
}

TEST_F(Dialogs, SaveFileProposesTheNameAndConfirmsOverwriting) {
    std::string name;
    bool confirm = false;
    std::vector<std::string> names;
    // The recorder always returns false. Each tick it records and clicks again until the chooser
    // closes and the answer ends await_answer, so `answered` stays false in this test.
    Answerer user(GTK_TYPE_FILE_CHOOSER_DIALOG, [&](GtkDialog* d) {
        auto* chooser = GTK_FILE_CHOOSER(d);
        gchar* folder = gtk_file_chooser_get_current_folder(chooser);
        bool loaded = folder != nullptr;
        g_free(folder);
        if (!loaded) return false;
        gchar* n = gtk_file_chooser_get_current_name(chooser);
        name = n ? n : "";
        g_free(n);
        confirm = gtk_file_chooser_get_do_overwrite_confirmation(chooser);
        names = filter_names(chooser);
        // As the user does: the accept button, pressed until the chooser has checked the name and closes.
        gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(d, GTK_RESPONSE_ACCEPT)));
        return false;
    });
    auto picked = await_answer([&](PathAnswer a) {
        dialogs_->save_file("", "Save screenshot", dir_.string(), "shot.png",
                            {{"PNG image", {"png"}}, {"JPEG image", {"jpg", "jpeg"}}}, std::move(a));
    });
    ASSERT_TRUE(picked);
    EXPECT_EQ(name, "shot.png");
    // The chooser must be set to ask before overwriting an existing file.
    EXPECT_TRUE(confirm);
    EXPECT_EQ(names, (std::vector<std::string>{"PNG image", "JPEG image"}));
    ASSERT_TRUE(*picked);
    EXPECT_EQ(**picked, (dir_ / "shot.png").string());
}

TEST_F(Dialogs, MessageIsTitledWithTheProductAndShowsTheTextAsPlainText) {
    std::string title, text;
    gboolean markup = TRUE;
    Answerer user(GTK_TYPE_MESSAGE_DIALOG, [&](GtkDialog* d) {
        title = gtk_window_get_title(GTK_WINDOW(d));
        gchar* t = nullptr;
        g_object_get(d, "text", &t, "use-markup", &markup, nullptr);
        text = t ? t : "";
        g_free(t);
        gtk_dialog_response(d, GTK_RESPONSE_OK);
        return true;
    });
    // The text contains printf specifiers and markup. Both must reach the dialog verbatim.
    dialogs_->message("Capture failed:\n%s <b>100%</b>");
    ASSERT_TRUE(pump_until([&] { return user.answered; }, {.deadline = std::chrono::seconds(30)}));
    EXPECT_EQ(title, "Brevix");
    EXPECT_EQ(text, "Capture failed:\n%s <b>100%</b>");
    EXPECT_FALSE(markup);
}

// Two windows of ours, "owner" and "other", that dialogs can name as their owner.
class OwnedDialogs : public Dialogs {
protected:
    void SetUp() override {
        Dialogs::SetUp();
        // Two shown toplevel windows that the owner lookup below can hand out.
        for (auto* w : {&owner_, &other_}) {
            *w = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
            gtk_widget_show(GTK_WIDGET(*w));
        }
        // Replaces the base fixture's dialogs with ones that find owners by label. "owner" and
        // "other" map to the two windows, and any other label gives nullptr.
        dialogs_ = make_dialogs(app_, [this](const std::string& label) -> GtkWindow* {
            return label == "owner" ? owner_ : label == "other" ? other_ : nullptr;
        });
    }
    void TearDown() override {
        // Open dialogs are closed before the windows they may belong to are destroyed.
        if (dialogs_) dialogs_->close_all();
        for (auto* w : {owner_, other_})
            if (w) gtk_widget_destroy(GTK_WIDGET(w));
    }
    // The window that holds GTK's grab for the window's group, if any: events of the group go only to it.
    static GtkWidget* grab_of(GtkWindow* window) {
        return gtk_window_group_get_current_grab(gtk_window_get_group(window));
    }
    // Returns the last visible file chooser dialog among the toplevels, or nullptr if there is
    // none.
    static GtkWindow* open_chooser() {
        GtkWindow* found = nullptr;
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l; l = l->next)
            if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
                found = GTK_WINDOW(l->data);
        g_list_free(all);
        return found;
    }
    GtkWindow* owner_ = nullptr;
    GtkWindow* other_ = nullptr;
};

TEST_F(OwnedDialogs, ADialogHoldsUpItsOwnerAndNothingElse) {
    std::optional<std::optional<std::string>> got;
    dialogs_->save_file("owner", "Save screenshot", dir_.string(), "shot.png", {},
                        [&](std::optional<std::string> path) { got = std::move(path); });
    // The chooser is looked for right after the call without running the loop, so save_file must
    // show it before returning.
    GtkWindow* dialog = open_chooser();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(gtk_window_get_transient_for(dialog), owner_);
    EXPECT_TRUE(gtk_window_get_modal(dialog));
    // The dialog's modal grab lies in the owner's window group only. The other window sits in a
    // different group, so it still gets its own input.
    EXPECT_EQ(grab_of(owner_), GTK_WIDGET(dialog)) << "the owner's input goes to the dialog";
    EXPECT_EQ(grab_of(other_), nullptr) << "another window keeps its input";
    EXPECT_NE(gtk_window_get_group(other_), gtk_window_get_group(dialog));

    // A message box belongs to no window and holds up none.
    dialogs_->message("Capture failed:\nno screen");
    EXPECT_EQ(grab_of(other_), nullptr);

    // The response is delivered at once, so `got` is set without running the main loop.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
    EXPECT_EQ(grab_of(owner_), nullptr) << "the owner is free again";
    // Once the dialog is gone, the owner and the other window share a group again.
    EXPECT_EQ(gtk_window_get_group(owner_), gtk_window_get_group(other_));
}

TEST_F(OwnedDialogs, ClosingAllAnswersEveryOpenDialogAsCancelledAndLaterOnesAtOnce) {
    std::vector<std::string> answers;
    auto record = [&](std::string name) {
        return
            [&answers, name](std::optional<std::string> path) { answers.push_back(name + (path ? ":" + *path : "")); };
    };
    dialogs_->pick_folder("owner", "Choose screenshot folder", dir_.string(), record("folder"));
    dialogs_->open_file("", "Open image in Brevix editor", {}, record("open"));
    dialogs_->message("Couldn't open the image:\nbroken");
    dialogs_->close_all();
    // Both choosers are answered as cancels, with no ":path" part. The later-opened "open" comes
    // first. The message box takes no callback and adds nothing.
    EXPECT_EQ(answers, (std::vector<std::string>{"open", "folder"}));
    EXPECT_EQ(open_chooser(), nullptr);
    EXPECT_EQ(grab_of(owner_), nullptr);

    // After close_all, a new request is answered straight away without showing a chooser.
    dialogs_->save_file("other", "Save screenshot", dir_.string(), "shot.png", {}, record("late"));
    EXPECT_EQ(answers.back(), "late");
    EXPECT_EQ(open_chooser(), nullptr);
}

TEST_F(OwnedDialogs, AnOwnerThatGoesTakesItsDialogAlongAsACancel) {
    std::optional<std::optional<std::string>> got;
    dialogs_->open_file("owner", "Open image in Brevix editor", {},
                        [&](std::optional<std::string> path) { got = std::move(path); });
    ASSERT_TRUE(open_chooser());
    // Destroying the owner answers its dialog at once as a cancel and closes the chooser.
    gtk_widget_destroy(GTK_WIDGET(owner_));
    owner_ = nullptr;
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
    EXPECT_EQ(open_chooser(), nullptr);
}

TEST_F(Dialogs, SpawnDetachedPassesArgumentsVerbatimAndLeavesNoChildBehind) {
    // The name holds a space, a semicolon and $(...). A file with exactly this name appears only
    // if the path reaches touch as one argument with no shell in between.
    auto target = dir_ / "a b;$(echo x)";
    ASSERT_TRUE(dialogs_->spawn_detached({"touch", target.string()}));
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(target); })) << "one argument, no shell";
    int status = 0;
    errno = 0;
    // waitpid(-1, WNOHANG) failing with ECHILD means this process has no children at all, neither
    // running nor unreaped.
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "no child of ours is left to reap";
    EXPECT_EQ(errno, ECHILD);

    // An empty argument list is refused.
    EXPECT_FALSE(dialogs_->spawn_detached({}));
}

TEST_F(Dialogs, AFailedStartReadsAsTheSystemError) {
    auto not_executable = dir_ / "plain.txt";
    std::ofstream(not_executable) << "text";
    // Each case pairs a program with the exact error text expected, which carries the errno number
    // as "(os error N)".
    struct Case {
        std::string program;
        const char* text;
    } cases[] = {
        {"/nonexistent/program", "No such file or directory (os error 2)"},
        {"brevix-no-such-program-anywhere", "No such file or directory (os error 2)"},
        {not_executable.string(), "Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        auto failed = dialogs_->spawn_detached({c.program});
        ASSERT_FALSE(failed) << c.program;
        EXPECT_EQ(failed.error(), c.text) << c.program;
    }
}

TEST_F(Dialogs, ANameThatIsNotUtf8IsAnsweredWithItsOwnBytes) {
    // The bytes 0xff 0xfe are not valid UTF-8, so the name cannot pass through a UTF-8 string
    // unchanged.
    const std::filesystem::path file = dir_ / "shot-\xff\xfe.png";
    std::ofstream(file) << "x";
    Answerer user(GTK_TYPE_FILE_CHOOSER_DIALOG, [&](GtkDialog* d) {
        auto* chooser = GTK_FILE_CHOOSER(d);
        // Sets the file on every tick until the chooser reports it back, then accepts.
        gtk_file_chooser_set_filename(chooser, file.c_str());
        gchar* now = gtk_file_chooser_get_filename(chooser);
        const bool selected = now && file.string() == now;
        g_free(now);
        if (!selected) return false;
        gtk_dialog_response(d, GTK_RESPONSE_ACCEPT);
        return true;
    });
    auto chosen = await_answer([&](PathAnswer a) {
        dialogs_->open_file("", "Open image in Brevix editor", {{"Images", {"png"}}}, std::move(a));
    });
    ASSERT_TRUE(user.answered);
    ASSERT_TRUE(chosen && *chosen) << "not a cancel";
    // The answer must hold the file name's raw bytes, equal to the filesystem path's own string.
    EXPECT_EQ(**chosen, file.string());
}

}  // namespace
}  // namespace bx::testing
