#pragma once
// System-wide hot keys on X11: passive key grabs on the root window of a
// connection of its own, read by one event thread.
//
// Every X call is made on that thread. register_shortcut and unregister,
// from any thread, queue their work to it, wake it through a pipe and wait
// for the answer; called from the event thread itself (a handler run there
// by a post function that runs at once) they do the work directly.
//
// Each accelerator is grabbed once for every combination of the lock
// modifiers (Caps Lock, Num Lock, Scroll Lock where the keyboard maps it),
// so it fires whatever locks are on. Detectable auto-repeat is asked for and
// repeated presses of a held key are dropped: holding gives one press and
// one release. The release goes to whoever saw the press, even when the
// modifiers were let go first.
//
// Handlers run through post_to_main; one that runs after its accelerator
// was unregistered (or this object destroyed) does nothing.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/global_shortcuts.h"

namespace tovra::platform {

class X11GlobalShortcuts final : public GlobalShortcuts {
public:
    using PostToMain = std::function<void(std::function<void()>)>;

    // Opens the display (no name: $DISPLAY) and starts the event thread.
    // Fails with a text when the display cannot be opened.
    static std::expected<std::unique_ptr<X11GlobalShortcuts>, std::string> create(
        PostToMain post_to_main, std::optional<std::string> display_name = std::nullopt);

    // Stops the event thread and closes the connection, which lets go of
    // every grab.
    ~X11GlobalShortcuts() override;
    X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
    X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;

    // Fails when the text does not parse, its key is not on the keyboard,
    // the same key and modifiers are registered here already (however
    // written), or another client holds the grab; nothing stays grabbed then.
    std::expected<void, std::string> register_shortcut(const std::string& accelerator,
                                                       ShortcutHandler handler) override;
    // Takes any spelling of a registered accelerator.
    std::expected<void, std::string> unregister(const std::string& accelerator) override;

private:
    class Worker;
    explicit X11GlobalShortcuts(std::unique_ptr<Worker> worker);

    std::unique_ptr<Worker> worker_;
};

}  // namespace tovra::platform
