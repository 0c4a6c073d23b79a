/*
 * Keeps the current dictation status in one lock-guarded snapshot and announces each stored change
 * to the windows as JSON. Callers go through set_runtime_status, which looks up the managed
 * runtime, or call transition directly; snapshot reads the same record back. Lock failures come
 * back as error text.
 */
#include "dictation/dictation_runtime.h"

#include <format>
#include <utility>

#include "support/json/writer.h"

namespace tovra::dictation {
namespace {

std::string lock_failure(const PoisonError& error) {
    return std::format("Failed to lock dictation runtime: {}", error);
}

}  // namespace

DictationRuntime::DictationRuntime() : DictationRuntime(SystemClock::instance()) {}

DictationRuntime::DictationRuntime(const Clock& clock)
    : clock_(&clock),
      record_(std::make_unique<Guarded<DictationRuntimeSnapshot>>(
          DictationRuntimeSnapshot{.status = RuntimeStatus::Idle, .message = std::nullopt, .updatedAtMs = clock.epoch_ms()})) {}

std::expected<DictationRuntimeSnapshot, std::string> DictationRuntime::transition(app::AppHandle app,
                                                                                  RuntimeStatus status,
                                                                                  std::optional<std::string> message) {
    // Built in full before locking, so the lock is held only for the copy, and the stored, emitted
    // and returned values are the same.
    DictationRuntimeSnapshot next{.status = status, .message = std::move(message),
                                  .updatedAtMs = clock_->epoch_ms()};
    {
        auto record = record_->lock();
        // On a failed lock nothing is stored and no event goes out.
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
    // Returns a copy, so the caller holds no lock and later transitions do not alter what it got.
    return **record;
}

std::expected<void, std::string> set_runtime_status(app::AppHandle app, RuntimeStatus status,
                                                    std::optional<std::string_view> message) {
    auto runtime = app.try_state<DictationRuntime>();
    if (!runtime) return std::unexpected(std::string("Dictation runtime is not available"));
    // The view is copied into a string of its own, since the record keeps the message after the
    // caller's text may be gone.
    auto changed = runtime->transition(app, status,
                                       message ? std::optional<std::string>(*message) : std::nullopt);
    if (!changed) return std::unexpected(std::move(changed.error()));
    return {};
}

}  // namespace tovra::dictation
