/*
 * Tests the command layer that sits between callers and the bridge's C functions. Most tests pass
 * a table of function pointers that leads to FakeBridge, which answers from one preset reply and
 * records calls, strings handed out and strings released. The FmBridge fixture redirects the log
 * output to an in-memory file, and logged() returns just the lines added since it was last called.
 * A test therefore resets the fake, runs a command, and compares result, calls, releases and log
 * lines. The last test leaves the table out and reaches the linked bridge.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/native/fm_bridge.h"
#include "bridge_fakes.h"
#include "support/logging/logging.h"

namespace tovra::fm_bridge {
namespace {

using Lines = std::vector<std::string>;
using Command = std::expected<std::string, std::string> (*)(std::string_view, const BridgeFunctions&);

// Stands in for the bridge's C functions: answers with `reply` (NULL when
// there is none), records each call, and checks that every string it hands
// out comes back exactly once.
struct FakeBridge {
    // The state is static because the function table holds plain function pointers, which cannot
    // carry an object. It outlives a test, so each use begins with reset().
    static inline std::optional<std::string> reply;
    static inline Lines calls;
    static inline std::vector<char*> handed_out;
    static inline std::vector<char*> released;

    static void reset(std::optional<std::string> answer) {
        reply = std::move(answer);
        calls.clear();
        handed_out.clear();
        released.clear();
    }
    // Records the call before looking at the reply, so a call answered with null still counts. The
    // copy is made with malloc because release() gives it back with std::free, and the extra byte
    // holds the terminator.
    static char* give(std::string call) {
        calls.push_back(std::move(call));
        if (!reply) return nullptr;
        auto* copy = static_cast<char*>(std::malloc(reply->size() + 1));
        std::memcpy(copy, reply->c_str(), reply->size() + 1);
        handed_out.push_back(copy);
        return copy;
    }
    static char* availability() { return give("availability"); }
    static char* clean_ramble(const char* input) { return give(std::string("clean_ramble:") + input); }
    static char* list(const char* input) { return give(std::string("list:") + input); }
    static char* prompt(const char* input) { return give(std::string("prompt:") + input); }
    static void release(char* text) {
        // The address is noted before the free; afterwards it is only compared with handed_out and
        // not read through.
        released.push_back(text);
        std::free(text);
    }
};

constexpr BridgeFunctions fake{&FakeBridge::availability, &FakeBridge::clean_ramble, &FakeBridge::list,
                               &FakeBridge::prompt, &FakeBridge::release};

// Captures what the log facility writes as "LEVEL message" lines of this
// module, with elapsed times read as "N".
class FmBridge : public ::testing::Test {
protected:
    void SetUp() override {
        capture_ = ::memfd_create("fm-bridge-log", MFD_CLOEXEC);
        // A failed assertion here ends SetUp before the log output is redirected.
        ASSERT_GE(capture_, 0);
        previous_ = logging::set_stdout_fd_for_testing(capture_);
    }
    void TearDown() override {
        // The log output goes back to its earlier descriptor before the capture is closed, so the
        // logger is not left writing to a closed descriptor.
        logging::set_stdout_fd_for_testing(previous_);
        ::close(capture_);
    }

    // The lines logged since the previous call.
    Lines logged() {
        // The seek leaves the file offset at the end, where the next log line has to go. pread
        // takes its own position and does not move that offset.
        const auto end = static_cast<std::size_t>(::lseek(capture_, 0, SEEK_END));
        std::string text(end - read_, '\0');
        EXPECT_EQ(::pread(capture_, text.data(), text.size(), static_cast<off_t>(read_)),
                  static_cast<ssize_t>(text.size()));
        read_ = end;
        constexpr std::string_view target = "[tovra_lib::fm_bridge][";
        Lines lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            // Lines from other modules are skipped rather than reported as failures.
            const auto at = line.find(target);
            if (at == std::string::npos) continue;
            const auto level = at + target.size();
            // For "[tovra_lib::fm_bridge][INFO] [FM] list_start input_chars=5" the level ends at
            // the first "] " after the tag, which gives "INFO [FM] list_start input_chars=5".
            const auto level_end = line.find("] ", level);
            lines.push_back(bridge::fakes::mask_elapsed(line.substr(level, level_end - level) + " " +
                                                        line.substr(level_end + 2)));
        }
        return lines;
    }

    int capture_ = -1;
    int previous_ = -1;
    // Number of captured bytes already returned by logged().
    std::size_t read_ = 0;
};

// One row per text command, so that the three commands are held to the same contract.
struct TextCommand {
    Command run;
    // Serves as the prefix of both the fake's call record and the command's log lines.
    std::string op;
    // Expected twice: as the command's error and inside its logged error line.
    std::string null_message;
};
const TextCommand text_commands[] = {
    {&fm_clean_ramble, "clean_ramble", "Clean ramble FFI returned null"},
    {&fm_list, "list", "List shaping FFI returned null"},
    {&fm_prompt, "prompt", "Prompt generation FFI returned null"},
};

TEST_F(FmBridge, TextCommandsHandTheBridgesTextOnAndReleaseItOnce) {
    for (const auto& command : text_commands) {
        FakeBridge::reset("{\"items\":[\"caf\xC3\xA9\"]}");
        // The accented letters take two bytes each: the input is 1+2+3+2 = 8 bytes and the reply
        // is 19, which are the figures in the log lines below.
        EXPECT_EQ(command.run("r\xC3\xA9sum\xC3\xA9", fake), "{\"items\":[\"caf\xC3\xA9\"]}");
        EXPECT_EQ(FakeBridge::calls, Lines{command.op + ":r\xC3\xA9sum\xC3\xA9"});
        // Equal lists mean that the one string handed out was released once, with the same
        // pointer.
        EXPECT_EQ(FakeBridge::released, FakeBridge::handed_out);
        // Counts are bytes.
        EXPECT_EQ(logged(), (Lines{"INFO [FM] " + command.op + "_start input_chars=8",
                         "INFO [FM] " + command.op + "_complete input_chars=8 output_chars=19 elapsed_ms=N"}));
    }
}

TEST_F(FmBridge, NoTextFromTheBridgeFailsTheCommand) {
    for (const auto& command : text_commands) {
        FakeBridge::reset(std::nullopt);
        EXPECT_EQ(command.run("x", fake), std::unexpected(command.null_message));
        // A null answer is final: the command does not ask again.
        EXPECT_EQ(FakeBridge::calls.size(), 1u);
        EXPECT_EQ(logged(), (Lines{"INFO [FM] " + command.op + "_start input_chars=1",
                         "ERROR [FM] " + command.op + "_error error=\"" + command.null_message + "\" elapsed_ms=N"}));
    }
}

TEST_F(FmBridge, AnInputWithANulByteNeverReachesTheBridge) {
    FakeBridge::reset("unused");
    // The explicit length keeps the bytes after the first NUL, where a conversion from the bare
    // literal would stop. There are NULs at 2 and 4, and the message names the first.
    EXPECT_EQ(fm_list(std::string_view("ab\0c\0", 5), fake),
              std::unexpected(std::string("nul byte found in provided data at position: 2")));
    EXPECT_EQ(fm_prompt(std::string_view("\0", 1), fake),
              std::unexpected(std::string("nul byte found in provided data at position: 0")));
    EXPECT_TRUE(FakeBridge::calls.empty());
    // The start line is logged before the input is checked, and the refusal itself adds no error
    // line.
    EXPECT_EQ(logged(), (Lines{"INFO [FM] list_start input_chars=5", "INFO [FM] prompt_start input_chars=1"}));
}

// An empty reply is a successful empty result, unlike a null one. Bytes that are not UTF-8 are
// replaced instead of failing the command.
TEST_F(FmBridge, EmptyTextsAndIllFormedResults) {
    struct Case {
        std::string input;
        std::string reply;
        std::string result;
        std::string complete;
    };
    // In the second row the lone FF and the cut-off E2 82 each become one three-byte replacement
    // character, so the result has 1+3+1+3 = 8 bytes. The logged output size is counted after that
    // replacement, as the raw reply has only 5. The literal is split after FF because the b would
    // otherwise be read as another hex digit.
    const Case cases[] = {
        {"", "", "", "input_chars=0 output_chars=0"},
        {"\xC3\xA9", "a\xFF" "b\xE2\x82", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD", "input_chars=2 output_chars=8"},
    };
    for (const auto& c : cases) {
        FakeBridge::reset(c.reply);
        EXPECT_EQ(fm_clean_ramble(c.input, fake), c.result);
        EXPECT_EQ(FakeBridge::calls, Lines{"clean_ramble:" + c.input});
        EXPECT_EQ(FakeBridge::released, FakeBridge::handed_out);
        // The part before the first space, such as "input_chars=2", is what the start line
        // carries.
        EXPECT_EQ(logged(), (Lines{"INFO [FM] clean_ramble_start " + c.complete.substr(0, c.complete.find(' ')),
                                   "INFO [FM] clean_ramble_complete " + c.complete + " elapsed_ms=N"}));
    }
}

TEST_F(FmBridge, AvailabilityIsTheBridgesStatusOrUnsupported) {
    FakeBridge::reset(std::nullopt);
    EXPECT_EQ(check_fm_availability(fake), "unsupported");
    // A status the command layer has no special knowledge of passes through unchanged.
    FakeBridge::reset("someNewStatus");
    EXPECT_EQ(check_fm_availability(fake), "someNewStatus");
    EXPECT_EQ(FakeBridge::released, FakeBridge::handed_out);
    EXPECT_EQ(FakeBridge::calls, Lines{"availability"});
    // check_fm_availability logs nothing; the two capability lines below come from
    // get_fm_capability.
    EXPECT_EQ(logged(), Lines{});

    FakeBridge::reset("available");
    EXPECT_EQ(get_fm_capability(fake), "available");
    EXPECT_EQ(logged(),
              (Lines{"INFO [FM] capability_check starting", "INFO [FM] capability_check complete status=available"}));
}

// The commands over the bridge linked in: no model on Linux.
TEST_F(FmBridge, LinkedBridgeReportsUnsupportedAndFallsBack) {
    EXPECT_EQ(get_fm_capability(), "unsupported");
    EXPECT_EQ(fm_clean_ramble("um so hello"), "um so hello");
    EXPECT_EQ(fm_list("Packing:\n- socks\n- hat"), R"({"introduction":"Packing:","items":["socks","hat"]})");
    // The backslash stands for itself in the raw literal: the record is written with "/" escaped
    // as "\/".
    EXPECT_EQ(fm_prompt("write/test"), R"({"task":"write\/test","context":"","constraints":[],"outputFormat":""})");
}

}  // namespace
}  // namespace tovra::fm_bridge
