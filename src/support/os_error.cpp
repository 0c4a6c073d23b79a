/*
 * Formats operating-system errors as one text form; the error_code and errno entries hand their
 * number to the int overload.
 */
#include "support/os_error.h"

#include <cerrno>
#include <cstring>
#include <format>

namespace tovra {

std::string os_error_text(int error_number) {
    return std::format("{} (os error {})", std::strerror(error_number), error_number);
}

std::string os_error_text(const std::error_code& error) {
    // Values in these two categories are errno numbers, which strerror can describe; another
    // category numbers its errors its own way and supplies its own text.
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return os_error_text(error.value());
    return error.message();
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace tovra
