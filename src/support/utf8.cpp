#include "support/utf8.h"

#include <cstddef>

namespace tovra {
namespace {

// Length of the well-formed prefix of the sequence starting at `at`
// (Unicode table 3-7). Returns the full length when the sequence is
// complete, otherwise the number of bytes that belong to the maximal
// ill-formed subpart (at least 1), with `complete` false.
std::size_t sequence_length(std::string_view bytes, std::size_t at, bool& complete) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    complete = true;
    if (lead < 0x80) return 1;

    std::size_t length = 0;
    unsigned char second_low = 0x80, second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_low = 0xA0;
        if (lead == 0xED) second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F;
    } else {
        complete = false;
        return 1;
    }

    for (std::size_t i = 1; i < length; ++i) {
        const std::size_t index = at + i;
        const unsigned char low = i == 1 ? second_low : 0x80;
        const unsigned char high = i == 1 ? second_high : 0xBF;
        if (index >= bytes.size() || byte(index) < low || byte(index) > high) {
            complete = false;
            return i;
        }
    }
    return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        bool complete = false;
        at += sequence_length(bytes, at, complete);
        if (!complete) return false;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        bool complete = false;
        const std::size_t length = sequence_length(bytes, at, complete);
        if (complete)
            out.append(bytes.substr(at, length));
        else
            out.append("\xEF\xBF\xBD");
        at += length;
    }
    return out;
}

}  // namespace tovra
