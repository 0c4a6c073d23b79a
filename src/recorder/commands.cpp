/*
 * Carries the user-interface commands to the shared RecorderState and brings back a value or an
 * error text. Apart from the exit and warm-up paths, which take the lock themselves, the commands
 * go through one helper that locks the state, runs a lambda on it and turns a failed lock into an
 * ordinary error string. Since the lock is held until the lambda has returned, a command that
 * waits for the worker or writer thread makes the others wait too. Opening a session also checks
 * the id and prepares the folder, both before the lock is taken.
 */
#include "recorder/commands.h"

#include <filesystem>
#include <format>
#include <system_error>
#include <type_traits>

#include "platform/linux/portaudio_host.h"
#include "recorder/device_selection.h"
#include "support/debug_format.h"
#include "support/logging/logging.h"
#include "support/os_error.h"
#include "support/private_dirs.h"

namespace tovra::recorder {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_target = "tovra_lib::recorder::commands";

// Runs body on the locked state, or fails with the lock's message.
template <class Body>
std::invoke_result_t<Body, RecorderState&> with_recorder(AppData& app, Body body) {
    // The guard must outlive the body, whose reference points into the locked state. The body has
    // to return a std::expected with a string error, because a failed lock is returned through
    // that same type.
    auto state = app.recorder().lock();
    if (!state)
        return std::unexpected(std::format("Failed to lock recorder: {}", state.error()));
    return body(**state);
}

}  // namespace

AppData::AppData() : AppData(platform::portaudio_host()) {}

AppData::AppData(std::shared_ptr<platform::AudioHost> host) : recorder_(std::move(host)) {}

std::expected<void, std::string> init_recording_session(AppData& app, const std::string& device_identifier,
                                                        const std::string& recording_id,
                                                        const std::string& output_folder,
                                                        std::optional<std::uint32_t> sample_rate) {
    logging::log_info(log_target, "Initializing recording session: device={}, id={}, folder={}, sample_rate={}",
                      device_identifier, recording_id, output_folder, debug_optional(sample_rate));
    // Before anything is created: the id names the file inside the folder.
    if (auto plain = check_recording_id(recording_id); !plain)
        return plain;

    const fs::path folder(output_folder);
    std::error_code error;
    // An error here counts as a missing folder: creation is tried all the same, and if that fails,
    // its own error is the one returned.
    if (const auto readable = fs::status(folder, error); error || readable.type() == fs::file_type::not_found) {
        if (auto created = create_private_dirs(folder); !created)
            return std::unexpected(std::format("Failed to create output folder: {}", os_error_text(created.error())));
    }
    // Catches a path that exists but is a regular file, which the step above leaves alone. A
    // lookup that fails also yields false and ends with this message.
    if (!fs::is_directory(folder, error))
        return std::unexpected(std::format("Output path is not a directory: {}", debug_path(folder)));

    return with_recorder(app, [&](RecorderState& state) {
        return state.init_session(device_identifier, folder, recording_id, sample_rate);
    });
}

std::expected<void, std::string> start_recording(AppData& app) {
    logging::log_info(log_target, "Starting recording");
    return with_recorder(app, [](RecorderState& state) { return state.start_recording(); });
}

std::expected<RecordingResult, std::string> stop_recording(AppData& app) {
    logging::log_info(log_target, "Stopping recording");
    return with_recorder(app, [](RecorderState& state) { return state.stop_recording(); });
}

std::expected<void, std::string> cancel_recording(AppData& app) {
    logging::log_info(log_target, "Cancelling recording");
    return with_recorder(app, [](RecorderState& state) { return state.cancel_recording(); });
}

std::expected<void, std::string> close_recording_session(AppData& app) {
    logging::log_info(log_target, "Closing recording session");
    return with_recorder(app, [](RecorderState& state) -> std::expected<void, std::string> {
        // The file is finalised and the writer thread joined before the path is forgotten. Without
        // a path, get_current_recording_id has nothing to report, whatever the recording flag
        // says. The file itself stays on disk.
        state.detach_writer();
        state.clear_current_path();
        return {};
    });
}

std::expected<std::optional<std::string>, std::string> get_current_recording_id(AppData& app) {
    logging::log_debug(log_target, "Getting current recording ID");
    // The return type is spelled out because the state returns a bare optional, while
    // with_recorder needs an expected to carry a lock failure.
    return with_recorder(app, [](RecorderState& state) -> std::expected<std::optional<std::string>, std::string> {
        return state.get_current_recording_id();
    });
}

std::expected<std::vector<std::string>, std::string> enumerate_recording_devices(AppData& app) {
    logging::log_debug(log_target, "Enumerating recording devices");
    return with_recorder(app, [](RecorderState& state) { return state.enumerate_devices(); });
}

void finish_at_exit(AppData& app) {
    logging::log_info(log_target, "Finishing the recorder at exit");
    // This one guard covers both the cancel and the shutdown, so no other command can run between
    // them.
    auto state = app.recorder().lock();
    if (!state) {
        logging::log_error(log_target, "Could not finish the recorder at exit: {}", state.error().message());
        return;
    }
    // Nothing would ever transcribe it or write its note, so no screen would
    // show it: it goes, as a cancelled one does.
    if (const auto id = (*state)->get_current_recording_id()) {
        (void)(*state)->cancel_recording();
        // The id was copied out before the cancel, which clears the path it is derived from.
        logging::log_info(log_target, "[Recorder] Discarded the recording in progress at exit: {}", *id);
    }
    (*state)->shutdown_worker();
}

void audio_warm_up_task(AppData& app) {
    std::expected<void, std::string> warmed;
    // The lock stays held until warm_up has returned, so a command that arrives during start-up
    // waits for the outcome.
    if (auto state = app.recorder().lock())
        warmed = (*state)->warm_up("default", default_target_sample_rate);
    else
        warmed = std::unexpected(std::string("Failed to acquire recorder lock"));
    if (!warmed)
        logging::log_warn("tovra_lib", "[Tovra] Initial audio warm_up skipped or failed: {}", warmed.error());
}

}  // namespace tovra::recorder
