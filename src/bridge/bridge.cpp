/*
 * Turns a piece of user text into cleaned text or JSON by asking a language model, with a result
 * built from the input as the second choice. The public operations share one path: run repairs the
 * text, starts run_task on a detached thread and waits on a one-shot channel. The task shapes the
 * model's answer and sends it, or ends without sending; run then falls back. Both sides reach the
 * model and the output through shared pointers, which keep these alive for a task that outlasts
 * its caller.
 */
#include "bridge/bridge.h"

#include <format>
#include <system_error>
#include <thread>
#include <utility>

#include "bridge/shaped_records.h"
#include "bridge/text_shaping.h"
#include "bridge/unicode_text.h"
#include "support/channel.h"
#include "support/utf8.h"

namespace tovra::bridge {
namespace {

using Generation = Bridge::Generation;

// The words that differ between the three generation operations.
struct Words {
    std::string_view name;            // in log lines
    std::string_view instructions;
    std::string_view title;           // of the time-out line on standard output
    std::string_view failure_prefix;  // of the failure line on standard output
};

// The entries are static, so the returned reference stays valid in a detached task as well as in
// the caller. The last generation leaves the switch by break, which gives the function a return on
// every path.
const Words& words_of(Generation generation) {
    static const Words clean{"clean_ramble", clean_up_instructions, "Clean ramble", "Error during clean ramble: "};
    static const Words list{"list_shaping", list_shaping_instructions, "List shaping", "Error during list shaping: "};
    static const Words prompt{"prompt_generation", prompt_shaping_instructions, "Prompt generation",
                              "Error during prompt generation: "};
    switch (generation) {
    case Generation::clean_ramble:
        return clean;
    case Generation::list_shaping:
        return list;
    case Generation::prompt_generation:
        break;
    }
    return prompt;
}

// Folds a failed encode into an empty optional, so callers can go on to their next choice without
// handling an error.
std::optional<std::string> encoded(const auto& record) {
    auto text = encode(record);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// What the task hands back for the model's answer, or nothing to leave the
// result to the caller's fallback.
std::optional<std::string> shape_answer(Generation generation, std::string_view input, std::string_view content) {
    // The JSON cases go from strict to lenient: decode the answer as the expected record and
    // encode it again, and if either step fails, build a record by other means. The caller thus
    // gets JSON written by this code, not the model's own text.
    switch (generation) {
    case Generation::clean_ramble:
        // A blank answer would erase the user's text; the input stands.
        if (trim_white_space(content).empty()) return std::nullopt;
        // Only the blank test trims; the answer keeps its leading and trailing white space.
        return std::string(content);
    case Generation::list_shaping: {
        const std::string stripped = strip_code_fences(content);
        if (const auto list = decode_list_spec(stripped))
            if (auto text = encoded(*list)) return text;
        // The lines are read without the fence, which is no item.
        return encoded(parse_list_heuristically(input, stripped));
    }
    case Generation::prompt_generation: {
        const std::string stripped = strip_code_fences(content);
        if (const auto prompt = decode_prompt_spec(stripped))
            if (auto text = encoded(*prompt)) return text;
        // Unlike the list case, an answer that does not decode is given up entirely here, and the
        // prompt is built from the input alone.
        return encoded(fallback_prompt(input));
    }
    }
    return std::nullopt;
}

// The result when the model gave nothing usable in time.
std::optional<std::string> fallback_result(Generation generation, const std::string& input) {
    switch (generation) {
    case Generation::clean_ramble:
        // This case is never empty, which clean_ramble depends on when it dereferences the result
        // of run.
        return input;
    case Generation::list_shaping:
        // The empty second argument stands for the missing answer, so the items can come only from
        // the input.
        return encoded(parse_list_heuristically(input, ""));
    case Generation::prompt_generation:
        return encoded(fallback_prompt(input));
    }
    return std::nullopt;
}

void report_failure(BridgeOutput& output, const Words& words, std::string_view error) {
    output.log_error(std::format("[FM] {} failed error={}", words.name, error));
    output.print_line(std::format("{}{}", words.failure_prefix, error));
}

// Runs on a thread of its own and may outlive the call that started it; it
// owns all it uses. Dropping `answer` without a send tells the caller at
// once that no answer comes.
void run_task(std::shared_ptr<LanguageModel> model, std::shared_ptr<BridgeOutput> output, Generation generation,
              std::string input, OneshotSender<std::string> answer) {
    // Looked up again from the generation, so the thread needs no reference into the caller's
    // frame.
    const Words& words = words_of(generation);
    auto response = model->respond(words.instructions, input);
    if (!response) {
        report_failure(*output, words, response.error());
        return;
    }
    // The answer is repaired before shaping, as the input was in run. The outcome of the send is
    // ignored, since a caller that has stopped waiting has already chosen its fallback.
    if (auto shaped = shape_answer(generation, input, utf8_lossy(*response))) (void)answer.send(std::move(*shaped));
}

// "4.0" for 4000 ms, "0.05" for 50 ms.
std::string seconds_text(std::chrono::milliseconds deadline) {
    // Formatting a whole double prints no fraction (4.0 becomes "4"), so whole seconds get their
    // ".0" by hand; 1500 ms takes the other path and gives "1.5".
    if (deadline.count() % 1000 == 0) return std::format("{}.0", deadline.count() / 1000);
    return std::format("{}", static_cast<double>(deadline.count()) / 1000.0);
}

}  // namespace

std::string_view availability_status(ModelAvailability availability) {
    switch (availability) {
    case ModelAvailability::available:
        return "available";
    case ModelAvailability::device_not_eligible:
        return "deviceNotEligible";
    case ModelAvailability::intelligence_not_enabled:
        return "appleIntelligenceNotEnabled";
    case ModelAvailability::model_not_ready:
        return "modelNotReady";
    case ModelAvailability::unavailable_otherwise:
        break;
    }
    return "unknown";
}

Bridge::Bridge(std::shared_ptr<LanguageModel> model, std::shared_ptr<BridgeOutput> output,
               std::chrono::milliseconds deadline)
    : model_(std::move(model)), output_(std::move(output)), deadline_(deadline) {}

std::optional<std::string> Bridge::availability() const {
    const auto availability = model_->availability();
    // Without a model the probe returns before its first log line, so the log shows no check at
    // all.
    if (!availability) return std::nullopt;
    output_->log_info("[FM] availability_check started");
    std::string status(availability_status(*availability));
    output_->log_info(std::format("[FM] availability_check completed status={}", status));
    return status;
}

std::string Bridge::clean_ramble(std::string_view input) const {
    // The dereference needs a value: run fills an empty result from fallback_result, which returns
    // the input for this generation.
    return *run(Generation::clean_ramble, input);
}

std::optional<std::string> Bridge::list(std::string_view input) const { return run(Generation::list_shaping, input); }

std::optional<std::string> Bridge::prompt(std::string_view input) const {
    return run(Generation::prompt_generation, input);
}

std::optional<std::string> Bridge::run(Generation generation, std::string_view raw_input) const {
    const Words& words = words_of(generation);
    // Repaired once, up front: the model, the fallback and the comparison with the result below
    // all use this same text.
    const std::string input = utf8_lossy(raw_input);
    const auto start = std::chrono::steady_clock::now();
    output_->log_info(std::format("[FM] {} started input_chars={}", words.name, character_count(input)));

    std::optional<std::string> result;
    {
        auto [sender, receiver] = oneshot<std::string>();
        // Stays true unless the thread cannot be created; then the wait is skipped and the
        // fallback follows at once instead of after the deadline.
        bool started = true;
        try {
            std::thread(run_task, model_, output_, generation, input, std::move(sender)).detach();
        } catch (const std::system_error& error) {
            started = false;
            report_failure(*output_, words, error.what());
        }
        if (started) {
            auto answer = receiver.recv_for(deadline_);
            if (answer) {
                result = std::move(*answer);
            } else if (answer.error().kind == RecvTimeoutError::Kind::timeout) {
                output_->log_error(std::format("[FM] {} timed_out after {}ms", words.name, deadline_.count()));
                output_->print_line(std::format("{} timed out after {} seconds", words.title, seconds_text(deadline_)));
            }
        }
        // The receiver goes here: an answer handed over from now on is dropped.
    }
    // Reached after a time-out, a model failure, a thread that did not start or an answer that
    // could not be shaped. For a list or a prompt the result may still be empty afterwards, when
    // encoding the fallback fails too.
    if (!result) result = fallback_result(generation, input);

    const auto elapsed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (generation == Generation::clean_ramble) {
        // Equality is the only sign used here, so a model that returns the text unchanged is
        // logged the same way as a fallback to the input.
        if (*result == input)
            output_->log_error(std::format(
                "[FM] clean_ramble produced no change \u2014 may have timed out or been skipped elapsed_ms={}",
                elapsed_ms));
        else
            output_->log_info(std::format("[FM] clean_ramble completed input_chars={} output_chars={} elapsed_ms={}",
                                          character_count(input), character_count(*result), elapsed_ms));
    } else if (result) {
        output_->log_info(std::format("[FM] {} completed input_chars={} json_chars={} elapsed_ms={}", words.name,
                                      character_count(input), character_count(*result), elapsed_ms));
    } else {
        output_->log_error(std::format("[FM] {} produced no result elapsed_ms={}", words.name, elapsed_ms));
    }
    return result;
}

}  // namespace tovra::bridge
