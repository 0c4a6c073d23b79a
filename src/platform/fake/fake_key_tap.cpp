/*
 * Parks the thread that calls run() while the test's thread calls the tap's callback through
 * deliver(). The two meet through the factory's mutex and condition variable: a created tap counts
 * as not yet run, then publishes its callback in `running_`, then leaves once an end is requested
 * after its creation. A tap holds a reference to its factory, so it must be destroyed first.
 */
#include "platform/fake/fake_key_tap.h"

#include <utility>

namespace tovra::platform {

class FakeKeyTap final : public KeyTap {
public:
    FakeKeyTap(FakeKeyTapFactory& factory, KeyTapCallback callback, std::uint64_t ends_at_creation)
        : factory_(factory), callback_(std::move(callback)), ends_at_creation_(ends_at_creation) {}
    ~FakeKeyTap() override { factory_.forget_tap(ran_); }
    void run() override {
        ran_ = true;
        factory_.run_tap(callback_, ends_at_creation_);
    }

private:
    FakeKeyTapFactory& factory_;
    KeyTapCallback callback_;
    std::uint64_t ends_at_creation_;
    bool ran_ = false;
};

FakeKeyTapFactory::~FakeKeyTapFactory() {
    end_taps();
    std::unique_lock lock(mutex_);
    // A running tap still uses the factory's mutex and members until it has cleared `running_`, so
    // the request to end is not enough by itself.
    changed_.wait(lock, [&] { return running_ == nullptr; });
}

std::expected<std::unique_ptr<KeyTap>, std::string> FakeKeyTapFactory::create(KeyTapCallback callback) {
    std::lock_guard lock(mutex_);
    ++creations_;
    if (creation_error_) return std::unexpected(*creation_error_);
    ++not_yet_run_;
    // The tap remembers the count of end requests at its creation, so an end_taps() made before
    // run() still ends it: created at 2, it finds 3 and need not wait for another.
    return std::make_unique<FakeKeyTap>(*this, std::move(callback), end_requests_);
}

void FakeKeyTapFactory::fail_creation(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    creation_error_ = std::move(error);
}

int FakeKeyTapFactory::creations() const {
    std::lock_guard lock(mutex_);
    return creations_;
}

void FakeKeyTapFactory::run_tap(const KeyTapCallback& callback, std::uint64_t ends_at_creation) {
    std::unique_lock lock(mutex_);
    --not_yet_run_;
    running_ = &callback;
    changed_.notify_all();
    // The callback belongs to the tap, so leaving during a delivery could let it be destroyed
    // while the test's thread is still inside it.
    changed_.wait(lock, [&] { return end_requests_ != ends_at_creation && !delivering_; });
    running_ = nullptr;
    changed_.notify_all();
}

void FakeKeyTapFactory::forget_tap(bool ran) {
    std::lock_guard lock(mutex_);
    // A tap dropped without running must leave the count, or deliver() would go on waiting for it.
    if (!ran) --not_yet_run_;
    changed_.notify_all();
}

bool FakeKeyTapFactory::deliver(const KeyTapEvent& event) {
    std::unique_lock lock(mutex_);
    // A tap handed out but not run yet is about to run.
    changed_.wait(lock, [&] { return !delivering_ && (running_ != nullptr || not_yet_run_ == 0); });
    if (running_ == nullptr) return false;
    const KeyTapCallback* callback = running_;
    delivering_ = true;
    // Unlocked so the callback may call end_taps() or creations(). `delivering_` holds back other
    // deliveries and the tap's exit meanwhile, so calling deliver() from the callback would wait
    // forever.
    lock.unlock();
    (*callback)(event);
    lock.lock();
    delivering_ = false;
    changed_.notify_all();
    return true;
}

void FakeKeyTapFactory::wait_until_running() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return running_ != nullptr; });
}

void FakeKeyTapFactory::end_taps() {
    std::lock_guard lock(mutex_);
    ++end_requests_;
    changed_.notify_all();
}

KeyTapEvent FakeKeyTapFactory::fn_key(bool down, std::uint64_t other_flags) {
    // With other flags 0x20000, down gives 0x820000 and up gives 0x20000.
    return {KeyTapEvent::Kind::flags_changed, fn_key_code, other_flags | (down ? fn_flag_mask : 0)};
}

KeyTapEvent FakeKeyTapFactory::modifier_key(std::uint16_t key_code, std::uint64_t flags) {
    return {KeyTapEvent::Kind::flags_changed, key_code, flags};
}

KeyTapEvent FakeKeyTapFactory::key_down(std::uint16_t key_code, std::uint64_t flags) {
    return {KeyTapEvent::Kind::key_down, key_code, flags};
}

}  // namespace tovra::platform
