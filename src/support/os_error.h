#pragma once
// The display form of an operating-system error as messages quote it:
// the system's description followed by " (os error N)".

#include <string>
#include <system_error>

namespace tovra {

std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

// For the current value of errno.
std::string last_os_error_text();

}  // namespace tovra
