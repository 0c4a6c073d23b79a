#pragma once
// The native commands over the language-model bridge: its availability and
// the three text operations, each a call through the bridge's C interface.
// The commands keep no state and take no locks; each blocks its caller for
// as long as the bridge does (at most its 4.0 s deadline plus set-up).

#include <expected>
#include <string>
#include <string_view>

namespace tovra::fm_bridge {

// The bridge's C functions, passed in so that tests can stand in for the
// bridge; the linked bridge is the default.
struct BridgeFunctions {
    char* (*availability)();
    char* (*clean_ramble)(const char* input);
    char* (*list)(const char* input);
    char* (*prompt)(const char* input);
    void (*release)(char* text);
};

const BridgeFunctions& linked_bridge();

// The bridge's status text, passed on unchecked; "unsupported" when the
// bridge returns none. Logs nothing.
std::string check_fm_availability(const BridgeFunctions& bridge = linked_bridge());

// The command `get_fm_capability`: the status, logged before and after.
// Never fails.
std::expected<std::string, std::string> get_fm_capability(const BridgeFunctions& bridge = linked_bridge());

// The commands `fm_clean_ramble`, `fm_list` and `fm_prompt`: the bridge's
// text (for the last two the JSON text, unparsed), or why there is none.
std::expected<std::string, std::string> fm_clean_ramble(std::string_view input,
                                                        const BridgeFunctions& bridge = linked_bridge());
std::expected<std::string, std::string> fm_list(std::string_view input,
                                                const BridgeFunctions& bridge = linked_bridge());
std::expected<std::string, std::string> fm_prompt(std::string_view input,
                                                  const BridgeFunctions& bridge = linked_bridge());

}  // namespace tovra::fm_bridge
