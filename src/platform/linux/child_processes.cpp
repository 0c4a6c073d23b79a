/*
 * Finds the running children of this process by walking /proc, reading the stat line of each
 * numeric entry and keeping those that name this process as parent.
 */
#include "platform/linux/child_processes.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tovra::platform {

std::vector<ChildProcess> running_children() {
    std::vector<ChildProcess> children;
    const pid_t self = ::getpid();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string id = entry.path().filename().string();
        pid_t pid = 0;
        if (std::from_chars(id.data(), id.data() + id.size(), pid).ec != std::errc() || pid == self) continue;
        // A process may end between the listing and this read; the text is then empty, no
        // parentheses are found and the entry is skipped.
        std::ifstream in(entry.path() / "stat");
        const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // "pid (name) state ppid ...": the name may hold spaces and
        // parentheses, so it ends at the last ")".
        const auto open = stat.find('(');
        // In "57 (a b) S 12 ..." this is index 7, so the state is at 9 (close + 2) and the parent
        // id starts at 11 (close + 4).
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
        const char state = stat[close + 2];
        pid_t parent = 0;
        const char* ppid = stat.data() + close + 4;
        if (std::from_chars(ppid, stat.data() + stat.size(), parent).ec != std::errc()) continue;
        if (parent != self || state == 'Z' || state == 'X') continue;
        children.push_back({pid, stat.substr(open + 1, close - open - 1)});
    }
    return children;
}

}  // namespace tovra::platform
