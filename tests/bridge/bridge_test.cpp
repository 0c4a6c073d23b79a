/*
 * Runs the bridge against a scripted model and compares three things: the text returned to the
 * caller, the recorded log lines and the requests the model received. Clean-up, list and prompt
 * calls each have their own fallback for a blank, undecodable, failed or late answer, and the
 * tables set these side by side. The last two tests deal with timing: answers held back until
 * after the deadline, and answers due just as it expires. Elapsed times are masked as N, so whole
 * lines can be compared.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <format>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/text_shaping.h"
#include "bridge_fakes.h"

namespace tovra::bridge {
namespace {

using namespace std::chrono_literals;
using fakes::FakeLanguageModel;
using fakes::Harness;
using Reply = FakeLanguageModel::Reply;
using Lines = std::vector<std::string>;

// Without an answer from the system the bridge returns nothing and logs nothing. One harness
// serves all the cases, so its lines add up: five answers with a started and a completed line each
// make the 10 checked at the end.
TEST(Bridge, AvailabilityNamesTheSystemsAnswer) {
    Harness h;
    EXPECT_EQ(h.bridge().availability(), std::nullopt);
    EXPECT_EQ(h.lines(), Lines{});

    const std::pair<ModelAvailability, std::string> cases[] = {
        {ModelAvailability::available, "available"},
        {ModelAvailability::device_not_eligible, "deviceNotEligible"},
        {ModelAvailability::intelligence_not_enabled, "appleIntelligenceNotEnabled"},
        {ModelAvailability::model_not_ready, "modelNotReady"},
        {ModelAvailability::unavailable_otherwise, "unknown"},
    };
    for (const auto& [availability, status] : cases) {
        h.model().availability_answer = availability;
        EXPECT_EQ(h.bridge().availability(), status);
        EXPECT_EQ(h.lines().back(), "info: [FM] availability_check completed status=" + status);
    }
    EXPECT_EQ(h.lines().front(), "info: [FM] availability_check started");
    EXPECT_EQ(h.lines().size(), 10u);
}

// Starts with "é" written as e and a combining accent: one character of
// three bytes.
const std::string ramble = "e\xCC\x81h so um like";

TEST(Bridge, CleanRambleTakesAnyAnswerButABlankOne) {
    // Counts characters, not bytes: the ramble has 15 bytes, but its first three form one
    // character, which leaves 13.
    const std::string started = "info: [FM] clean_ramble started input_chars=13";
    const std::string no_change =
        "error: [FM] clean_ramble produced no change \u2014 may have timed out or been skipped elapsed_ms=N";
    struct Case {
        Reply reply;
        std::string result;
        Lines lines;
    };
    // An answer equal to the input is reported as no change, just like a blank one. U+2028 is a
    // line separator and counts as blank. A failure logs its error first and then the same
    // no-change line.
    const Case cases[] = {
        {FakeLanguageModel::answer(" So, like this.\n"), " So, like this.\n",
         {started, "info: [FM] clean_ramble completed input_chars=13 output_chars=16 elapsed_ms=N"}},
        {FakeLanguageModel::answer(""), ramble, {started, no_change}},
        // Blank answers would erase the user's text.
        {FakeLanguageModel::answer(" \n\t\u2028"), ramble, {started, no_change}},
        {FakeLanguageModel::answer(ramble), ramble, {started, no_change}},
        {FakeLanguageModel::failure("Model busy"), ramble,
         {started, "error: [FM] clean_ramble failed error=Model busy", "stdout: Error during clean ramble: Model busy",
          no_change}},
    };
    for (const auto& c : cases) {
        // A fresh harness for each case keeps lines and requests from the previous one out of the
        // comparison.
        Harness h;
        h.model().always(c.reply);
        EXPECT_EQ(h.bridge().clean_ramble(ramble), c.result);
        EXPECT_EQ(h.lines(), c.lines);
        // Comparing the whole vector also proves that the model was asked exactly once, without a
        // retry after a failure.
        EXPECT_EQ(h.model().requests(),
                  (std::vector{FakeLanguageModel::Request{std::string(clean_up_instructions), ramble}}));
    }
}

const std::string groceries = "Shopping list\n- apples\n- pears";
// What the input gives when its own lines are read: the line without a dash becomes the
// introduction and the dashed lines become the items.
const std::string groceries_json = R"({"introduction":"Shopping list","items":["apples","pears"]})";

TEST(Bridge, ListTakesADecodableAnswerElseReadsTheLines) {
    struct Case {
        Reply reply;
        std::string result;
    };
    // Decodable JSON is written out afresh, which drops the unknown "note" key and escapes "a/b"
    // as "a\/b". Other text is read line by line, with "List:" as the introduction if there is
    // none. JSON without "items" counts as such text, so it ends up whole in the introduction.
    // Only a blank or failed answer falls back to the user's own lines.
    const Case cases[] = {
        {FakeLanguageModel::answer("```json\n{\n  \"introduction\": \"Buy:\",\n  \"items\": [\"a/b\", \"c\"],\n"
                                   "  \"note\": \"x\"\n}\n```"),
         R"({"introduction":"Buy:","items":["a\/b","c"]})"},
        {FakeLanguageModel::answer("Here is your list.\n- tea\n- jam"),
         R"({"introduction":"Here is your list.","items":["tea","jam"]})"},
        // The fence is no part of the list.
        {FakeLanguageModel::answer("```\n- tea\n- jam\n```"), R"({"introduction":"List:","items":["tea","jam"]})"},
        {FakeLanguageModel::answer("{\"introduction\": \"Buy:\"}"),
         R"({"introduction":"{\"introduction\": \"Buy:\"}","items":[]})"},
        {FakeLanguageModel::answer(" \n"), groceries_json},
        {FakeLanguageModel::failure("Session failed"), groceries_json},
    };
    for (const auto& c : cases) {
        Harness h;
        h.model().always(c.reply);
        EXPECT_EQ(h.bridge().list(groceries), c.result);
        EXPECT_EQ(h.lines().back(), std::format("info: [FM] list_shaping completed input_chars={} json_chars={} "
                                                "elapsed_ms=N",
                                                groceries.size(), c.result.size()));
        EXPECT_EQ(h.model().requests(),
                  (std::vector{FakeLanguageModel::Request{std::string(list_shaping_instructions), groceries}}));
    }
}

TEST(Bridge, PromptTakesADecodableAnswerElseTheInputIsTheTask) {
    const std::string input = "write a poem about rain/snow";
    // The input becomes the task, with its slash escaped, and the other three fields stay empty.
    const std::string fallback =
        R"({"task":"write a poem about rain\/snow","context":"","constraints":[],"outputFormat":""})";
    struct Case {
        Reply reply;
        std::string result;
    };
    // Unlike the list, an undecodable answer is dropped entirely and not read as text. A missing
    // "context" is enough for that, and so is a fence marked "JSON" in capitals, even around a
    // complete object.
    const Case cases[] = {
        {FakeLanguageModel::answer("```json\n{\"task\": \"Write a poem\", \"context\": \"rain\", \"constraints\": "
                                   "[\"short\"], \"outputFormat\": \"verse\"}\n```"),
         R"({"task":"Write a poem","context":"rain","constraints":["short"],"outputFormat":"verse"})"},
        {FakeLanguageModel::answer(R"({"task": "t", "constraints": [], "outputFormat": "o"})"), fallback},
        {FakeLanguageModel::answer("```JSON\n{\"task\": \"t\", \"context\": \"c\", \"constraints\": [], "
                                   "\"outputFormat\": \"o\"}\n```"),
         fallback},
        {FakeLanguageModel::answer(""), fallback},
        {FakeLanguageModel::failure("Session failed"), fallback},
    };
    for (const auto& c : cases) {
        Harness h;
        h.model().always(c.reply);
        EXPECT_EQ(h.bridge().prompt(input), c.result);
        EXPECT_EQ(h.lines().back(), std::format("info: [FM] prompt_generation completed input_chars={} json_chars={} "
                                                "elapsed_ms=N",
                                                input.size(), c.result.size()));
        EXPECT_EQ(h.model().requests(),
                  (std::vector{FakeLanguageModel::Request{std::string(prompt_shaping_instructions), input}}));
    }
}

TEST(Bridge, IllFormedInputIsRepairedBeforeUse) {
    Harness h;
    h.model().always(FakeLanguageModel::failure("x"));
    // The stray byte becomes U+FFFD, three bytes long. The model fails here, so the result is the
    // fallback, which shows that the repaired text is used there as well as in the prompt. The log
    // counts 4 characters although the repaired text has 6 bytes.
    EXPECT_EQ(h.bridge().clean_ramble("caf\xFF"), "caf\xEF\xBF\xBD");
    EXPECT_EQ(h.model().requests().at(0).prompt, "caf\xEF\xBF\xBD");
    EXPECT_EQ(h.lines().front(), "info: [FM] clean_ramble started input_chars=4");
}

// The model answers only after the caller has given up: the caller returns
// its fallback, and the late answer, handed to nobody, changes nothing.
TEST(Bridge, AnAnswerAfterTheDeadlineIsNeverUsed) {
    struct Case {
        std::function<std::optional<std::string>(const Bridge&)> call;
        std::chrono::milliseconds deadline;
        std::string result;
        Lines lines;
    };
    // The log gives the deadline in milliseconds and the printed line gives it in seconds, so 50ms
    // reads 0.05 and 1000ms reads 1.0. After a timeout, list and prompt still log completed with
    // the size of their fallback, while clean_ramble logs no change.
    const Case cases[] = {
        {[](const Bridge& b) { return b.clean_ramble("um hi"); }, 50ms, "um hi",
         {"info: [FM] clean_ramble started input_chars=5", "error: [FM] clean_ramble timed_out after 50ms",
          "stdout: Clean ramble timed out after 0.05 seconds",
          "error: [FM] clean_ramble produced no change \u2014 may have timed out or been skipped elapsed_ms=N"}},
        {[](const Bridge& b) { return b.list("- um\n- hi"); }, 50ms, R"({"introduction":"List:","items":["um","hi"]})",
         {"info: [FM] list_shaping started input_chars=9", "error: [FM] list_shaping timed_out after 50ms",
          "stdout: List shaping timed out after 0.05 seconds",
          "info: [FM] list_shaping completed input_chars=9 json_chars=44 elapsed_ms=N"}},
        {[](const Bridge& b) { return b.prompt("um hi"); }, 1000ms,
         R"({"task":"um hi","context":"","constraints":[],"outputFormat":""})",
         {"info: [FM] prompt_generation started input_chars=5", "error: [FM] prompt_generation timed_out after 1000ms",
          "stdout: Prompt generation timed out after 1.0 seconds",
          "info: [FM] prompt_generation completed input_chars=5 json_chars=64 elapsed_ms=N"}},
    };
    for (const auto& c : cases) {
        Harness h(c.deadline);
        // The late text is not blank and is a valid list, so clean_ramble or list would visibly
        // return it if it were used.
        h.model().always(FakeLanguageModel::late(R"({"introduction":"late","items":[]})"));
        EXPECT_EQ(c.call(h.bridge()), c.result);
        // Releases the held answer and waits for the task to end before the lines are compared, so
        // anything logged by a late answer would show up as an extra line.
        h.finish();
        EXPECT_EQ(h.lines(), c.lines);
    }
}

// Answers due right at the deadline, from many callers at once: each caller
// gets its own answer or its own fallback, never another's or a mixture.
TEST(Bridge, AnswersRacingTheDeadlineFromManyCallers) {
    Harness h(5ms);
    h.model().script([](std::string_view prompt) {
        FakeLanguageModel::Reply reply = FakeLanguageModel::answer("clean " + std::string(prompt));
        // The same length as the deadline, so either side may win and both outcomes are accepted.
        reply.delay = 5ms;
        return reply;
    });
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int caller = 0; caller < 8; ++caller)
        callers.emplace_back([&, caller] {
            for (int call = 0; call < 10; ++call) {
                // Each input is unique, so a mixed-up answer cannot go unnoticed: "ramble 3-7" may
                // only return itself or "clean ramble 3-7".
                const std::string input = std::format("ramble {}-{}", caller, call);
                const std::string result = h.bridge().clean_ramble(input);
                if (result != input && result != "clean " + input) ++wrong;
            }
        });
    // The callers must be joined before finish, which destroys the bridge they are using.
    for (auto& caller : callers) caller.join();
    h.finish();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace tovra::bridge
