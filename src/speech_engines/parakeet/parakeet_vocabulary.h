#pragma once
// A Parakeet model's vocabulary ("vocab.txt") and the clean-up of the text
// its tokens join into.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "speech_engines/parakeet/parakeet_error.h"

namespace tovra::speech_engines {

struct Vocabulary {
    std::vector<std::string> tokens;  // indexed by id; unnamed ids are empty
    std::int32_t blank_idx = 0;
};

// Ids above this are taken as damaged data rather than allocated.
inline constexpr std::uint64_t max_vocabulary_id = 1u << 20;

// Parses the text of "vocab.txt": "token id" lines, U+2581 read as a space.
std::expected<Vocabulary, ParakeetError> parse_vocabulary(std::string_view text);

// Drops a leading white space and white space not before a word, and turns
// white space before a word into one plain space.
std::string clean_transcript_text(std::string_view joined);

}  // namespace tovra::speech_engines
