/*
 * Turns keyboard actions into text entries in one journal and sends no keys. The factory and its
 * keyboards hold the same `Shared` state, and each action passes through its `record`, which
 * appends the entry, looks up an error planted for that text and tells the observer. The entry
 * text is also the lookup key, so a planted error must be spelled exactly alike. The shared mutex
 * does not cover a keyboard's own list of held keys.
 */
#include "platform/fake/fake_keyboard.h"

#include <algorithm>
#include <format>
#include <utility>

namespace tovra::platform {

// Outlives the factory while a keyboard it made is still alive.
struct FakeKeyboardFactory::Shared {
    std::mutex mutex;
    std::optional<std::string> creation_error;
    PasteKeys paste_keys = PasteKeys::modifier_v;
    std::map<std::string, std::string> event_errors;
    std::vector<std::string> journal;
    Observer observer;

    // Records the entry; the error set for it, if any.
    std::optional<std::string> record(const std::string& entry) {
        std::optional<std::string> error;
        Observer listener;
        {
            std::lock_guard lock(mutex);
            journal.push_back(entry);
            if (const auto found = event_errors.find(entry); found != event_errors.end()) error = found->second;
            // Copied so the call below runs unlocked: the observer may read the journal, where it
            // already finds this entry, or replace itself without deadlock.
            listener = observer;
        }
        if (listener) listener(entry);
        return error;
    }
};

namespace {

class FakeKeyboard final : public KeyboardSimulator {
public:
    explicit FakeKeyboard(std::shared_ptr<FakeKeyboardFactory::Shared> shared) : shared_(std::move(shared)) {}

    ~FakeKeyboard() override {
        // Newest key first: after pressing paste_modifier and then v, the journal gets "release
        // v", "release paste_modifier" and "drop". Errors planted for these entries are ignored,
        // as a destructor cannot return them.
        for (auto key = held_.rbegin(); key != held_.rend(); ++key)
            shared_->record(FakeKeyboardFactory::event_entry("release", *key));
        shared_->record("drop");
    }

    std::expected<void, std::string> press(Key key) override {
        // A failed press returns before the key is listed as held, so the destructor adds no
        // release for it.
        if (auto error = shared_->record(FakeKeyboardFactory::event_entry("press", key)))
            return std::unexpected(std::move(*error));
        held_.push_back(key);
        return {};
    }

    std::expected<void, std::string> release(Key key) override {
        // Removed before recording, so the key counts as let go even when the release fails, and
        // the destructor does not release it again. A key pressed twice loses both its places in
        // the list.
        std::erase(held_, key);
        if (auto error = shared_->record(FakeKeyboardFactory::event_entry("release", key)))
            return std::unexpected(std::move(*error));
        return {};
    }

    std::expected<void, std::string> click(Key key) override {
        // One entry, not a press and a release, so errors planted for those do not affect a click.
        if (auto error = shared_->record(FakeKeyboardFactory::event_entry("click", key)))
            return std::unexpected(std::move(*error));
        return {};
    }

private:
    std::shared_ptr<FakeKeyboardFactory::Shared> shared_;
    std::vector<Key> held_;
};

}  // namespace

FakeKeyboardFactory::FakeKeyboardFactory() : shared_(std::make_shared<Shared>()) {}
FakeKeyboardFactory::~FakeKeyboardFactory() = default;

std::expected<std::unique_ptr<KeyboardSimulator>, std::string> FakeKeyboardFactory::create() {
    std::optional<std::string> error;
    {
        // This lock must end before record() below, which takes the same non-recursive mutex.
        std::lock_guard lock(shared_->mutex);
        error = shared_->creation_error;
    }
    // Recorded before the error is returned, so failed creations show in the journal. An error
    // planted for the entry "create" has no effect here; only `creation_error` counts.
    shared_->record("create");
    if (error) return std::unexpected(std::move(*error));
    return std::make_unique<FakeKeyboard>(shared_);
}

PasteKeys FakeKeyboardFactory::paste_keys_for_focus() {
    std::lock_guard lock(shared_->mutex);
    return shared_->paste_keys;
}

void FakeKeyboardFactory::set_paste_keys(PasteKeys keys) {
    std::lock_guard lock(shared_->mutex);
    shared_->paste_keys = keys;
}

void FakeKeyboardFactory::fail_creation(std::optional<std::string> error) {
    std::lock_guard lock(shared_->mutex);
    shared_->creation_error = std::move(error);
}

void FakeKeyboardFactory::fail_event(const std::string& entry, std::string error) {
    std::lock_guard lock(shared_->mutex);
    shared_->event_errors[entry] = std::move(error);
}

std::vector<std::string> FakeKeyboardFactory::journal() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->journal;
}

void FakeKeyboardFactory::set_observer(Observer observer) {
    std::lock_guard lock(shared_->mutex);
    shared_->observer = std::move(observer);
}

std::string FakeKeyboardFactory::event_entry(std::string_view action, Key key) {
    std::string_view name;
    switch (key) {
        case Key::paste_modifier: name = "paste_modifier"; break;
        case Key::shift: name = "shift"; break;
        case Key::v: name = "v"; break;
        case Key::return_key: name = "return"; break;
        case Key::insert: name = "insert"; break;
    }
    return std::format("{} {}", action, name);
}

}  // namespace tovra::platform
