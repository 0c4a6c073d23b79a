/*
 * Exercises the way from a finished recording to delivered text: the note beside the recording,
 * the choice of model and language, and then the pipeline as a whole. The pipeline tests put a WAV
 * file and a settings file in place, call run_dictation_pipeline, and compare the outcome with the
 * note, the emitted events and the log. Settings must be written before the call, since they are
 * read during the run. Failures and cancellation both come back as error text, and a note may
 * already exist when a later step such as pasting fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <latch>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dictation/dictation_pipeline.h"
#include "dictation_test_support.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_keyboard.h"
#include "speech_engines/parakeet_test_models.h"
#include "transcription/model_manager.h"
#include "transcription/wav_builder.h"

namespace tovra::dictation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::payloads;

// A file that cannot be opened gives an empty string, so a missing note shows up as a mismatch in
// the comparison and not as an exception.
std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the parent folders first, as opening a stream does not. The stream is a temporary, so
// the file is flushed and closed by the end of the statement, before anything reads it.
void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

TEST(CompanionNote, TextAndPathFollowTheNoteFormat) {
    // A new note has the same time in both date fields and an empty title. The transcript goes in
    // unchanged, line breaks included, with one newline added at the end.
    EXPECT_EQ(companion_note_text("native-1704164645678", "2024-01-02T03:04:05.678+00:00", "first line\nsecond"),
              "---\n"
              "id: native-1704164645678\n"
              "title: ''\n"
              "recordedAt: '2024-01-02T03:04:05.678+00:00'\n"
              "updatedAt: '2024-01-02T03:04:05.678+00:00'\n"
              "transcriptionStatus: DONE\n"
              "---\n"
              "first line\nsecond\n");
    EXPECT_EQ(companion_note_path("/r/native-1.wav"), fs::path("/r/native-1.md"));
    // Just the last extension is exchanged, so take.tar.wav keeps its ".tar"; a name without an
    // extension gets one added.
    EXPECT_EQ(companion_note_path("/r/take.tar.wav"), fs::path("/r/take.tar.md"));
    EXPECT_EQ(companion_note_path("/r/take"), fs::path("/r/take.md"));
}

TEST(CompanionNote, TimestampsShowOnlyTheFractionTheClockGives) {
    using std::chrono::system_clock;
    const system_clock::time_point base(1704164645s);
    // The fraction has zero, three, six or nine digits, the shortest of these that loses nothing:
    // 100 ms is written .100 and not .1, while a single nanosecond needs all nine. The nanosecond
    // entries convert implicitly, which compiles only where the system clock counts in
    // nanoseconds.
    const std::vector<std::pair<system_clock::duration, std::string>> cases = {
        {0ns, "2024-01-02T03:04:05+00:00"},
        {678ms, "2024-01-02T03:04:05.678+00:00"},
        {100ms, "2024-01-02T03:04:05.100+00:00"},
        {123456us, "2024-01-02T03:04:05.123456+00:00"},
        {123456789ns, "2024-01-02T03:04:05.123456789+00:00"},
        {1ns, "2024-01-02T03:04:05.000000001+00:00"},
    };
    for (const auto& [offset, expected] : cases) EXPECT_EQ(rfc3339_utc(base + offset), expected);
    EXPECT_EQ(rfc3339_utc(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
}

TEST(CompanionNote, WritingReplacesTheNoteAndLeavesNoTemporaryFile) {
    test::TempFolder folder;
    const auto note = folder.path() / "native-1.md";
    // Longer than the new text on purpose: if the file were overwritten without being cut, the
    // tail would remain visible.
    std::ofstream(note) << "an older, longer note that must disappear completely";
    ASSERT_TRUE(write_companion_note(note, "new\n"));
    EXPECT_EQ(file_text(note), "new\n");
    // One entry in the folder means that the note itself is all that is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
    // A missing parent folder is not created; the write fails with the system's error text.
    EXPECT_EQ(write_companion_note(folder.path() / "missing" / "n.md", "x").error(),
              "No such file or directory (os error 2)");
}

TEST(ModelChoice, ConfiguredPathsFallBackToTheModelsFolder) {
    test::TempFolder folder;
    const auto models = folder.path() / "models";
    const auto own = (folder.path() / "own.bin").string();
    std::ofstream(own) << "x";
    // Builds settings with just the two model paths set, so no other field can influence the
    // choice.
    auto with = [](std::optional<std::string> whisper, std::optional<std::string> parakeet) {
        core::RuntimeConfig config;
        config.whisperModelPath = std::move(whisper);
        config.parakeetModelPath = std::move(parakeet);
        return config;
    };
    const auto small = (models / "whisper/ggml-small.bin").string();
    const auto base = (models / "whisper/ggml-base.en.bin").string();
    const auto parakeet = (models / "parakeet/parakeet-tdt-0.6b-v3-int8").string();

    // Nothing exists under the models folder yet, so there is no fallback and the result is empty,
    // not the configured path that leads nowhere.
    EXPECT_EQ(whisper_model_path(with("/no/such.bin", std::nullopt), models), std::nullopt);
    EXPECT_EQ(parakeet_model_path(with(std::nullopt, "/no/such"), models), std::nullopt);
    fs::create_directories(models / "whisper");
    std::ofstream(base) << "x";
    // The order of creation matters here: base.en is chosen while it is alone, and once
    // ggml-small.bin exists beside it, small takes precedence in the rows below.
    EXPECT_EQ(whisper_model_path(with("/no/such.bin", std::nullopt), models), base);
    std::ofstream(small) << "x";
    fs::create_directories(parakeet);

    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> whisper_cases = {
        {own, own}, {"/no/such.bin", small}, {"  ", small}, {std::nullopt, small}};
    for (const auto& [configured, expected] : whisper_cases)
        EXPECT_EQ(whisper_model_path(with(configured, std::nullopt), models), expected) << configured.value_or("none");
    // For Parakeet the model is a folder, so any existing folder will do as the configured path.
    EXPECT_EQ(parakeet_model_path(with(std::nullopt, folder.path().string()), models), folder.path().string());
    EXPECT_EQ(parakeet_model_path(with(std::nullopt, "/no/such"), models), parakeet);
    // Without a models folder only the configured path can serve.
    EXPECT_EQ(whisper_model_path(with(own, std::nullopt), std::nullopt), own);
    EXPECT_EQ(whisper_model_path(with("/no/such.bin", std::nullopt), std::nullopt), std::nullopt);
}

TEST(ModelChoice, LanguageIsSentAsWrittenUnlessAutoOrBlank) {
    // Blank is judged after trimming, but a value that passes is sent untouched, so " de" keeps
    // its space. The comparison with "auto" respects case, and "Auto" therefore goes through as if
    // it were a language.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {std::nullopt, std::nullopt}, {"auto", std::nullopt}, {"", std::nullopt}, {"   ", std::nullopt},
        {"Auto", "Auto"},             {"en", "en"},           {" de", " de"},
    };
    for (const auto& [configured, expected] : cases) {
        core::RuntimeConfig config;
        config.transcriptionLanguage = configured;
        EXPECT_EQ(whisper_language(config), expected) << configured.value_or("none");
    }
}

class PipelineTest : public test::DictationAppTest {
protected:
    // The model manager has to be in the managed state before the first run, because the pipeline
    // gets only the app handle, the payload and a stop token.
    PipelineTest() { state.manage(std::make_shared<transcription::ModelManager>()); }

    // A recording of `seconds` of tone in the output folder.
    AudioReadyPayload record(double seconds, const std::string& id = "native-1704164645678") {
        // At 16000 samples per second, 0.5 seconds makes 8000 samples, and 0.0 makes a valid file
        // with none. Scaling by 32767 keeps a full-scale sample of 1.0 within the 16-bit range.
        const auto samples = tovra::testing::sine(220, 16000, static_cast<std::size_t>(seconds * 16000));
        std::vector<std::int16_t> pcm;
        for (float s : samples) pcm.push_back(static_cast<std::int16_t>(s * 32767));
        const auto path = home.root() / "takes" / (id + ".wav");
        write_bytes(path, tovra::testing::wav_i16(pcm));
        // The id is also the stem of the file name, so the note for "native-1704164645678" ends up
        // next to the recording under the same name.
        return {id, path.string(), 16000, 1, static_cast<float>(seconds)};
    }

    // Settings that work as they are: the test model answers "Hello, world.", and pasting stays
    // off unless asked for, so no clipboard is needed.
    core::RuntimeConfig parakeet(bool paste = false) {
        auto settings = config();
        settings.parakeetModelPath = tovra::testing::parakeet_test_model("hello");
        settings.autoPasteEnabled = paste;
        return settings;
    }

    // A default stop token has no source behind it, so runs without one cannot be cancelled.
    std::expected<DictationOutcome, std::string> run(const AudioReadyPayload& payload, std::stop_token stop = {}) {
        return run_dictation_pipeline(app, payload, stop);
    }

    void SetUp() override {
        // A failed ASSERT in SetUp skips the test body, so a model that was not built gives this
        // one message instead of a row of odd transcription errors.
        ASSERT_TRUE(fs::exists(tovra::testing::parakeet_test_model("hello")))
            << "build the target tovra_parakeet_test_models first";
    }
};

TEST_F(PipelineTest, TranscribesThroughParakeetAndWritesTheNote) {
    // The default model folder under the models folder serves when the
    // configured path is missing.
    const auto models = home.data() / "models" / "parakeet";
    fs::create_directories(models);
    // The link gives the test model the folder name the fallback looks for, without copying the
    // files.
    fs::create_directory_symlink(tovra::testing::parakeet_test_model("hello"), models / "parakeet-tdt-0.6b-v3-int8");
    auto settings = parakeet();
    settings.parakeetModelPath = "/no/such/model";
    home.write_config(settings);
    const auto payload = record(1.0);
    const auto note = companion_note_path(payload.filePath);
    std::ofstream(note) << "an older note of the same name";

    test::LogCapture log;
    const auto before = std::chrono::system_clock::now();
    auto text = run(payload);
    ASSERT_TRUE(text) << text.error();
    // Not pasted: there is no paste result.
    EXPECT_EQ(*text, (DictationOutcome{.text = "Hello, world.", .paste_result = std::nullopt}));

    const std::string written = file_text(note);
    const std::regex form(
        "---\nid: native-1704164645678\ntitle: ''\nrecordedAt: '([0-9T:.-]+\\+00:00)'\nupdatedAt: '([^']+)'\n"
        "transcriptionStatus: DONE\n---\nHello, world\\.\n");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(written, parts, form)) << written;
    EXPECT_EQ(parts[1], parts[2]);
    // The first 19 characters reach down to whole seconds, as in 2024-01-02T03:04:05. The rest is
    // cut off because the fraction varies in length; what remains has a fixed width in UTC, so
    // comparing text compares times.
    EXPECT_GE(parts[1].str(), rfc3339_utc(before).substr(0, 19));

    // Automatic pasting is off: nothing is announced as pasting.
    EXPECT_TRUE(payloads(host, "tovra://dictation_state").empty());
    const std::string info = "[tovra_lib::dictation_state_machine][INFO] [DictationStateMachine] ";
    EXPECT_TRUE(log.contains(info + "Starting transcription for file: " + payload.filePath));
    EXPECT_TRUE(log.contains(info + "Wrote companion md file: \"" + note.string() + "\""));
    EXPECT_TRUE(log.contains(info + "auto-paste disabled; leaving transcript undelivered"));
}

TEST_F(PipelineTest, EachFailureEndsWithItsTextAndWritesNoNote) {
    // The audio is valid and shared by the table, so each failure there comes from the settings or
    // the model.
    const auto payload = record(0.5);
    struct Case {
        std::function<void()> prepare;
        std::string expected;  // a trailing "*" matches any rest
    };
    // Returns a function instead of writing the settings right away, because the loop empties the
    // data folder before each row. The arguments are captured by value since the function runs
    // after this call has returned. Both engines get the same model path, and the engine name
    // decides which one is used.
    auto with_engine = [&](std::string engine, std::optional<std::string> model = std::nullopt) {
        return [this, engine, model] {
            auto settings = config();
            settings.transcriptionEngine = engine;
            settings.whisperModelPath = model;
            settings.parakeetModelPath = model;
            home.write_config(settings);
        };
    };
    // Engine names must match exactly: a capital letter or a leading space is refused, and the
    // name is echoed as written, hence the two spaces in the fourth row.
    const std::vector<Case> cases = {
        {[] {}, "Config missing"},
        {[&] { home.write_raw_config("{"); }, "Failed to read runtime config: Failed to parse runtime config at *"},
        {with_engine("Whisper"), "Unsupported transcription engine: Whisper"},
        {with_engine(" whisper"), "Unsupported transcription engine:  whisper"},
        {with_engine("whispercpp", "/no/such.bin"), "Whisper model path not configured"},
        {with_engine("parakeet", "  "), "Parakeet model path not configured"},
        {with_engine("parakeet", tovra::testing::parakeet_test_model("missing-nemo128.onnx")),
         "Transcription error: ModelLoadError*"},
    };
    for (const auto& c : cases) {
        // Settings from the previous row must not leak into the next; the first row depends on
        // there being none at all.
        fs::remove_all(home.data());
        c.prepare();
        auto result = run(payload);
        ASSERT_FALSE(result) << c.expected;
        if (c.expected.ends_with('*'))
            EXPECT_TRUE(result.error().starts_with(c.expected.substr(0, c.expected.size() - 1))) << result.error();
        else
            EXPECT_EQ(result.error(), c.expected);
    }
    home.write_config(parakeet());
    // The settings are valid from here on, so the missing file is what stops the run.
    auto missing_audio = run({"native-2", (home.root() / "takes" / "native-2.wav").string()});
    EXPECT_EQ(missing_audio.error(), "Failed to read audio file: No such file or directory (os error 2)");
    // A recording without samples transcribes to nothing.
    EXPECT_EQ(run(record(0.0)).error(), "Transcription returned empty text");
    // The empty recording uses the default id and hence the same path as the shared payload, so
    // this one check covers it as well as the table.
    EXPECT_FALSE(fs::exists(companion_note_path(payload.filePath)));
    EXPECT_TRUE(host.events().empty());
}

TEST_F(PipelineTest, AutoPasteAnnouncesPastingThenPastes) {
    home.write_config(parakeet(true));
    const auto payload = record(0.5);
    const std::string pasting = R"({"status":"Pasting","text":"Hello, world.","error":null,"pasteResult":null})";
    // Without a clipboard the paste itself fails, after the note was written
    // and "Pasting" was announced.
    auto failed = run(payload);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Paste failed: ")) << failed.error();
    EXPECT_TRUE(fs::exists(companion_note_path(payload.filePath)));
    EXPECT_EQ(payloads(host, "tovra://dictation_state"), std::vector<std::string>{pasting});

    auto clipboard = std::make_shared<platform::FakeClipboard>("the user's text");
    auto keyboards = std::make_shared<platform::FakeKeyboardFactory>();
    // Converted to the interface type first, so that the fakes are managed as a Clipboard and a
    // KeyboardFactory and not under their own classes.
    state.manage(std::shared_ptr<platform::Clipboard>(clipboard));
    state.manage(std::shared_ptr<platform::KeyboardFactory>(keyboards));
    auto pasted = run(payload);
    ASSERT_TRUE(pasted) << pasted.error();
    // The user's text was there before: the result tells the interface so.
    EXPECT_EQ(*pasted, (DictationOutcome{.text = "Hello, world.", .paste_result = "pasted_and_restored"}));
    // The host still has the event of the failed run, so this is one "Pasting" per run. The
    // pipeline sends no further state event after a successful paste.
    EXPECT_EQ(payloads(host, "tovra://dictation_state"), (std::vector<std::string>{pasting, pasting}));
    const auto operations = clipboard->operations();
    // The transcript must have passed through the clipboard, and the user's text must be what it
    // holds at the end; the two checks together show a restore and not a paste that never took
    // place.
    EXPECT_NE(std::ranges::find(operations, "write Hello, world."), operations.end());
    EXPECT_EQ(clipboard->contents(), "the user's text");
}

TEST_F(PipelineTest, CancelledBeforeStartingReadsAndWritesNothing) {
    home.write_raw_config("{");  // would fail if it were read
    const auto payload = record(0.5);
    std::stop_source stop;
    stop.request_stop();
    test::LogCapture log;
    // Cancellation is reported as an error with this fixed marker, the same whether the stop comes
    // before the run or during it.
    EXPECT_EQ(run(payload, stop.get_token()).error(), "__dictation_cancelled__");
    // Not even the "Starting transcription" line appears, so the stop request is looked at before
    // the first step.
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(fs::exists(companion_note_path(payload.filePath)));
}

TEST_F(PipelineTest, CancellingWhileTheTranscriptionWaitsEndsAtOnce) {
    home.write_config(parakeet());
    const auto payload = record(0.5);
    // Both blocking workers are held, so the transcription cannot begin.
    // The latches belong to the blockers too: they may still be waking when
    // the test body ends.
    auto release = std::make_shared<std::latch>(1);
    auto held = std::make_shared<std::latch>(2);
    for (int i = 0; i < 2; ++i)
        runtime.spawn_blocking([release, held] {
            held->count_down();
            release->wait();
        });
    // Waits until both blockers are really running. Without this the transcription might slip onto
    // a worker that was still free.
    held->wait();

    std::stop_source stop;
    // The run blocks, so it needs a thread of its own. It refers to payload and stop, both
    // declared earlier and hence destroyed after the future, whose destructor waits for the
    // thread.
    auto pipeline = std::async(std::launch::async, [&] { return run(payload, stop.get_token()); });
    std::this_thread::sleep_for(100ms);  // lets it reach the wait; a stop earlier ends it just the same
    stop.request_stop();
    // The result is kept and the workers are released before the ASSERT. Were the test to return
    // with the latch closed, the future's destructor would wait for a pipeline that might itself
    // be waiting for a worker. The 30 seconds merely bound a hang.
    const bool ended = pipeline.wait_for(30s) == std::future_status::ready;
    release->count_down();
    ASSERT_TRUE(ended) << "the wait for the transcription ignored the stop request";
    EXPECT_EQ(pipeline.get().error(), "__dictation_cancelled__");
    EXPECT_FALSE(fs::exists(companion_note_path(payload.filePath)));
}

}  // namespace
}  // namespace tovra::dictation
