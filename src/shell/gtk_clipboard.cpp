#include "shell/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <climits>
#include <condition_variable>
#include <format>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace tovra::shell {
namespace {

using ReadResult = std::expected<std::string, std::string>;
using WriteResult = std::expected<void, std::string>;

constexpr std::string_view no_text = "the clipboard holds no text";
constexpr std::string_view no_display = "no display is open, so there is no clipboard";

// One answer handed from the main loop to a waiting thread. A waiter that
// gave up marks it abandoned; work not yet started then does nothing.
template <typename T>
class Answer {
public:
    // Runs the work under the lock unless the waiter gave up, so that the
    // waiter cannot give up while it runs: a write either happens before
    // the caller learns the result or not at all.
    template <typename Work>
    void settle(Work&& work) {
        std::lock_guard lock(mutex_);
        if (abandoned_ || value_) return;
        value_.emplace(work());
        ready_.notify_all();
    }
    void give(T value) {
        settle([&] { return std::move(value); });
    }
    bool abandoned() {
        std::lock_guard lock(mutex_);
        return abandoned_;
    }
    std::optional<T> await(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, timeout, [&] { return value_.has_value(); });
        if (!value_) abandoned_ = true;
        return std::move(value_);
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<T> value_;
    bool abandoned_ = false;
};

::GtkClipboard* clipboard() {
    if (gdk_display_get_default() == nullptr) return nullptr;
    return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

ReadResult text_or_failure(const gchar* text) {
    if (text == nullptr) return std::unexpected(std::string(no_text));
    return std::string(text);
}

WriteResult set_text(const std::string& text) {
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        return std::unexpected(std::format("the text is too long for the clipboard ({} bytes)", text.size()));
    ::GtkClipboard* board = clipboard();
    if (board == nullptr) return std::unexpected(std::string(no_display));
    // GTK owns the selection from now on and serves it from the main loop.
    gtk_clipboard_set_text(board, text.data(), static_cast<gint>(text.size()));
    gdk_display_flush(gdk_display_get_default());
    return {};
}

// Holds the default main context while this thread works with GTK. Taken
// when this thread runs the main loop, or when no thread does: then this
// thread is the only one that can answer at all.
class MainContextHold {
public:
    MainContextHold() : held_(g_main_context_acquire(g_main_context_default()) != FALSE) {}
    ~MainContextHold() {
        if (held_) g_main_context_release(g_main_context_default());
    }
    MainContextHold(const MainContextHold&) = delete;
    MainContextHold& operator=(const MainContextHold&) = delete;
    bool held() const { return held_; }

private:
    bool held_;
};

std::string timed_out(std::string_view what, std::chrono::milliseconds timeout) {
    return std::format("timed out after {} ms waiting for {}", timeout.count(), what);
}

}  // namespace

GtkTextClipboard::GtkTextClipboard(PostToMain post_to_main, std::chrono::milliseconds answer_timeout)
    : post_to_main_(std::move(post_to_main)), answer_timeout_(answer_timeout) {}

std::expected<std::string, std::string> GtkTextClipboard::read_text() {
    if (MainContextHold hold; hold.held()) {
        if (::GtkClipboard* board = clipboard()) {
            gchar* text = gtk_clipboard_wait_for_text(board);
            ReadResult result = text_or_failure(text);
            g_free(text);
            return result;
        }
        return std::unexpected(std::string(no_display));
    }

    auto answer = std::make_shared<Answer<ReadResult>>();
    post_to_main_([answer] {
        if (answer->abandoned()) return;
        ::GtkClipboard* board = clipboard();
        if (board == nullptr) {
            answer->give(std::unexpected(std::string(no_display)));
            return;
        }
        // The callback may come at once (we own the selection) or long after
        // the waiter gave up; it keeps the answer alive either way.
        gtk_clipboard_request_text(
            board,
            [](::GtkClipboard*, const gchar* text, gpointer data) {
                std::unique_ptr<std::shared_ptr<Answer<ReadResult>>> owner(
                    static_cast<std::shared_ptr<Answer<ReadResult>>*>(data));
                (*owner)->give(text_or_failure(text));
            },
            new std::shared_ptr<Answer<ReadResult>>(answer));
    });
    if (auto result = answer->await(answer_timeout_)) return std::move(*result);
    return std::unexpected(timed_out("the clipboard's text", answer_timeout_));
}

std::expected<void, std::string> GtkTextClipboard::write_text(const std::string& text) {
    if (MainContextHold hold; hold.held()) return set_text(text);

    auto answer = std::make_shared<Answer<WriteResult>>();
    post_to_main_([answer, text] { answer->settle([&] { return set_text(text); }); });
    if (auto result = answer->await(answer_timeout_)) return std::move(*result);
    return std::unexpected(timed_out("the main loop to write the clipboard", answer_timeout_));
}

}  // namespace tovra::shell
