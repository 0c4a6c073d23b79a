#pragma once
// The single entry point of the application's own commands. A call is found
// by its exact name; "now" commands are answered on the calling (main)
// thread before the dispatcher returns, "task" commands run as tasks of the
// asynchronous runtime, and "later" commands start on the calling thread
// and may take the reply to answer it from threads of their own (work that
// would hold a worker of the runtime for long). Every call is answered
// exactly once: a body's error, an argument that does not parse and a body
// that throws all reject it.
//
// Wiring a command is one entry of the table in command_table.cpp:
//   {"prevent_app_nap", Mode::now, [](CommandContext& c) -> Outcome {
//        auto reason = c.args.required<std::string>("reason");
//        if (!reason) return reject(reason.error());
//        core::prevent_app_nap(*reason);
//        return null_result();
//    }},

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "app_handle/app_handle.h"
#include "shell/invocation.h"
#include "support/json/command_args.h"
#include "support/json/record.h"
#include "support/json/writer.h"

namespace tovra::app {

// A rejection as the page receives it: compact JSON (usually a string, the
// transcription commands' {name, message} object).
struct Rejection {
    std::string json;
};

// A body's outcome: the result as compact JSON, or the rejection.
using Outcome = std::expected<std::string, Rejection>;

inline Outcome null_result() { return std::string("null"); }

template <class T>
Outcome result(const T& value) {
    return json::to_text(value);
}

// A result that is already compact JSON text.
inline Outcome json_result(std::string text) { return text; }

inline std::unexpected<Rejection> reject(std::string_view message) {
    return std::unexpected(Rejection{json::to_text(std::string(message))});
}

inline std::unexpected<Rejection> reject_json(std::string json) { return std::unexpected(Rejection{std::move(json)}); }

// The call's arguments, read by key with the rejection texts of the command
// convention. A call whose payload was raw bytes has no keys at all.
class Arguments {
public:
    Arguments(std::string_view command, const nlohmann::json& values, bool bytes_payload)
        : command_(command), values_(values), bytes_payload_(bytes_payload) {}

    template <class T>
    std::expected<T, std::string> required(std::string_view key) const {
        if (bytes_payload_) return std::unexpected(json::bytes_payload_rejection(command_, key));
        return json::required_argument<T>(values_, command_, key);
    }

    template <class T>
    std::expected<std::optional<T>, std::string> optional(std::string_view key) const {
        if (bytes_payload_) return std::unexpected(json::bytes_payload_rejection(command_, key));
        return json::optional_argument<T>(values_, command_, key);
    }

    // A command's arguments as one record: each field (json::field) read in
    // the order given, by required() or, for a std::optional member, by
    // optional(); the first failure is the answer.
    template <class Record, class... Members>
    std::expected<Record, std::string> decode(const std::tuple<json::Field<Record, Members>...>& fields) const {
        Record record{};
        std::string failure;
        const bool read = std::apply(
            [&](const auto&... field) { return (read_field(record, field, failure) && ...); }, fields);
        if (!read) return std::unexpected(std::move(failure));
        return record;
    }

private:
    template <class Record, class Member>
    bool read_field(Record& record, const json::Field<Record, Member>& field, std::string& failure) const {
        auto value = [&] {
            if constexpr (json::is_optional<Member>)
                return optional<typename Member::value_type>(field.key);
            else
                return required<Member>(field.key);
        }();
        if (!value) {
            failure = std::move(value.error());
            return false;
        }
        record.*(field.member) = std::move(*value);
        return true;
    }

    std::string_view command_;
    const nlohmann::json& values_;
    bool bytes_payload_;
};

struct CommandContext {
    std::string_view command;
    const Arguments& args;
    AppHandle app;
    std::string_view window_label;
    // The call's reply, for a "later" body; null for the others.
    shell::Reply* reply = nullptr;

    // Hands the reply over: the outcome the body returns then answers
    // nothing. A body that is not "later" gets a reply that answers nothing.
    shell::Reply take_reply() { return reply ? std::move(*reply) : shell::Reply(); }

    // A managed object the command needs, or the rejection naming it.
    template <class T>
    std::expected<std::shared_ptr<T>, std::string> state(std::string_view argument) const {
        if (auto object = app.try_state<T>()) return object;
        return std::unexpected(state_not_managed(argument, command));
    }

    static std::string state_not_managed(std::string_view argument, std::string_view command);
};

enum class Mode { now, task, later };

using Body = Outcome (*)(CommandContext&);

struct CommandEntry {
    std::string_view name;
    Mode mode;
    // Null while the module that answers the command is not part of the
    // build: the name is then declined like an unknown one.
    Body body;
};

// The application's command table, sorted by name.
std::span<const CommandEntry> command_table();

// The entry with exactly this name, or null.
const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name);

// Takes the call when its name is an application command that this build
// answers (the reply is then moved out of the invocation and answered now
// or later) and returns true; returns false and leaves the call alone
// otherwise, for the shell to answer "Command {} not found".
bool app_invoke_handler(AppHandle app, shell::Invocation& invocation);

// The same over another table (tests).
bool dispatch(std::span<const CommandEntry> table, AppHandle app, shell::Invocation& invocation);

}  // namespace tovra::app
