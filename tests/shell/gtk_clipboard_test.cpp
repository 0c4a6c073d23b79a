/*
 * Exercises GtkTextClipboard against xclip on a private X server, in both directions: text written
 * here is read by xclip, and text held by xclip is read here. The main thread has to keep its loop
 * turning to serve a selection, so blocking steps go through on_worker() while the clipboard under
 * test posts its GTK work back. The server and the skip reason are set up once for the suite, and
 * a reason that is set skips every test.
 */
#include "shell/gtk_clipboard.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

// Last: its macros would clash with the headers above.
#include "fixtures/xvfb_server.h"

namespace tovra::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool have_program(const char* name) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"})
        if (fs::exists(fs::path(dir) / name)) return true;
    return false;
}

// Starts a program with the process's environment (DISPLAY included); its
// standard output goes to out_fd when given, standard error is dropped.
pid_t spawn(std::vector<std::string> args, int out_fd = -1) {
    // These pointers lead into the strings of args, which is taken by value and stays alive and
    // unchanged until the spawn has returned.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0) ::posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    // posix_spawnp returns an error number instead of setting errno. Callers see pid 0 for a
    // failed start.
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : 0;
}

struct Output {
    bool ok = false;  // exited with status 0
    std::string text;
};

// Runs a program to its end and collects what it printed.
Output run(std::vector<std::string> args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    const pid_t pid = spawn(std::move(args), fds[1]);
    ::close(fds[1]);
    Output output;
    char buffer[4096];
    // Reads to end of file before waiting: a child that prints more than the pipe holds would
    // otherwise block and never exit. End of file can come because the parent's write end is
    // closed above.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) output.text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    // Without a started child, waitpid(0) would wait for some other child in the process group, so
    // that case is kept out and ok stays false.
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid) output.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return output;
}

// Another client holding the clipboard: xclip in the foreground, ended when
// the test ends.
class ForeignOwner {
public:
    ForeignOwner(const fs::path& file, std::optional<std::string> target) {
        // With -quiet xclip does not go to the background, so pid_ is the process that owns the
        // selection and can be stopped or killed.
        std::vector<std::string> args{"xclip", "-quiet", "-selection", "clipboard"};
        if (target) args.insert(args.end(), {"-t", *target});
        args.insert(args.end(), {"-i", file.string()});
        pid_ = spawn(std::move(args));
    }
    ~ForeignOwner() {
        // A pid of 0 would make kill() signal this whole process group. SIGKILL also ends an owner
        // that a test has stopped with SIGSTOP.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
};

// Whether the clipboard's owner offers that target, asked until a deadline
// (xclip takes the selection a moment after it starts). Until then the
// owner may still be this process: ask while the main loop turns.
bool wait_for_target(const std::string& target) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        const Output targets = run({"xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"});
        if (targets.ok && targets.text.find(target) != std::string::npos) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

std::unique_ptr<test::XvfbServer> server;
// Filled by SetUpTestSuite and read by SetUp; empty means the tests may run.
std::string skip_reason;

class GtkClipboardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!have_program("Xvfb") || !have_program("xclip")) {
            skip_reason = "Xvfb or xclip is not installed";
            return;
        }
        // Checked before DISPLAY is changed: a display GDK has already opened would not follow the
        // new value.
        if (gdk_display_get_default() != nullptr) {
            skip_reason = "GTK already runs on another display in this process";
            return;
        }
        server = std::make_unique<test::XvfbServer>();
        if (server->display().empty()) {
            skip_reason = "Xvfb did not start";
            return;
        }
        ::setenv("DISPLAY", server->display().c_str(), 1);
        ::setenv("GDK_BACKEND", "x11", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        if (!gtk_init_check(nullptr, nullptr)) {
            skip_reason = "GTK could not open " + server->display();
            return;
        }
        // Another machine-wide server may answer on the same number through
        // the abstract socket name; only ours has this odd size.
        GdkRectangle area{};
        gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
        if (area.width != 1234 || area.height != 567) skip_reason = "another X server answers on " + server->display();
    }

    void SetUp() override {
        if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
        // mkdtemp writes the final name into this array. dir_ is set after it succeeds, so
        // TearDown removes nothing for a skipped or failed setup.
        char pattern[] = "/tmp/tovra-clipboard-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // The shell's way of posting to the main loop, counted.
    GtkTextClipboard::PostToMain post() {
        return [this](std::function<void()> function) {
            ++posts_;
            // GLib callbacks carry one pointer, so the function moves to the heap. The destroy
            // notify frees it once the source is done, and G_SOURCE_REMOVE keeps it from running
            // twice.
            auto* boxed = new std::function<void()>(std::move(function));
            g_main_context_invoke_full(
                nullptr, G_PRIORITY_DEFAULT,
                [](gpointer data) -> gboolean {
                    (*static_cast<std::function<void()>*>(data))();
                    return G_SOURCE_REMOVE;
                },
                boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        };
    }

    // Runs the work on a worker thread while this (the main) thread runs
    // the main loop; the worker starts once the loop turns.
    template <typename Work>
    static std::invoke_result_t<Work&> on_worker(Work work) {
        // Lives on this stack frame. The callbacks may point to it because the function returns
        // after the loop has ended and the thread is joined.
        struct Run {
            Work* work;
            GMainLoop* loop;
            std::optional<std::invoke_result_t<Work&>> result;
            std::thread thread;
        } run{&work, g_main_loop_new(nullptr, FALSE), std::nullopt, {}};
        // The thread starts from inside the loop, when the main thread already owns the default
        // context. Started earlier, a worker could acquire that context in
        // g_main_context_invoke_full and run GTK work on itself.
        g_idle_add(
            [](gpointer data) -> gboolean {
                auto* r = static_cast<Run*>(data);
                r->thread = std::thread([r] {
                    r->result.emplace((*r->work)());
                    // Posted after the result is stored, so a loop that ends this way leaves a
                    // value for the dereference below.
                    g_idle_add(
                        [](gpointer loop) -> gboolean {
                            g_main_loop_quit(static_cast<GMainLoop*>(loop));
                            return G_SOURCE_REMOVE;
                        },
                        r->loop);
                });
                return G_SOURCE_REMOVE;
            },
            &run);
        const guint deadline = g_timeout_add_seconds(60, [](gpointer) -> gboolean {
            std::fputs("the worker thread missed its 60 s deadline\n", stderr);
            std::abort();
        }, nullptr);
        g_main_loop_run(run.loop);
        // Left in place, the timer would abort a later test that runs the loop.
        g_source_remove(deadline);
        run.thread.join();
        g_main_loop_unref(run.loop);
        return std::move(*run.result);
    }

    fs::path file(const std::string& name, const std::string& content) {
        const fs::path path = dir_ / name;
        // The temporary stream closes at the end of the statement, so the content is written out
        // before xclip is started on the path.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    fs::path dir_;
    std::atomic<int> posts_ = 0;
};

TEST_F(GtkClipboardTest, WrittenTextReachesOtherClients) {
    GtkTextClipboard clipboard(post());
    for (const std::string text : {"hello", "Grüße – 日本語 ✓ 👍", "line one\nline two\n"}) {
        // xclip has to run on the worker: it gets the text from this process, which answers from
        // the main loop that run() would block.
        const auto [written, read] = on_worker([&] {
            auto result = clipboard.write_text(text);
            return std::pair(result, run({"xclip", "-selection", "clipboard", "-o"}));
        });
        ASSERT_TRUE(written.has_value()) << written.error();
        EXPECT_TRUE(read.ok) << text;
        EXPECT_EQ(read.text, text);
        // Our own read is answered from the selection we hold.
        EXPECT_EQ(on_worker([&] { return clipboard.read_text(); }), text);
    }
    EXPECT_GT(posts_.load(), 0) << "the worker must hand its GTK work to the main loop";
}

TEST_F(GtkClipboardTest, ReadsTextOfAnotherClient) {
    const std::string text = "Ça marche, 東京 👍";
    ForeignOwner owner(file("text.txt", text), std::nullopt);
    ASSERT_TRUE(on_worker([] { return wait_for_target("UTF8_STRING"); }));
    GtkTextClipboard clipboard(post());
    EXPECT_EQ(on_worker([&] { return clipboard.read_text(); }), text);
}

TEST_F(GtkClipboardTest, NoTextIsAFailure) {
    GtkTextClipboard clipboard(post());
    {
        // An image only: a red 1x1 PNG.
        constexpr char dot[] =
            "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00"
            "\x01\x08\x02\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf"
            "\xc0\x00\x00\x03\x01\x01\x00\xc9\xfe\x92\xef\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
        // The explicit size keeps the zero bytes inside the PNG and leaves out the literal's
        // terminator.
        const fs::path png = file("dot.png", std::string(dot, sizeof dot - 1));
        ForeignOwner owner(png, "image/png");
        ASSERT_TRUE(on_worker([] { return wait_for_target("image/png"); }));
        const auto read = on_worker([&] { return clipboard.read_text(); });
        ASSERT_FALSE(read.has_value()) << *read;
        EXPECT_EQ(read.error(), "the clipboard holds no text");
    }
    {
        // Nothing at all: we take the selection and give it up.
        ASSERT_TRUE(on_worker([&] { return clipboard.write_text("soon gone"); }).has_value());
        gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        const auto read = on_worker([&] { return clipboard.read_text(); });
        ASSERT_FALSE(read.has_value()) << *read;
        EXPECT_EQ(read.error(), "the clipboard holds no text");
    }
}

TEST_F(GtkClipboardTest, OwnerThatNeverAnswersEndsInFailure) {
    ForeignOwner owner(file("text.txt", "frozen"), std::nullopt);
    ASSERT_TRUE(on_worker([] { return wait_for_target("UTF8_STRING"); }));
    // Stopped after it has taken the selection, xclip remains the owner but answers nothing, so
    // the 1 s limit below must end the read; the message gives it as 1000 ms.
    ASSERT_EQ(::kill(owner.pid(), SIGSTOP), 0);
    GtkTextClipboard clipboard(post(), 1s);
    const auto read = on_worker([&] { return clipboard.read_text(); });
    ASSERT_FALSE(read.has_value()) << *read;
    EXPECT_EQ(read.error(), "timed out after 1000 ms waiting for the clipboard's text");
}

TEST_F(GtkClipboardTest, MainThreadWorksDirectly) {
    // On the main thread the clipboard must not post to a loop that nobody is turning; any post
    // fails the test.
    GtkTextClipboard clipboard([](std::function<void()>) { ADD_FAILURE() << "posted from the main thread"; });
    ASSERT_TRUE(clipboard.write_text("from the main thread").has_value());
    EXPECT_EQ(clipboard.read_text(), "from the main thread");
    // Another client still gets it once the loop turns.
    EXPECT_EQ(on_worker([] { return run({"xclip", "-selection", "clipboard", "-o"}).text; }), "from the main thread");
}

}  // namespace
}  // namespace tovra::shell
