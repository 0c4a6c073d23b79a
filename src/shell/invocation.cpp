/*
 * Carries one call's outcome to its sink at most once. Resolving and rejecting both end in
 * answer(), where an atomic flag lets the first caller through and drops the rest. Moving a reply
 * hands over its state, and with it the duty to answer.
 */
#include "shell/invocation.h"

#include <atomic>
#include <format>

#include "support/json/writer.h"

namespace tovra::shell {

struct Reply::State {
    std::string command;
    Sink sink;
    std::atomic<bool> answered{false};
};

Reply::Reply() = default;
Reply::Reply(Reply&&) noexcept = default;

Reply::Reply(std::string command, Sink sink)
    : state_(std::make_unique<State>(std::move(command), std::move(sink))) {}

Reply& Reply::operator=(Reply&& other) noexcept {
    if (this != &other) {
        // The call held so far is rejected before its state is replaced, or its sink would never
        // hear of it.
        if (state_ && !state_->answered.load())
            answer({false, json::to_text(std::format("command {} lost its reply", state_->command))});
        state_ = std::move(other.state_);
    }
    return *this;
}

Reply::~Reply() {
    if (state_ && !state_->answered.load())
        answer({false, json::to_text(std::format("command {} ended without an answer", state_->command))});
}

void Reply::resolve_json(std::string json) { answer({true, std::move(json)}); }

void Reply::reject_json(std::string json) { answer({false, std::move(json)}); }

void Reply::reject(std::string_view message) { answer({false, json::to_text(std::string(message))}); }

// A default-built or moved-from reply has no state and counts as answered.
bool Reply::answered() const { return !state_ || state_->answered.load(); }

void Reply::answer(Answer answer) {
    // Testing and setting in one exchange lets just one of two racing threads reach the sink.
    if (!state_ || state_->answered.exchange(true)) return;
    if (state_->sink) state_->sink(std::move(answer));
}

std::string command_not_found(std::string_view command) { return std::format("Command {} not found", command); }

}  // namespace tovra::shell
