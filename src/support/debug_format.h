#pragma once
// The "debug form" of values, the form a message placeholder written {:?}
// prints: texts and paths in double quotes with escapes, optional values as
// Some(...) or None, durations as a decimal number with their unit.

#include <chrono>
#include <concepts>
#include <filesystem>
#include <format>
#include <optional>
#include <string>
#include <string_view>

namespace tovra {

// "a\"b\n" style: backslash, double quote, \0 \t \r \n and the other control
// characters (as \u{1b}) are escaped; everything else is kept. Bytes that are
// not valid UTF-8 print as \xFF.
std::string debug_str(std::string_view text);

// Like debug_str, but the single quote is escaped too (\'): that is how
// paths appear in the log lines and messages that quote them.
std::string debug_path(const std::filesystem::path& path);

// "1.5s", "300ms", "120µs", "10ns", "0ns": the largest unit that keeps the
// whole part non-zero, the exact fraction without trailing zeros.
std::string debug_duration(std::chrono::nanoseconds duration);

inline std::string debug_form(std::string_view text) { return debug_str(text); }

template <class P>
    requires std::same_as<P, std::filesystem::path>
std::string debug_form(const P& path) {
    return debug_path(path);
}

template <class Rep, class Period>
std::string debug_form(std::chrono::duration<Rep, Period> duration) {
    return debug_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(duration));
}

template <std::integral I>
    requires(!std::same_as<I, char>)
std::string debug_form(I number) {
    return std::format("{}", number);
}

template <class T>
std::string debug_optional(const std::optional<T>& value) {
    if (!value)
        return "None";
    return std::format("Some({})", debug_form(*value));
}

}  // namespace tovra
