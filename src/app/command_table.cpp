// The application's commands: name, where it runs, and the body that parses
// its arguments and calls the module that answers it. Entries are sorted by
// name. A null body marks a command whose module is not part of this build
// yet; its name is then declined like an unknown one.

#include <array>
#include <format>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/dispatcher.h"
#include "bridge/native/fm_bridge.h"
#include "core/app_nap.h"
#include "core/build_info.h"
#include "core/runtime_config.h"
#include "core/user_grants.h"
#include "dictation/dictation_runtime.h"
#include "dictation/dictation_state_machine.h"
#include "dictation/dictation_status.h"
#include "dictation/fn_key_listener.h"
#include "dictation/native_shortcuts.h"
#include "dictation/text_insertion.h"
#include "recorder/commands.h"
#include "services/accessibility_repair.h"
#include "services/download_queue.h"
#include "services/local_analytics.h"
#include "services/markdown_store.h"
#include "services/model_download.h"
#include "services/privacy_panes.h"
#include "services/process_commands.h"
#include "support/json/record.h"
#include "transcription/model_manager.h"
#include "transcription/transcription.h"

namespace tovra::app {
namespace {

// A body result of the expected<JSON text, message> form the modules return.
Outcome from_module(std::expected<std::string, std::string> answer) {
    // json_result takes finished JSON text, so what the module returned goes on as it stands and
    // is not encoded a second time.
    if (!answer) return reject(answer.error());
    return json_result(std::move(*answer));
}

// A body result of the expected<value, message> form.
template <class T>
Outcome answer(const std::expected<T, std::string>& value) {
    // The error text becomes the rejection, and only a present value is read. Dereferencing an
    // expected that holds an error would be undefined.
    if (!value) return reject(value.error());
    return result(*value);
}

// Chosen over the template for modules that succeed without a value, because a plain function wins
// over an equally good template. The template would have no value to hand to result, so the page
// gets null here.
Outcome answer(const std::expected<void, std::string>& value) {
    if (!value) return reject(value.error());
    return null_result();
}

// The context stays unnamed where a body needs neither arguments nor state. The parameter is still
// there because the table holds bodies of one signature.
Outcome read_runtime_config(CommandContext&) { return from_module(core::read_runtime_config_command()); }

Outcome write_runtime_config(CommandContext& c) {
    // The whole configuration is decoded before the module is called, so an argument that does not
    // parse writes nothing.
    auto config = c.args.required<core::RuntimeConfig>("config");
    if (!config) return reject(config.error());
    return from_module(core::write_runtime_config_command(std::move(*config)));
}

Outcome get_build_info(CommandContext&) { return json_result(core::build_info_json(core::current_build_info())); }

Outcome allow_app_nap(CommandContext&) {
    core::allow_app_nap();
    return null_result();
}

// The module reports nothing back, so the only rejection here comes from the argument. Once the
// reason has parsed, the page gets null.
Outcome prevent_app_nap(CommandContext& c) {
    auto reason = c.args.required<std::string>("reason");
    if (!reason) return reject(reason.error());
    core::prevent_app_nap(*reason);
    return null_result();
}

// The recorder's state, or the rejection naming it.
std::expected<std::shared_ptr<recorder::AppData>, std::string> recorder_state(CommandContext& c) {
    // The type has to tell the managed objects apart: the same text "state" is also passed for the
    // download queue, the dictation runtime and the state machine.
    return c.state<recorder::AppData>("state");
}

Outcome enumerate_recording_devices(CommandContext& c) {
    // The pointer is held in a local until the body returns, which keeps the recorder alive during
    // the call. Of the two stars below, the first opens the expected and the second the shared
    // pointer.
    auto data = recorder_state(c);
    if (!data) return reject(data.error());
    return answer(recorder::enumerate_recording_devices(**data));
}

// The sample rate may be absent. The absence is passed on to the recorder as an empty optional and
// is not replaced by a default here.
struct InitSessionArgs {
    std::string device;
    std::string recording_id;
    std::string output_folder;
    std::optional<std::uint32_t> sample_rate;
};
// Ties the key the page sends to the member it fills. The keys are plain text that the compiler
// cannot compare with the page, so renaming one means changing its callers too.
constexpr auto init_session_args = std::tuple{
    json::field("deviceIdentifier", &InitSessionArgs::device),
    json::field("recordingId", &InitSessionArgs::recording_id),
    json::field("outputFolder", &InitSessionArgs::output_folder),
    json::field("sampleRate", &InitSessionArgs::sample_rate),
};

Outcome init_recording_session(CommandContext& c) {
    auto data = recorder_state(c);
    if (!data) return reject(data.error());
    // The recorder was looked up first, so a call with both a missing recorder and bad arguments
    // is told about the recorder.
    auto args = c.args.decode(init_session_args);
    if (!args) return reject(args.error());
    return answer(recorder::init_recording_session(**data, args->device, args->recording_id, args->output_folder,
                                                   args->sample_rate));
}

Outcome start_recording(CommandContext& c) {
    auto data = recorder_state(c);
    if (!data) return reject(data.error());
    return answer(recorder::start_recording(**data));
}


// RecordingResult as the user interface reads it.
std::string recording_result_json(const recorder::RecordingResult& result) {
    // Doubled braces are how std::format writes a literal brace. The samples are not sent:
    // audioData is a fixed empty list and the page gets the file path instead. A rate of 16000
    // with 1 channel and no file gives "sampleRate":16000, "channels":1 and "filePath":null. The
    // path goes through to_text, which adds its quotes and escapes, so the format string has none
    // around it.
    return std::format(R"({{"audioData":[],"sampleRate":{},"channels":{},"durationSeconds":{},"filePath":{}}})",
                       result.sample_rate, result.channels, json::float32_text(result.duration_seconds),
                       result.file_path ? json::to_text(*result.file_path) : std::string("null"));
}

Outcome stop_recording(CommandContext& c) {
    auto data = recorder_state(c);
    if (!data) return reject(data.error());
    auto stopped = recorder::stop_recording(**data);
    // The error branch is written out because a success goes through recording_result_json, where
    // answer would pass the struct itself to result.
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

// The transcript reaches the page as a JSON string, failures as their
// {name, message} object.
Outcome transcription_answer(const std::expected<std::string, transcription::TranscriptionError>& text) {
    if (!text) {
        // Both texts are quoted and escaped by to_text, so a message that contains a quotation
        // mark still leaves valid JSON. reject_json passes the object on as it is, where reject is
        // used for plain messages.
        return reject_json(std::format(R"({{"name":{},"message":{}}})", json::to_text(std::string(text.error().name())),
                                       json::to_text(text.error().message())));
    }
    return json_result(json::to_text(*text));
}

using WhisperArgs = transcription::TranscribeAudioWhisperArgs;
// The members belong to the transcription module's own argument struct, so decoding fills exactly
// what transcribe_audio_whisper takes and nothing is copied over by hand.
constexpr auto whisper_args = std::tuple{
    json::field("audioData", &WhisperArgs::audio_data),
    json::field("modelPath", &WhisperArgs::model_path),
    json::field("language", &WhisperArgs::language),
    json::field("initialPrompt", &WhisperArgs::initial_prompt),
    json::field("translate", &WhisperArgs::translate),
};

using ParakeetArgs = transcription::TranscribeAudioParakeetArgs;
// Only the audio and the model path are read for this command. The language, the prompt and the
// translate flag are fields of the whisper command alone.
constexpr auto parakeet_args = std::tuple{
    json::field("audioData", &ParakeetArgs::audio_data),
    json::field("modelPath", &ParakeetArgs::model_path),
};

// The transcription commands: the model manager, then the arguments.
template <class Fields, class Module>
Outcome transcribe(CommandContext& c, const Fields& fields, Module module) {
    auto manager = c.state<transcription::ModelManager>("model_manager");
    if (!manager) return reject(manager.error());
    auto args = c.args.decode(fields);
    if (!args) return reject(args.error());
    // The arguments are moved because the audio can be large and is not needed here afterwards.
    // The manager's pointer stays in this frame until the module has returned.
    return transcription_answer(module(std::move(*args), **manager));
}

Outcome transcribe_audio_whisper(CommandContext& c) {
    // The field list and the function have to match: decoding yields the struct the list's members
    // belong to, and a function that takes another one does not compile.
    return transcribe(c, whisper_args, transcription::transcribe_audio_whisper);
}

Outcome transcribe_audio_parakeet(CommandContext& c) {
    return transcribe(c, parakeet_args, transcription::transcribe_audio_parakeet);
}

// The commands taking one required text argument.
template <class Module>
Outcome with_input(CommandContext& c, std::string_view key, Module module) {
    // The key is a parameter because the page names the argument differently per command, such as
    // "input", "command" or "directoryPath". The overload of answer follows from what the module
    // returns, so a module with a value and one without can both be passed in.
    auto input = c.args.required<std::string>(key);
    if (!input) return reject(input.error());
    return answer(module(*input));
}

Outcome fm_list(CommandContext& c) {
    return with_input(c, "input", [](const std::string& input) { return fm_bridge::fm_list(input); });
}

Outcome fm_prompt(CommandContext& c) {
    return with_input(c, "input", [](const std::string& input) { return fm_bridge::fm_prompt(input); });
}

Outcome fm_clean_ramble(CommandContext& c) {
    return with_input(c, "input", [](const std::string& input) { return fm_bridge::fm_clean_ramble(input); });
}

Outcome get_fm_capability(CommandContext&) { return answer(fm_bridge::get_fm_capability()); }

// The size has 64 bits because model files can pass 4,294,967,295 bytes, the most 32 bits can
// hold. It may be left out, and the check then receives an empty optional.
struct ModelFileArgs {
    std::string file_path;
    std::optional<std::uint64_t> expected_size;
};
constexpr auto model_file_args = std::tuple{
    json::field("filePath", &ModelFileArgs::file_path),
    json::field("expectedSizeBytes", &ModelFileArgs::expected_size),
};

Outcome check_local_model_file(CommandContext& c) {
    auto args = c.args.decode(model_file_args);
    if (!args) return reject(args.error());
    return answer(services::check_local_model_file(args->file_path, args->expected_size));
}

Outcome send_sigint(CommandContext& c) {
    auto pid = c.args.required<std::uint32_t>("pid");
    if (!pid) return reject(pid.error());
    // The module gives a plain value and no expected, so whatever it reports reaches the page as a
    // result. Only an argument that does not parse is rejected.
    return result(services::send_sigint(*pid));
}

Outcome check_app_translocation(CommandContext&) { return result(services::check_app_translocation()); }

struct DownloadArgs {
    std::string url;
    std::string file_path;
    std::string event_id;
};
constexpr auto download_args = std::tuple{
    json::field("url", &DownloadArgs::url),
    json::field("filePath", &DownloadArgs::file_path),
    json::field("eventId", &DownloadArgs::event_id),
};

// Handed to the download queue: the reply answers when the download ends,
// from the download's own thread.
Outcome download_model_file(CommandContext& c) {
    // Arguments and queue are both checked before take_reply is called, so these two failures can
    // still be answered by an ordinary return.
    auto args = c.args.decode(download_args);
    if (!args) return reject(args.error());
    auto downloads = c.state<services::DownloadQueue>("state");
    if (!downloads) return reject(downloads.error());
    // The callbacks below run after this function has returned, so they capture the shell and not
    // the context. The shell must therefore outlive every queued download.
    shell::Host& shell = c.app.shell();
    services::ProgressEmitter emit = [&shell](std::string_view name, const services::DownloadProgress& progress) {
        shell.emit(name, json::to_text(progress));
    };
    services::DownloadQueue::Waiting waiting;
    // With an id that is not a valid event name the callback stays empty and the download is
    // submitted all the same. The queued name is worked out and stored in the callback here
    // because event_id is moved away in the submit call below.
    if (services::is_valid_event_name(args->event_id))
        waiting = [&shell, name = services::queued_event_name(args->event_id)](bool waits) {
            shell.emit(name, waits ? "true" : "false");
        };
    (*downloads)->submit({std::move(args->url), std::move(args->file_path), std::move(args->event_id)}, std::move(emit),
                         std::move(waiting), [reply = c.take_reply()](std::expected<void, std::string> done) mutable {
                             // Success has no value to report, so the page's promise is settled
                             // with null. The lambda is mutable because it owns the reply, and its
                             // captures would otherwise be const.
                             if (done)
                                 reply.resolve_json("null");
                             else
                                 reply.reject(done.error());
                         });
    // The reply now belongs to the queue's callback, so this null does not mean that the download
    // has finished.
    return null_result();
}

Outcome cancel_model_download(CommandContext& c) {
    auto file_path = c.args.required<std::string>("filePath");
    if (!file_path) return reject(file_path.error());
    auto downloads = c.state<services::DownloadQueue>("state");
    if (!downloads) return reject(downloads.error());
    // The download is named by its target path, the filePath it was submitted with, and not by its
    // event id. The queue's answer is passed on as a plain result.
    return result((*downloads)->cancel(*file_path));
}

Outcome execute_command(CommandContext& c) {
    return with_input(c, "command", [](const std::string& command) { return services::execute_command(command); });
}

Outcome spawn_command(CommandContext& c) {
    return with_input(c, "command", [](const std::string& command) { return services::spawn_command(command); });
}

// The folders pages may read, write and delete notes in: the recordings
// folder, and the output folder of the saved configuration only when the
// person picked it for writing in the file dialog (what a page writes to the
// configuration opens nothing). An unreadable configuration counts as none
// configured.
std::expected<services::NoteFolders, std::string> allowed_note_folders(const CommandContext& c) {
    // Stays empty unless every step below succeeds: grants are managed, a configuration is read
    // and its output folder is among those granted. It is worked out anew on each call, so a
    // changed grant or configuration counts from the next command on.
    std::optional<std::string> output_folder;
    if (auto grants = c.app.try_state<core::UserGrants>()) {
        // The first test covers a read that failed, the second a configuration that is not there.
        // Without grants the file is not read at all.
        if (auto config = core::read_runtime_config_from_disk(); config && *config)
            if (auto granted = core::granted_output_folder(*grants, (*config)->recordingOutputFolder))
                output_folder = granted->string();
    }
    return services::note_folders(output_folder);
}

Outcome read_markdown_files(CommandContext& c) {
    return with_input(c, "directoryPath", [&c](const std::string& dir) {
        // A failure to work out the folders skips the reading and becomes the rejection. Capturing
        // c by reference works because with_input calls the lambda before it returns.
        return allowed_note_folders(c).and_then(
            [&](const services::NoteFolders& allowed) { return services::read_markdown_files(dir, allowed); });
    });
}

Outcome count_markdown_files(CommandContext& c) {
    return with_input(c, "directoryPath", [&c](const std::string& dir) {
        return allowed_note_folders(c).and_then(
            [&](const services::NoteFolders& allowed) { return services::count_markdown_files(dir, allowed); });
    });
}

struct WriteNotesArgs {
    std::string directory;
    std::vector<services::MarkdownFile> files;
};
// The list is decoded in full before any folder is looked at, so one malformed file entry rejects
// the call and none of the files is written.
constexpr auto write_notes_args = std::tuple{
    json::field("directory", &WriteNotesArgs::directory),
    json::field("files", &WriteNotesArgs::files),
};

struct DeleteNotesArgs {
    std::string directory;
    std::vector<std::string> filenames;
};
constexpr auto delete_notes_args = std::tuple{
    json::field("directory", &DeleteNotesArgs::directory),
    json::field("filenames", &DeleteNotesArgs::filenames),
};

// The note commands taking a folder and a list: the arguments, then the
// folders notes may be in.
template <class Fields, class Module>
Outcome in_note_folder(CommandContext& c, const Fields& fields, Module module) {
    auto args = c.args.decode(fields);
    if (!args) return reject(args.error());
    auto allowed = allowed_note_folders(c);
    if (!allowed) return reject(allowed.error());
    // The folder the page asked for and the allowed ones are passed side by side and not compared
    // here. A module added through this helper has to make that comparison itself.
    return answer(module(*args, *allowed));
}

Outcome write_markdown_files(CommandContext& c) {
    // The lambda's first parameter must be the struct that the field list decodes to, because
    // in_note_folder passes the decoded arguments straight on.
    return in_note_folder(c, write_notes_args, [](const WriteNotesArgs& args, const services::NoteFolders& allowed) {
        return services::write_markdown_files(args.directory, args.files, allowed);
    });
}

Outcome delete_files_in_directory(CommandContext& c) {
    return in_note_folder(c, delete_notes_args, [](const DeleteNotesArgs& args, const services::NoteFolders& allowed) {
        return services::delete_files_in_directory(args.directory, args.filenames, allowed);
    });
}

Outcome log_local_analytics_event(CommandContext& c) {
    // Taken as a JSON value and not as a struct, so the shape of the event is left to the
    // analytics service and new event fields need no change here.
    auto event = c.args.required<nlohmann::json>("event");
    if (!event) return reject(event.error());
    return answer(services::log_local_analytics_event(*event));
}

Outcome clear_local_analytics_log(CommandContext&) { return answer(services::clear_local_analytics_log()); }

Outcome get_local_analytics_log_path(CommandContext&) { return answer(services::get_local_analytics_log_path()); }

Outcome get_local_analytics_directory_path(CommandContext&) {
    return answer(services::get_local_analytics_directory_path());
}

// The page reads no value from opening the pane, only whether it failed.
Outcome open_mac_privacy_pane(CommandContext& c) {
    auto pane = c.args.required<std::string>("pane");
    if (!pane) return reject(pane.error());
    auto opened = services::open_mac_privacy_pane(*pane);
    // Written out because answer would send the module's value along with the success.
    if (!opened) return reject(opened.error());
    return null_result();
}

Outcome reset_tcc_permissions(CommandContext&) { return answer(services::reset_tcc_permissions()); }

// Both flags are optional and stay so on the way to the service, which can therefore tell a flag
// that was left out from one set to false.
struct RepairArgs {
    std::optional<bool> force;
    std::optional<bool> prompt;
};
constexpr auto repair_args = std::tuple{
    json::field("force", &RepairArgs::force),
    json::field("prompt", &RepairArgs::prompt),
};

Outcome repair_accessibility_permissions_if_needed(CommandContext& c) {
    auto args = c.args.decode(repair_args);
    if (!args) return reject(args.error());
    return answer(
        services::repair_accessibility_permissions_if_needed(args->force, args->prompt, core::current_build_info()));
}

struct RuntimeStateArgs {
    std::string status;
    std::optional<std::string> message;
};
constexpr auto runtime_state_args = std::tuple{
    json::field("status", &RuntimeStateArgs::status),
    json::field("message", &RuntimeStateArgs::message),
};

// The page names the status by its text; an unknown one is refused after
// the runtime was found.
Outcome set_dictation_runtime_state(CommandContext& c) {
    auto args = c.args.decode(runtime_state_args);
    if (!args) return reject(args.error());
    auto runtime = c.state<dictation::DictationRuntime>("state");
    if (!runtime) return reject(runtime.error());
    // from_text gives nothing for a text it does not know. A status of "xyz" is then rejected with
    // "Unsupported dictation runtime status: xyz", and the runtime keeps its state because
    // transition is not reached.
    const auto status = dictation::from_text<dictation::RuntimeStatus>(args->status);
    if (!status) return reject(std::format("Unsupported dictation runtime status: {}", args->status));
    return answer((*runtime)->transition(c.app, *status, std::move(args->message)));
}

constexpr Mode now = Mode::now;
constexpr Mode task = Mode::task;
// Used by download_model_file alone, the one body that takes the reply and answers after it has
// returned.
constexpr Mode later = Mode::later;

// The names are the ones pages call, and a new entry must go in at its sorted place. The order is
// by character code: "init_recording_session" comes before "initialize_fn_key_listener" because
// "_" is 95 and "i" is 105. The short bodies are lambdas without captures, since the table is a
// constant and has no state to give them.
constexpr std::array table = std::to_array<CommandEntry>({
    {"allow_app_nap", now, allow_app_nap},
    {"cancel_dictation", task,
     [](CommandContext& c) -> Outcome {
         // The start, stop and cancel dictation commands differ only in the event they send. The
         // machine decides what the event does, and its answer or error goes back to the page.
         auto machine = c.state<dictation::DictationStateMachine>("state");
         if (!machine) return reject(machine.error());
         return answer((*machine)->send(dictation::DictationEvent::Cancel));
     }},
    {"cancel_model_download", now, cancel_model_download},
    {"cancel_native_dictation", task,
     [](CommandContext& c) -> Outcome { return answer(dictation::cancel_native_dictation_for_app(c.app)); }},
    {"cancel_recording", task, cancel_recording},
    {"check_app_translocation", now, check_app_translocation},
    {"check_local_model_file", now, check_local_model_file},
    {"clear_local_analytics_log", task, clear_local_analytics_log},
    {"close_recording_session", task, close_recording_session},
    {"count_markdown_files", task, count_markdown_files},
    {"delete_files_in_directory", task, delete_files_in_directory},
    {"download_model_file", later, download_model_file},
    {"enumerate_recording_devices", task, enumerate_recording_devices},
    {"execute_command", task, execute_command},
    {"fm_clean_ramble", now, fm_clean_ramble},
    {"fm_list", now, fm_list},
    {"fm_prompt", now, fm_prompt},
    {"get_build_info", task, get_build_info},
    {"get_current_recording_id", task, get_current_recording_id},
    {"get_dictation_runtime_state", task,
     [](CommandContext& c) -> Outcome {
         auto runtime = c.state<dictation::DictationRuntime>("state");
         if (!runtime) return reject(runtime.error());
         // Reads the same managed runtime that set_dictation_runtime_state changes, so a page can
         // ask here for what another call has set.
         return answer((*runtime)->snapshot());
     }},
    {"get_fm_capability", now, get_fm_capability},
    {"get_fn_key_listener_readiness", task,
     [](CommandContext& c) -> Outcome { return result(dictation::get_fn_key_listener_readiness(c.app)); }},
    {"get_local_analytics_directory_path", task, get_local_analytics_directory_path},
    {"get_local_analytics_log_path", task, get_local_analytics_log_path},
    {"init_recording_session", task, init_recording_session},
    {"initialize_fn_key_listener", task,
     [](CommandContext& c) -> Outcome {
         // The page gets true or a rejection, never false. Whatever start_fn_key_listener returns
         // on success is dropped.
         if (auto started = dictation::start_fn_key_listener(c.app); !started) return reject(started.error());
         return result(true);
     }},
    {"log_local_analytics_event", task, log_local_analytics_event},
    {"open_mac_privacy_pane", task, open_mac_privacy_pane},
    {"prevent_app_nap", now, prevent_app_nap},
    {"read_markdown_files", task, read_markdown_files},
    {"read_runtime_config", task, read_runtime_config},
    {"reload_native_global_shortcuts", task,
     [](CommandContext& c) -> Outcome { return answer(dictation::reload_native_global_shortcuts(c.app)); }},
    {"repair_accessibility_permissions_if_needed", task, repair_accessibility_permissions_if_needed},
    {"reset_tcc_permissions", task, reset_tcc_permissions},
    {"send_sigint", now, send_sigint},
    {"set_dictation_runtime_state", task, set_dictation_runtime_state},
    {"simulate_enter_keystroke", task,
     [](CommandContext& c) -> Outcome { return answer(dictation::simulate_enter_keystroke(c.app)); }},
    {"spawn_command", task, spawn_command},
    {"start_dictation", task,
     [](CommandContext& c) -> Outcome {
         auto machine = c.state<dictation::DictationStateMachine>("state");
         if (!machine) return reject(machine.error());
         return answer((*machine)->send(dictation::DictationEvent::Start));
     }},
    {"start_native_dictation", task,
     [](CommandContext& c) -> Outcome { return answer(dictation::start_native_dictation_for_app(c.app)); }},
    {"start_recording", task, start_recording},
    {"stop_dictation", task,
     [](CommandContext& c) -> Outcome {
         auto machine = c.state<dictation::DictationStateMachine>("state");
         if (!machine) return reject(machine.error());
         return answer((*machine)->send(dictation::DictationEvent::Stop));
     }},
    {"stop_native_dictation", task,
     [](CommandContext& c) -> Outcome {
         // Three outcomes are kept apart: an error is rejected, an empty optional becomes null,
         // and audio becomes its JSON text. In the line that builds the answer, the first star
         // opens the expected and the second the optional.
         auto stopped = dictation::stop_routed_dictation(c.app);
         if (!stopped) return reject(stopped.error());
         return json_result(*stopped ? dictation::audio_ready_json(**stopped) : std::string("null"));
     }},
    {"stop_recording", task, stop_recording},
    {"sync_native_dictation_idle", task,
     [](CommandContext& c) -> Outcome { return answer(dictation::sync_native_dictation_idle_for_app(c.app)); }},
    {"toggle_native_dictation", task,
     [](CommandContext& c) -> Outcome { return answer(dictation::toggle_native_dictation_for_app(c.app)); }},
    {"transcribe_audio_parakeet", task, transcribe_audio_parakeet},
    {"transcribe_audio_whisper", task, transcribe_audio_whisper},
    {"unregister_native_global_shortcuts", task,
     [](CommandContext& c) -> Outcome { return answer(dictation::unregister_native_global_shortcuts_for_app(c.app)); }},
    {"write_markdown_files", task, write_markdown_files},
    {"write_runtime_config", task, write_runtime_config},
    {"write_text", task,
     [](CommandContext& c) -> Outcome {
         // The text is required, so a call without it is rejected before the insertion is started.
         auto text = c.args.required<std::string>("text");
         if (!text) return reject(text.error());
         return answer(dictation::paste_with_clipboard_restore(c.app, std::move(*text)));
     }},
});

// Stops the build when an entry is added or lost by accident, for example in a merge. A deliberate
// change of the table has to change this number as well.
static_assert(table.size() == 52);
// Checks the order by name at compile time, so an entry put in the wrong place does not build.
static_assert(std::ranges::is_sorted(table, {}, &CommandEntry::name));

}  // namespace

// The span only points at the table. The table has static storage, so the view stays valid as long
// as the process runs.
std::span<const CommandEntry> command_table() { return table; }

}  // namespace tovra::app
