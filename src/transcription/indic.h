#pragma once
// Help for Whisper with ten languages of India and Pakistan: an initial prompt
// in the language's own script (a greeting and a sentence naming the
// language), and for Kannada and Telugu the rewriting of Devanagari letters
// that Whisper tends to emit into the target script's block.

#include <optional>
#include <string>
#include <string_view>

namespace tovra::transcription {

// The prompt for "kn", "hi", "ta", "te", "ml", "bn", "gu", "mr", "pa" or "ur"
// (exactly these bytes); none for any other code.
std::optional<std::string> get_initial_prompt(const std::optional<std::string>& language);

// For "kn" and "te": each Devanagari letter moves to the same position of the
// Kannada or Telugu block (E and O, their vowel signs and the virama by an
// explicit table); letters without a counterpart there, and everything else,
// stay as they are. The byte length never changes. Other languages: a copy.
std::string normalize_indic_script(std::string_view text, const std::optional<std::string>& language);

}  // namespace tovra::transcription
