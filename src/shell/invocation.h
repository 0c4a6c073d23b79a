#pragma once
// One call from a web view: a command name, its arguments, the label of the
// calling window and a reply that must be answered exactly once. A reply that
// is destroyed unanswered rejects the call itself, so a page never waits
// forever on a call the native side lost.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tovra::shell {

struct Answer {
    bool ok = false;
    std::string json;  // compact JSON of the result or of the rejection
    bool operator==(const Answer&) const = default;
};

class Reply {
public:
    using Sink = std::function<void(Answer)>;

    Reply();
    Reply(std::string command, Sink sink);
    Reply(Reply&&) noexcept;
    Reply& operator=(Reply&&) noexcept;
    Reply(const Reply&) = delete;
    ~Reply();

    // Each answers once; later answers are ignored. Callable from any thread.
    void resolve_json(std::string json);
    void reject_json(std::string json);
    // Rejects with the message as a JSON string.
    void reject(std::string_view message);

    bool answered() const;

private:
    void answer(Answer answer);
    struct State;
    std::unique_ptr<State> state_;
};

struct Invocation {
    std::string command;
    nlohmann::json arguments = nlohmann::json::object();
    bool bytes_payload = false;  // the page sent raw bytes instead of an argument object
    std::string window_label;
    Reply reply;
};

// "Command {} not found", the answer to a name nobody handles.
std::string command_not_found(std::string_view command);

}  // namespace tovra::shell
