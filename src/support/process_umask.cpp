/*
 * Holds the umask that was in force before the process switched to 077, in one atomic that is
 * written at most once. Later queries and the scoped class read it from there; while nothing is
 * saved, the answer comes from /proc.
 */
#include "support/process_umask.h"

#include <sys/stat.h>

#include <atomic>
#include <charconv>
#include <fstream>
#include <string>

namespace tovra {
namespace {

constexpr int not_saved = -1;
std::atomic<int> saved_user_umask{not_saved};

// The current umask without changing it, as the kernel reports it.
mode_t current_umask() {
    // The umask call can read the mask only by replacing it, which other threads creating files at
    // that moment would notice.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("Umask:")) continue;
        // The digits are octal: "0022" is read as 18, that is 022.
        const auto digits = line.find_first_of("01234567");
        unsigned value = 0;
        if (digits != std::string::npos &&
            std::from_chars(line.data() + digits, line.data() + line.size(), value, 8).ec == std::errc{})
            return static_cast<mode_t>(value);
    }
    return 022;
}

}  // namespace

void use_private_umask() {
    const mode_t previous = ::umask(077);
    int expected = not_saved;
    // Swaps only while the marker is still there: on a second call the previous mask is already
    // 077 and must not replace the user's.
    saved_user_umask.compare_exchange_strong(expected, static_cast<int>(previous));
}

mode_t user_umask() {
    const int saved = saved_user_umask.load();
    return saved == not_saved ? current_umask() : static_cast<mode_t>(saved);
}

// The argument is evaluated first, then the outer call sets that mask and returns the one to
// restore.
WithUserUmask::WithUserUmask() : previous_(::umask(user_umask())) {}

WithUserUmask::~WithUserUmask() { ::umask(previous_); }

}  // namespace tovra
