#pragma once
// The system clipboard and the primary selection: what a paste puts there,
// and everything that was there before, so that it can be put back whole
// (images, rich text, files), not only as text.

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tovra::platform {

// CLIPBOARD is what copy and paste use; PRIMARY is the last selected text,
// which the xterm family pastes with Shift+Insert.
enum class Selection { clipboard, primary };

// One form of a selection's content as its owner gave it: the target a
// reader asked for ("text/html", "image/png", "UTF8_STRING"), the type the
// owner named in its answer, the size of the data's units in bits (8, 16 or
// 32) and the data.
struct SelectionItem {
    std::string target;
    std::string type;
    int format = 8;
    std::string data;
    bool operator==(const SelectionItem&) const = default;
};

// Everything the owner of a selection offered; no items when it had none.
struct SelectionContents {
    std::vector<SelectionItem> items;
    // The content as text, when one of the forms is text.
    std::optional<std::string> text;
    bool operator==(const SelectionContents&) const = default;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // The selection's text; fails when it holds no text (empty, an image,
    // files) or cannot be read.
    virtual std::expected<std::string, std::string> read_text(Selection selection) = 0;
    // Replaces the selection's content with the text.
    virtual std::expected<void, std::string> write_text(Selection selection, const std::string& text) = 0;
    // Every form the selection's owner offers, fetched now; fails when the
    // owner does not answer.
    virtual std::expected<SelectionContents, std::string> save(Selection selection) = 0;
    // Replaces the selection's content with saved forms.
    virtual std::expected<void, std::string> restore(Selection selection, const SelectionContents& contents) = 0;
};

}  // namespace tovra::platform
