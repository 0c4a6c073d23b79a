/*
 * Looks a command up by name in a sorted table and runs its body, turning whatever the body
 * returns or throws into a reply. dispatch decides between running on the calling thread and
 * spawning a task; run_and_answer is the shared path for both. The invocation owns the arguments
 * and the reply, so it has to stay alive until the body has returned.
 */
#include "app/dispatcher.h"

#include <algorithm>
#include <exception>
#include <format>

#include "support/logging/logging.h"

namespace tovra::app {
namespace {

constexpr std::string_view log_target = "tovra_lib";

// Runs the body and answers the call, whatever the body does, unless the
// body took the reply (which then answers nothing here).
void run_and_answer(const CommandEntry& entry, AppHandle app, shell::Invocation& invocation) {
    // The arguments are held by reference into the invocation, which is why a task keeps the whole
    // invocation and not just its reply.
    const Arguments args(entry.name, invocation.arguments, invocation.bytes_payload);
    CommandContext context{entry.name, args, app, invocation.window_label,
                           entry.mode == Mode::later ? &invocation.reply : nullptr};
    try {
        Outcome outcome = entry.body(context);
        if (outcome)
            invocation.reply.resolve_json(std::move(*outcome));
        else
            invocation.reply.reject_json(std::move(outcome.error().json));
    } catch (const std::exception& error) {
        logging::log_error(log_target, "[Command] {} failed: {}", entry.name, error.what());
        invocation.reply.reject(std::format("command {} failed: {}", entry.name, error.what()));
    } catch (...) {
        logging::log_error(log_target, "[Command] {} failed", entry.name);
        invocation.reply.reject(std::format("command {} failed", entry.name));
    }
}

}  // namespace

std::string CommandContext::state_not_managed(std::string_view argument, std::string_view command) {
    return std::format("state not managed for argument `{}` of command `{}`", argument, command);
}

const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name) {
    // Binary search: the table must be sorted by name, or existing commands may go unfound.
    // lower_bound gives the first name not less than the one sought, hence the equality check
    // after it.
    const auto it = std::ranges::lower_bound(table, name, {}, &CommandEntry::name);
    if (it == table.end() || it->name != name) return nullptr;
    return &*it;
}

bool dispatch(std::span<const CommandEntry> table, AppHandle app, shell::Invocation& invocation) {
    const CommandEntry* entry = find_command(table, invocation.command);
    // Declining happens before anything is moved, so the invocation is still intact for the
    // caller.
    if (!entry || !entry->body) return false;
    if (entry->mode != Mode::task) {
        run_and_answer(*entry, app, invocation);
        return true;
    }
    // The closure owns the invocation, since the caller's object may be gone when the task runs.
    // The entry is captured as a pointer, so the table must outlive every task.
    app.runtime().spawn([entry, app, call = std::move(invocation)]() mutable { run_and_answer(*entry, app, call); });
    return true;
}

bool app_invoke_handler(AppHandle app, shell::Invocation& invocation) {
    return dispatch(command_table(), app, invocation);
}

}  // namespace tovra::app
