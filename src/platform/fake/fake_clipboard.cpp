#include "platform/fake/fake_clipboard.h"

#include <utility>

namespace tovra::platform {

FakeClipboard::FakeClipboard(std::optional<std::string> text) : text_(std::move(text)) {}

std::expected<std::string, std::string> FakeClipboard::read_text() {
    std::expected<std::string, std::string> answer;
    {
        std::lock_guard lock(mutex_);
        operations_.push_back("read");
        if (read_error_)
            answer = std::unexpected(*read_error_);
        else if (!text_)
            answer = std::unexpected(std::string("The clipboard holds no text"));
        else
            answer = *text_;
    }
    notify("read");
    return answer;
}

std::expected<void, std::string> FakeClipboard::write_text(const std::string& text) {
    std::expected<void, std::string> answer;
    const std::string operation = "write " + text;
    {
        std::lock_guard lock(mutex_);
        operations_.push_back(operation);
        const int nth = ++writes_;
        if (const auto failure = write_errors_.find(nth); failure != write_errors_.end())
            answer = std::unexpected(failure->second);
        else
            text_ = text;
    }
    notify(operation);
    return answer;
}

std::optional<std::string> FakeClipboard::contents() const {
    std::lock_guard lock(mutex_);
    return text_;
}

void FakeClipboard::user_copies(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
}

void FakeClipboard::fail_reads(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    read_error_ = std::move(error);
}

void FakeClipboard::fail_write(int nth, std::string error) {
    std::lock_guard lock(mutex_);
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
    Observer observer;
    {
        std::lock_guard lock(mutex_);
        observer = observer_;
    }
    if (observer) observer(operation);
}

}  // namespace tovra::platform
