#pragma once
// Answers the trust questions from a script: each question takes the next
// scripted answer, and once the script is used up the last answer repeats.
// A prompt answers like the next question would, without using it up.
// Counts the questions and the prompts.

#include <deque>
#include <mutex>

#include "platform/accessibility_trust.h"

namespace tovra::platform {

class FakeAccessibilityTrust final : public AccessibilityTrust {
public:
    explicit FakeAccessibilityTrust(std::deque<bool> answers = {false});

    bool is_trusted() override;
    bool prompt() override;

    int trust_queries() const;
    int prompts() const;

private:
    bool next_answer();

    mutable std::mutex mutex_;
    std::deque<bool> answers_;
    int trust_queries_ = 0;
    int prompts_ = 0;
};

}  // namespace tovra::platform
