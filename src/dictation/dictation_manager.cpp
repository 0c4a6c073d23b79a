/*
 * Starts, stops and cancels recordings made without the user interface. The id held by
 * DictationManager tells whether such a recording is active: a start sets it, and a stop or cancel
 * takes it out before touching the recorder, so only one caller ends a given recording. Around
 * that, each operation publishes a runtime status and blocks or allows App Nap. The lock order is
 * manager first, then recorder. The routed functions wrap the native ones and bring in the
 * DictationStateMachine, which receives the finished audio.
 */
#include "dictation/dictation_manager.h"

#include <cstdint>
#include <filesystem>
#include <format>
#include <utility>

#include "core/app_nap.h"
#include "core/runtime_config.h"
#include "dictation/dictation_runtime.h"
#include "dictation/dictation_state_machine.h"
#include "recorder/commands.h"
#include "support/app_paths.h"
#include "support/clock.h"
#include "support/json/writer.h"
#include "support/logging/logging.h"
#include "support/u128.h"
#include "support/utf8.h"

namespace tovra::dictation {
namespace {

constexpr std::string_view log_target = "tovra_lib::dictation_manager";
// Only a request: the payload reports the rate found in the recorder's result.
constexpr std::uint32_t requested_sample_rate = 16000;

// Turns an object that is not registered with the app into an error text the callers can return as
// it is.
template <class T>
std::expected<std::shared_ptr<T>, std::string> managed(app::AppHandle app, std::string_view what) {
    if (auto object = app.try_state<T>()) return object;
    return std::unexpected(std::format("{} is not available", what));
}

std::string manager_lock_failure(const PoisonError& error) {
    return std::format("Failed to lock dictation manager: {}", error);
}

std::string recorder_lock_failure(const PoisonError& error) { return std::format("Failed to lock recorder: {}", error); }

// Recording is left out on purpose of the check: a start during a recording is caught by the
// active id instead.
bool is_busy(RuntimeStatus status) {
    return status == RuntimeStatus::Transcribing || status == RuntimeStatus::Pasting ||
           status == RuntimeStatus::Cooldown;
}

// Takes the active id out, leaving none.
std::expected<std::optional<std::string>, std::string> take_active_id(DictationManager& manager) {
    auto active = manager.active_recording_id().lock();
    if (!active) return std::unexpected(manager_lock_failure(active.error()));
    // Reading and clearing happen under one lock, so of two stops at once one gets the id and the
    // other finds none and does nothing.
    return std::exchange(**active, std::nullopt);
}

// After a failed stop or cancel: a recording the recorder still runs under
// this id is tracked again, so that a later stop or cancel can end it. The
// recorder is asked before the manager lock is taken, since a start holds
// the manager lock while it takes the recorder's.
void keep_tracking_if_still_recording(app::AppHandle app, DictationManager& manager, const std::string& id) {
    auto data = app.try_state<recorder::AppData>();
    if (!data) return;
    bool recording = false;
    // The recorder's guard lives only for this if statement, so it is released before the manager
    // lock is taken below.
    if (auto state = data->recorder().lock()) recording = (*state)->get_current_recording_id() == id;
    if (!recording) return;
    // Written only into an empty slot, so the id of a newer recording is not overwritten.
    if (auto active = manager.active_recording_id().lock(); active && !**active) **active = id;
}


}  // namespace

// Doubled braces are literal braces to std::format. The two strings go through json::to_text for
// quoting and escaping, and the values must stay in the order of the keys.
std::string audio_ready_json(const AudioReadyPayload& payload) {
    return std::format(R"({{"recordingId":{},"filePath":{},"sampleRate":{},"channels":{},"durationSeconds":{}}})",
                       json::to_text(payload.recordingId), json::to_text(payload.filePath), payload.sampleRate,
                       payload.channels, json::float32_text(payload.durationSeconds));
}

std::expected<void, std::string> start_native_dictation_for_app(app::AppHandle app) {
    auto runtime = managed<DictationRuntime>(app, "Dictation runtime");
    if (!runtime) return std::unexpected(runtime.error());
    auto snapshot = (*runtime)->snapshot();
    if (!snapshot) return std::unexpected(snapshot.error());
    // A start during the tail of the previous dictation is ignored and reported as success, not as
    // an error.
    if (is_busy(snapshot->status)) {
        logging::log_info(log_target, "[DictationManager] Ignoring native dictation start while runtime is {}",
                          to_text(snapshot->status));
        return {};
    }

    auto manager = managed<DictationManager>(app, "Dictation manager");
    if (!manager) return std::unexpected(manager.error());
    // Held to the end, so that concurrent starts run one after the other.
    auto active = (*manager)->active_recording_id().lock();
    if (!active) return std::unexpected(manager_lock_failure(active.error()));
    // Already recording: a repeated start succeeds without opening a second session.
    if (**active) return {};

    auto config = core::read_runtime_config_from_disk();
    if (!config) return std::unexpected(config.error());
    if (!*config)
        return std::unexpected(
            std::string("Runtime config is missing. Open Tovra once before using background dictation."));

    // The time in milliseconds makes the id: at 1700000000000 it is "native-1700000000000". The
    // later checks compare it with the recorder's current id.
    const std::string id = std::format("native-{}", u128_to_decimal(now_ms()));
    std::filesystem::path folder;
    // A folder of blanks counts as not set and falls back to "recordings" in the application data
    // folder; the device below treats blanks the same way.
    if (const auto& configured = (*config)->recordingOutputFolder; configured && !is_blank(*configured)) {
        folder = *configured;
    } else {
        auto data_dir = app_data_dir();
        if (!data_dir) return std::unexpected(std::format("Failed to resolve app data directory: {}", data_dir.error()));
        folder = *data_dir / "recordings";
    }
    std::string device = "default";
    if (const auto& configured = (*config)->recordingDeviceId; configured && !is_blank(*configured))
        device = *configured;

    auto data = managed<recorder::AppData>(app, "Recorder");
    if (!data) return std::unexpected(data.error());
    {
        // The recorder's lock ends with this block, because the failure path below takes it again.
        auto state = (*data)->recorder().lock();
        if (!state) return std::unexpected(recorder_lock_failure(state.error()));
        // The session carries the device, folder and id, so it has to be set up before recording
        // starts. A failure in either step returns before the id is stored, which leaves the
        // manager with nothing active.
        if (auto opened = (*state)->init_session(device, folder, id, requested_sample_rate); !opened)
            return std::unexpected(opened.error());
        if (auto started = (*state)->start_recording(); !started) return std::unexpected(started.error());
    }
    **active = id;
    // Held off for as long as the recording runs; the ways that end it call allow_app_nap.
    core::prevent_app_nap(background_app_nap_reason);

    if (auto published = set_runtime_status(app, RuntimeStatus::Recording, "Listening from background runtime"); !published) {
        // No recording may keep running behind an error nobody can stop.
        if (auto state = (*data)->recorder().lock()) (void)(*state)->cancel_recording();
        (*active)->reset();
        core::allow_app_nap();
        return std::unexpected(published.error());
    }
    return {};
}

// Gives the payload of a finished file, or nothing when there was no recording to end or no file
// came of it. On success the status is still Transcribing, and moving it on is left to whoever
// takes the payload.
std::expected<std::optional<AudioReadyPayload>, std::string> stop_native_dictation_for_app(app::AppHandle app) {
    auto manager = managed<DictationManager>(app, "Dictation manager");
    if (!manager) return std::unexpected(manager.error());
    auto taken = take_active_id(**manager);
    if (!taken) return std::unexpected(taken.error());
    if (!*taken) return std::nullopt;
    const std::string id = std::move(**taken);

    // Published before the recorder is stopped, so starts are already refused as busy while the
    // file is being finalized.
    if (auto published = set_runtime_status(app, RuntimeStatus::Transcribing, "Finalizing background recording"); !published) {
        keep_tracking_if_still_recording(app, **manager, id);
        return std::unexpected(published.error());
    }

    auto data = managed<recorder::AppData>(app, "Recorder");
    if (!data) return std::unexpected(data.error());
    std::expected<recorder::RecordingResult, std::string> stopped;
    bool still_recording = false;
    {
        auto state = (*data)->recorder().lock();
        if (!state) return std::unexpected(recorder_lock_failure(state.error()));
        // The stop and the clean-up after it share one lock, so no other user of the recorder sees
        // a stopped session with its old writer or path.
        stopped = (*state)->stop_recording();
        if (stopped) {
            (*state)->detach_writer();
            (*state)->clear_current_path();
        } else {
            // Tells the two kinds of failure apart: if the recorder still holds this id the
            // recording goes on and its path is kept, otherwise it is over and the path is
            // cleared.
            still_recording = (*state)->get_current_recording_id() == id;
            if (!still_recording) (*state)->clear_current_path();
        }
    }
    if (!stopped) {
        // App Nap stays blocked in this case, as the recording is still running.
        if (still_recording) {
            keep_tracking_if_still_recording(app, **manager, id);
        } else {
            // The recording ended without a whole file (a full disk): nothing
            // is transcribed, and the status must not stay "Transcribing".
            core::allow_app_nap();
            (void)set_runtime_status(app, RuntimeStatus::Error, stopped.error());
        }
        return std::unexpected(stopped.error());
    }
    recorder::RecordingResult result = std::move(*stopped);
    core::allow_app_nap();

    // A successful stop without a path means there is nothing to announce, so the status goes from
    // Transcribing back to Idle here.
    if (!result.file_path) {
        logging::log_info(log_target, "[DictationManager] Native recording was already finalized by another stop path");
        if (auto published = set_runtime_status(app, RuntimeStatus::Idle, "Recording already finalized"); !published)
            return std::unexpected(published.error());
        return std::nullopt;
    }
    AudioReadyPayload payload{.recordingId = id,
                              .filePath = std::move(*result.file_path),
                              .sampleRate = result.sample_rate,
                              .channels = result.channels,
                              .durationSeconds = result.duration_seconds};
    // The payload goes out twice: as an event to listeners and as the return value, which
    // stop_routed_dictation hands to the state machine.
    app.shell().emit(audio_ready_event, audio_ready_json(payload));
    return payload;
}

// Like a stop, but no file is announced and Transcribing is never published. Without an active
// recording it succeeds and leaves the status alone.
std::expected<void, std::string> cancel_native_dictation_for_app(app::AppHandle app) {
    auto manager = managed<DictationManager>(app, "Dictation manager");
    if (!manager) return std::unexpected(manager.error());
    auto taken = take_active_id(**manager);
    if (!taken) return std::unexpected(taken.error());
    if (!*taken) return {};
    const std::string id = std::move(**taken);

    auto data = managed<recorder::AppData>(app, "Recorder");
    if (!data) return std::unexpected(data.error());
    std::expected<void, std::string> cancelled;
    {
        auto state = (*data)->recorder().lock();
        if (!state) return std::unexpected(recorder_lock_failure(state.error()));
        cancelled = (*state)->cancel_recording();
    }
    if (!cancelled) {
        // The id was taken out above; without this a recording that survived the cancel could no
        // longer be stopped.
        keep_tracking_if_still_recording(app, **manager, id);
        return cancelled;
    }
    core::allow_app_nap();
    return set_runtime_status(app, RuntimeStatus::Idle, "Fn key chord ignored");
}

std::expected<void, std::string> toggle_native_dictation_for_app(app::AppHandle app) {
    auto manager = managed<DictationManager>(app, "Dictation manager");
    if (!manager) return std::unexpected(manager.error());
    bool recording = false;
    {
        // Only looks at the id, since the stop must find it in place to take it. The lock ends
        // with the block because start and stop take it themselves. If the state changes in
        // between, a start finds the id set and a stop finds it empty, and neither fails for that.
        auto active = (*manager)->active_recording_id().lock();
        if (!active) return std::unexpected(manager_lock_failure(active.error()));
        recording = (*active)->has_value();
    }
    if (!recording) return start_routed_dictation(app);
    auto stopped = stop_routed_dictation(app);
    // The payload is dropped here, having already been emitted and offered to the state machine.
    if (!stopped) return std::unexpected(stopped.error());
    return {};
}

// For a recording that was ended elsewhere: forgets the id without touching the recorder or the
// runtime status. App Nap is allowed again even when no id was held.
std::expected<void, std::string> sync_native_dictation_idle_for_app(app::AppHandle app) {
    auto manager = managed<DictationManager>(app, "Dictation manager");
    if (!manager) return std::unexpected(manager.error());
    auto taken = take_active_id(**manager);
    if (!taken) return std::unexpected(taken.error());
    if (*taken)
        logging::log_info(log_target, "[DictationManager] Native recording state synced to Idle by frontend stop path");
    core::allow_app_nap();
    return {};
}

std::expected<void, std::string> start_routed_dictation(app::AppHandle app) {
    auto started = start_native_dictation_for_app(app);
    // The machine hears of a start only after the native one has succeeded.
    if (!started) return started;
    // The machine finds the recording active, starts nothing more and
    // publishes "Recording" from the runtime status.
    if (auto machine = app.try_state<DictationStateMachine>()) (void)machine->send(DictationEvent::Start);
    return {};
}

std::expected<std::optional<AudioReadyPayload>, std::string> stop_routed_dictation(app::AppHandle app) {
    auto stopped = stop_native_dictation_for_app(app);
    // An error or an empty result leaves nothing to hand over, so both go back unchanged.
    if (!stopped || !*stopped) return stopped;
    auto machine = app.try_state<DictationStateMachine>();
    // A missing machine and a refused hand-over are treated alike. The status is still
    // Transcribing at this point, which is_busy counts as busy, hence the reset to Idle.
    if (!machine || !machine->hand_over(**stopped)) {
        // Nothing will transcribe the file: the announcement above is all
        // that follows, and later starts must not stay refused.
        (void)set_runtime_status(app, RuntimeStatus::Idle, std::nullopt);
    }
    return stopped;
}

}  // namespace tovra::dictation
