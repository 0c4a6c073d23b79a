#pragma once
// The cache of the one loaded speech engine. A request for an engine kind and
// a model path reuses the loaded engine when both match, and otherwise
// unloads it first and loads the requested model, so that at most one model
// is resident. The engine is unloaded once it has not been handed out for
// longer than the idle timeout (checked by the idle task).
//
// Three slots, shared by every copy of a manager, locked in this order only:
// engine, model path, last activity. The engine slot is held for a whole load
// and a whole decode, so transcriptions run one at a time. A failure that
// escapes while a slot is held poisons it; the next load clears the engine
// and model-path slots again, so one failure does not disable transcription.

#include <chrono>
#include <expected>
#include <format>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "speech_engines/parakeet/parakeet_engine.h"
#include "speech_engines/whisper/whisper_engine.h"
#include "support/clock.h"
#include "support/guarded.h"
#include "support/logging/logging.h"

namespace tovra::transcription {

// The engine kinds the slot can hold. Another engine joins by adding its type
// here and an EngineTraits specialisation.
using LoadedEngine = std::variant<speech_engines::WhisperEngine, speech_engines::ParakeetEngine>;

// What the manager needs to know of each kind.
template <class E>
struct EngineTraits;

template <>
struct EngineTraits<speech_engines::WhisperEngine> {
    static constexpr std::string_view name = "Whisper";
    static speech_engines::WhisperModelParams model_params() { return {.use_gpu = true}; }
};

template <>
struct EngineTraits<speech_engines::ParakeetEngine> {
    static constexpr std::string_view name = "Parakeet";
    static speech_engines::ParakeetModelParams model_params() { return {.quantized = true}; }
};

// Calls unload_model on whichever engine the slot holds.
void unload_engine(LoadedEngine& engine) noexcept;

// Paths compared component by component, without the file system: repeated
// and trailing separators and inner "." components do not count; case, ".."
// and a leading "." do.
bool same_model_path(std::string_view a, std::string_view b);

using EngineSlot = Guarded<std::optional<LoadedEngine>>;

// An engine of kind E, loaded from the requested path, with the engine slot
// held until the lease is dropped. Must be dropped on the thread that took it.
template <class E>
class EngineLease {
public:
    EngineLease(std::shared_ptr<EngineSlot> slot, EngineSlot::Guard guard)
        : slot_(std::move(slot)), guard_(std::move(guard)) {}

    E& engine() const { return std::get<E>(**guard_); }

private:
    std::shared_ptr<EngineSlot> slot_;  // keeps the slot alive while held
    EngineSlot::Guard guard_;
};

inline constexpr std::string_view model_manager_log_target = "tovra_lib::transcription::model_manager";

class ModelManager {
public:
    static constexpr std::chrono::seconds idle_timeout{300};

    // An empty slot, no path, last activity now. The clock must outlive every
    // copy of the manager.
    explicit ModelManager(const Clock& clock = SystemClock::instance());

    // Loads (or reuses) the engine of kind E for the path and keeps the slot
    // held, so that nothing can unload or replace it before the caller is
    // done. Errors: "Failed to load Whisper model: {}" and the poisoned-lock
    // messages.
    template <class E>
    std::expected<EngineLease<E>, std::string> lease(const std::string& model_path);

    // The same, released at once: a handle to the slot in which the engine now
    // sits (it may have changed by the time the caller locks it again).
    std::expected<std::shared_ptr<EngineSlot>, std::string> get_or_load_whisper(const std::string& model_path);
    std::expected<std::shared_ptr<EngineSlot>, std::string> get_or_load_parakeet(const std::string& model_path);

    // Unloads the engine when it has not been handed out for longer than the
    // idle timeout; failures are only logged.
    void unload_if_idle();

    std::shared_ptr<EngineSlot> engine_slot() const { return engine_; }
    std::shared_ptr<Guarded<std::optional<std::string>>> model_path_slot() const { return model_path_; }
    std::shared_ptr<Guarded<std::chrono::system_clock::time_point>> last_activity_slot() const { return last_activity_; }

private:
    const Clock* clock_;
    std::shared_ptr<EngineSlot> engine_;
    std::shared_ptr<Guarded<std::optional<std::string>>> model_path_;
    std::shared_ptr<Guarded<std::chrono::system_clock::time_point>> last_activity_;
};

template <class E>
std::expected<EngineLease<E>, std::string> ModelManager::lease(const std::string& model_path) {
    auto engine = engine_->lock_ignoring_poison();
    if (engine_->is_poisoned()) {
        logging::log_warn(model_manager_log_target,
                          "[ModelManager] engine slot was poisoned by an earlier failure, clearing it before loading");
        std::optional<LoadedEngine> stale = std::move(*engine);
        engine->reset();
        if (stale) unload_engine(*stale);
        engine_->clear_poison();
    }
    {
        auto path = model_path_->lock_ignoring_poison();
        if (model_path_->is_poisoned()) {
            // Where a loaded engine came from is no longer known: reload.
            path->reset();
            if (engine->has_value()) {
                std::optional<LoadedEngine> unknown = std::move(*engine);
                engine->reset();
                unload_engine(*unknown);
            }
            model_path_->clear_poison();
        }

        const bool reuse = engine->has_value() && std::holds_alternative<E>(**engine) &&
                           (!path->has_value() || same_model_path(**path, model_path));
        if (!reuse) {
            // The old model goes before the new one loads: never two at once.
            if (engine->has_value()) {
                std::optional<LoadedEngine> old = std::move(*engine);
                engine->reset();
                unload_engine(*old);
            }
            E fresh;
            if (auto loaded = fresh.load_model_with_params(model_path, EngineTraits<E>::model_params()); !loaded)
                return std::unexpected(std::format("Failed to load {} model: {}", EngineTraits<E>::name, loaded.error()));
            engine->emplace(std::in_place_type<E>, std::move(fresh));
            *path = model_path;
        }

        auto activity = last_activity_->lock();
        if (!activity) return std::unexpected(std::format("Last activity mutex poisoned: {}", activity.error()));
        **activity = clock_->system_now();
    }
    return EngineLease<E>(engine_, std::move(engine));
}

// The background check: once at start, then every period, until stop is
// requested. The period is 60 s at start-up; tests pass shorter ones.
void idle_model_unload_task(ModelManager manager, std::stop_token stop,
                            std::chrono::milliseconds period = std::chrono::seconds(60));

// Start-up's way to run it on a thread of its own.
std::jthread spawn_idle_model_unload_task(ModelManager manager);

}  // namespace tovra::transcription
