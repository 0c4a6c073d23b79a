#pragma once
// A listen-only watch on every key of the keyboard, system-wide. Events are
// reported the way the dictation key listener reads them: the dictation key
// (Fn, or its stand-in) and the other modifier keys as "flags changed"
// events with their key code, every other key as "key down". The dictation
// key has key code 63 and its held state is the bit 0x800000 of the flags;
// no other key reports key code 63. Events pass on to applications
// unchanged.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace tovra::platform {

inline constexpr std::uint16_t fn_key_code = 63;
inline constexpr std::uint64_t fn_flag_mask = 0x800000;

struct KeyTapEvent {
    enum class Kind { flags_changed, key_down, other };
    Kind kind = Kind::other;
    std::uint16_t key_code = 0;
    std::uint64_t flags = 0;
};

using KeyTapCallback = std::function<void(const KeyTapEvent&)>;

class KeyTap {
public:
    virtual ~KeyTap() = default;
    // Delivers events to the callback, one at a time, on the calling thread,
    // until the tap ends (in practice never).
    virtual void run() = 0;
};

class KeyTapFactory {
public:
    virtual ~KeyTapFactory() = default;
    // Installs the tap; fails with the backend's own text when the system
    // refuses it. Events are delivered only while run() runs.
    virtual std::expected<std::unique_ptr<KeyTap>, std::string> create(KeyTapCallback callback) = 0;
};

}  // namespace tovra::platform
