#pragma once
// The key tap on X11: raw key events (XInput2) of every master keyboard,
// read on a connection of the tap's own. Raw events are copies: the keys
// still reach the focused application unchanged.
//
// Right Control stands in for the dictation key: it is reported with key
// code 63 and the held bit in the flags. Every other key is reported with
// its X key code plus x11_key_code_offset, so that no other key can show up
// as 63 (X key code 63 is an ordinary key on common layouts).

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/key_tap.h"

// Xlib's connection type, declared here so that this header does not pull in
// Xlib's macros.
struct _XDisplay;

namespace tovra::platform {

inline constexpr std::uint16_t x11_key_code_offset = 256;

// Turns raw key events into tap events and keeps the dictation key's held
// state, which the flags of every event carry.
class X11KeyTranslator {
public:
    KeyTapEvent translate(bool press, unsigned x_key_code, unsigned long keysym);

private:
    bool dictation_key_held_ = false;
};

class X11KeyTap final : public KeyTap {
public:
    // Opens the display (no name: $DISPLAY), checks for XInput 2 and selects
    // the raw key events; events arriving before run() wait for it.
    static std::expected<std::unique_ptr<X11KeyTap>, std::string> open(const std::optional<std::string>& display_name,
                                                                     KeyTapCallback callback);
    // run() must have returned (or never been called).
    ~X11KeyTap() override;
    X11KeyTap(const X11KeyTap&) = delete;
    X11KeyTap& operator=(const X11KeyTap&) = delete;

    // Delivers events until stop().
    void run() override;
    // Makes run() return, now or as soon as it is called; safe from any
    // thread.
    void stop();

private:
    X11KeyTap(_XDisplay* display, int xi_opcode, int wake_read, int wake_write, KeyTapCallback callback);
    void handle_pending_events();

    _XDisplay* display_;
    int xi_opcode_;
    int wake_read_;
    int wake_write_;
    KeyTapCallback callback_;
    X11KeyTranslator translator_;
    std::atomic<bool> stopped_{false};
};

class X11KeyTapFactory final : public KeyTapFactory {
public:
    // No name: the display named by $DISPLAY.
    explicit X11KeyTapFactory(std::optional<std::string> display_name = std::nullopt);

    std::expected<std::unique_ptr<KeyTap>, std::string> create(KeyTapCallback callback) override;

private:
    std::optional<std::string> display_name_;
};

}  // namespace tovra::platform
