#include "dictation/dictation_runtime.h"

#include <algorithm>
#include <array>
#include <format>
#include <utility>

#include "support/json/writer.h"

namespace tovra::dictation {
namespace {

// Held as text and checked against this list; nothing maps it to an
// enumeration, so the user interface's own statuses pass through unchanged.
constexpr std::array<std::string_view, 6> accepted_statuses = {"Idle",    "Recording", "Transcribing",
                                                               "Pasting", "Cooldown",  "Error"};

std::string lock_failure(const PoisonError& error) {
    return std::format("Failed to lock dictation runtime: {}", error);
}

}  // namespace

DictationRuntime::DictationRuntime() : DictationRuntime(SystemClock::instance()) {}

DictationRuntime::DictationRuntime(const Clock& clock)
    : clock_(&clock),
      record_(std::make_unique<Guarded<DictationRuntimeSnapshot>>(
          DictationRuntimeSnapshot{.status = "Idle", .message = std::nullopt, .updatedAtMs = clock.epoch_ms()})) {}

std::expected<DictationRuntimeSnapshot, std::string> DictationRuntime::transition(app::AppHandle app,
                                                                                  std::string status,
                                                                                  std::optional<std::string> message) {
    if (std::ranges::find(accepted_statuses, status) == accepted_statuses.end())
        return std::unexpected(std::format("Unsupported dictation runtime status: {}", status));
    DictationRuntimeSnapshot next{.status = std::move(status), .message = std::move(message),
                                  .updatedAtMs = clock_->epoch_ms()};
    {
        auto record = record_->lock();
        if (!record) return std::unexpected(lock_failure(record.error()));
        **record = next;
    }
    // Emitted after the lock is released: each event carries its own
    // transition's values, whatever order two threads deliver them in.
    app.shell().emit(runtime_state_changed_event, json::to_text(next));
    return next;
}

std::expected<DictationRuntimeSnapshot, std::string> DictationRuntime::snapshot() const {
    auto record = record_->lock();
    if (!record) return std::unexpected(lock_failure(record.error()));
    return **record;
}

std::expected<void, std::string> set_runtime_status(app::AppHandle app, std::string_view status,
                                                    std::optional<std::string_view> message) {
    auto runtime = app.try_state<DictationRuntime>();
    if (!runtime) return std::unexpected(std::string("Dictation runtime is not available"));
    auto changed = runtime->transition(app, std::string(status),
                                       message ? std::optional<std::string>(*message) : std::nullopt);
    if (!changed) return std::unexpected(std::move(changed.error()));
    return {};
}

}  // namespace tovra::dictation
