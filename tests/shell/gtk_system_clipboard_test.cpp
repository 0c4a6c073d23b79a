/*
 * Tests GtkSystemClipboard on a private X server: text in both directions, saving and restoring
 * every form of a selection, the separate primary selection, and the hand-over to a clipboard
 * manager at exit. xclip plays the other client where text or a single form is enough;
 * SelectionPeer speaks the selection protocol itself where a test needs several forms at once or a
 * manager. Blocking work runs on a worker through on_worker() while the main thread turns the GTK
 * loop, because GTK serves the selections it holds from that loop. The hand-over is called on the
 * main thread directly.
 */
#include "shell/gtk_system_clipboard.h"
#include "shell/main_loop.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

// Last: its macros would clash with the headers above.
#include "fixtures/xvfb_server.h"

#include <X11/Xatom.h>

namespace tovra::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Selection;
using platform::SelectionContents;
using platform::SelectionItem;

bool have_program(const char* name) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"})
        if (fs::exists(fs::path(dir) / name)) return true;
    return false;
}

// Starts a program with the process's environment (DISPLAY included); its
// standard output goes to out_fd when given, standard error is dropped.
pid_t spawn(std::vector<std::string> args, int out_fd = -1) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    // posix_spawnp finds the end of the arguments by this null pointer. The others point into
    // args, which must not change before the call.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // dup2 leaves close-on-exec off for descriptor 1, so the child's output survives the exec
    // while the pipe's own descriptors from run() close.
    if (out_fd >= 0) ::posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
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
    // The pipe is drained before the wait, so a child with much output cannot get stuck on a full
    // pipe while this side waits for its exit.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) output.text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    // A child ended by a signal counts as failed, even if it printed something; so does one that
    // was never started.
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid) output.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return output;
}

// Another client holding the clipboard: xclip in the foreground, ended when
// the test ends.
class ForeignOwner {
public:
    ForeignOwner(const fs::path& file, std::optional<std::string> target) {
        std::vector<std::string> args{"xclip", "-quiet", "-selection", "clipboard"};
        if (target) args.insert(args.end(), {"-t", *target});
        args.insert(args.end(), {"-i", file.string()});
        pid_ = spawn(std::move(args));
    }
    ~ForeignOwner() {
        // Skips the kill when xclip did not start, since pid 0 would address the whole process
        // group. SIGKILL works on a stopped process too.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
};

// Whether what the clipboard's owner answers passes the check, asked until
// a deadline (xclip takes the selection a moment after it starts). Until
// then the owner may still be this process: ask while the main loop turns.
bool clipboard_answers(const std::vector<std::string>& query, const std::function<bool(const std::string&)>& check) {
    // An empty query leaves xclip at its default, the text form; wait_for_target passes -t TARGETS
    // to get the list of forms instead.
    std::vector<std::string> args{"xclip", "-selection", "clipboard", "-o"};
    args.insert(args.end(), query.begin(), query.end());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        const Output answer = run(args);
        // xclip fails while nobody owns the selection or the form is refused, so a failed run
        // means ask again.
        if (answer.ok && check(answer.text)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Whether the clipboard's owner offers that target.
bool wait_for_target(const std::string& target) {
    return clipboard_answers({"-t", "TARGETS"},
                             [&](const std::string& targets) { return targets.find(target) != std::string::npos; });
}

// Whether the clipboard holds that text: the way to see that another client
// took the selection over from this process when both offer the same forms.
bool wait_for_text(const std::string& text) {
    return clipboard_answers({}, [&](const std::string& held) { return held == text; });
}

// A client of its own on the display, on a thread of its own, with raw
// Xlib: the owner of the clipboard offering the given forms, or the
// desktop's clipboard manager, which answers a request to save the
// clipboard by fetching every form of it (or, silent, never answers).
class SelectionPeer {
public:
    // An owner holds CLIPBOARD. Both manager roles hold CLIPBOARD_MANAGER and differ in whether
    // they answer after counting the request.
    enum class Role { owner, manager, silent_manager };

    SelectionPeer(const std::string& display, Role role, std::vector<SelectionItem> forms = {})
        : role_(role), forms_(std::move(forms)) {
        display_ = XOpenDisplay(display.c_str());
        // Without a display no thread starts and owns() stays false, which the tests assert on.
        if (display_ == nullptr) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        const Atom selection = role_ == Role::owner ? atom("CLIPBOARD") : atom("CLIPBOARD_MANAGER");
        XSetSelectionOwner(display_, selection, window_, CurrentTime);
        // Read back from the server, since XSetSelectionOwner itself reports no refusal. The round
        // trip also means the selection is taken before the constructor returns.
        owns_ = XGetSelectionOwner(display_, selection) == window_;
        // From here until the join in the destructor the connection belongs to the thread; no
        // other public method touches display_.
        thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    ~SelectionPeer() {
        // The thread is joined before the connection closes, because it may be inside an Xlib call
        // on it. An idle serve() notices the stop within about 50 ms.
        if (thread_.joinable()) {
            thread_.request_stop();
            thread_.join();
        }
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    SelectionPeer(const SelectionPeer&) = delete;
    SelectionPeer& operator=(const SelectionPeer&) = delete;

    bool owns() const { return owns_; }
    int save_requests() const { return save_requests_; }
    // What the manager fetched, once it answered a request.
    std::optional<std::vector<SelectionItem>> stored() {
        // Returns a copy made under the lock. No value means no request was served yet, which
        // differs from a stored list without forms.
        std::lock_guard lock(mutex_);
        return stored_;
    }

private:
    Atom atom(const char* name) { return XInternAtom(display_, name, False); }
    std::string name_of(Atom atom) {
        char* name = XGetAtomName(display_, atom);
        std::string text = name != nullptr ? name : "";
        XFree(name);
        return text;
    }

    void serve(const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            // The short wait lets the loop look at the stop request about every 50 ms even when no
            // event comes.
            auto event = test::next_x_event(display_, std::chrono::steady_clock::now() + 50ms);
            if (!event || event->type != SelectionRequest) continue;
            const XSelectionRequestEvent& request = event->xselectionrequest;
            if (role_ == Role::owner) {
                answer(request, offer(request));
            } else if (request.target == atom("SAVE_TARGETS")) {
                // Counted before the silent role turns away, so a test can tell a request that got
                // no answer from one never sent.
                ++save_requests_;
                if (role_ == Role::silent_manager) continue;
                // Runs a nested event loop on the same connection. The lock is taken afterwards,
                // so stored() is not held up by the transfer.
                auto forms = fetch_clipboard();
                {
                    std::lock_guard lock(mutex_);
                    stored_ = std::move(forms);
                }
                // Answered after storing: once the requestor sees the reply, stored() already has
                // the forms.
                answer(request, request.property);
            }
        }
    }

    // Puts the asked form on the requestor's property; the property, or
    // None for a form it does not have.
    Atom offer(const XSelectionRequestEvent& request) {
        // Older clients may leave the property unset; the convention is to use the target atom as
        // its name then.
        const Atom property = request.property != None ? request.property : request.target;
        if (request.target == atom("TARGETS")) {
            std::vector<Atom> targets{atom("TARGETS")};
            for (const SelectionItem& form : forms_) targets.push_back(atom(form.target.c_str()));
            // Xlib takes format 32 data as an array of long, which has the size of Atom, and
            // counts elements, not bytes.
            XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(targets.data()), static_cast<int>(targets.size()));
            return property;
        }
        for (const SelectionItem& form : forms_) {
            if (atom(form.target.c_str()) != request.target) continue;
            // Format 8 makes an element one byte, so the string's size is the count, zero bytes
            // included.
            XChangeProperty(display_, request.requestor, property, atom(form.type.c_str()), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(form.data.data()), static_cast<int>(form.data.size()));
            return property;
        }
        return None;
    }

    void answer(const XSelectionRequestEvent& request, Atom property) {
        // The owner itself has to send the SelectionNotify. The fields echo the request so that
        // the requestor can match the two; property None tells it the form was refused.
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.property = property;
        reply.xselection.time = request.time;
        XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
        XFlush(display_);
    }

    // One form of the clipboard through the manager's own window.
    std::optional<SelectionItem> convert(Atom target) {
        // One property serves every conversion, which works because each result is read and
        // deleted before the next is asked for.
        const Atom property = atom("TOVRA_TEST_FETCHED");
        XConvertSelection(display_, atom("CLIPBOARD"), target, property, window_, CurrentTime);
        XFlush(display_);
        const auto deadline = std::chrono::steady_clock::now() + test::x_deadline;
        for (;;) {
            auto event = test::next_x_event(display_, deadline);
            if (!event) return std::nullopt;
            // Other events that arrive while waiting are dropped.
            if (event->type != SelectionNotify) continue;
            // None means the owner cannot supply this form; fetch_clipboard() then leaves it out.
            if (event->xselection.property == None) return std::nullopt;
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            // True deletes the property once it has been read in full. The length counts 32-bit
            // units, so 1 << 20 allows 4 MiB.
            XGetWindowProperty(display_, window_, property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                               &count, &after, &data);
            SelectionItem item{.target = name_of(target), .type = name_of(type), .format = format, .data = {}};
            // Xlib hands format 32 back as longs, so with an 8-byte long 3 atoms take 24 bytes,
            // not 12. Format 8 gives a unit of 1.
            const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
            if (data != nullptr) item.data.assign(reinterpret_cast<const char*>(data), count * unit);
            XFree(data);
            return item;
        }
    }

    // Asks for the list of targets, then for each one in turn. A refused or late list gives an
    // empty result, which serve() still stores and answers.
    std::vector<SelectionItem> fetch_clipboard() {
        std::vector<SelectionItem> forms;
        const auto targets = convert(atom("TARGETS"));
        if (!targets) return forms;
        // convert() kept the atoms at their size in memory, so the bytes can be read as Atoms: 24
        // bytes are 3 of them when an Atom has 8.
        const auto* atoms = reinterpret_cast<const Atom*>(targets->data.data());
        for (std::size_t i = 0; i < targets->data.size() / sizeof(Atom); ++i) {
            const std::string name = name_of(atoms[i]);
            // These belong to the selection protocol and hold no content to save.
            if (name == "TARGETS" || name == "MULTIPLE" || name == "TIMESTAMP" || name == "SAVE_TARGETS") continue;
            if (auto form = convert(atoms[i])) forms.push_back(std::move(*form));
        }
        return forms;
    }

    Role role_;
    std::vector<SelectionItem> forms_;
    Display* display_ = nullptr;
    Window window_ = 0;
    bool owns_ = false;
    // Raised on the peer's thread and read by the test.
    std::atomic<int> save_requests_ = 0;
    std::mutex mutex_;
    std::optional<std::vector<SelectionItem>> stored_;
    // Last, so that it is destroyed first, before the mutex and the data its thread uses.
    std::jthread thread_;
};

// A PNG signature with a zero byte, an HTML fragment and its plain text.
const std::vector<SelectionItem> rich_forms{
    {.target = "image/png", .type = "image/png", .format = 8, .data = std::string("\x89PNG\r\n\x1a\n\0\xff", 10)},
    {.target = "text/html", .type = "text/html", .format = 8, .data = "<b>bold</b> words"},
    {.target = "UTF8_STRING", .type = "UTF8_STRING", .format = 8, .data = "bold words – ✓"},
};

// Kept until the process ends, since GTK's connection to it outlives the suite.
std::unique_ptr<test::XvfbServer> server;
std::string skip_reason;

class GtkSystemClipboardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!have_program("Xvfb") || !have_program("xclip")) {
            skip_reason = "Xvfb or xclip is not installed";
            return;
        }
        // GDK keeps one default display, so another GTK suite that ran earlier in this process
        // makes this one skip.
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
        char pattern[] = "/tmp/tovra-clipboard-XXXXXX";
        // A failed assertion leaves dir_ empty, so TearDown has nothing to remove.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // The shell's way of posting to the main loop, counted.
    GtkSystemClipboard::PostToMain post() {
        return [this](std::function<void()> function) {
            ++posts_;
            shell::post_to_main(std::move(function));
        };
    }

    // Runs the work on a worker thread while this (the main) thread runs
    // the main loop; the worker starts once the loop turns.
    template <typename Work>
    static std::invoke_result_t<Work&> on_worker(Work work) {
        struct Run {
            Work* work;
            GMainLoop* loop;
            std::optional<std::invoke_result_t<Work&>> result;
            std::thread thread;
        } run{&work, g_main_loop_new(nullptr, FALSE), std::nullopt, {}};
        // Starting the thread from an idle callback means the main thread is already turning its
        // loop when the worker's first post arrives.
        g_idle_add(
            [](gpointer data) -> gboolean {
                auto* r = static_cast<Run*>(data);
                r->thread = std::thread([r] {
                    r->result.emplace((*r->work)());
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
        g_source_remove(deadline);
        // The join comes before the result is read, and makes what the worker wrote visible here.
        run.thread.join();
        g_main_loop_unref(run.loop);
        return std::move(*run.result);
    }

    fs::path file(const std::string& name, const std::string& content) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    fs::path dir_;
    // Raised on the worker thread, read on the main one.
    std::atomic<int> posts_ = 0;
};

TEST_F(GtkSystemClipboardTest, WrittenTextReachesOtherClients) {
    GtkSystemClipboard clipboard(post());
    for (const std::string text : {"hello", "Grüße – 日本語 ✓ 👍", "line one\nline two\n"}) {
        // The main loop keeps turning during both steps; without it xclip would wait for an answer
        // this process could not give.
        const auto [written, read] = on_worker([&] {
            auto result = clipboard.write_text(Selection::clipboard, text);
            return std::pair(result, run({"xclip", "-selection", "clipboard", "-o"}));
        });
        ASSERT_TRUE(written.has_value()) << written.error();
        EXPECT_TRUE(read.ok) << text;
        EXPECT_EQ(read.text, text);
        // Our own read is answered from the selection we hold.
        EXPECT_EQ(on_worker([&] { return clipboard.read_text(Selection::clipboard); }), text);
    }
    EXPECT_GT(posts_.load(), 0) << "the worker must hand its GTK work to the main loop";
}

TEST_F(GtkSystemClipboardTest, ReadsTextOfAnotherClient) {
    const std::string text = "Ça marche, 東京 👍";
    ForeignOwner owner(file("text.txt", text), std::nullopt);
    ASSERT_TRUE(on_worker([] { return wait_for_target("UTF8_STRING"); }));
    GtkSystemClipboard clipboard(post());
    EXPECT_EQ(on_worker([&] { return clipboard.read_text(Selection::clipboard); }), text);
}

TEST_F(GtkSystemClipboardTest, NoTextIsAFailure) {
    GtkSystemClipboard clipboard(post());
    {
        // An image only: a red 1x1 PNG.
        constexpr char dot[] =
            "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00"
            "\x01\x08\x02\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf"
            "\xc0\x00\x00\x03\x01\x01\x00\xc9\xfe\x92\xef\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
        const fs::path png = file("dot.png", std::string(dot, sizeof dot - 1));
        ForeignOwner owner(png, "image/png");
        ASSERT_TRUE(on_worker([] { return wait_for_target("image/png"); }));
        const auto read = on_worker([&] { return clipboard.read_text(Selection::clipboard); });
        ASSERT_FALSE(read.has_value()) << *read;
        EXPECT_EQ(read.error(), "the clipboard holds no text");
    }
    {
        // Nothing at all: we take the selection and give it up.
        ASSERT_TRUE(on_worker([&] { return clipboard.write_text(Selection::clipboard, "soon gone"); }).has_value());
        // Called on the main thread, where GTK is used. The clipboard then has no owner at all,
        // unlike the image case above, yet the error is the same.
        gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        const auto read = on_worker([&] { return clipboard.read_text(Selection::clipboard); });
        ASSERT_FALSE(read.has_value()) << *read;
        EXPECT_EQ(read.error(), "the clipboard holds no text");
    }
}

TEST_F(GtkSystemClipboardTest, OwnerThatNeverAnswersEndsInFailure) {
    ForeignOwner owner(file("text.txt", "frozen"), std::nullopt);
    ASSERT_TRUE(on_worker([] { return wait_for_target("UTF8_STRING"); }));
    ASSERT_EQ(::kill(owner.pid(), SIGSTOP), 0);
    // The same stopped owner has to time out twice, once for text and once for contents, each with
    // the 1 s limit shown as 1000 ms.
    GtkSystemClipboard clipboard(post(), 1s);
    const auto read = on_worker([&] { return clipboard.read_text(Selection::clipboard); });
    ASSERT_FALSE(read.has_value()) << *read;
    EXPECT_EQ(read.error(), "timed out after 1000 ms waiting for the clipboard's text");
    const auto saved = on_worker([&] { return clipboard.save(Selection::clipboard); });
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "timed out after 1000 ms waiting for the clipboard's contents");
}

TEST_F(GtkSystemClipboardTest, MainThreadWorksDirectly) {
    GtkSystemClipboard clipboard([](std::function<void()>) { ADD_FAILURE() << "posted from the main thread"; });
    ASSERT_TRUE(clipboard.write_text(Selection::clipboard, "from the main thread").has_value());
    EXPECT_EQ(clipboard.read_text(Selection::clipboard), "from the main thread");
    // Saving has to finish on the calling thread as well, without a post.
    const auto saved = clipboard.save(Selection::clipboard);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(saved->text, "from the main thread");
    // Another client still gets it once the loop turns.
    EXPECT_EQ(on_worker([] { return run({"xclip", "-selection", "clipboard", "-o"}).text; }), "from the main thread");
}

TEST_F(GtkSystemClipboardTest, EveryFormOfAnotherOwnerIsSavedAndServedAgain) {
    GtkSystemClipboard clipboard(post());
    // Declared outside the block, so the saved forms are used after the owner's window and thread
    // are gone.
    std::expected<SelectionContents, std::string> saved;
    {
        SelectionPeer owner(server->display(), SelectionPeer::Role::owner, rich_forms);
        ASSERT_TRUE(owner.owns());
        saved = on_worker([&] { return clipboard.save(Selection::clipboard); });
    }
    ASSERT_TRUE(saved.has_value()) << saved.error();
    // In the order the owner listed them, and without the TARGETS entry the owner also offers.
    EXPECT_EQ(saved->items, rich_forms);
    EXPECT_EQ(saved->text, "bold words – ✓");

    // The owner is gone; we serve what it had.
    ASSERT_TRUE(on_worker([&] { return clipboard.restore(Selection::clipboard, *saved); }).has_value());
    // The image form has a zero byte inside, so this also shows that data is carried by length and
    // not cut at a terminator.
    for (const SelectionItem& form : rich_forms) {
        const Output read = on_worker([&] { return run({"xclip", "-selection", "clipboard", "-o", "-t", form.target}); });
        EXPECT_TRUE(read.ok) << form.target;
        EXPECT_EQ(read.text, form.data) << form.target;
    }
    EXPECT_EQ(on_worker([&] { return clipboard.read_text(Selection::clipboard); }), "bold words – ✓");
    // Saving what we serve ourselves gives the same forms back.
    const auto again = on_worker([&] { return clipboard.save(Selection::clipboard); });
    ASSERT_TRUE(again.has_value()) << again.error();
    // The list of forms we serve may come back in another order, so the order is not compared
    // here.
    EXPECT_THAT(again->items, ::testing::UnorderedElementsAreArray(rich_forms));
    EXPECT_EQ(again->text, saved->text);
}

TEST_F(GtkSystemClipboardTest, NoOwnerSavesNothing) {
    GtkSystemClipboard clipboard(post());
    ASSERT_TRUE(on_worker([&] { return clipboard.write_text(Selection::clipboard, "soon gone"); }).has_value());
    gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    // With no owner, save() succeeds with empty contents, whereas read_text() reports a failure in
    // the same state.
    EXPECT_EQ(on_worker([&] { return clipboard.save(Selection::clipboard); }), SelectionContents{});
}

TEST_F(GtkSystemClipboardTest, PrimarySelectionIsItsOwn) {
    GtkSystemClipboard clipboard(post());
    ASSERT_TRUE(on_worker([&] { return clipboard.write_text(Selection::clipboard, "copied"); }).has_value());
    ASSERT_TRUE(on_worker([&] { return clipboard.write_text(Selection::primary, "selected"); }).has_value());
    EXPECT_EQ(on_worker([] { return run({"xclip", "-selection", "primary", "-o"}).text; }), "selected");
    EXPECT_EQ(on_worker([] { return run({"xclip", "-selection", "clipboard", "-o"}).text; }), "copied");
    EXPECT_EQ(on_worker([&] { return clipboard.read_text(Selection::primary); }), "selected");

    // Save, overwrite and restore act on the primary selection; the last check shows the
    // clipboard's text was left alone.
    const auto saved = on_worker([&] { return clipboard.save(Selection::primary); });
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(saved->text, "selected");
    ASSERT_TRUE(on_worker([&] { return clipboard.write_text(Selection::primary, "transcript"); }).has_value());
    ASSERT_TRUE(on_worker([&] { return clipboard.restore(Selection::primary, *saved); }).has_value());
    EXPECT_EQ(on_worker([] { return run({"xclip", "-selection", "primary", "-o"}).text; }), "selected");
    EXPECT_EQ(on_worker([] { return run({"xclip", "-selection", "clipboard", "-o"}).text; }), "copied");
}

// At exit the main loop has ended; the hand-over turns it itself while the
// manager fetches the forms.
TEST_F(GtkSystemClipboardTest, ClipboardWeOwnGoesToTheManagerAtExit) {
    GtkSystemClipboard clipboard(post());
    // Has to own CLIPBOARD_MANAGER before the hand-over, or there would be nobody to ask.
    SelectionPeer manager(server->display(), SelectionPeer::Role::manager);
    ASSERT_TRUE(manager.owns());

    ASSERT_TRUE(on_worker([&] {
                    return clipboard.restore(Selection::clipboard, SelectionContents{.items = rich_forms, .text = {}});
                }).has_value());
    // Called outside on_worker, so no loop is running at this point. The peer answers from its own
    // thread and stores the forms before it replies, so they can be checked at once.
    hand_clipboard_to_manager();
    EXPECT_EQ(manager.save_requests(), 1);
    ASSERT_TRUE(manager.stored().has_value());
    EXPECT_THAT(*manager.stored(), ::testing::UnorderedElementsAreArray(rich_forms));

    // A clipboard someone else owns is not ours to hand over.
    ForeignOwner owner(file("text.txt", "theirs"), std::nullopt);
    // Our loop has to turn meanwhile: GTK learns from an X event that another client has taken the
    // selection.
    ASSERT_TRUE(on_worker([] { return wait_for_text("theirs"); }));
    // Handing over waits for the manager's answer, so a request would have
    // been counted by the time it returns.
    hand_clipboard_to_manager();
    EXPECT_EQ(manager.save_requests(), 1);
}

TEST_F(GtkSystemClipboardTest, ManagerThatNeverAnswersDoesNotHoldExit) {
    GtkSystemClipboard clipboard(post());
    SelectionPeer manager(server->display(), SelectionPeer::Role::silent_manager);
    ASSERT_TRUE(manager.owns());
    ASSERT_TRUE(on_worker([&] { return clipboard.write_text(Selection::clipboard, "transcript"); }).has_value());
    // Returns once GTK gives up on the manager; the test's own deadline
    // catches a hang.
    hand_clipboard_to_manager();
    // The request was sent and counted; what is missing is the reply.
    EXPECT_EQ(manager.save_requests(), 1);
}

}  // namespace
}  // namespace tovra::shell
