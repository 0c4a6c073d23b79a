/*
 * Follows a page's call through the dispatcher: a command name and JSON arguments go in, a table
 * entry is found and run, and one answer comes back as a success flag with JSON text. The fixture
 * turns the reply callback into a future that also records the answering thread, which is how the
 * tests tell immediate commands from pooled ones. Most cases use the application's real table with
 * fakes registered as managed objects; a small table further down has bodies that throw, reject or
 * decode. Tests that touch files point the data folder at a temporary directory first.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <format>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/dispatcher.h"
#include "core/app_nap.h"
#include "core/build_info.h"
#include "dictation/dictation_runtime.h"
#include "dictation/dictation_state_machine.h"
#include "platform/fake/fake_accessibility_trust.h"
#include "platform/fake/fake_activity_inhibitor.h"
#include "platform/fake/fake_audio_host.h"
#include "recorder/commands.h"
#include "services/download_queue.h"
#include "shell/capability_table.h"
#include "shell/fake_host.h"
#include "speech_engines/parakeet_test_models.h"
#include "transcription/wav_builder.h"
#include "transcription/model_manager.h"

namespace tovra::app {
namespace {

using shell::Answer;

// The thread is recorded inside the reply callback, so it names where the answer was given, not
// where it was awaited.
struct Answered {
    Answer answer;
    std::thread::id thread;
};

// Each test gets its own host, runtime and empty set of managed objects. A command that needs an
// object is rejected until the test registers one.
class DispatcherTest : public ::testing::Test {
protected:
    struct Sent {
        bool taken = false;  // whether the dispatcher took the call
        // Becomes ready when the reply callback runs. It can be polled or awaited, so one test can
        // keep many calls open at once.
        std::future<Answered> answer;
    };

    // Dispatches the call and leaves its answer to come.
    Sent send(std::span<const CommandEntry> table, const std::string& command,
              nlohmann::json args = nlohmann::json::object(), bool bytes = false) {
        // Shared with the callback because the answer may come on another thread after this
        // function has returned. A promise takes a single value, so a second answer to the same
        // call would throw.
        auto promise = std::make_shared<std::promise<Answered>>();
        Sent sent{.answer = promise->get_future()};
        shell::Invocation invocation{
            .command = command,
            .arguments = std::move(args),
            .bytes_payload = bytes,
            .window_label = "main",
            .reply = shell::Reply(command,
                                  [promise](Answer a) { promise->set_value({std::move(a), std::this_thread::get_id()}); }),
        };
        sent.taken = dispatch(table, app, invocation);
        return sent;
    }

    // Dispatches the call; `taken` says whether the dispatcher took it. The
    // answer is awaited for at most a few seconds.
    std::optional<Answered> call(std::span<const CommandEntry> table, const std::string& command,
                                 nlohmann::json args = nlohmann::json::object(), bool bytes = false,
                                 bool* taken = nullptr, bool* answered_before_return = nullptr) {
        // Sends the call and waits for its answer. An empty result means either that the
        // dispatcher declined the call or that no answer came in time; callers that must tell
        // these apart pass a pointer for the first.
        Sent sent = send(table, command, std::move(args), bytes);
        if (taken) *taken = sent.taken;
        // Polls without waiting, right after the dispatch. Ready is what an immediate command must
        // show; a pooled one may also be ready by chance, so not ready is not something a test can
        // demand of it.
        if (answered_before_return)
            *answered_before_return = sent.answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        // A declined call has nobody to answer it, so waiting would just use up the time limit.
        if (!sent.taken) return std::nullopt;
        if (sent.answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
        return sent.answer.get();
    }

    shell::FakeHost host;
    Runtime runtime{2, 1};
    ManagedState state;
    // Made from the three members above, so it must stay below them.
    AppHandle app{host, runtime, state};
};

// Looking up each name must lead back to the very same entry. With a duplicate, the lookup could
// match just one of the two addresses, so the other would fail here.
TEST_F(DispatcherTest, EveryCommandNameIsInTheTableOnceAndMatchesExactly) {
    const auto table = command_table();
    ASSERT_EQ(table.size(), 52u);
    std::set<std::string_view> now;
    std::set<std::string_view> later;
    for (const CommandEntry& entry : table) {
        EXPECT_EQ(find_command(table, entry.name), &entry);
        // The bounds are the lengths of the shortest and longest names, fm_list with 7 characters
        // and repair_accessibility_permissions_if_needed with 42. A new name outside them needs
        // the bounds changed.
        EXPECT_GE(entry.name.size(), 7u);
        EXPECT_LE(entry.name.size(), 42u);
        if (entry.mode == Mode::now) now.insert(entry.name);
        if (entry.mode == Mode::later) later.insert(entry.name);
    }
    // Complete lists, so moving a command to another mode or adding one that is not pooled has to
    // be repeated here.
    EXPECT_EQ(now, (std::set<std::string_view>{"allow_app_nap", "prevent_app_nap", "fm_list", "fm_prompt",
                                               "fm_clean_ramble", "get_fm_capability", "check_local_model_file",
                                               "send_sigint", "check_app_translocation", "cancel_model_download"}));
    EXPECT_EQ(later, (std::set<std::string_view>{"download_model_file"}));
    // Near misses: case changed in the first or last letter, the empty name, a doubled letter, a
    // trailing space and a trailing underscore. Matching by prefix or without regard to case would
    // let some of them through.
    for (const char* name : {"Start_dictation", "start_dictatioN", "", "fm_lisst", "read_runtime_config ",
                             "plugin:event|listen", "repair_accessibility_permissions_if_needed_"})
        EXPECT_EQ(find_command(table, name), nullptr) << name;
}

// Every command is in the capability table, so a page asking for one it
// may not call is told so rather than that it does not exist.
TEST_F(DispatcherTest, EveryCommandIsKnownToTheCapabilityTable) {
    for (const CommandEntry& entry : command_table())
        EXPECT_TRUE(shell::capability_table().knows(entry.name)) << entry.name;
}

// The main window may call exactly the commands its screens call; a new
// grant shows up here. Starting and signalling programs, and the commands
// no screen calls, are granted to no window.
TEST_F(DispatcherTest, TheMainWindowMayCallExactlyTheCommandsItsScreensCall) {
    // Collected in table order and compared as a list, so a reordered table fails here just like a
    // new or lost grant.
    std::vector<std::string> main;
    for (const CommandEntry& entry : command_table())
        if (shell::capability_table().allows(entry.name, "main")) main.emplace_back(entry.name);
    EXPECT_EQ(main, (std::vector<std::string>{
                        "cancel_dictation",
                        "cancel_model_download",
                        "check_app_translocation",
                        "check_local_model_file",
                        "clear_local_analytics_log",
                        "delete_files_in_directory",
                        "download_model_file",
                        "enumerate_recording_devices",
                        "execute_command",
                        "get_current_recording_id",
                        "get_dictation_runtime_state",
                        "get_fn_key_listener_readiness",
                        "get_local_analytics_directory_path",
                        "get_local_analytics_log_path",
                        "log_local_analytics_event",
                        "open_mac_privacy_pane",
                        "read_markdown_files",
                        "reload_native_global_shortcuts",
                        "repair_accessibility_permissions_if_needed",
                        "set_dictation_runtime_state",
                        "simulate_enter_keystroke",
                        "start_dictation",
                        "stop_dictation",
                        "stop_native_dictation",
                        "toggle_native_dictation",
                        "write_markdown_files",
                        "write_runtime_config",
                    }));
    // The list above already settles the main window; this loop adds the overlay, which it does
    // not cover.
    for (const char* command : {"spawn_command", "send_sigint"})
        for (const char* window : {"main", "overlay"})
            EXPECT_FALSE(shell::capability_table().allows(command, window)) << command << " from " << window;
}

TEST_F(DispatcherTest, UnknownAndNotYetBuiltCommandsAreDeclined) {
    for (const char* name : {"start_Dictation", "unknown"}) {
        // Starts as true, so that a false afterwards can have come from the dispatch alone.
        bool taken = true;
        EXPECT_FALSE(call(command_table(), name, {}, false, &taken).has_value());
        EXPECT_FALSE(taken) << name;
    }
    // Every command of the application has its body; an entry without one
    // is declined like an unknown name.
    EXPECT_TRUE(std::ranges::all_of(command_table(), [](const CommandEntry& entry) { return entry.body != nullptr; }));
    // A table of one entry with a real command's name and no body, to show that the body decides
    // and not the name.
    const std::array<CommandEntry, 1> unbuilt{{{"start_dictation", Mode::task, nullptr}}};
    bool taken = true;
    EXPECT_FALSE(call(unbuilt, "start_dictation", {}, false, &taken).has_value());
    EXPECT_FALSE(taken);
}

TEST_F(DispatcherTest, NowCommandsAnswerOnTheCallingThreadBeforeReturning) {
    // Ownership moves to the core module two lines below, so a plain pointer is kept to read the
    // recorded events afterwards.
    auto inhibitor = std::make_unique<platform::FakeActivityInhibitor>();
    auto* fake = inhibitor.get();
    ASSERT_TRUE(core::select_app_nap_inhibitor(std::move(inhibitor)));

    bool before_return = false;
    // The argument sent has a different name. The rejection names the missing key and, like a
    // success, arrives on this thread before the dispatch returns.
    auto missing = call(command_table(), "prevent_app_nap", {{"other", 1}}, false, nullptr, &before_return);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(before_return);
    EXPECT_EQ(missing->thread, std::this_thread::get_id());
    EXPECT_EQ(missing->answer.json,
              R"("invalid args `reason` for command `prevent_app_nap`: command prevent_app_nap missing required key reason")");
    // A raw byte payload has no keys to look up, and the message says so instead of calling the
    // key missing.
    auto bytes = call(command_table(), "prevent_app_nap", {}, true);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->answer.json,
              R"("invalid args `reason` for command `prevent_app_nap`: command prevent_app_nap expected a value for key reason but the IPC call used a bytes payload")");
    // Neither rejected call got as far as the inhibitor.
    EXPECT_TRUE(fake->events().empty());

    // The additional key is ignored; arguments the command does not ask for are no error.
    EXPECT_EQ(call(command_table(), "prevent_app_nap", {{"reason", "background recording"}, {"extra", true}})->answer,
              (Answer{true, "null"}));
    EXPECT_EQ(call(command_table(), "allow_app_nap")->answer, (Answer{true, "null"}));
    using Event = platform::FakeActivityInhibitor::Event;
    using Kind = platform::FakeActivityInhibitor::Kind;
    // The end event carries the reason given at the beginning, although allow_app_nap itself is
    // called without arguments.
    EXPECT_EQ(fake->events(),
              (std::vector<Event>{{Kind::begin, "background recording"}, {Kind::end, "background recording"}}));
}

// Compares the thread rather than the timing: a quick pool can answer before the dispatch returns,
// but it cannot answer on this thread.
TEST_F(DispatcherTest, TaskCommandsRunOnTheRuntime) {
    const auto info = call(command_table(), "get_build_info");
    ASSERT_TRUE(info);
    EXPECT_NE(info->thread, std::this_thread::get_id());
    EXPECT_EQ(info->answer, (Answer{true, core::build_info_json(core::current_build_info())}));
}

TEST_F(DispatcherTest, RuntimeConfigurationCommandsReachTheFile) {
    std::string folder = (std::filesystem::temp_directory_path() / "tovra-dispatch-XXXXXX").string();
    // The template is overwritten with the generated name, so the same string is the folder's path
    // from here on.
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    const nlohmann::json config = nlohmann::json::parse(R"({
        "version": 1, "recordingMethod": "native", "transcriptionEngine": "whispercpp",
        "autoPasteEnabled": true, "textRules": [], "shortcuts": {}, "updatedAtMs": 1700000000000})");

    // With no file in the fresh folder, reading succeeds with null instead of failing.
    EXPECT_EQ(call(command_table(), "read_runtime_config")->answer, (Answer{true, "null"}));
    const auto written = call(command_table(), "write_runtime_config", {{"config", config}});
    ASSERT_TRUE(written);
    ASSERT_TRUE(written->answer.ok) << written->answer.json;
    const auto result = nlohmann::json::parse(written->answer.json);
    // The file is expected in the application's own folder below the data directory, which the
    // write has to create, as the test does not.
    EXPECT_EQ(result["path"], (std::filesystem::path(folder) / "com.tovra.app" / "runtime-config.json").string());
    const auto read = call(command_table(), "read_runtime_config");
    // Compared with the configuration that the write answered, not with the one sent, so the check
    // is that the answer and the file agree.
    EXPECT_EQ(nlohmann::json::parse(read->answer.json), result["config"]);
    // An incomplete configuration is refused while its argument is decoded. The message names both
    // the argument and the first field found missing.
    EXPECT_EQ(call(command_table(), "write_runtime_config", {{"config", {{"version", 1}}}})->answer.json,
              R"("invalid args `config` for command `write_runtime_config`: missing field `recordingMethod`")");
    ::unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(folder);
}

TEST_F(DispatcherTest, RecorderCommandsReachTheRecorder) {
    // Without the recorder's object the command is rejected before it runs, and the text names the
    // argument that wanted the object.
    EXPECT_EQ(call(command_table(), "start_recording")->answer,
              (Answer{false, R"("state not managed for argument `state` of command `start_recording`")"}));

    auto audio = std::make_shared<platform::FakeAudioHost>();
    // Mono from 16000 to 48000 Hz, so the 16000 Hz session opened below lies within what the
    // device offers.
    const platform::SupportedInputConfig mono{.channels = 1, .min_sample_rate = 16000, .max_sample_rate = 48000};
    const auto microphone = audio->add_device("Built-in Microphone", {mono});
    audio->add_device("USB Mic", {mono});
    // Makes the identifier \"default\" used below lead to this device, on which the test then
    // waits for the stream.
    audio->set_default_input(microphone);
    state.manage(std::make_shared<recorder::AppData>(audio));

    // Stopping with nothing recorded is a success with zeros and a null path, not an error.
    EXPECT_EQ(call(command_table(), "stop_recording")->answer,
              (Answer{true, R"({"audioData":[],"sampleRate":0,"channels":0,"durationSeconds":0.0,"filePath":null})"}));
    // The process id in the name keeps test processes running at the same time out of each other's
    // folder.
    const auto folder = std::filesystem::temp_directory_path() / std::format("tovra-dispatch-{}", ::getpid());
    // Asserted rather than expected, since without a session the steps that follow would fail for
    // no reason of their own.
    ASSERT_EQ(call(command_table(), "init_recording_session",
                   {{"deviceIdentifier", "default"}, {"recordingId", "take"}, {"outputFolder", folder.string()},
                    {"sampleRate", 16000}})
                  ->answer,
              (Answer{true, "null"}));
    ASSERT_EQ(call(command_table(), "start_recording")->answer, (Answer{true, "null"}));
    EXPECT_EQ(call(command_table(), "get_current_recording_id")->answer, (Answer{true, R"("take")"}));
    const auto stream = microphone->wait_for_stream(1);
    ASSERT_NE(stream, nullptr);
    // At 16000 Hz mono, 1600 samples last 0.1 s, the duration in the answer below. The answer's
    // audioData is empty; the recording is named by its path.
    ASSERT_TRUE(stream->deliver(std::span<const float>(std::vector<float>(1600, 0.25f))));
    // 1600 samples at 16 kHz: the duration is written as the float it is.
    EXPECT_EQ(call(command_table(), "stop_recording")->answer,
              (Answer{true, std::format(R"({{"audioData":[],"sampleRate":16000,"channels":1,"durationSeconds":0.1,"filePath":"{}"}})",
                                        (folder / "take.wav").string())}));
    EXPECT_EQ(call(command_table(), "close_recording_session")->answer, (Answer{true, "null"}));
    std::filesystem::remove_all(folder);

    EXPECT_EQ(call(command_table(), "enumerate_recording_devices")->answer,
              (Answer{true, R"(["Built-in Microphone","USB Mic"])"}));
    // The other three arguments are valid, so the rejection can concern just the rate. A number
    // sent as a string is not converted.
    EXPECT_EQ(call(command_table(), "init_recording_session",
                   {{"deviceIdentifier", "USB Mic"}, {"recordingId", "r1"}, {"outputFolder", "/tmp"}, {"sampleRate", "16000"}})
                  ->answer,
              (Answer{false,
                      R"("invalid args `sampleRate` for command `init_recording_session`: invalid type: string \"16000\", expected u32")"}));
}

TEST_F(DispatcherTest, TranscriptionFailuresArriveAsNameAndMessage) {
    state.manage(std::make_shared<transcription::ModelManager>());
    // Two things are wrong here, the missing audio and a number for the path. The answer speaks of
    // the audio, which shows that arguments are checked in their declared order and the first
    // failure ends it.
    EXPECT_EQ(call(command_table(), "transcribe_audio_whisper", {{"modelPath", 5}})->answer,
              (Answer{false,
                      R"("invalid args `audioData` for command `transcribe_audio_whisper`: command transcribe_audio_whisper missing required key audioData")"}));
    // The elements of the array are checked one by one: 1 fits a byte and 300 does not. The
    // missing path goes unmentioned because the audio comes first.
    EXPECT_EQ(call(command_table(), "transcribe_audio_parakeet", {{"audioData", {1, 300}}})->answer,
              (Answer{false,
                      R"("invalid args `audioData` for command `transcribe_audio_parakeet`: invalid value: integer `300`, expected u8")"}));
    // Three bytes are no audio file and the model path leads nowhere. Which error comes of it is
    // left open; what counts is the form, an object with exactly two members that are both
    // strings, unlike the plain strings of argument errors.
    for (const char* command : {"transcribe_audio_whisper", "transcribe_audio_parakeet"}) {
        const auto failed = call(command_table(), command, {{"audioData", {1, 2, 3}}, {"modelPath", "/no/model"}});
        ASSERT_TRUE(failed);
        EXPECT_FALSE(failed->answer.ok);
        const auto error = nlohmann::json::parse(failed->answer.json);
        ASSERT_TRUE(error.is_object()) << failed->answer.json;
        EXPECT_EQ(error.size(), 2u);
        EXPECT_TRUE(error["name"].is_string());
        EXPECT_TRUE(error["message"].is_string());
    }
}

// The page parses every answer as JSON, the transcript included.
TEST_F(DispatcherTest, TranscriptsArriveAsJsonStrings) {
    state.manage(std::make_shared<transcription::ModelManager>());
    // Asserted with a hint, because the model folder is made by a separate build target and its
    // absence would otherwise look like a failed transcription.
    ASSERT_TRUE(std::filesystem::exists(tovra::testing::parakeet_test_model("hello")))
        << "build the target tovra_parakeet_test_models first";
    // A well-formed file with a header and no samples. Both engines answer it with an empty
    // transcript before they load a model, so the path in those two cases need not exist.
    const auto silence = tovra::testing::wav_i16(std::vector<std::int16_t>{});
    std::vector<std::int16_t> tone;
    // Scales floats to 16 bits, where 1.0 becomes 32767 and 0.5 becomes 16383, the fraction being
    // dropped. Going past 1.0 would overflow the cast.
    for (float s : tovra::testing::sine(220, 16000, 16000)) tone.push_back(static_cast<std::int16_t>(s * 32767));
    const auto speech = tovra::testing::wav_i16(tone);
    const struct {
        const char* command;
        // A reference, so the audio above must outlive the cases; both vectors are locals of the
        // same test.
        const std::vector<std::uint8_t>& audio;
        std::string model;
        std::string transcript;
    } cases[] = {
        {"transcribe_audio_whisper", silence, "/no/model", ""},
        {"transcribe_audio_parakeet", silence, "/no/model", ""},
        {"transcribe_audio_parakeet", speech, tovra::testing::parakeet_test_model("hello"), "Hello, world."},
    };
    for (const auto& c : cases) {
        const auto answered = call(command_table(), c.command, {{"audioData", c.audio}, {"modelPath", c.model}});
        ASSERT_TRUE(answered) << c.command;
        ASSERT_TRUE(answered->answer.ok) << c.command << ": " << answered->answer.json;
        // Parses with exceptions turned off: text that is not JSON gives a discarded value, which
        // is no string. The assertion then fails and prints the raw answer, where a throw would
        // hide it.
        const auto text = nlohmann::json::parse(answered->answer.json, nullptr, false);
        ASSERT_TRUE(text.is_string()) << c.command << ": " << answered->answer.json;
        // Compares the decoded string, so quotes or escapes added twice on the way would show.
        EXPECT_EQ(text.get<std::string>(), c.transcript) << c.command;
    }
}

// Checks the wiring alone and runs no body, because several of these commands would start
// processes, reset permissions or delete files.
TEST_F(DispatcherTest, ServiceAndLanguageModelCommandsAreWired) {
    const std::pair<std::string_view, Mode> wired[] = {
        {"fm_list", Mode::now},
        {"fm_prompt", Mode::now},
        {"fm_clean_ramble", Mode::now},
        {"get_fm_capability", Mode::now},
        {"check_local_model_file", Mode::now},
        {"send_sigint", Mode::now},
        {"check_app_translocation", Mode::now},
        {"download_model_file", Mode::later},
        {"cancel_model_download", Mode::now},
        {"execute_command", Mode::task},
        {"spawn_command", Mode::task},
        {"read_markdown_files", Mode::task},
        {"count_markdown_files", Mode::task},
        {"write_markdown_files", Mode::task},
        {"delete_files_in_directory", Mode::task},
        {"log_local_analytics_event", Mode::task},
        {"clear_local_analytics_log", Mode::task},
        {"get_local_analytics_log_path", Mode::task},
        {"get_local_analytics_directory_path", Mode::task},
        {"open_mac_privacy_pane", Mode::task},
        {"reset_tcc_permissions", Mode::task},
        {"repair_accessibility_permissions_if_needed", Mode::task},
    };
    for (const auto& [name, mode] : wired) {
        const CommandEntry* entry = find_command(command_table(), name);
        // Stops at a missing entry, as the next two checks read through the pointer.
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_NE(entry->body, nullptr) << name;
        EXPECT_EQ(entry->mode, mode) << name;
    }
}

// One bad call for each command, with the exact text and the thread it comes from. The download
// command is marked as answered later, yet its arguments are rejected at once on the calling
// thread; just a valid call is passed on.
TEST_F(DispatcherTest, ServiceCommandArgumentsAreCheckedWhereTheCommandRuns) {
    struct Case {
        const char* command;
        nlohmann::json args;
        // Whether the rejection must come on the calling thread before the dispatch returns.
        bool now;
        const char* rejection;
    };
    const Case cases[] = {
        {"send_sigint", {{"pid", -1}}, true,
         R"("invalid args `pid` for command `send_sigint`: invalid value: integer `-1`, expected u32")"},
        {"fm_prompt", nlohmann::json::object(), true,
         R"("invalid args `input` for command `fm_prompt`: command fm_prompt missing required key input")"},
        {"check_local_model_file", {{"filePath", "/x"}, {"expectedSizeBytes", "5"}}, true,
         R"("invalid args `expectedSizeBytes` for command `check_local_model_file`: invalid type: string \"5\", expected u64")"},
        {"write_markdown_files", {{"directory", "/tmp"}, {"files", {{{"filename", "a.md"}}}}}, false,
         R"("invalid args `files` for command `write_markdown_files`: missing field `content`")"},
        {"download_model_file", {{"url", "https://host/m.bin"}, {"filePath", "m.bin"}}, true,
         R"("invalid args `eventId` for command `download_model_file`: command download_model_file missing required key eventId")"},
        {"repair_accessibility_permissions_if_needed", {{"force", 1}}, false,
         R"("invalid args `force` for command `repair_accessibility_permissions_if_needed`: invalid type: integer `1`, expected a boolean")"},
    };
    for (const Case& c : cases) {
        bool before_return = false;
        const auto answered = call(command_table(), c.command, c.args, false, nullptr, &before_return);
        ASSERT_TRUE(answered) << c.command;
        EXPECT_EQ(answered->answer, (Answer{false, c.rejection})) << c.command;
        // An equality between two truths, so it also demands that pooled commands do not answer on
        // this thread.
        EXPECT_EQ(answered->thread == std::this_thread::get_id(), c.now) << c.command;
        // Checked in one direction. For pooled commands an early answer is possible and no error,
        // so nothing is said about it.
        if (c.now) {
            EXPECT_TRUE(before_return) << c.command;
        }
    }
}

TEST_F(DispatcherTest, DictationCommandsReachTheirModules) {
    EXPECT_EQ(call(command_table(), "start_dictation")->answer,
              (Answer{false, R"("state not managed for argument `state` of command `start_dictation`")"}));
    state.manage(std::make_shared<dictation::DictationRuntime>());
    state.manage(std::make_shared<dictation::DictationManager>());
    // The type is given explicitly so that the fake is filed under the interface that the commands
    // ask for, and not under its own class.
    state.manage<platform::AccessibilityTrust>(std::make_shared<platform::FakeAccessibilityTrust>());
    int pipelines = 0;
    auto machine = dictation::DictationStateMachine::create(
        app, [&pipelines](AppHandle, dictation::AudioReadyPayload, std::stop_token)
                 -> std::expected<dictation::DictationOutcome, std::string> {
            return dictation::DictationOutcome{.text = std::to_string(++pipelines), .paste_result = std::nullopt};
        });
    // The machine is shared with the managed state, and the local pointer is kept to shut it down
    // near the end.
    state.manage(machine);

    const auto initial = nlohmann::json::parse(call(command_table(), "get_dictation_runtime_state")->answer.json);
    EXPECT_EQ(initial["status"], "Idle");
    EXPECT_TRUE(initial["message"].is_null());
    const auto set = call(command_table(), "set_dictation_runtime_state", {{"status", "Error"}, {"message", "m"}});
    ASSERT_TRUE(set->answer.ok) << set->answer.json;
    const auto snapshot = nlohmann::json::parse(set->answer.json);
    EXPECT_EQ(snapshot["status"], "Error");
    EXPECT_EQ(snapshot["message"], "m");
    // The event sent to the windows carries the same JSON text that the caller received, so a page
    // may use either to learn the state.
    EXPECT_EQ(host.events().back(), "* dictation:state-changed " + set->answer.json);

    struct Case {
        const char* command;
        nlohmann::json args;
        Answer answer;
    };
    // Run in this order on the same objects. The first case shows a string that decodes well and
    // is then refused by the command itself, since status names are case-sensitive; the two after
    // it fail earlier, at the argument. The last four show that starting, stopping and cancelling
    // answer null even when there is nothing to stop.
    const Case cases[] = {
        {"set_dictation_runtime_state", {{"status", "idle"}}, {false, R"("Unsupported dictation runtime status: idle")"}},
        {"set_dictation_runtime_state", {{"status", 5}},
         {false, R"("invalid args `status` for command `set_dictation_runtime_state`: invalid type: integer `5`, expected a string")"}},
        {"set_dictation_runtime_state", {{"status", "Idle"}, {"message", 1}},
         {false, R"("invalid args `message` for command `set_dictation_runtime_state`: invalid type: integer `1`, expected a string")"}},
        {"write_text", nlohmann::json::object(),
         {false, R"("invalid args `text` for command `write_text`: command write_text missing required key text")"}},
        {"get_fn_key_listener_readiness", nlohmann::json::object(),
         {true, R"({"accessibilityTrusted":false,"listenerInitializing":false,"listenerRunning":false,"listenerReady":false,"initialized":false,"message":"Accessibility is not trusted by macOS yet"})"}},
        {"initialize_fn_key_listener", nlohmann::json::object(), {false, R"("Missing Accessibility permissions")"}},
        {"start_dictation", nlohmann::json::object(), {true, "null"}},
        {"stop_dictation", nlohmann::json::object(), {true, "null"}},
        {"cancel_dictation", nlohmann::json::object(), {true, "null"}},
        {"stop_native_dictation", nlohmann::json::object(), {true, "null"}},
    };
    for (const Case& c : cases) {
        const auto answered = call(command_table(), c.command, c.args);
        ASSERT_TRUE(answered) << c.command;
        EXPECT_EQ(answered->answer, c.answer) << c.command;
    }
    // After the shutdown the object is still registered, so the call gets past the lookup and
    // fails with the machine's own text instead of the message about missing state.
    machine->shutdown();
    EXPECT_EQ(call(command_table(), "start_dictation")->answer, (Answer{false, R"("channel closed")"}));
    EXPECT_EQ(pipelines, 0);
}

TEST_F(DispatcherTest, ServiceAndBridgeCommandsAnswerWithTheirResults) {
    std::string folder = (std::filesystem::temp_directory_path() / "tovra-dispatch-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    const auto models = std::filesystem::path(folder) / "com.tovra.app" / "models";
    std::filesystem::create_directories(models / "whisper");
    const auto file = models / "whisper" / "ggml-tiny.bin";
    // Five bytes, matching the expected size sent below, which is what makes the answer call the
    // file valid.
    std::ofstream(file) << "12345";
    EXPECT_EQ(call(command_table(), "check_local_model_file", {{"filePath", file.string()}, {"expectedSizeBytes", 5}})
                  ->answer,
              (Answer{true, R"({"exists":true,"sizeBytes":5,"isValid":true})"}));
    // Outside the models folder the check answers nothing about the file.
    const auto outside = std::filesystem::path(folder) / "secret";
    // The same content as the model file, so its place is what sets the two checks apart.
    std::ofstream(outside) << "12345";
    // The expected text is built through the JSON library, so that characters in the temporary
    // path are escaped just as in the answer.
    EXPECT_EQ(call(command_table(), "check_local_model_file", {{"filePath", outside.string()}})->answer,
              (Answer{false, nlohmann::json("Model file must be inside the models folder: " + outside.string()).dump()}));
    ::unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(folder);
    EXPECT_EQ(call(command_table(), "get_fm_capability")->answer, (Answer{true, R"("unsupported")"}));
}

// Progress reaches the page as an event named by the call.
TEST_F(DispatcherTest, DownloadProgressIsEmittedUnderTheEventId) {
    state.manage(std::make_shared<services::DownloadQueue>());
    std::string folder = (std::filesystem::temp_directory_path() / "tovra-dispatch-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    const auto models = std::filesystem::path(folder) / "com.tovra.app" / "models";
    std::filesystem::create_directories(models);

    // One answer of five bytes on a loopback port.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // Port 0 lets the system pick a free one, which getsockname reads back after the bind. The
    // address fields are in network byte order, hence htonl here and ntohs when the URL is put
    // together.
    sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening starts before the server thread, so a connection made before the thread reaches
    // accept waits in the queue instead of being refused.
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::thread server([listener] {
        const int connection = ::accept(listener, nullptr, nullptr);
        if (connection < 0) return;
        std::string request;
        char buffer[1024];
        // The request head may arrive in several pieces; reading goes on until the blank line that
        // ends it, or until the peer closes.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::read(connection, buffer, sizeof buffer);
            if (got <= 0) break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        // The announced length equals the body, which gives the client the total it reports as
        // total_bytes.
        const std::string_view reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n12345";
        (void)!::write(connection, reply.data(), reply.size());
        ::close(connection);
    });

    const auto done = call(command_table(), "download_model_file",
                           {{"url", std::format("http://127.0.0.1:{}/m.bin", ntohs(address.sin_port))},
                            {"filePath", (models / "m.bin").string()},
                            {"eventId", "download-1"}});
    ::shutdown(listener, SHUT_RDWR);  // wakes the server if nothing connected
    // Joined before the first assertion on the outcome. An assertion that returned past a running
    // thread object would end the whole program. The listening socket is closed after the join, so
    // the thread does not use a closed descriptor.
    server.join();
    ::close(listener);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->answer, (Answer{true, "null"}));
    // Exactly one event: all 5 of 5 bytes arrive together, which is 100 percent.
    EXPECT_EQ(host.events(),
              (std::vector<std::string>{R"(* download-1 {"progress":100,"downloaded_bytes":5,"total_bytes":5})"}));
    EXPECT_EQ(std::filesystem::file_size(models / "m.bin"), 5u);
    ::unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(folder);
}

// Downloads that hang hold threads of their own, a few at a time, never
// the shared pool: other commands are answered while they hang, the rest
// wait their turn without connecting, and the page can cancel each one.
TEST_F(DispatcherTest, HangingDownloadsLeaveThePoolFreeAndCanBeCancelled) {
    std::string folder = (std::filesystem::temp_directory_path() / "tovra-dispatch-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    const auto models = std::filesystem::path(folder) / "com.tovra.app" / "models";
    state.manage(std::make_shared<services::DownloadQueue>());

    // Sends the first byte of each file and then holds the connection.
    httplib::Server server;
    // Guards the two variables below, which the server's handler threads and the test share. The
    // same condition variable signals both a new request and the end of the test.
    std::mutex mutex;
    std::condition_variable changed;
    int requests = 0;
    bool stopping = false;
    server.Get(R"(/slow/\d+\.bin)", [&](const httplib::Request&, httplib::Response& response) {
        // Announces 1000 bytes and is asked again after each piece written. The first call, at
        // offset 0, counts the request and sends one byte; the next, at offset 1, blocks, so the
        // client has a started download that makes no progress.
        response.set_content_provider(1000, "application/octet-stream",
                                      [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          std::unique_lock lock(mutex);
                                          if (offset == 0) {
                                              ++requests;
                                              changed.notify_all();
                                              return sink.write("x", 1);
                                          }
                                          // Waiting releases the mutex, so other handlers can
                                          // count their requests meanwhile. Returning false
                                          // afterwards makes the server abandon the response.
                                          changed.wait(lock, [&] { return stopping; });
                                          return false;
                                      });
    });
    // Binding apart from listening makes the port known before the server's thread starts.
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread listener([&] { server.listen_after_bind(); });
    server.wait_until_ready();
    // A scope guard: the deleter runs when the pointer goes out of scope, even though it holds
    // null, and so also when an assertion leaves the test early. It is declared after all that it
    // uses and therefore runs before any of that is destroyed. The flag is raised first, because
    // blocked handlers would otherwise keep the server from finishing.
    const std::shared_ptr<void> stop_server(nullptr, [&](void*) {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        server.stop();
        listener.join();
    });

    constexpr int count = 10;
    std::vector<std::future<Answered>> downloads;
    // Sent without waiting for any answer. Each download has its own URL, file and event id, so it
    // can be recognised and cancelled by itself.
    for (int i = 0; i < count; ++i)
        downloads.push_back(send(command_table(), "download_model_file",
                                 {{"url", std::format("http://127.0.0.1:{}/slow/{}.bin", port, i)},
                                  {"filePath", (models / std::format("m{}.bin", i)).string()},
                                  {"eventId", std::format("download-{}", i)}})
                                .answer);
    {
        std::unique_lock lock(mutex);
        // Three of the ten connect and hold their connections. The test goes on once they do, so
        // the checks below meet downloads that are really hanging.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return requests == 3; }));
    }

    // The shared pool in this fixture is small. Were the hanging downloads using it, this call
    // would find no thread, run into the time limit and come back empty.
    const auto info = call(command_table(), "get_build_info");
    ASSERT_TRUE(info) << "a command on the shared pool waited for the downloads";
    EXPECT_TRUE(info->answer.ok);
    // None of the ten has been answered so far, neither those connected nor those waiting.
    for (auto& download : downloads)
        EXPECT_EQ(download.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    const auto events = host.events();
    for (int i = 0; i < count; ++i) {
        // The downloads that had to wait, numbers 3 to 9, are told so by an event; the first three
        // got their places at once and are not.
        const bool told = std::ranges::contains(events, std::format("* download-{}:queued true", i));
        EXPECT_EQ(told, i >= 3) << i;
    }

    // The waiting ones first, so that none of them starts meanwhile.
    for (int i = count - 1; i >= 0; --i)
        EXPECT_EQ(call(command_table(), "cancel_model_download", {{"filePath", (models / std::format("m{}.bin", i)).string()}})
                      ->answer,
                  (Answer{true, "true"}))
            << i;
    // Cancelling rejects the original call as well. Waiting ones and connected ones end with the
    // same text, so the page need not know which it had.
    for (auto& download : downloads) {
        ASSERT_EQ(download.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(download.get().answer, (Answer{false, R"("Download cancelled")"}));
    }
    // Nothing is under way for this file any more, so the cancel command still succeeds but
    // answers false.
    EXPECT_EQ(call(command_table(), "cancel_model_download", {{"filePath", (models / "m0.bin").string()}})->answer,
              (Answer{true, "false"}));
    {
        std::lock_guard lock(mutex);
        // Still three: no waiting download connected, either while the others hung or when
        // cancelling freed their places.
        EXPECT_EQ(requests, 3);
    }
    // No partial file is left.
    std::vector<std::string> files;
    // The iterator throws for a missing folder. This test does not create the models folder
    // itself, so the walk also relies on a download having made it.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(models))
        if (!entry.is_directory()) files.push_back(entry.path().string());
    EXPECT_EQ(files, std::vector<std::string>{});
    ::unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(folder);
}

// An empty type of this file, so no other code can have registered it and the lookup fails until a
// test does.
struct Needed {};

struct NamedRate {
    std::string name;
    std::optional<std::uint32_t> rate;
};
// Lists the fields with their JSON names. The order matters: decoding follows it and the first
// failing field gives the answer. The optional type lets the rate be absent or null, while the
// name is required.
constexpr auto named_rate = std::tuple{json::field("name", &NamedRate::name), json::field("rate", &NamedRate::rate)};

// Bodies that show how calls are answered whatever the body does.
constexpr auto test_table = std::to_array<CommandEntry>({
    {"needs_state", Mode::task,
     [](CommandContext& c) -> Outcome {
         // The string is the argument name quoted in the rejection; the object itself is found by
         // its type.
         auto needed = c.state<Needed>("state");
         if (!needed) return reject(needed.error());
         return null_result();
     }},
    {"optional_rate", Mode::task,
     [](CommandContext& c) -> Outcome {
         auto rate = c.args.optional<std::uint32_t>("sampleRate");
         if (!rate) return reject(rate.error());
         // An empty optional is answered as null and a filled one as the bare number.
         return result(*rate);
     }},
    {"record_args", Mode::task,
     [](CommandContext& c) -> Outcome {
         auto args = c.args.decode(named_rate);
         if (!args) return reject(args.error());
         // Puts both fields into one string, so a test can see from the answer alone what was
         // decoded, as in a|7 or a|none.
         return result(std::format("{}|{}", args->name, args->rate ? std::to_string(*args->rate) : "none"));
     }},
    {"rejects_object", Mode::task,
     [](CommandContext&) -> Outcome { return reject_json(R"({"name":"ModelLoadError","message":"no model"})"); }},
    {"throws_now", Mode::now, [](CommandContext&) -> Outcome { throw std::runtime_error("kaboom"); }},
    {"throws_task", Mode::task, [](CommandContext&) -> Outcome { throw 42; }},
});

// A thrown std::exception adds its text to the answer; a thrown int has none, so the message ends
// after the word failed. One body throws on the calling thread and one on the pool, and both calls
// still get their reply. An object given as a rejection passes through unchanged.
TEST_F(DispatcherTest, EveryCallIsAnsweredWhateverTheBodyDoes) {
    EXPECT_EQ(call(test_table, "throws_now")->answer, (Answer{false, R"("command throws_now failed: kaboom")"}));
    EXPECT_EQ(call(test_table, "throws_task")->answer, (Answer{false, R"("command throws_task failed")"}));
    EXPECT_EQ(call(test_table, "rejects_object")->answer,
              (Answer{false, R"({"name":"ModelLoadError","message":"no model"})"}));
    EXPECT_EQ(call(test_table, "needs_state")->answer,
              (Answer{false, R"("state not managed for argument `state` of command `needs_state`")"}));
    // The same call now succeeds, so the rejection before came from the missing object alone.
    state.manage(std::make_shared<Needed>());
    EXPECT_EQ(call(test_table, "needs_state")->answer, (Answer{true, "null"}));
}

// Absent and null both count as no value, but a value of the wrong type is still an error and is
// not treated as absent.
TEST_F(DispatcherTest, OptionalArgumentsAcceptAbsentAndNull) {
    EXPECT_EQ(call(test_table, "optional_rate")->answer, (Answer{true, "null"}));
    EXPECT_EQ(call(test_table, "optional_rate", {{"sampleRate", nullptr}})->answer, (Answer{true, "null"}));
    EXPECT_EQ(call(test_table, "optional_rate", {{"sampleRate", 16000}})->answer, (Answer{true, "16000"}));
    EXPECT_EQ(call(test_table, "optional_rate", {{"sampleRate", "16000"}})->answer,
              (Answer{false,
                      R"("invalid args `sampleRate` for command `optional_rate`: invalid type: string \"16000\", expected u32")"}));
}

// A record's fields are read in their order and the first failure answers.
TEST_F(DispatcherTest, RecordArgumentsAnswerTheFirstFailingField) {
    struct Case {
        nlohmann::json args;
        Answer answer;
    };
    // The fourth and fifth cases have a bad rate too, yet the answer concerns the name, which is
    // decoded first. The rate is reported once the name is good.
    const Case cases[] = {
        {{{"name", "a"}}, {true, R"("a|none")"}},
        {{{"name", "a"}, {"rate", nullptr}}, {true, R"("a|none")"}},
        {{{"name", "a"}, {"rate", 7}}, {true, R"("a|7")"}},
        {{{"rate", "x"}},
         {false, R"("invalid args `name` for command `record_args`: command record_args missing required key name")"}},
        {{{"name", 1}, {"rate", "x"}},
         {false, R"("invalid args `name` for command `record_args`: invalid type: integer `1`, expected a string")"}},
        {{{"name", "a"}, {"rate", "x"}},
         {false, R"("invalid args `rate` for command `record_args`: invalid type: string \"x\", expected u32")"}},
    };
    for (const Case& c : cases) EXPECT_EQ(call(test_table, "record_args", c.args)->answer, c.answer) << c.args;
    // With bytes instead of keys the first field fails as well, with the text for that kind of
    // payload.
    EXPECT_EQ(call(test_table, "record_args", {}, true)->answer.json,
              R"("invalid args `name` for command `record_args`: command record_args expected a value for key name but the IPC call used a bytes payload")");
}

TEST_F(DispatcherTest, ATaskThatNeverRunsStillAnswers) {
    // From here on the runtime runs no more tasks. The dispatcher still takes the call, and the
    // caller gets an answer instead of waiting for ever.
    runtime.shutdown();
    const auto answer = call(test_table, "optional_rate");
    ASSERT_TRUE(answer);
    // The body would have answered null, so this text shows that it did not run and that the reply
    // was completed without it.
    EXPECT_EQ(answer->answer, (Answer{false, R"("command optional_rate ended without an answer")"}));
}

}  // namespace
}  // namespace tovra::app
