#pragma once
// An in-memory clipboard and primary selection for tests: each holds
// saved forms (a text is one form) or nothing, every operation is recorded,
// reads or single writes fail on request, and an observer hears of each
// operation so that a test can act in between (a user copying something
// while a paste waits).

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
    // Called after each operation with its journal entry ("read", "write
    // <text>", "save", "restore"; the primary selection's with "primary"
    // after the verb: "write primary <text>"), outside the fake's lock; it
    // may call back into the fake.
    using Observer = std::function<void(const std::string& operation)>;

    // The clipboard's text at first; the primary selection is empty.
    explicit FakeClipboard(std::optional<std::string> text = std::nullopt);

    std::expected<std::string, std::string> read_text(Selection selection) override;
    std::expected<void, std::string> write_text(Selection selection, const std::string& text) override;
    std::expected<SelectionContents, std::string> save(Selection selection) override;
    std::expected<void, std::string> restore(Selection selection, const SelectionContents& contents) override;

    // What the selection holds now as text; nothing stands for no text
    // (empty, an image, files).
    std::optional<std::string> contents(Selection selection = Selection::clipboard) const;
    // Every form the selection holds now.
    SelectionContents forms(Selection selection = Selection::clipboard) const;
    // Someone else puts this on the selection; not recorded.
    void user_copies(std::optional<std::string> text, Selection selection = Selection::clipboard);
    void user_copies(SelectionContents contents, Selection selection = Selection::clipboard);

    // Every read and save fails with the text (nothing: they work again).
    void fail_reads(std::optional<std::string> error);
    // The nth write or restore from now on (1 = the next) fails with the
    // text and leaves the contents alone.
    void fail_write(int nth, std::string error);

    // The journal entries in the order the operations happened.
    std::vector<std::string> operations() const;
    void set_observer(Observer observer);

    // The forms a text is held as.
    static SelectionContents text_forms(const std::string& text);

private:
    std::expected<void, std::string> replace(Selection selection, const std::string& operation,
                                             SelectionContents contents);
    void notify(const std::string& operation);

    mutable std::mutex mutex_;
    std::map<Selection, SelectionContents> held_;
    std::optional<std::string> read_error_;
    std::map<int, std::string> write_errors_;
    int writes_ = 0;
    std::vector<std::string> operations_;
    Observer observer_;
};

}  // namespace tovra::platform
