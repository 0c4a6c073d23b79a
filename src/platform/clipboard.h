#pragma once
// The system clipboard as plain text: what a paste puts there and what it
// puts back afterwards.

#include <expected>
#include <string>

namespace tovra::platform {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // The clipboard's text; fails when it holds no text (empty, an image,
    // files) or cannot be read.
    virtual std::expected<std::string, std::string> read_text() = 0;
    // Replaces the clipboard's content with the text.
    virtual std::expected<void, std::string> write_text(const std::string& text) = 0;
};

}  // namespace tovra::platform
