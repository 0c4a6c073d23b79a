#pragma once
// A keyboard factory for tests whose keyboards send nothing: every creation
// and key event is recorded in one journal shared by all keyboards it made
// ("create", "press paste_modifier", "release v", "click return", and "drop" when a
// keyboard is discarded, after the releases of the keys it still held).
// Creation or chosen events can be made to fail, and an observer hears of
// each entry as it is made.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/keyboard.h"

namespace tovra::platform {

class FakeKeyboardFactory final : public KeyboardFactory {
public:
    // Called after each journal entry, outside the fake's lock; it may call
    // back into the fake.
    using Observer = std::function<void(const std::string& entry)>;

    FakeKeyboardFactory();
    ~FakeKeyboardFactory() override;

    std::expected<std::unique_ptr<KeyboardSimulator>, std::string> create() override;
    // What set_paste_keys chose; the standard keys at first. Not recorded.
    PasteKeys paste_keys_for_focus() override;

    // The focused application takes these keys to paste.
    void set_paste_keys(PasteKeys keys);

    // Creation fails with the text (nothing: creation works again).
    void fail_creation(std::optional<std::string> error);
    // Every event written like its journal entry ("press v") fails with
    // the text; it is still recorded, and a failed press holds no key.
    void fail_event(const std::string& entry, std::string error);

    std::vector<std::string> journal() const;
    void set_observer(Observer observer);

    // The entry for a key event, e.g. event_entry("press", Key::v) == "press v".
    static std::string event_entry(std::string_view action, Key key);

    // The state the factory and its keyboards share.
    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace tovra::platform
