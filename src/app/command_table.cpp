// The application's commands: name, where it runs, and the body that parses
// its arguments and calls the module that answers it. Entries are sorted by
// name. A null body marks a command whose module is not part of this build
// yet; its name is then declined like an unknown one.

#include <array>
#include <charconv>
#include <cmath>
#include <format>
#include <string>

#include "app/dispatcher.h"
#include "core/app_nap.h"
#include "core/build_info.h"
#include "core/runtime_config.h"
#include "recorder/commands.h"
#include "transcription/model_manager.h"
#include "transcription/transcription.h"

namespace tovra::app {
namespace {

// A body result of the expected<JSON text, message> form the modules return.
Outcome from_module(std::expected<std::string, std::string> answer) {
    if (!answer) return reject(answer.error());
    return json_result(std::move(*answer));
}

// A body result of the expected<value, message> form.
template <class T>
Outcome answer(const std::expected<T, std::string>& value) {
    if (!value) return reject(value.error());
    return result(*value);
}

Outcome answer(const std::expected<void, std::string>& value) {
    if (!value) return reject(value.error());
    return null_result();
}

Outcome read_runtime_config(CommandContext&) { return from_module(core::read_runtime_config_command()); }

Outcome write_runtime_config(CommandContext& c) {
    auto config = c.args.required<core::RuntimeConfig>("config");
    if (!config) return reject(config.error());
    return from_module(core::write_runtime_config_command(std::move(*config)));
}

Outcome get_build_info(CommandContext&) { return json_result(core::build_info_json(core::current_build_info())); }

Outcome allow_app_nap(CommandContext&) {
    core::allow_app_nap();
    return null_result();
}

Outcome prevent_app_nap(CommandContext& c) {
    auto reason = c.args.required<std::string>("reason");
    if (!reason) return reject(reason.error());
    core::prevent_app_nap(*reason);
    return null_result();
}

// The recorder's state, or the rejection naming it.
std::expected<std::shared_ptr<recorder::AppData>, std::string> recorder_state(CommandContext& c) {
    return c.state<recorder::AppData>("state");
}

Outcome enumerate_recording_devices(CommandContext& c) {
    auto data = recorder_state(c);
    if (!data) return reject(data.error());
    return answer(recorder::enumerate_recording_devices(**data));
}

Outcome init_recording_session(CommandContext& c) {
    auto data = recorder_state(c);
    if (!data) return reject(data.error());
    auto device = c.args.required<std::string>("deviceIdentifier");
    if (!device) return reject(device.error());
    auto id = c.args.required<std::string>("recordingId");
    if (!id) return reject(id.error());
    auto folder = c.args.required<std::string>("outputFolder");
    if (!folder) return reject(folder.error());
    auto rate = c.args.optional<std::uint32_t>("sampleRate");
    if (!rate) return reject(rate.error());
    return answer(recorder::init_recording_session(**data, *device, *id, *folder, *rate));
}

Outcome start_recording(CommandContext& c) {
    auto data = recorder_state(c);
    if (!data) return reject(data.error());
    return answer(recorder::start_recording(**data));
}

// A 32-bit float as the JSON writer of the other side writes it: the
// shortest digits that read back as the same float, with ".0" on whole
// numbers; not-a-number and infinities as null.
std::string float_json(float value) {
    if (!std::isfinite(value)) return "null";
    char digits[32];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    std::string text(digits, written.ptr);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// RecordingResult as the user interface reads it.
std::string recording_result_json(const recorder::RecordingResult& result) {
    return std::format(R"({{"audioData":[],"sampleRate":{},"channels":{},"durationSeconds":{},"filePath":{}}})",
                       result.sample_rate, result.channels, float_json(result.duration_seconds),
                       result.file_path ? json::to_text(*result.file_path) : std::string("null"));
}

Outcome stop_recording(CommandContext& c) {
    auto data = recorder_state(c);
    if (!data) return reject(data.error());
    auto stopped = recorder::stop_recording(**data);
    if (!stopped) return reject(stopped.error());
    return json_result(recording_result_json(*stopped));
}

Outcome cancel_recording(CommandContext& c) {
    auto data = recorder_state(c);
    if (!data) return reject(data.error());
    return answer(recorder::cancel_recording(**data));
}

Outcome close_recording_session(CommandContext& c) {
    auto data = recorder_state(c);
    if (!data) return reject(data.error());
    return answer(recorder::close_recording_session(**data));
}

Outcome get_current_recording_id(CommandContext& c) {
    auto data = recorder_state(c);
    if (!data) return reject(data.error());
    return answer(recorder::get_current_recording_id(**data));
}

// Transcription failures reach the page as their {name, message} object.
Outcome transcription_answer(const std::expected<std::string, transcription::TranscriptionError>& text) {
    if (!text) {
        return reject_json(std::format(R"({{"name":{},"message":{}}})", json::to_text(std::string(text.error().name())),
                                       json::to_text(text.error().message())));
    }
    return json_result(*text);
}

Outcome transcribe_audio_whisper(CommandContext& c) {
    auto manager = c.state<transcription::ModelManager>("model_manager");
    if (!manager) return reject(manager.error());
    transcription::TranscribeAudioWhisperArgs args;
    auto audio = c.args.required<std::vector<std::uint8_t>>("audioData");
    if (!audio) return reject(audio.error());
    auto model = c.args.required<std::string>("modelPath");
    if (!model) return reject(model.error());
    auto language = c.args.optional<std::string>("language");
    if (!language) return reject(language.error());
    auto prompt = c.args.optional<std::string>("initialPrompt");
    if (!prompt) return reject(prompt.error());
    auto translate = c.args.optional<bool>("translate");
    if (!translate) return reject(translate.error());
    args.audio_data = std::move(*audio);
    args.model_path = std::move(*model);
    args.language = std::move(*language);
    args.initial_prompt = std::move(*prompt);
    args.translate = *translate;
    return transcription_answer(transcription::transcribe_audio_whisper(std::move(args), **manager));
}

constexpr Mode now = Mode::now;
constexpr Mode task = Mode::task;

constexpr std::array table = std::to_array<CommandEntry>({
    {"allow_app_nap", now, allow_app_nap},
    {"cancel_dictation", task, nullptr},
    {"cancel_native_dictation", task, nullptr},
    {"cancel_recording", task, cancel_recording},
    {"check_app_translocation", now, nullptr},
    {"check_local_model_file", now, nullptr},
    {"clear_local_analytics_log", task, nullptr},
    {"close_recording_session", task, close_recording_session},
    {"count_markdown_files", task, nullptr},
    {"delete_files_in_directory", task, nullptr},
    {"download_model_file", task, nullptr},
    {"enumerate_recording_devices", task, enumerate_recording_devices},
    {"execute_command", task, nullptr},
    {"fm_clean_ramble", now, nullptr},
    {"fm_list", now, nullptr},
    {"fm_prompt", now, nullptr},
    {"get_build_info", task, get_build_info},
    {"get_current_recording_id", task, get_current_recording_id},
    {"get_dictation_runtime_state", task, nullptr},
    {"get_fm_capability", now, nullptr},
    {"get_fn_key_listener_readiness", task, nullptr},
    {"get_local_analytics_directory_path", task, nullptr},
    {"get_local_analytics_log_path", task, nullptr},
    {"init_recording_session", task, init_recording_session},
    {"initialize_fn_key_listener", task, nullptr},
    {"log_local_analytics_event", task, nullptr},
    {"open_mac_privacy_pane", task, nullptr},
    {"prevent_app_nap", now, prevent_app_nap},
    {"read_markdown_files", task, nullptr},
    {"read_runtime_config", task, read_runtime_config},
    {"reload_native_global_shortcuts", task, nullptr},
    {"repair_accessibility_permissions_if_needed", task, nullptr},
    {"reset_tcc_permissions", task, nullptr},
    {"send_sigint", now, nullptr},
    {"set_dictation_runtime_state", task, nullptr},
    {"simulate_enter_keystroke", task, nullptr},
    {"spawn_command", task, nullptr},
    {"start_dictation", task, nullptr},
    {"start_native_dictation", task, nullptr},
    {"start_recording", task, start_recording},
    {"stop_dictation", task, nullptr},
    {"stop_native_dictation", task, nullptr},
    {"stop_recording", task, stop_recording},
    {"sync_native_dictation_idle", task, nullptr},
    {"toggle_native_dictation", task, nullptr},
    {"transcribe_audio_parakeet", task, nullptr},
    {"transcribe_audio_whisper", task, transcribe_audio_whisper},
    {"unregister_native_global_shortcuts", task, nullptr},
    {"write_markdown_files", task, nullptr},
    {"write_runtime_config", task, write_runtime_config},
    {"write_text", task, nullptr},
});

static_assert(table.size() == 51);
static_assert(std::ranges::is_sorted(table, {}, &CommandEntry::name));

}  // namespace

std::span<const CommandEntry> command_table() { return table; }

}  // namespace tovra::app
