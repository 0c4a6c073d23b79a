/*
 * Turns vocabulary text into a token table indexed by id, and tidies the white space of text
 * joined from such tokens. Parsing collects the entries first and sizes the table afterwards, when
 * the largest id is known. Lines that do not have the expected form are skipped, while an id above
 * the limit or a missing blank token fails the whole parse.
 */
#include "speech_engines/parakeet/parakeet_vocabulary.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <format>
#include <optional>
#include <utility>

namespace tovra::speech_engines {
namespace {

std::unexpected<ParakeetError> fail(ParakeetError::Kind kind, std::string detail) {
    return std::unexpected(ParakeetError{kind, std::move(detail)});
}

bool is_white_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// Decides whether a space before this character is kept. Letters, digits, marks, joiners and
// underscores count; a comma does not.
bool is_word_character(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL)) return true;
    switch (u_charType(c)) {
        case U_NON_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_COMBINING_SPACING_MARK:
        case U_DECIMAL_DIGIT_NUMBER:
        case U_CONNECTOR_PUNCTUATION: return true;
        default: return false;
    }
}

// Also removes the '\r' left over from CRLF line ends.
std::string_view trim_end_ascii(std::string_view line) {
    while (!line.empty() && std::string_view(" \t\r\n\v\f").contains(line.back())) line.remove_suffix(1);
    return line;
}

// Unsigned decimal with an optional leading '+'; none when it is not one.
std::optional<std::uint64_t> parse_id(std::string_view field) {
    if (field.starts_with('+')) field.remove_prefix(1);
    // A number too large for 64 bits passes this check but fails in from_chars, so its line is
    // skipped.
    if (field.empty() || !std::ranges::all_of(field, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return value;
}

std::string replace_word_markers(std::string_view token) {
    std::string out;
    for (std::size_t at = 0; at < token.size();) {
        // These three bytes are U+2581 in UTF-8. Other bytes are copied one by one, which leaves
        // longer characters intact.
        if (token.substr(at).starts_with("\xE2\x96\x81")) {
            out += ' ';
            at += 3;
        } else {
            out += token[at++];
        }
    }
    return out;
}

}  // namespace

std::expected<Vocabulary, ParakeetError> parse_vocabulary(std::string_view text) {
    std::vector<std::pair<std::string_view, std::uint64_t>> entries;
    std::uint64_t largest = 0;
    std::optional<std::uint64_t> blank;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = trim_end_ascii(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));

        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) continue;
        const std::string_view token = line.substr(0, space);
        const std::string_view rest = line.substr(space + 1);
        // Anything after a second space is ignored: "ab 5 x" gives token "ab" with id 5.
        const auto id = parse_id(rest.substr(0, rest.find(' ')));
        if (!id) continue;
        // The limit bounds the table's size and keeps the blank's id within int32.
        if (*id > max_vocabulary_id)
            return fail(ParakeetError::Kind::Io, std::format("Vocabulary token id {} is out of range", *id));
        entries.emplace_back(token, *id);
        largest = std::max(largest, *id);
        if (token == "<blk>") blank = *id;
    }
    Vocabulary vocabulary;
    vocabulary.tokens.resize(static_cast<std::size_t>(largest) + 1);
    // Entries are applied in file order, so the last line wins when an id occurs twice.
    for (const auto& [token, id] : entries) vocabulary.tokens[static_cast<std::size_t>(id)] = replace_word_markers(token);
    if (!blank) return fail(ParakeetError::Kind::Io, "Missing <blk> token in vocabulary");
    vocabulary.blank_idx = static_cast<std::int32_t>(*blank);
    return vocabulary;
}

std::string clean_transcript_text(std::string_view joined) {
    std::string out;
    out.reserve(joined.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(joined.data());
    const auto length = static_cast<std::int32_t>(joined.size());
    std::int32_t at = 0;
    while (at < length) {
        const std::int32_t start = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        // Malformed bytes give a negative c and are copied unchanged.
        if (c < 0 || !is_white_space(c)) {
            out.append(joined.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
            continue;
        }
        // Only white space at the very start is dropped here; later ones depend on what follows.
        if (start == 0) continue;
        // Looks ahead without moving at. In "a  b" the first space is followed by a space and
        // dropped, the second by a letter and kept, giving "a b".
        std::int32_t peek = at;
        UChar32 next = -1;
        if (peek < length) U8_NEXT(bytes, peek, length, next);
        if (next >= 0 && is_word_character(next)) out += ' ';
    }
    return out;
}

}  // namespace tovra::speech_engines
