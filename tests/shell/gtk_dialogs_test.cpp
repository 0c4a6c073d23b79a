#include "shell/gtk_dialogs.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Last: Xlib's macros clash with other headers.
#include "fixtures/xvfb_server.h"

namespace tovra::shell {
namespace {

std::unique_ptr<test::XvfbServer> dialog_server;
std::string dialog_skip_reason;

// The real dialogs on a private X server, answered by xdotool as a user
// would.
class GtkDialogsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (::access("/usr/bin/xdotool", X_OK) != 0 || ::access("/usr/bin/Xvfb", X_OK) != 0) {
            dialog_skip_reason = "Xvfb or xdotool is not installed";
            return;
        }
        // GTK opens one display per process; another suite may have opened
        // its own private server already (and set DISPLAY to it).
        if (gdk_display_get_default() != nullptr) return;
        dialog_server = std::make_unique<test::XvfbServer>();
        if (dialog_server->display().empty() || !dialog_server->answers_as_ours()) {
            dialog_skip_reason = "Xvfb did not start";
            return;
        }
        ::setenv("DISPLAY", dialog_server->display().c_str(), 1);
        ::setenv("GDK_BACKEND", "x11", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        // The file chooser stays GTK's own, the one a test can drive.
        ::unsetenv("GTK_USE_PORTAL");
        if (!gtk_init_check(nullptr, nullptr)) dialog_skip_reason = "GTK could not open " + dialog_server->display();
    }

    void SetUp() override {
        if (!dialog_skip_reason.empty()) GTEST_SKIP() << dialog_skip_reason;
        parent_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(parent_), "Tovra main");
        gtk_widget_show(parent_);
    }

    void TearDown() override {
        if (watchdog_) g_source_remove(watchdog_);
        if (parent_) gtk_widget_destroy(parent_);
        if (answering_) {
            g_subprocess_force_exit(answering_);
            g_subprocess_wait(answering_, nullptr, nullptr);
            g_object_unref(answering_);
        }
    }

    // xdotool waits for the dialog titled `title`, focuses it and runs the
    // shell lines of `then` ($TEXT is `text`); a dialog still open after 30 s
    // is cancelled so that a failure cannot hang.
    void answer(const std::string& title, const std::string& then, const std::string& text = "") {
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
        g_subprocess_launcher_setenv(launcher, "TITLE", ("^" + title + "$").c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "TEXT", text.c_str(), TRUE);
        const std::string script = "xdotool search --sync --name \"$TITLE\" windowfocus --sync %1 && " + then;
        GError* error = nullptr;
        answering_ = g_subprocess_launcher_spawn(launcher, &error, "sh", "-c", script.c_str(), nullptr);
        g_object_unref(launcher);
        ASSERT_NE(answering_, nullptr) << error->message;
        watchdog_ = g_timeout_add_seconds(30, [](gpointer self) -> gboolean {
            GList* windows = gtk_window_list_toplevels();
            for (GList* item = windows; item; item = item->next)
                if (GTK_IS_DIALOG(item->data)) gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_CANCEL);
            g_list_free(windows);
            *static_cast<guint*>(self) = 0;
            return G_SOURCE_REMOVE;
        }, &watchdog_);
    }

    GtkDialogs dialogs(std::string start_folder = g_get_home_dir()) {
        return GtkDialogs([this](std::string_view label) { return label == "main" ? GTK_WINDOW(parent_) : nullptr; },
                          std::move(start_folder));
    }

    GtkWidget* parent_ = nullptr;
    GSubprocess* answering_ = nullptr;
    guint watchdog_ = 0;
};

TEST_F(GtkDialogsTest, ReturnPressesTheOkButtonOfAQuestion) {
    answer("Delete the capture\\?", "xdotool sleep 0.3 key Return");
    auto pressed = dialogs().message("main", {.title = "Delete the capture?",
                                              .message = "It cannot be <b>undone</b>.",
                                              .kind = platform::MessageKind::warning,
                                              .ok_label = "Delete",
                                              .cancel_label = "Keep"});
    ASSERT_TRUE(pressed.has_value()) << pressed.error();
    EXPECT_TRUE(*pressed);
}

// GTK's own start is "Recent", where a typed name is not taken and "Open"
// stays disabled: the dialog opens in a real folder. Which one is read from
// the dialog on screen, which is then cancelled.
TEST_F(GtkDialogsTest, AFileDialogStartsInTheRequestedFolderOrElseTheStartFolder) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(::testing::TempDir()) / ("dialog-start-" + std::to_string(::getpid()));
    fs::create_directories(root / "models" / "whisper");
    fs::create_directories(root / "home");
    std::ofstream(root / "models" / "whisper" / "ggml-mine.bin") << "model";
    const struct {
        std::string default_path;
        bool directory;
        fs::path shown;
    } cases[] = {
        {(root / "models" / "whisper").string(), false, root / "models" / "whisper"},
        {(root / "models" / "whisper" / "ggml-mine.bin").string(), false, root / "models" / "whisper"},
        {(root / "models" / "whisper" / "ggml-other.bin").string(), false, root / "models" / "whisper"},
        {"", false, root / "home"},
        {(root / "no-models" / "whisper").string(), false, root / "home"},
        {(root / "no-models" / "parakeet").string(), true, root / "home"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.default_path);
        // The folder the dialog shows once it is on screen; GTK loads it
        // after mapping, so "Recent" (no folder) is told only after a while.
        struct Look {
            std::optional<std::string> shown;
            int looks = 0;
        } look;
        g_timeout_add(20, [](gpointer data) -> gboolean {
            auto* seen = static_cast<Look*>(data);
            GList* windows = gtk_window_list_toplevels();
            for (GList* item = windows; item; item = item->next) {
                if (!GTK_IS_FILE_CHOOSER(item->data) || !gtk_widget_get_mapped(GTK_WIDGET(item->data))) continue;
                gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(item->data));
                if (folder || ++seen->looks == 100) {
                    seen->shown = folder ? folder : "(none)";
                    gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_CANCEL);
                }
                g_free(folder);
            }
            g_list_free(windows);
            return seen->shown ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        }, &look);
        auto chosen = dialogs((root / "home").string())
                          .open("main", {.title = "Select Whisper Model File",
                                         .filters = {},
                                         .default_path = c.default_path,
                                         .directory = c.directory,
                                         .multiple = false});
        ASSERT_TRUE(chosen.has_value()) << chosen.error();
        EXPECT_TRUE(chosen->empty());
        EXPECT_EQ(look.shown, c.shown.string());
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace tovra::shell
