#pragma once
// The CLIPBOARD and PRIMARY selections through GTK: text, and every form
// an owner offers, saved and served again. GTK may only be used by the
// thread that runs the main loop: calls from any other thread are posted
// there and wait for the answer while the loop keeps turning, so that an
// application pasting our text can fetch it from us meanwhile. A call on
// the loop's own thread (or while no thread runs the loop) does the work
// there, turning the loop itself while it waits.

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "platform/clipboard.h"

namespace tovra::shell {

class GtkSystemClipboard final : public platform::Clipboard {
public:
    using PostToMain = std::function<void(std::function<void()>)>;

    // post_to_main queues work to the main loop (the shell's run_on_main).
    // answer_timeout bounds each wait for the main loop or for the
    // selection's owner, so that a hung owner cannot hang a paste.
    explicit GtkSystemClipboard(PostToMain post_to_main,
                                std::chrono::milliseconds answer_timeout = std::chrono::seconds(5));

    std::expected<std::string, std::string> read_text(platform::Selection selection) override;
    std::expected<void, std::string> write_text(platform::Selection selection, const std::string& text) override;
    // Every target but the ones that ask the owner to act (DELETE, SAVE_TARGETS...).
    std::expected<platform::SelectionContents, std::string> save(platform::Selection selection) override;
    // We own the selection afterwards and serve each form as it was saved.
    std::expected<void, std::string> restore(platform::Selection selection,
                                             const platform::SelectionContents& contents) override;

private:
    PostToMain post_to_main_;
    std::chrono::milliseconds answer_timeout_;
};

// At exit, on the main thread once its loop has ended: a clipboard this
// process owns is handed to the desktop's clipboard manager, where one
// runs, so that it outlives the process. GTK gives a manager that does not
// answer ten seconds.
void hand_clipboard_to_manager();

}  // namespace tovra::shell
