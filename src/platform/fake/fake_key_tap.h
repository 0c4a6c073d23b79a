#pragma once
// A key tap for tests: the test delivers the events. A tap runs until the
// test ends it; events reach the callback of the tap that is running, on the
// test's thread, one at a time. Creation can be made to fail.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/key_tap.h"

namespace tovra::platform {

class FakeKeyTapFactory final : public KeyTapFactory {
public:
    FakeKeyTapFactory() = default;
    // Ends the taps still running.
    ~FakeKeyTapFactory() override;

    std::expected<std::unique_ptr<KeyTap>, std::string> create(KeyTapCallback callback) override;

    // Creation fails with the text (nothing: creation works again).
    void fail_creation(std::optional<std::string> error);
    int creations() const;

    // Hands the event to the running tap's callback (waiting for a tap that
    // was created but has not begun to run); false when no tap runs.
    bool deliver(const KeyTapEvent& event);
    // Waits until a tap runs.
    void wait_until_running();
    // Makes the taps created so far return from run(); later ones run until
    // the next call.
    void end_taps();

    // The events the dictation key listener reads.
    static KeyTapEvent fn_key(bool down, std::uint64_t other_flags = 0);
    static KeyTapEvent modifier_key(std::uint16_t key_code, std::uint64_t flags);
    static KeyTapEvent key_down(std::uint16_t key_code, std::uint64_t flags = 0);

private:
    friend class FakeKeyTap;
    void run_tap(const KeyTapCallback& callback, std::uint64_t ends_at_creation);
    void forget_tap(bool ran);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::string> creation_error_;
    int creations_ = 0;
    const KeyTapCallback* running_ = nullptr;
    int not_yet_run_ = 0;
    bool delivering_ = false;
    std::uint64_t end_requests_ = 0;
};

}  // namespace tovra::platform
