#pragma once
// Which window may call which command, and on which other windows a command
// may act. Plug-in commands are named "plugin:" + plug-in + "|" + command;
// the application's own commands by their plain name. Every call a page
// makes is checked here, whatever kind of command it is.
//
// Each window holds only the grants its screens use: `main` runs the whole
// user interface, while `overlay` only reads and hears the dictation status
// and writes the diagnostics line. A window acts only on itself unless a
// grant names the other window as a target. Plug-ins that would let a page
// reach arbitrary programs, hosts or files outside the application's reach
// (shell execution, HTTP fetch), the Web Inspector, and the application's
// commands that no screen calls are granted to no window; the latter stay
// known, so that they are refused rather than unknown.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::shell {

class CapabilityTable {
public:
    // The plug-in name of a grant of the application's own commands.
    static constexpr std::string_view application = "";

    struct Grant {
        std::string_view plugin;
        std::vector<std::string_view> commands;
        std::vector<std::string_view> windows;
        // Other windows these windows may act on with the commands.
        std::vector<std::string_view> targets = {};
    };

    explicit CapabilityTable(std::span<const Grant> grants);

    bool allows(std::string_view command, std::string_view window_label) const;
    // Whether the caller may run the command on the target window (itself
    // when the labels are equal).
    bool allows_on(std::string_view command, std::string_view window_label, std::string_view target_label) const;
    // Whether any window may call the command.
    bool knows(std::string_view command) const;

    // Refusal: "Command {} not allowed by ACL" with the full command name.
    std::expected<void, std::string> check(std::string_view command, std::string_view window_label) const;
    std::expected<void, std::string> check_on(std::string_view command, std::string_view window_label,
                                              std::string_view target_label) const;

    // Every full command name that any window may call, sorted.
    std::vector<std::string> commands() const;
    // The same for one window.
    std::vector<std::string> commands_of(std::string_view window_label) const;

private:
    struct Access {
        std::string window;
        std::vector<std::string> targets;
    };
    struct Entry {
        std::string command;
        std::vector<Access> callers;
    };
    const Access* find(std::string_view command, std::string_view window_label) const;
    std::vector<Entry> entries_;  // sorted by command
};

// The application's table.
const CapabilityTable& capability_table();

std::string acl_refusal(std::string_view command);

}  // namespace tovra::shell
