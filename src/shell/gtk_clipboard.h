#pragma once
// The CLIPBOARD selection (not PRIMARY) through GTK, as plain text. GTK may
// only be used by the thread that runs the main loop: calls from any other
// thread are posted there and wait for the answer while the loop keeps
// turning, so that an application pasting our text can fetch it from us
// meanwhile. A call on the loop's own thread (or while no thread runs the
// loop) does the work directly.

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "platform/clipboard.h"

namespace tovra::shell {

class GtkTextClipboard final : public platform::Clipboard {
public:
    using PostToMain = std::function<void(std::function<void()>)>;

    // post_to_main queues work to the main loop (the shell's run_on_main).
    // answer_timeout bounds each wait for the main loop or for the
    // selection's owner, so that a hung owner cannot hang a paste.
    explicit GtkTextClipboard(PostToMain post_to_main,
                              std::chrono::milliseconds answer_timeout = std::chrono::seconds(5));

    std::expected<std::string, std::string> read_text() override;
    std::expected<void, std::string> write_text(const std::string& text) override;

private:
    PostToMain post_to_main_;
    std::chrono::milliseconds answer_timeout_;
};

}  // namespace tovra::shell
