#include "shell/gtk_system_clipboard.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <climits>
#include <condition_variable>
#include <format>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace tovra::shell {
namespace {

using platform::Selection;
using platform::SelectionContents;
using platform::SelectionItem;
using ReadResult = std::expected<std::string, std::string>;
using WriteResult = std::expected<void, std::string>;
using SaveResult = std::expected<SelectionContents, std::string>;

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
    bool ready() {
        std::lock_guard lock(mutex_);
        return value_.has_value();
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

template <typename T>
using SharedAnswer = std::shared_ptr<Answer<T>>;

GdkAtom atom_of(Selection selection) {
    return selection == Selection::primary ? GDK_SELECTION_PRIMARY : GDK_SELECTION_CLIPBOARD;
}

::GtkClipboard* board(Selection selection) {
    if (gdk_display_get_default() == nullptr) return nullptr;
    return gtk_clipboard_get(atom_of(selection));
}

ReadResult text_or_failure(const gchar* text) {
    if (text == nullptr) return std::unexpected(std::string(no_text));
    return std::string(text);
}

std::string atom_name(GdkAtom atom) {
    gchar* name = gdk_atom_name(atom);
    std::string text = name != nullptr ? name : "";
    g_free(name);
    return text;
}

WriteResult set_text(Selection selection, const std::string& text) {
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        return std::unexpected(std::format("the text is too long for the clipboard ({} bytes)", text.size()));
    ::GtkClipboard* clipboard = board(selection);
    if (clipboard == nullptr) return std::unexpected(std::string(no_display));
    // GTK owns the selection from now on and serves it from the main loop;
    // the clipboard's text may go to a clipboard manager at exit.
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    gdk_display_flush(gdk_display_get_default());
    return {};
}

// Targets that ask the owner to do something rather than hand over a form
// of its content, or that GTK answers for every owner itself.
bool is_form(std::string_view target) {
    static constexpr std::array<std::string_view, 7> not_forms{
        "TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY"};
    return !target.empty() && std::ranges::find(not_forms, target) == not_forms.end();
}

// Gathers the forms of one selection on the main loop: the owner's targets,
// then each target's data, one after the other, in the owner's order. Each
// request starts from an idle callback: GTK is still finishing the previous
// retrieval while it reports it, and a request made from inside that report
// can fail at once.
class Gathering : public std::enable_shared_from_this<Gathering> {
public:
    Gathering(SharedAnswer<SaveResult> answer, ::GtkClipboard* clipboard)
        : answer_(std::move(answer)), clipboard_(clipboard) {}

    void start() {
        gtk_clipboard_request_targets(
            clipboard_,
            [](::GtkClipboard*, GdkAtom* atoms, gint count, gpointer data) {
                std::unique_ptr<std::shared_ptr<Gathering>> self(static_cast<std::shared_ptr<Gathering>*>(data));
                (*self)->on_targets(atoms, count);
            },
            new std::shared_ptr<Gathering>(shared_from_this()));
    }

private:
    void on_targets(GdkAtom* atoms, gint count) {
        // No owner, or one that offers nothing: an empty selection.
        for (gint i = 0; atoms != nullptr && i < count; ++i)
            if (is_form(atom_name(atoms[i]))) wanted_.push_back(atoms[i]);
        request_next_soon();
    }

    void request_next_soon() {
        g_idle_add(
            [](gpointer data) -> gboolean {
                std::unique_ptr<std::shared_ptr<Gathering>> self(static_cast<std::shared_ptr<Gathering>*>(data));
                (*self)->request_next();
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<Gathering>(shared_from_this()));
    }

    void request_next() {
        // A waiter that gave up needs nothing more from the owner.
        if (next_ == wanted_.size() || answer_->abandoned()) {
            answer_->give(std::move(contents_));
            return;
        }
        gtk_clipboard_request_contents(
            clipboard_, wanted_[next_++],
            [](::GtkClipboard*, GtkSelectionData* data, gpointer owner) {
                std::unique_ptr<std::shared_ptr<Gathering>> self(static_cast<std::shared_ptr<Gathering>*>(owner));
                (*self)->on_contents(data);
            },
            new std::shared_ptr<Gathering>(shared_from_this()));
    }

    void on_contents(GtkSelectionData* data) {
        // A target the owner offered but could not deliver is left out.
        const gint length = gtk_selection_data_get_length(data);
        if (length >= 0) {
            const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(data));
            contents_.items.push_back({
                .target = atom_name(gtk_selection_data_get_target(data)),
                .type = atom_name(gtk_selection_data_get_data_type(data)),
                .format = gtk_selection_data_get_format(data),
                .data = bytes != nullptr ? std::string(bytes, static_cast<std::size_t>(length)) : std::string(),
            });
            if (!contents_.text) {
                if (guchar* text = gtk_selection_data_get_text(data)) {
                    contents_.text = reinterpret_cast<const char*>(text);
                    g_free(text);
                }
            }
        }
        request_next_soon();
    }

    SharedAnswer<SaveResult> answer_;
    ::GtkClipboard* clipboard_;
    std::vector<GdkAtom> wanted_;
    std::size_t next_ = 0;
    SelectionContents contents_;
};

// Serves saved forms while we own the selection; freed by GTK when the
// selection goes to someone else.
void serve_form(::GtkClipboard*, GtkSelectionData* data, guint slot, gpointer contents) {
    const auto& items = static_cast<const SelectionContents*>(contents)->items;
    if (slot >= items.size()) return;
    const SelectionItem& item = items[slot];
    gtk_selection_data_set(data, gdk_atom_intern(item.type.c_str(), FALSE), item.format,
                           reinterpret_cast<const guchar*>(item.data.data()), static_cast<gint>(item.data.size()));
}

WriteResult set_forms(Selection selection, const SelectionContents& contents) {
    ::GtkClipboard* clipboard = board(selection);
    if (clipboard == nullptr) return std::unexpected(std::string(no_display));
    for (const SelectionItem& item : contents.items)
        if (item.data.size() > static_cast<std::size_t>(INT_MAX))
            return std::unexpected(std::format("the form {} is too large for the clipboard ({} bytes)", item.target,
                                               item.data.size()));
    if (contents.items.empty()) {
        gtk_clipboard_clear(clipboard);
        gdk_display_flush(gdk_display_get_default());
        return {};
    }
    std::vector<GtkTargetEntry> targets;
    for (std::size_t slot = 0; slot < contents.items.size(); ++slot)
        targets.push_back({const_cast<gchar*>(contents.items[slot].target.c_str()), 0, static_cast<guint>(slot)});
    auto* served = new SelectionContents(contents);
    if (!gtk_clipboard_set_with_data(clipboard, targets.data(), static_cast<guint>(targets.size()), serve_form,
                                     [](::GtkClipboard*, gpointer data) { delete static_cast<SelectionContents*>(data); },
                                     served)) {
        delete served;
        return std::unexpected(std::string("the display refused to give us the selection"));
    }
    // Every form may go to a clipboard manager at exit (GTK keeps this to
    // the clipboard itself).
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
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

// Starts the work on the main loop and waits for the answer it gives. On
// the loop's own thread the loop is turned here until the answer comes or
// the time is up.
template <typename T, typename Start>
std::optional<T> ask_main(const GtkSystemClipboard::PostToMain& post_to_main, std::chrono::milliseconds timeout,
                          Start start) {
    auto answer = std::make_shared<Answer<T>>();
    if (MainContextHold hold; hold.held()) {
        start(answer);
        bool expired = false;
        const guint alarm = g_timeout_add(
            static_cast<guint>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 0)),
            [](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &expired);
        while (!answer->ready() && !expired) g_main_context_iteration(nullptr, TRUE);
        if (!expired) g_source_remove(alarm);
        return answer->await(std::chrono::milliseconds::zero());
    }
    post_to_main([answer, start] {
        if (!answer->abandoned()) start(answer);
    });
    return answer->await(timeout);
}

}  // namespace

GtkSystemClipboard::GtkSystemClipboard(PostToMain post_to_main, std::chrono::milliseconds answer_timeout)
    : post_to_main_(std::move(post_to_main)), answer_timeout_(answer_timeout) {}

std::expected<std::string, std::string> GtkSystemClipboard::read_text(Selection selection) {
    auto result = ask_main<ReadResult>(post_to_main_, answer_timeout_, [selection](SharedAnswer<ReadResult> answer) {
        ::GtkClipboard* clipboard = board(selection);
        if (clipboard == nullptr) {
            answer->give(std::unexpected(std::string(no_display)));
            return;
        }
        // The callback may come at once (we own the selection) or long after
        // the waiter gave up; it keeps the answer alive either way.
        gtk_clipboard_request_text(
            clipboard,
            [](::GtkClipboard*, const gchar* text, gpointer data) {
                std::unique_ptr<SharedAnswer<ReadResult>> owner(static_cast<SharedAnswer<ReadResult>*>(data));
                (*owner)->give(text_or_failure(text));
            },
            new SharedAnswer<ReadResult>(std::move(answer)));
    });
    if (result) return std::move(*result);
    return std::unexpected(timed_out("the clipboard's text", answer_timeout_));
}

std::expected<void, std::string> GtkSystemClipboard::write_text(Selection selection, const std::string& text) {
    auto result = ask_main<WriteResult>(post_to_main_, answer_timeout_, [selection, text](auto answer) {
        answer->settle([&] { return set_text(selection, text); });
    });
    if (result) return std::move(*result);
    return std::unexpected(timed_out("the main loop to write the clipboard", answer_timeout_));
}

std::expected<SelectionContents, std::string> GtkSystemClipboard::save(Selection selection) {
    auto result = ask_main<SaveResult>(post_to_main_, answer_timeout_, [selection](SharedAnswer<SaveResult> answer) {
        ::GtkClipboard* clipboard = board(selection);
        if (clipboard == nullptr) {
            answer->give(std::unexpected(std::string(no_display)));
            return;
        }
        std::make_shared<Gathering>(std::move(answer), clipboard)->start();
    });
    if (result) return std::move(*result);
    return std::unexpected(timed_out("the clipboard's contents", answer_timeout_));
}

std::expected<void, std::string> GtkSystemClipboard::restore(Selection selection, const SelectionContents& contents) {
    auto result = ask_main<WriteResult>(post_to_main_, answer_timeout_, [selection, contents](auto answer) {
        answer->settle([&] { return set_forms(selection, contents); });
    });
    if (result) return std::move(*result);
    return std::unexpected(timed_out("the main loop to restore the clipboard", answer_timeout_));
}

void hand_clipboard_to_manager() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    // Only what this process owns; GTK also skips a clipboard whose owner
    // did not allow storing, and a display without a manager.
    if (gdk_selection_owner_get_for_display(display, GDK_SELECTION_CLIPBOARD) == nullptr) return;
    gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
}

}  // namespace tovra::shell
