#pragma once
// An in-memory clipboard for tests: holds a text or nothing, records every
// operation, fails reads or single writes on request, and calls an observer
// after each operation so that a test can act in between (a user copying
// something while a paste waits).

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.h"

namespace tovra::platform {

class FakeClipboard final : public Clipboard {
public:
    // Called after each read and write with "read" or "write <text>",
    // outside the fake's lock; it may call back into the fake.
    using Observer = std::function<void(const std::string& operation)>;

    explicit FakeClipboard(std::optional<std::string> text = std::nullopt);

    std::expected<std::string, std::string> read_text() override;
    std::expected<void, std::string> write_text(const std::string& text) override;

    // What the clipboard holds now; nothing stands for no text (empty, an
    // image, files).
    std::optional<std::string> contents() const;
    // Someone else puts this on the clipboard; not recorded as a write.
    void user_copies(std::optional<std::string> text);

    // Every read fails with the text (nothing: reads work again).
    void fail_reads(std::optional<std::string> error);
    // The nth write from now on (1 = the next) fails with the text and
    // leaves the contents alone.
    void fail_write(int nth, std::string error);

    // "read" and "write <text>" in the order they happened.
    std::vector<std::string> operations() const;
    void set_observer(Observer observer);

private:
    void notify(const std::string& operation);

    mutable std::mutex mutex_;
    std::optional<std::string> text_;
    std::optional<std::string> read_error_;
    std::map<int, std::string> write_errors_;
    int writes_ = 0;
    std::vector<std::string> operations_;
    Observer observer_;
};

}  // namespace tovra::platform
