/*
 * Tests how the runtime configuration is stored as a JSON file, read back and passed through the
 * two command functions. base_text and base_config() describe the same record, and most cases
 * change one spot in one of them. Each fixture test works in its own temporary folder. Reading has
 * three outcomes: an error, no configuration, or a record. The later tests hold the file to
 * stricter rules: a failed write keeps the old file, concurrent readers see whole records, and
 * special files are refused without waiting.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/runtime_config.h"

namespace tovra::core {
namespace {

namespace fs = std::filesystem;

// One line, so that positions in the expected messages are columns.
const std::string base_text =
    R"({"version":1,"recordingMethod":"fn","recordingDeviceId":null,"recordingSampleRate":16000,)"
    R"("recordingOutputFolder":null,"transcriptionEngine":"whisper","transcriptionLanguage":"auto",)"
    R"("transcriptionTranslate":false,"whisperModelPath":"/m/w.bin","parakeetModelPath":null,)"
    R"("autoPasteEnabled":true,"selectedTextRuleId":null,)"
    R"("textRules":[{"order":0,"findText":"a","replaceText":"b","useRegex":false}],)"
    R"("shortcuts":{"toggleManualRecording":"Alt+Space","pushToTalk":null},"updatedAtMs":1700000000000})";

// The record that base_text describes. The members that are null in the text are left unset here,
// and a change to one of the two needs the same change in the other.
RuntimeConfig base_config() {
    RuntimeConfig config;
    config.version = 1;
    config.recordingMethod = "fn";
    config.recordingSampleRate = 16000;
    config.transcriptionEngine = "whisper";
    config.transcriptionLanguage = "auto";
    config.transcriptionTranslate = false;
    config.whisperModelPath = "/m/w.bin";
    config.autoPasteEnabled = true;
    config.textRules = {{0, "a", "b", false}};
    config.shortcuts.toggleManualRecording = "Alt+Space";
    config.updatedAtMs = 1700000000000;
    return config;
}

// Changes the first occurrence only. If the piece is not found, the failure names it, and the
// replace call then throws because the position is out of range.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// Binary mode and a whole-buffer copy, so that comparisons are byte for byte.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
public:
    void set(const char* name, const char* value) {
        // The old value is saved on each call, even when the same name is set twice. A variable
        // that did not exist is saved as nullopt, which keeps it apart from one that was empty.
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        // Goes backwards so that a name set twice ends with its oldest value;
        // CommandBodiesAnswerCompactJson sets XDG_DATA_HOME twice.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class RuntimeConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the X characters within this string, which then holds the real folder
        // name.
        std::string pattern = (fs::path(::testing::TempDir()) / "tovra-runtime-config-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        file_ = dir_ / "runtime-config.json";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes the contents and returns the message of the failed read. If the read succeeds, the
    // empty string makes the caller's comparison fail as well.
    std::string read_error(const std::string& contents) {
        write_bytes(file_, contents);
        auto config = read_runtime_config_from_disk(dir_);
        EXPECT_FALSE(config) << contents;
        return config ? std::string() : config.error();
    }

    // Sorted because a directory is listed in no particular order. Tests use it to show that no
    // temporary file is left beside the configuration.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    }

    fs::path dir_;
    fs::path file_;
};

// Absence is a successful read with no value, whether the file, its folder or a parent is missing,
// or the supposed folder is a plain file.
TEST_F(RuntimeConfigTest, MissingFileOrFolderMeansNoConfiguration) {
    EXPECT_EQ(read_runtime_config_from_disk(dir_), std::nullopt);
    EXPECT_EQ(read_runtime_config_from_disk(dir_ / "not" / "there"), std::nullopt);
    write_bytes(dir_ / "plain-file", "x");
    EXPECT_EQ(read_runtime_config_from_disk(dir_ / "plain-file"), std::nullopt);  // ENOTDIR
}

// A record without optional values: every optional member written as null,
// the empty list as [], no newline at the end, folders created on the way.
TEST_F(RuntimeConfigTest, WritesTheIndentedFormIntoNewFolders) {
    RuntimeConfig config;
    config.recordingMethod = "fn";
    config.transcriptionEngine = "parakeet";
    const fs::path folder = dir_ / "a" / "b";
    // A fixed mask makes the result independent of the environment. Under 022 the usual modes
    // would come out as 0644 and 0755, so the 0600 and 0700 checked below must have been asked for
    // by the writer. The old mask is put back before the first assertion that could leave the
    // test.
    const mode_t old_mask = ::umask(022);
    auto written = write_runtime_config(config, folder);
    ::umask(old_mask);

    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->path, (folder / "runtime-config.json").string());
    EXPECT_EQ(written->config, config);
    EXPECT_EQ(read_bytes(folder / "runtime-config.json"),
              "{\n"
              "  \"version\": 0,\n"
              "  \"recordingMethod\": \"fn\",\n"
              "  \"recordingDeviceId\": null,\n"
              "  \"recordingSampleRate\": null,\n"
              "  \"recordingOutputFolder\": null,\n"
              "  \"transcriptionEngine\": \"parakeet\",\n"
              "  \"transcriptionLanguage\": null,\n"
              "  \"transcriptionTranslate\": null,\n"
              "  \"whisperModelPath\": null,\n"
              "  \"parakeetModelPath\": null,\n"
              "  \"autoPasteEnabled\": false,\n"
              "  \"selectedTextRuleId\": null,\n"
              "  \"textRules\": [],\n"
              "  \"shortcuts\": {\n"
              "    \"toggleManualRecording\": null,\n"
              "    \"startManualRecording\": null,\n"
              "    \"stopManualRecording\": null,\n"
              "    \"cancelManualRecording\": null,\n"
              "    \"pushToTalk\": null\n"
              "  },\n"
              "  \"updatedAtMs\": 0\n"
              "}");
    struct stat status {};
    ASSERT_EQ(::stat((folder / "runtime-config.json").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // Both levels were created by the write, and the outer one must be as private as the inner
    // one.
    for (const fs::path& made : {dir_ / "a", folder}) {
        ASSERT_EQ(::stat(made.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u) << made;
    }
}

TEST_F(RuntimeConfigTest, RoundTripIsByteForByte) {
    RuntimeConfig config = base_config();
    // Quote, tab, a two-byte letter, slash and DEL in one value; the rule below adds a backslash,
    // a newline and a control byte. These are the characters where escaping could differ between
    // writing and reading.
    config.recordingDeviceId = "Mic \"1\"\t\xC3\xA9/\x7f";
    config.textRules.push_back({7, "x\\y", "line\nbreak\x01", true});
    config.shortcuts.pushToTalk = "Ctrl+Shift+P";
    config.updatedAtMs = u128_max;  // far above 2^64 - 1

    ASSERT_TRUE(write_runtime_config(config, dir_));
    const std::string first = read_bytes(file_);
    EXPECT_NE(first.back(), '\n');
    // The value is 2^128 - 1. It has to be written as a plain integer with all its digits, so a
    // detour through a 64-bit integer or a double would fail here.
    EXPECT_NE(first.find("\"updatedAtMs\": 340282366920938463463374607431768211455\n}"), std::string::npos);

    auto read_back = read_runtime_config_from_disk(dir_);
    // The first test is for success of the read, the second for a record being there.
    ASSERT_TRUE(read_back && *read_back);
    EXPECT_EQ(**read_back, config);
    ASSERT_TRUE(write_runtime_config(**read_back, dir_));
    EXPECT_EQ(read_bytes(file_), first);
    ASSERT_TRUE(write_runtime_config(config, dir_));
    EXPECT_EQ(read_bytes(file_), first);
    EXPECT_EQ(entries(), std::vector<std::string>{"runtime-config.json"});
}

// Each start sends the settings again with a new time: the file stays as
// it is (same bytes, same file) until a setting differs.
TEST_F(RuntimeConfigTest, TheSameSettingsAgainLeaveTheFileAlone) {
    RuntimeConfig config = base_config();
    config.updatedAtMs = 1;
    ASSERT_TRUE(write_runtime_config(config, dir_));
    const std::string first = read_bytes(file_);
    struct stat before {};
    ASSERT_EQ(::stat(file_.c_str(), &before), 0);

    config.updatedAtMs = 2;
    auto again = write_runtime_config(config, dir_);
    ASSERT_TRUE(again);
    // The answer carries the time already in the file, 1, and not the 2 that was passed in:
    // callers get the record as stored.
    EXPECT_EQ(again->config.updatedAtMs, 1U);
    EXPECT_EQ(read_bytes(file_), first);
    struct stat after {};
    ASSERT_EQ(::stat(file_.c_str(), &after), 0);
    // An unchanged inode shows that the file was not replaced, not even by another one with the
    // same bytes.
    EXPECT_EQ(after.st_ino, before.st_ino);

    // One differing setting is enough for a real write, which also brings in the new time: the
    // record read back has updatedAtMs 2.
    config.autoPasteEnabled = !config.autoPasteEnabled;
    ASSERT_TRUE(write_runtime_config(config, dir_));
    auto changed = read_runtime_config_from_disk(dir_);
    ASSERT_TRUE(changed && *changed);
    EXPECT_EQ(**changed, config);
}

// Extra keys, another order and other spacing read as the same record; the
// next write drops the extra keys and restores order and spacing.
TEST_F(RuntimeConfigTest, ForeignLayoutIsNormalisedByTheNextWrite) {
    ASSERT_TRUE(write_runtime_config(base_config(), dir_));
    const std::string canonical = read_bytes(file_);

    // Parsing into nlohmann::json sorts the keys, which gives the file another member order
    // without writing it out by hand.
    auto shuffled = nlohmann::json::parse(base_text);
    shuffled["futureSetting"] = {{"nested", {1, 2, nullptr}}};
    // An indent of seven plus white space before and after the object makes the layout as unlike
    // the written form as JSON allows.
    write_bytes(file_, "\r\n\t" + shuffled.dump(7) + "  \n");  // keys now in byte order
    auto config = read_runtime_config_from_disk(dir_);
    ASSERT_TRUE(config && *config) << (config ? "" : config.error());
    EXPECT_EQ(**config, base_config());
    // The settings equal those in the file, yet the file must change: the shortcut of leaving it
    // alone may not apply when the layout differs.
    ASSERT_TRUE(write_runtime_config(**config, dir_));
    EXPECT_EQ(read_bytes(file_), canonical);
}

TEST_F(RuntimeConfigTest, AcceptedVariants) {
    // Each row pairs a text with the change that turns base_config() into the record it should
    // give. An empty shortcuts object leaves all shortcuts unset. The third row gives the record
    // as an array of 15 values in member order, with each rule as an array of four. The last time
    // is 2^64, one more than a 64-bit integer can hold.
    const std::pair<std::string, std::function<void(RuntimeConfig&)>> cases[] = {
        {replaced(base_text, R"("toggleManualRecording":"Alt+Space","pushToTalk":null)", ""),
         [](RuntimeConfig& c) { c.shortcuts = {}; }},
        {replaced(base_text, R"("recordingDeviceId":null)", R"("recordingDeviceId":"USB")"),
         [](RuntimeConfig& c) { c.recordingDeviceId = "USB"; }},
        {R"([1,"fn",null,16000,null,"whisper","auto",false,"/m/w.bin",null,true,null,[[0,"a","b",false]],)"
         R"({"toggleManualRecording":"Alt+Space"},1700000000000])",
         [](RuntimeConfig&) {}},
        {replaced(base_text, "1700000000000", "18446744073709551616"),
         [](RuntimeConfig& c) { c.updatedAtMs = u128{1} << 64; }},
    };
    for (const auto& [text, change] : cases) {
        write_bytes(file_, text);
        RuntimeConfig expected = base_config();
        change(expected);
        auto config = read_runtime_config_from_disk(dir_);
        ASSERT_TRUE(config && *config) << text << "\n" << (config ? "" : config.error());
        EXPECT_EQ(**config, expected) << text;
    }
}

TEST_F(RuntimeConfigTest, ParseFailuresNameThePathAndThePosition) {
    // The columns can be checked by counting. base_text is 489 characters long, and its time fills
    // columns 476 to 488. A value of 2^128 has 39 digits and is reported at its last one, 476 + 38
    // = 514. "01" fails at its second digit, column 477, and "-1" at its sign, column 476. A
    // missing member is noticed only at the closing brace of its object, hence 489 for `version`
    // and 374 for `useRegex` inside the rule.
    const std::pair<std::string, std::string> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{}", "missing field `version` at line 1 column 2"},
        {replaced(base_text, R"(,"shortcuts":{"toggleManualRecording":"Alt+Space","pushToTalk":null},"updatedAtMs":1700000000000)", ""),
         "missing field `shortcuts` at line 1 column 393"},
        {replaced(base_text, R"("version")", R"("Version")"), "missing field `version` at line 1 column 489"},
        {"\n{\n  \"version\": 1,\n  \"recordingMethod\": \"fn\",\n  \"version\": 2\n}",
         "duplicate field `version` at line 5 column 11"},
        {replaced(base_text, R"(,"useRegex":false)", ""), "missing field `useRegex` at line 1 column 374"},
        {R"([1,"fn",null,16000,null,"whisper","auto",false,"/m/w.bin",null,true,null,[],{}])",
         "invalid length 14, expected struct RuntimeConfig with 15 elements at line 1 column 79"},
        {R"([1,"fn",null,16000,null,"whisper","auto",false,"/m/w.bin",null,true,null,[],{},1,2])",
         "trailing characters at line 1 column 82"},
        {replaced(base_text, R"("version":1)", R"("version":4294967296)"),
         "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        {replaced(base_text, R"("version":1)", R"("version":1.5)"),
         "invalid type: floating point `1.5`, expected u32 at line 1 column 14"},
        {replaced(base_text, R"("recordingMethod":"fn")", R"("recordingMethod":null)"),
         "invalid type: null, expected a string at line 1 column 35"},
        {replaced(base_text, "1700000000000", "340282366920938463463374607431768211456"),
         "number out of range at line 1 column 514"},
        {replaced(base_text, "1700000000000", "-1"), "number out of range at line 1 column 476"},
        {replaced(base_text, "1700000000000", "01"), "invalid number at line 1 column 477"},
        {replaced(base_text, "1700000000000", "1.5"), "expected `,` or `}` at line 1 column 477"},
        {base_text + " x", "trailing characters at line 1 column 491"},
    };
    for (const auto& [text, message] : cases)
        EXPECT_EQ(read_error(text), "Failed to parse runtime config at " + file_.string() + ": " + message) << text;
}

TEST_F(RuntimeConfigTest, ReadFailures) {
    // The encoding is checked before parsing: the message is the read error, without a path or
    // position, although the text is not valid JSON either.
    EXPECT_EQ(read_error("{\"version\":\xFF}"), "Failed to read runtime config: stream did not contain valid UTF-8");

    fs::remove(file_);
    // Opening a folder for reading can succeed on Linux, but the result must still be reported as
    // the error EISDIR.
    fs::create_directory(file_);
    EXPECT_EQ(read_runtime_config_from_disk(dir_).error(), "Failed to read runtime config: Is a directory (os error 21)");

    // A status that cannot be read for another reason than absence is an
    // error, not "no configuration".
    fs::remove(file_);
    // A link that points to itself cannot be resolved, which gives ELOOP. This must stay distinct
    // from a missing file, or a broken setup would look like a first start.
    fs::create_symlink("runtime-config.json", file_);
    EXPECT_EQ(read_runtime_config_from_disk(dir_).error(),
              "Failed to read runtime config: Too many levels of symbolic links (os error 40)");
}

// Anything but a regular file is refused at once; a FIFO without a writer
// would otherwise hold the reading thread for ever.
TEST_F(RuntimeConfigTest, SpecialFilesAreRefusedWithoutWaiting) {
    // Opening a FIFO for reading normally waits until some process opens it for writing, and this
    // one has no writer.
    ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
    // Runs on a thread of its own so that the test can give up after a time limit; launch::async
    // rules out a deferred call, which would run only inside get().
    auto read = std::async(std::launch::async, [this] { return read_runtime_config_from_disk(dir_); });
    if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Let the stuck reader go before failing.
        const int writer = ::open(file_.c_str(), O_WRONLY | O_NONBLOCK);
        // Opening the writing end lets the blocked open return. Without it the destructor of the
        // future would wait for the reader, and the test would hang instead of failing.
        if (writer >= 0) ::close(writer);
        FAIL() << "reading a FIFO blocked";
    }
    const auto config = read.get();
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(), "Failed to read runtime config: Invalid argument (os error 22)");

    fs::remove(file_);
    // The type of the link's target decides: a link to a device is refused like the FIFO.
    fs::create_symlink("/dev/null", file_);
    EXPECT_EQ(read_runtime_config_from_disk(dir_).error(), "Failed to read runtime config: Invalid argument (os error 22)");
}

TEST_F(RuntimeConfigTest, FolderThatCannotBeCreated) {
    write_bytes(dir_ / "plain-file", "x");
    // The path given as the folder is itself a plain file, so creating it fails with EEXIST.
    // Reading from the same path, by contrast, just means no configuration.
    EXPECT_EQ(write_runtime_config(base_config(), dir_ / "plain-file").error(),
              "Failed to create runtime config directory: File exists (os error 17)");
}

// A write that fails leaves the old file as it was and no temporary file.
TEST_F(RuntimeConfigTest, FailedWritesLeaveTheOldFileAndNoTemporaryFile) {
    fs::create_directory(file_);  // rename cannot replace a folder that has content
    write_bytes(file_ / "keep", "old");
    EXPECT_EQ(write_runtime_config(base_config(), dir_).error(), "Failed to write runtime config: Is a directory (os error 21)");
    // The content of the folder in the way is untouched, and the listing shows the temporary file
    // is gone after the failure.
    EXPECT_EQ(read_bytes(file_ / "keep"), "old");
    EXPECT_EQ(entries(), std::vector<std::string>{"runtime-config.json"});
    fs::remove_all(file_);

    // The file size limit cuts the write short in a child process.
    write_bytes(file_, "old contents");
    // A file size limit holds for a whole process and a lowered hard limit may not be raised
    // again, so it is set in a child that ends straight afterwards.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The default action of this signal ends the process. Ignored, it lets the write fail with
        // EFBIG, which is the error to be tested.
        std::signal(SIGXFSZ, SIG_IGN);
        // 64 bytes is far less than the record needs, so the write starts and then stops part of
        // the way through.
        const rlimit limit{64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto written = write_runtime_config(base_config(), dir_);
        // _Exit ends the child without destructors or TearDown, which would otherwise remove the
        // folder the parent still uses. The outcome travels back as the exit status, as a failed
        // expectation in the child would not reach the parent.
        std::_Exit(!written && written.error() == "Failed to write runtime config: File too large (os error 27)" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Both parts are needed: a child killed by a signal has no exit status to trust.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The shortened write went elsewhere and was discarded, so the old contents are complete.
    EXPECT_EQ(read_bytes(file_), "old contents");
    EXPECT_EQ(entries(), std::vector<std::string>{"runtime-config.json"});
}

// Readers never see a half-written file while writes replace it.
TEST_F(RuntimeConfigTest, ReadsDuringRepeatedWritesAlwaysSeeAWholeRecord) {
    RuntimeConfig first = base_config();
    RuntimeConfig second = base_config();
    // The long value makes the two records very different in size, so a mixture or a cut-off file
    // could not pass for either of them.
    second.recordingDeviceId = std::string(20000, 'x');  // a long write
    second.updatedAtMs = 2;
    ASSERT_TRUE(write_runtime_config(first, dir_));

    std::atomic<bool> writing = true;
    std::thread writer([&] {
        // Starts with second, because first is already in the file, and then alternates. Each
        // write therefore differs from what is stored; equal settings would leave the file alone
        // and test nothing.
        for (int i = 0; i < 300; ++i) EXPECT_TRUE(write_runtime_config(i % 2 ? first : second, dir_));
        writing = false;
    });
    int reads = 0;
    std::optional<std::string> bad_read;
    // Ends when the writer is done, at the first bad read, or after 200000 reads, so a slow writer
    // cannot keep it running without bound.
    while (writing && reads < 200000 && !bad_read) {
        auto config = read_runtime_config_from_disk(dir_);
        if (!config)
            bad_read = config.error();
        else if (!*config)
            bad_read = "no configuration";
        else if (!(**config == first || **config == second))
            bad_read = "a record that was never written";
        ++reads;
    }
    // Joined before the checks, since destroying a thread that is still joinable ends the program.
    writer.join();
    EXPECT_EQ(bad_read, std::nullopt);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(entries(), std::vector<std::string>{"runtime-config.json"});
}

TEST_F(RuntimeConfigTest, CommandBodiesAnswerCompactJson) {
    ScopedEnv env;
    // Moves the application data folder into the temporary one, so the commands do not touch the
    // real configuration of whoever runs the tests.
    env.set("XDG_DATA_HOME", dir_.c_str());
    // The read command turns a missing configuration into the JSON text null, not into an error.
    EXPECT_EQ(read_runtime_config_command(), "null");

    auto written = write_runtime_config_command(base_config());
    ASSERT_TRUE(written) << written.error();
    const std::string expected_config =
        R"({"version":1,"recordingMethod":"fn","recordingDeviceId":null,"recordingSampleRate":16000,)"
        R"("recordingOutputFolder":null,"transcriptionEngine":"whisper","transcriptionLanguage":"auto",)"
        R"("transcriptionTranslate":false,"whisperModelPath":"/m/w.bin","parakeetModelPath":null,)"
        R"("autoPasteEnabled":true,"selectedTextRuleId":null,)"
        R"("textRules":[{"order":0,"findText":"a","replaceText":"b","useRegex":false}],)"
        R"("shortcuts":{"toggleManualRecording":"Alt+Space","startManualRecording":null,)"
        R"("stopManualRecording":null,"cancelManualRecording":null,"pushToTalk":null},"updatedAtMs":1700000000000})";
    // The command answers with the file's path and the record, in compact form, while the file
    // itself is indented.
    EXPECT_EQ(*written, R"({"path":")" + (dir_ / "com.tovra.app" / "runtime-config.json").string() + R"(","config":)" +
                            expected_config + "}");
    EXPECT_EQ(read_runtime_config_command(), expected_config);

    // With neither variable set there is no folder to derive, and the commands as well as the read
    // without a folder argument report the same message.
    env.set("XDG_DATA_HOME", nullptr);
    env.set("HOME", nullptr);
    EXPECT_EQ(read_runtime_config_command().error(), "Failed to resolve app data directory: unknown path");
    EXPECT_EQ(write_runtime_config_command(base_config()).error(), "Failed to resolve app data directory: unknown path");
    EXPECT_EQ(read_runtime_config_from_disk().error(), "Failed to resolve app data directory: unknown path");
}

// The argument arrives parsed: no positions, members in byte order of keys.
TEST(RuntimeConfigArgument, DecodesOrRejectsTheConfigArgument) {
    // Wraps a text as the command's arguments; the additional "ignored" member shows that other
    // arguments do no harm.
    const auto with_config = [](const std::string& text) {
        return nlohmann::json{{"config", nlohmann::json::parse(text)}, {"ignored", 1}};
    };
    auto decoded = runtime_config_argument(with_config(base_text));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, base_config());

    const std::string prefix = "invalid args `config` for command `write_runtime_config`: ";
    // Here the value was parsed before it was decoded, which changes some answers. Members are
    // visited in key order, so recordingMethod is reported before the equally wrong version. A
    // time of 2^64 has already become a floating point number and is refused, although the file
    // reader accepts it. Surplus array elements are a length error instead of trailing characters.
    const std::pair<nlohmann::json, std::string> cases[] = {
        {nlohmann::json::object(), "command write_runtime_config missing required key config"},
        {with_config(R"({"version":"x","recordingMethod":5})"), "invalid type: integer `5`, expected a string"},
        {with_config(replaced(base_text, "1700000000000", "18446744073709551616")),
         "invalid type: floating point `1.8446744073709552e+19`, expected u128"},
        {with_config(replaced(base_text, "1700000000000", "-1")), "invalid value: integer `-1`, expected u128"},
        {with_config(R"([1,"fn",null,16000,null,"whisper","auto",false,"/m/w.bin",null,true,null,[],{},1,2])"),
         "invalid length 16, expected fewer elements in array"},
        {with_config("[]"), "invalid length 0, expected struct RuntimeConfig with 15 elements"},
        {with_config("null"), "invalid type: null, expected struct RuntimeConfig"},
    };
    // The prefix names the argument and the command, and it also precedes the message about the
    // missing key.
    for (const auto& [arguments, failure] : cases)
        EXPECT_EQ(runtime_config_argument(arguments).error(), prefix + failure) << arguments.dump();
}

}  // namespace
}  // namespace tovra::core
