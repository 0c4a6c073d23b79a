/*
 * Plays back a queue of scripted booleans, with one mutex keeping the queue and the counters
 * consistent across threads.
 */
#include "platform/fake/fake_accessibility_trust.h"

#include <utility>

namespace tovra::platform {

FakeAccessibilityTrust::FakeAccessibilityTrust(std::deque<bool> answers) : answers_(std::move(answers)) {
    // An empty script becomes a single false, because front() on an empty deque is undefined.
    if (answers_.empty()) answers_.push_back(false);
}

// Call with mutex_ held. The script {false, true} answers false, true, true: the last entry is not
// popped.
bool FakeAccessibilityTrust::next_answer() {
    const bool answer = answers_.front();
    if (answers_.size() > 1) answers_.pop_front();
    return answer;
}

bool FakeAccessibilityTrust::is_trusted() {
    std::lock_guard lock(mutex_);
    ++trust_queries_;
    return next_answer();
}

bool FakeAccessibilityTrust::prompt() {
    std::lock_guard lock(mutex_);
    ++prompts_;
    return answers_.front();
}

int FakeAccessibilityTrust::trust_queries() const {
    std::lock_guard lock(mutex_);
    return trust_queries_;
}

int FakeAccessibilityTrust::prompts() const {
    std::lock_guard lock(mutex_);
    return prompts_;
}

}  // namespace tovra::platform
