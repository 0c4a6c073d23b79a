#pragma once
// Whole writes to a file descriptor. Safe to call from a signal handler.

#include <string_view>

namespace tovra {

// Writes every byte unless the descriptor fails; retries interrupted and
// partial writes. Returns false when a write failed.
bool write_all(int fd, std::string_view data) noexcept;

}  // namespace tovra
