/*
 * Converts the two status enumerations to their texts and back, with one table for each. A status
 * value is the index of its text, and the reverse search turns the position it finds back into the
 * status, so the tables must keep the order in which the enumerators are declared.
 */
#include "dictation/dictation_status.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace tovra::dictation {
namespace {

// Indexed by the enumeration's value.
constexpr std::array<std::string_view, 6> dictation_texts = {"Idle",    "Recording", "Processing",
                                                             "Pasting", "Completed", "Error"};
constexpr std::array<std::string_view, 6> runtime_texts = {"Idle",    "Recording", "Transcribing",
                                                           "Pasting", "Cooldown",  "Error"};
// An enumerator inserted before Error stops the build until its text is added: Error is 5, and 5 +
// 1 must equal the 6 entries. Only the length is checked, not the order.
static_assert(static_cast<std::size_t>(DictationStatus::Error) + 1 == dictation_texts.size());
static_assert(static_cast<std::size_t>(RuntimeStatus::Error) + 1 == runtime_texts.size());

template <class Status, std::size_t N>
std::optional<Status> find_text(const std::array<std::string_view, N>& texts, std::string_view text) {
    const auto it = std::ranges::find(texts, text);
    if (it == texts.end()) return std::nullopt;
    return static_cast<Status>(it - texts.begin());
}

}  // namespace

std::string_view to_text(DictationStatus status) { return dictation_texts.at(static_cast<std::size_t>(status)); }

std::string_view to_text(RuntimeStatus status) { return runtime_texts.at(static_cast<std::size_t>(status)); }

template <>
std::optional<DictationStatus> from_text<DictationStatus>(std::string_view text) {
    return find_text<DictationStatus>(dictation_texts, text);
}

template <>
std::optional<RuntimeStatus> from_text<RuntimeStatus>(std::string_view text) {
    return find_text<RuntimeStatus>(runtime_texts, text);
}

}  // namespace tovra::dictation
