#pragma once
// The processes this process started that still run, as /proc shows them:
// their id and their command name (at most 15 characters, as the kernel
// keeps it).

#include <sys/types.h>

#include <string>
#include <vector>

namespace tovra::platform {

struct ChildProcess {
    pid_t pid = 0;
    std::string name;
};

// Children that have ended but were not reaped yet are left out.
std::vector<ChildProcess> running_children();

}  // namespace tovra::platform
