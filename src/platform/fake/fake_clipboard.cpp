/*
 * Keeps each selection's forms in a map and runs every recorded operation in two steps: under the
 * mutex it adds the journal entry and settles the answer, then, unlocked, it calls notify.
 * write_text and restore both go through replace, which numbers the writes for scripted failures.
 * Since the answer is settled first, whatever the observer changes shows only in later operations.
 */
#include "platform/fake/fake_clipboard.h"

#include <utility>

namespace tovra::platform {
namespace {

// "save" or "save primary".
std::string entry(std::string_view verb, Selection selection) {
    std::string text(verb);
    if (selection == Selection::primary) text += " primary";
    return text;
}

}  // namespace

FakeClipboard::FakeClipboard(std::optional<std::string> text) {
    if (text) held_[Selection::clipboard] = text_forms(*text);
}

// The constructor, write_text and user_copies build their text here, so equal texts compare equal
// in forms().
SelectionContents FakeClipboard::text_forms(const std::string& text) {
    return {.items = {{.target = "UTF8_STRING", .type = "UTF8_STRING", .format = 8, .data = text}}, .text = text};
}

std::expected<std::string, std::string> FakeClipboard::read_text(Selection selection) {
    std::expected<std::string, std::string> answer;
    {
        std::lock_guard lock(mutex_);
        operations_.push_back(entry("read", selection));
        // The [] adds an empty entry for a selection not used yet, which then reads as holding no
        // text. The const readers below use find instead.
        const std::optional<std::string>& text = held_[selection].text;
        if (read_error_)
            answer = std::unexpected(*read_error_);
        else if (!text)
            answer = std::unexpected(std::string("The clipboard holds no text"));
        else
            answer = *text;
    }
    notify(entry("read", selection));
    return answer;
}

std::expected<SelectionContents, std::string> FakeClipboard::save(Selection selection) {
    std::expected<SelectionContents, std::string> answer;
    {
        std::lock_guard lock(mutex_);
        operations_.push_back(entry("save", selection));
        if (read_error_)
            answer = std::unexpected(*read_error_);
        else
            answer = held_[selection];
    }
    notify(entry("save", selection));
    return answer;
}

std::expected<void, std::string> FakeClipboard::write_text(Selection selection, const std::string& text) {
    return replace(selection, entry("write", selection) + " " + text, text_forms(text));
}

std::expected<void, std::string> FakeClipboard::restore(Selection selection, const SelectionContents& contents) {
    return replace(selection, entry("restore", selection), contents);
}

std::expected<void, std::string> FakeClipboard::replace(Selection selection, const std::string& operation,
                                                        SelectionContents contents) {
    std::expected<void, std::string> answer;
    {
        std::lock_guard lock(mutex_);
        operations_.push_back(operation);
        // Failed writes are counted too, so each number comes up once and a scripted failure
        // strikes once.
        const int nth = ++writes_;
        if (const auto failure = write_errors_.find(nth); failure != write_errors_.end())
            answer = std::unexpected(failure->second);
        else
            held_[selection] = std::move(contents);
    }
    notify(operation);
    return answer;
}

std::optional<std::string> FakeClipboard::contents(Selection selection) const {
    std::lock_guard lock(mutex_);
    const auto found = held_.find(selection);
    return found == held_.end() ? std::nullopt : found->second.text;
}

SelectionContents FakeClipboard::forms(Selection selection) const {
    std::lock_guard lock(mutex_);
    const auto found = held_.find(selection);
    return found == held_.end() ? SelectionContents{} : found->second;
}

void FakeClipboard::user_copies(std::optional<std::string> text, Selection selection) {
    // Passing SelectionContents picks the other overload; no text becomes contents without items.
    user_copies(text ? text_forms(*text) : SelectionContents{}, selection);
}

void FakeClipboard::user_copies(SelectionContents contents, Selection selection) {
    std::lock_guard lock(mutex_);
    // Skips the journal, the write count and notify, so an observer can call this without
    // triggering itself.
    held_[selection] = std::move(contents);
}

void FakeClipboard::fail_reads(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    read_error_ = std::move(error);
}

void FakeClipboard::fail_write(int nth, std::string error) {
    std::lock_guard lock(mutex_);
    // Turns the relative number into an absolute one: after 3 writes, fail_write(1) stores key 4,
    // which the next replace reaches with ++writes_. A second call for the same number overwrites
    // the text.
    write_errors_[writes_ + nth] = std::move(error);
}

std::vector<std::string> FakeClipboard::operations() const {
    std::lock_guard lock(mutex_);
    return operations_;
}

void FakeClipboard::set_observer(Observer observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void FakeClipboard::notify(const std::string& operation) {
    // Working on a copy also keeps the function alive if the observer replaces itself through
    // set_observer while it runs.
    Observer observer;
    {
        std::lock_guard lock(mutex_);
        observer = observer_;
    }
    if (observer) observer(operation);
}

}  // namespace tovra::platform
