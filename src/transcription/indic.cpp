/*
 * Supplies a fixed opening prompt for certain languages and rewrites Devanagari letters in a text
 * into the Kannada or Telugu script. The rewriting relies on the parallel layout of these Unicode
 * blocks: most letters move by a constant offset, and a small table covers those that do not fit
 * the rule. Source and target characters both take three bytes in UTF-8, so the text is changed in
 * place and keeps its length. Both functions compare the language code exactly, so a longer tag
 * such as kn-IN matches nothing.
 */
#include "transcription/indic.h"

#include <unicode/uchar.h>

#include <array>
#include <utility>

namespace tovra::transcription {
namespace {

// Narrow literals are UTF-8 (the compiler's execution character set).
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> prompts = {{
    {"kn", "\u0CA8\u0CAE\u0CB8\u0CCD\u0C95\u0CBE\u0CB0, \u0C87\u0CA6\u0CC1 \u0C95\u0CA8\u0CCD\u0CA8\u0CA1 "
           "\u0CAD\u0CBE\u0CB7\u0CC6."},
    {"hi", "\u0928\u092E\u0938\u094D\u0924\u0947, \u092F\u0939 \u0939\u093F\u0902\u0926\u0940 \u092D\u093E\u0937\u093E "
           "\u0939\u0948\u0964"},
    {"ta", "\u0BB5\u0BA3\u0B95\u0BCD\u0B95\u0BAE\u0BCD, \u0B87\u0BA4\u0BC1 \u0BA4\u0BAE\u0BBF\u0BB4\u0BCD "
           "\u0BAE\u0BCA\u0BB4\u0BBF."},
    {"te", "\u0C28\u0C2E\u0C38\u0C4D\u0C15\u0C3E\u0C30\u0C02, \u0C07\u0C26\u0C3F \u0C24\u0C46\u0C32\u0C41\u0C17\u0C41 "
           "\u0C2D\u0C3E\u0C37."},
    {"ml", "\u0D28\u0D2E\u0D38\u0D4D\u0D15\u0D3E\u0D30\u0D02, \u0D07\u0D24\u0D4D \u0D2E\u0D32\u0D2F\u0D3E\u0D33\u0D02 "
           "\u0D2D\u0D3E\u0D37\u0D2F\u0D3E\u0D23\u0D4D."},
    {"bn", "\u09A8\u09AE\u09B8\u09CD\u0995\u09BE\u09B0, \u098F\u099F\u09BF \u09AC\u09BE\u0982\u09B2\u09BE "
           "\u09AD\u09BE\u09B7\u09BE\u0964"},
    {"gu", "\u0AA8\u0AAE\u0AB8\u0ACD\u0AA4\u0AC7, \u0A86 \u0A97\u0AC1\u0A9C\u0AB0\u0ABE\u0AA4\u0AC0 "
           "\u0AAD\u0ABE\u0AB7\u0ABE \u0A9B\u0AC7."},
    {"mr", "\u0928\u092E\u0938\u094D\u0915\u093E\u0930, \u0939\u0940 \u092E\u0930\u093E\u0920\u0940 "
           "\u092D\u093E\u0937\u093E \u0906\u0939\u0947."},
    {"pa", "\u0A38\u0A24\u0A3F \u0A38\u0A4D\u0A30\u0A40 \u0A05\u0A15\u0A3E\u0A32, \u0A07\u0A39 "
           "\u0A2A\u0A70\u0A1C\u0A3E\u0A2C\u0A40 \u0A2D\u0A3E\u0A38\u0A3C\u0A3E \u0A39\u0A48\u0964"},
    {"ur", "\u06C1\u06CC\u0644\u0648\u060C \u06CC\u06C1 \u0627\u0631\u062F\u0648 \u0632\u0628\u0627\u0646 "
           "\u06C1\u06D2\u06D4"},
}};

// The offset is the distance from the Devanagari block: 0x0900 + 0x380 = 0x0C80 for Kannada,
// 0x0900 + 0x300 = 0x0C00 for Telugu.
struct ScriptTarget {
    char32_t offset;
    // Devanagari letter E, letter O, vowel sign E, vowel sign O, virama.
    std::array<std::pair<char32_t, char32_t>, 5> explicit_map;
};

// The offset alone would turn the letter E, 0x090F, into 0x0C8F, the long vowel; the table picks
// the short one, 0x0C8E. The virama would land correctly, but it lies outside the offset ranges
// and so needs its entry.
constexpr ScriptTarget kannada{0x380, {{{0x090F, 0x0C8E}, {0x0913, 0x0C92}, {0x0947, 0x0CC6}, {0x094B, 0x0CCA},
                                        {0x094D, 0x0CCD}}}};
constexpr ScriptTarget telugu{0x300, {{{0x090F, 0x0C0E}, {0x0913, 0x0C12}, {0x0947, 0x0C46}, {0x094B, 0x0C4A},
                                       {0x094D, 0x0C4D}}}};

// Code points outside these ranges stay as they are, among them the danda U+0964 and the
// Devanagari digits.
bool in_offset_ranges(char32_t c) {
    return (c >= 0x0901 && c <= 0x0939) || (c >= 0x093C && c <= 0x094C) || (c >= 0x0955 && c <= 0x0963);
}

// The table is searched first because its vowels also lie in the offset ranges. With Kannada,
// 0x0915 moves to 0x0C95, while 0x0929 would move to the unassigned 0x0CA9 and is therefore kept.
char32_t map_devanagari(char32_t c, const ScriptTarget& target) {
    for (const auto& [from, to] : target.explicit_map)
        if (c == from) return to;
    if (!in_offset_ranges(c)) return c;
    const char32_t moved = c + target.offset;
    // A letter whose position is empty in the target block has no
    // counterpart there: keep it rather than emit an unassigned code point.
    if (u_charType(static_cast<UChar32>(moved)) == U_UNASSIGNED) return c;
    return moved;
}

// U+0900..U+097F is E0 A4 80..E0 A5 BF in UTF-8; every target is three bytes too.
bool is_devanagari_at(std::string_view text, std::size_t at) {
    // Keeps the three reads below inside the text when it ends in the middle of a sequence.
    if (at + 2 >= text.size()) return false;
    const auto b0 = static_cast<unsigned char>(text[at]);
    const auto b1 = static_cast<unsigned char>(text[at + 1]);
    const auto b2 = static_cast<unsigned char>(text[at + 2]);
    return b0 == 0xE0 && (b1 == 0xA4 || b1 == 0xA5) && (b2 & 0xC0) == 0x80;
}

}  // namespace

std::optional<std::string> get_initial_prompt(const std::optional<std::string>& language) {
    if (!language) return std::nullopt;
    for (const auto& [code, prompt] : prompts)
        if (*language == code) return std::string(prompt);
    return std::nullopt;
}

std::string normalize_indic_script(std::string_view text, const std::optional<std::string>& language) {
    const ScriptTarget* target = nullptr;
    if (language && *language == "kn") target = &kannada;
    if (language && *language == "te") target = &telugu;
    // Other languages, Hindi and Marathi included, get the text back unchanged.
    if (target == nullptr) return std::string(text);

    std::string out(text);
    for (std::size_t at = 0; at < out.size(); ++at) {
        if (!is_devanagari_at(out, at)) continue;
        const auto b1 = static_cast<unsigned char>(out[at + 1]);
        const auto b2 = static_cast<unsigned char>(out[at + 2]);
        // The second byte selects the half of the block and the third the place in it: E0 A4 95
        // gives 0x0900 + 0 + 0x15 = 0x0915. For Kannada this maps to 0x0C95, written back as E0 B2
        // 95.
        const char32_t c = 0x0900 + ((static_cast<char32_t>(b1) - 0xA4) << 6) + (b2 & 0x3F);
        const char32_t mapped = map_devanagari(c, *target);
        out[at] = static_cast<char>(0xE0 | (mapped >> 12));
        out[at + 1] = static_cast<char>(0x80 | ((mapped >> 6) & 0x3F));
        out[at + 2] = static_cast<char>(0x80 | (mapped & 0x3F));
        // Together with the step of the loop this moves past the whole character.
        at += 2;
    }
    return out;
}

}  // namespace tovra::transcription
