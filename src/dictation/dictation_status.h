#pragma once
// The two dictation statuses: the one the state machine publishes as
// "tovra://dictation_state", and the runtime's ("dictation:state-changed").
// Both are held as enumerations and become their texts only in JSON.

#include <cstdint>
#include <optional>
#include <string_view>

#include "support/json/writer.h"

namespace tovra::dictation {

// The state machine's status; the pipeline announces Pasting itself.
enum class DictationStatus : std::uint8_t { Idle, Recording, Processing, Pasting, Completed, Error };

// The status the overlay, tray and main window show.
enum class RuntimeStatus : std::uint8_t { Idle, Recording, Transcribing, Pasting, Cooldown, Error };

std::string_view to_text(DictationStatus status);
std::string_view to_text(RuntimeStatus status);

// The status whose text is exactly this (case and spaces count), or none.
template <class Status>
std::optional<Status> from_text(std::string_view text);

template <>
std::optional<DictationStatus> from_text<DictationStatus>(std::string_view text);
template <>
std::optional<RuntimeStatus> from_text<RuntimeStatus>(std::string_view text);

}  // namespace tovra::dictation

namespace tovra::json {

template <>
struct Encode<dictation::DictationStatus> {
    static void write(Writer& w, dictation::DictationStatus v) { w.string(dictation::to_text(v)); }
};
template <>
struct Encode<dictation::RuntimeStatus> {
    static void write(Writer& w, dictation::RuntimeStatus v) { w.string(dictation::to_text(v)); }
};

}  // namespace tovra::json
