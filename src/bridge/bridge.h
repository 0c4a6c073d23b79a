#pragma once
// The bridge's operations over a language model: the availability probe and
// the three generation operations. Each generation sends one request to the
// model on a task thread of its own and waits at most the deadline for it;
// it always ends with a usable result, the model's answer when it came in
// time and fits, otherwise one built from the input.
//
// An answer that misses the deadline is never used: the caller's decision
// that the wait timed out and the task's hand-over of its answer are taken
// under one lock, and a hand-over after that decision is dropped. The task
// owns everything it touches, so it may finish long after the caller has
// returned.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/bridge_output.h"
#include "bridge/language_model.h"

namespace tovra::bridge {

inline constexpr std::chrono::milliseconds default_deadline{4000};

// "available", "deviceNotEligible", "appleIntelligenceNotEnabled",
// "modelNotReady" or "unknown".
std::string_view availability_status(ModelAvailability availability);

class Bridge {
public:
    Bridge(std::shared_ptr<LanguageModel> model, std::shared_ptr<BridgeOutput> output,
           std::chrono::milliseconds deadline = default_deadline);

    // The status, or nothing when the system has no model at all.
    std::optional<std::string> availability() const;

    // Texts may hold ill-formed UTF-8; it is repaired before use.
    // The cleaned text; the input itself when the model failed, missed the
    // deadline or answered with nothing but white space.
    std::string clean_ramble(std::string_view input) const;
    // The JSON text of a ListSpec; nothing only when no JSON could be written.
    std::optional<std::string> list(std::string_view input) const;
    // The JSON text of a PromptSpec; nothing only when no JSON could be written.
    std::optional<std::string> prompt(std::string_view input) const;

    enum class Generation { clean_ramble, list_shaping, prompt_generation };

private:
    std::optional<std::string> run(Generation generation, std::string_view input) const;

    std::shared_ptr<LanguageModel> model_;
    std::shared_ptr<BridgeOutput> output_;
    std::chrono::milliseconds deadline_;
};

}  // namespace tovra::bridge
