#include "support/debug_format.h"

#include <cstdint>
#include <iterator>

namespace tovra {
namespace {

struct Decoded {
    char32_t code;
    std::size_t length;  // bytes taken; for a broken sequence, its bytes before the break
    bool valid;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
// A broken sequence ends before the first byte that does not fit, so that
// byte is looked at again as the start of the next one.
Decoded decode_at(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80)
        return {lead, 1, true};
    std::size_t continuation;
    char32_t code;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation = 1;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation = 2;
        code = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation = 3;
        code = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return {0, 1, false};
    }
    for (std::size_t i = 1; i <= continuation; ++i) {
        if (at + i >= bytes.size())
            return {0, i, false};
        const auto next = static_cast<unsigned char>(bytes[at + i]);
        if (next < low || next > high)
            return {0, i, false};
        low = 0x80;
        high = 0xBF;
        code = (code << 6) | (next & 0x3F);
    }
    return {code, continuation + 1, true};
}

bool is_control(char32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

std::string quoted(std::string_view bytes, bool escape_single_quote) {
    std::string out;
    out.reserve(bytes.size() + 2);
    out.push_back('"');
    std::size_t at = 0;
    while (at < bytes.size()) {
        const Decoded next = decode_at(bytes, at);
        if (!next.valid) {
            for (std::size_t i = 0; i < next.length; ++i)
                std::format_to(std::back_inserter(out), "\\x{:02X}", static_cast<unsigned char>(bytes[at + i]));
        } else if (next.code == U'\0') {
            out += "\\0";
        } else if (next.code == U'\t') {
            out += "\\t";
        } else if (next.code == U'\r') {
            out += "\\r";
        } else if (next.code == U'\n') {
            out += "\\n";
        } else if (next.code == U'\\' || next.code == U'"' || (escape_single_quote && next.code == U'\'')) {
            out.push_back('\\');
            out.push_back(static_cast<char>(next.code));
        } else if (is_control(next.code)) {
            std::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(next.code));
        } else {
            out.append(bytes.substr(at, next.length));
        }
        at += next.length;
    }
    out.push_back('"');
    return out;
}

// The whole part, then the fraction digit by digit until nothing is left, so
// the fraction is exact and carries no trailing zeros.
void append_decimal(std::string& out, std::uint64_t whole, std::uint64_t fraction, std::uint64_t divisor) {
    out += std::to_string(whole);
    if (fraction == 0)
        return;
    out.push_back('.');
    while (fraction > 0 && divisor > 0) {
        out.push_back(static_cast<char>('0' + fraction / divisor));
        fraction %= divisor;
        divisor /= 10;
    }
}

}  // namespace

std::string debug_str(std::string_view text) { return quoted(text, false); }

std::string debug_path(const std::filesystem::path& path) { return quoted(path.native(), true); }

std::string debug_duration(std::chrono::nanoseconds duration) {
    constexpr std::uint64_t nanos_per_second = 1'000'000'000;
    constexpr std::uint64_t nanos_per_milli = 1'000'000;
    constexpr std::uint64_t nanos_per_micro = 1'000;

    std::string out;
    const auto count = duration.count();
    // A negative span has no debug form of its own; it prints as its size
    // with a minus sign.
    std::uint64_t total = static_cast<std::uint64_t>(count);
    if (count < 0) {
        out.push_back('-');
        total = 0 - total;
    }
    const std::uint64_t seconds = total / nanos_per_second;
    const std::uint64_t nanos = total % nanos_per_second;
    if (seconds > 0) {
        append_decimal(out, seconds, nanos, nanos_per_second / 10);
        out += "s";
    } else if (nanos >= nanos_per_milli) {
        append_decimal(out, nanos / nanos_per_milli, nanos % nanos_per_milli, nanos_per_milli / 10);
        out += "ms";
    } else if (nanos >= nanos_per_micro) {
        append_decimal(out, nanos / nanos_per_micro, nanos % nanos_per_micro, nanos_per_micro / 10);
        out += "\u00B5s";
    } else {
        append_decimal(out, nanos, 0, 1);
        out += "ns";
    }
    return out;
}

}  // namespace tovra
