/*
 * Wraps the bridge's C functions as commands that return C++ strings or an error text. The three
 * text commands share one runner: it logs the start, rejects input a C string cannot carry, calls
 * the bridge, copies the answer, releases the original and logs sizes and time. The availability
 * path makes its own call and turns a null answer into a status word. The function table is passed
 * through each call, so a returned string is released by the same table that produced it.
 */
#include "bridge/native/fm_bridge.h"

#include <chrono>
#include <format>

#include "bridge/c_interface.h"
#include "support/logging/logging.h"
#include "support/utf8.h"

namespace tovra::fm_bridge {
namespace {

constexpr std::string_view log_target = "tovra_lib::fm_bridge";

// One text operation: the bridge function it calls, its name in log lines,
// and the message when the bridge returns no text.
struct TextCommand {
    // A pointer to a member of the table, not to a function, so these constants can be built
    // before any table is known; the runner applies it to the table it was given.
    char* (*BridgeFunctions::*function)(const char*);
    std::string_view op;
    std::string_view null_message;
};

constexpr TextCommand clean_ramble_command{&BridgeFunctions::clean_ramble, "clean_ramble",
                                           "Clean ramble FFI returned null"};
constexpr TextCommand list_command{&BridgeFunctions::list, "list", "List shaping FFI returned null"};
constexpr TextCommand prompt_command{&BridgeFunctions::prompt, "prompt", "Prompt generation FFI returned null"};

long long elapsed_ms(std::chrono::steady_clock::time_point since) {
    // The steady clock keeps the figure right when the wall clock is adjusted; the cast drops
    // fractions, so 1.9 ms is logged as 1.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// Counts in log lines are bytes of UTF-8.
std::expected<std::string, std::string> run_text_command(const TextCommand& command, std::string_view input,
                                                         const BridgeFunctions& bridge) {
    const auto start = std::chrono::steady_clock::now();
    logging::log_info(log_target, "[FM] {}_start input_chars={}", command.op, input.size());

    // A C string ends at its first NUL, so the bridge would otherwise see only the part before it.
    // For "ab", NUL, "cd" the error names position 2, a byte offset from zero.
    if (const auto nul = input.find('\0'); nul != std::string_view::npos)
        return std::unexpected(std::format("nul byte found in provided data at position: {}", nul));

    char* returned;
    {
        // A string_view need not end in NUL, hence the copy. It has to live until the bridge
        // returns, and its own scope frees it right after.
        const std::string buffer(input);
        returned = (bridge.*command.function)(buffer.c_str());
    }
    if (returned == nullptr) {
        logging::log_error(log_target, "[FM] {}_error error=\"{}\" elapsed_ms={}", command.op, command.null_message,
                           elapsed_ms(start));
        return std::unexpected(std::string(command.null_message));
    }
    // Copy first, release second: the pointer is dead after release. Bytes that are not UTF-8 do
    // not make the command fail here.
    std::string text = utf8_lossy(returned);
    bridge.release(returned);
    logging::log_info(log_target, "[FM] {}_complete input_chars={} output_chars={} elapsed_ms={}", command.op,
                      input.size(), text.size(), elapsed_ms(start));
    return text;
}

}  // namespace

const BridgeFunctions& linked_bridge() {
    static constexpr BridgeFunctions functions{&tovra_fm_availability, &tovra_fm_clean_ramble, &tovra_fm_list,
                                               &tovra_fm_prompt, &tovra_fm_free};
    return functions;
}

std::string check_fm_availability(const BridgeFunctions& bridge) {
    char* status = bridge.availability();
    // There is nothing to release on this path.
    if (status == nullptr) return "unsupported";
    std::string text = utf8_lossy(status);
    bridge.release(status);
    return text;
}

std::expected<std::string, std::string> get_fm_capability(const BridgeFunctions& bridge) {
    logging::log_info(log_target, "[FM] capability_check starting");
    std::string status = check_fm_availability(bridge);
    logging::log_info(log_target, "[FM] capability_check complete status={}", status);
    return status;
}

std::expected<std::string, std::string> fm_clean_ramble(std::string_view input, const BridgeFunctions& bridge) {
    return run_text_command(clean_ramble_command, input, bridge);
}

std::expected<std::string, std::string> fm_list(std::string_view input, const BridgeFunctions& bridge) {
    return run_text_command(list_command, input, bridge);
}

std::expected<std::string, std::string> fm_prompt(std::string_view input, const BridgeFunctions& bridge) {
    return run_text_command(prompt_command, input, bridge);
}

}  // namespace tovra::fm_bridge
