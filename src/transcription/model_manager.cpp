/*
 * Keeps the cached engine from outliving its use: the two loading calls go through the lease
 * template and release the slot at once, while a background thread calls unload_if_idle at a
 * steady pace. Every copy of a manager points at the same slots, so the thread's copy sees the
 * loads made elsewhere.
 */
#include "transcription/model_manager.h"

#include <condition_variable>
#include <mutex>
#include <vector>

#include "support/thread_name.h"

namespace tovra::transcription {
namespace {

using logging::log_error;

// Splits into views of the caller's string, which must outlive the result. The root counts as a
// component of its own, so "/a//b/" gives "/", "a", "b" and differs from "a/b"; an empty path
// gives none.
std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> out;
    if (path.starts_with('/')) out.push_back("/");
    bool first = true;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t next = std::min(path.find('/', at), path.size());
        const std::string_view part = path.substr(at, next - at);
        // A leading "." of a relative path counts; any other "." does not.
        const bool leading_dot = first && at == 0 && part == ".";
        if (!part.empty() && (part != "." || leading_dot)) out.push_back(part);
        first = false;
        at = next + 1;
    }
    return out;
}

}  // namespace

void unload_engine(LoadedEngine& engine) noexcept {
    std::visit([](auto& loaded) { loaded.unload_model(); }, engine);
}

bool same_model_path(std::string_view a, std::string_view b) {
    return a == b || path_components(a) == path_components(b);
}

ModelManager::ModelManager(const Clock& clock)
    : clock_(&clock),
      engine_(std::make_shared<EngineSlot>()),
      model_path_(std::make_shared<Guarded<std::optional<std::string>>>()),
      last_activity_(std::make_shared<Guarded<std::chrono::system_clock::time_point>>(clock.system_now())) {}

std::expected<std::shared_ptr<EngineSlot>, std::string> ModelManager::get_or_load_whisper(const std::string& model_path) {
    auto held = lease<speech_engines::WhisperEngine>(model_path);
    if (!held) return std::unexpected(std::move(held.error()));
    return engine_;
}

std::expected<std::shared_ptr<EngineSlot>, std::string> ModelManager::get_or_load_parakeet(const std::string& model_path) {
    auto held = lease<speech_engines::ParakeetEngine>(model_path);
    if (!held) return std::unexpected(std::move(held.error()));
    return engine_;
}

void ModelManager::unload_if_idle() {
    std::chrono::system_clock::time_point last;
    {
        auto activity = last_activity_->lock();
        if (!activity) {
            log_error(model_manager_log_target, "Last activity mutex poisoned while checking idle unload: {}",
                      activity.error());
            return;
        }
        // Copied out so that this guard ends with the block: last activity comes last in the lock
        // order and must not be held while the engine slot is locked below.
        last = **activity;
    }
    const auto now = clock_->system_now();
    // A clock set back makes the engine look fresh, never idle.
    if (now < last || now - last <= idle_timeout) return;

    auto engine = engine_->lock();
    if (!engine) {
        log_error(model_manager_log_target, "Engine mutex poisoned while unloading idle model: {}", engine.error());
        return;
    }
    if ((*engine)->has_value()) {
        // Moving from an optional leaves it engaged, so the reset that follows is what makes the
        // slot read as empty.
        std::optional<LoadedEngine> idle = std::move(**engine);
        (*engine)->reset();
        unload_engine(*idle);
    }
    // The engine guard is still held here, so no lease can see the slot emptied but the old path
    // still recorded.
    auto path = model_path_->lock();
    if (!path) {
        log_error(model_manager_log_target, "Model path mutex poisoned while clearing idle model path after unload");
        return;
    }
    (*path)->reset();
}

void idle_model_unload_task(ModelManager manager, std::stop_token stop, std::chrono::milliseconds period) {
    std::mutex mutex;
    std::condition_variable_any wake;
    // Deadlines are counted from the start, not from the end of each check, so the time a check
    // takes does not add up as drift.
    auto next = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
        manager.unload_if_idle();
        next += period;
        std::unique_lock held(mutex);
        // Nothing notifies this variable: the wait ends at the deadline or on a stop request, and
        // the false predicate sends spurious wake-ups back to sleep.
        wake.wait_until(held, stop, next, [] { return false; });
    }
}

// Destroying the returned thread object requests stop and joins, so it may wait for a check in
// progress.
std::jthread spawn_idle_model_unload_task(ModelManager manager) {
    return std::jthread([manager = std::move(manager)](std::stop_token stop) mutable {
        set_current_thread_name("idle-model-unload");
        idle_model_unload_task(std::move(manager), std::move(stop));
    });
}

}  // namespace tovra::transcription
