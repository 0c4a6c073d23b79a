#pragma once
// Which window may call which plug-in command. Plug-in commands are named
// "plugin:" + plug-in + "|" + command; the application's own commands are
// not in this table and are never checked here.
//
// Each window holds only the grants its screens use: `main` runs the whole
// user interface, while `overlay` only mirrors the dictation status, shows
// and hides itself and reads the capture notes. Plug-ins that would let a
// page reach arbitrary programs, hosts or files outside the application's
// reach (shell execution, HTTP fetch) are granted to no window.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::shell {

class CapabilityTable {
public:
    struct Grant {
        std::string_view plugin;
        std::vector<std::string_view> commands;
        std::vector<std::string_view> windows;
    };

    explicit CapabilityTable(std::span<const Grant> grants);

    bool allows(std::string_view command, std::string_view window_label) const;

    // Refusal: "Command {} not allowed by ACL" with the full command name.
    std::expected<void, std::string> check(std::string_view command, std::string_view window_label) const;

    // Every full command name that any window may call, sorted.
    std::vector<std::string> commands() const;

private:
    struct Entry {
        std::string command;
        std::vector<std::string> windows;
    };
    std::vector<Entry> entries_;  // sorted by command
};

// The application's table.
const CapabilityTable& capability_table();

std::string acl_refusal(std::string_view command);

}  // namespace tovra::shell
