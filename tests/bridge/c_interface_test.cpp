/*
 * Checks the C-callable text functions at two levels. The tovra_fm_ functions run against the
 * bridge linked into the test, and the export_ functions run against a Harness whose model can be
 * scripted and whose requests and log lines can be inspected. Results pass through take(), which
 * copies the text and then frees the original, so a returned pointer must not be used after it.
 * The concurrent test frees its strings by hand, because it needs the raw pointers for its null
 * checks.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "bridge/c_interface.h"
#include "bridge_fakes.h"

// Each string an export returns belongs to the caller, who frees it exactly
// once with tovra_fm_free. Under AddressSanitizer a string the bridge kept,
// freed itself or handed out twice shows up as a leak or a double free.

namespace tovra::bridge {
namespace {

using fakes::FakeLanguageModel;
using fakes::Harness;

// The caller's copy as a string, released the only way allowed.
std::string take(char* text) {
    // A null result records a failure and comes back as "(null)", so the caller's comparison fails
    // with readable text; building a std::string from a null pointer would be undefined behaviour.
    EXPECT_NE(text, nullptr);
    if (text == nullptr) return "(null)";
    std::string copy(text);
    tovra_fm_free(text);
    return copy;
}

// Linux has no on-device model: no status, and every text call ends in its
// fallback.
TEST(BridgeCInterface, WithoutAModelEveryCallFallsBack) {
    EXPECT_EQ(tovra_fm_availability(), nullptr);

    const char input[] = "so um hello";
    char* cleaned = tovra_fm_clean_ramble(input);
    // Compares addresses, not text: the fallback has to be a fresh copy, since take() is about to
    // free it and input is a local array.
    EXPECT_NE(cleaned, input);
    EXPECT_EQ(take(cleaned), input);
    EXPECT_EQ(take(tovra_fm_list("Todo\n- a\n1. b")), R"({"introduction":"Todo","items":["a","b"]})");
    EXPECT_EQ(take(tovra_fm_prompt("say \"hi\"")),
              R"({"task":"say \"hi\"","context":"","constraints":[],"outputFormat":""})");
    EXPECT_EQ(take(tovra_fm_clean_ramble("")), "");
    tovra_fm_free(nullptr);
}

// The second half shows that the null check comes before any work: the model saw no request and no
// line was logged.
TEST(BridgeCInterface, NullInputGivesNullWithoutAsking) {
    EXPECT_EQ(tovra_fm_clean_ramble(nullptr), nullptr);
    EXPECT_EQ(tovra_fm_list(nullptr), nullptr);
    EXPECT_EQ(tovra_fm_prompt(nullptr), nullptr);

    Harness h;
    EXPECT_EQ(export_clean_ramble(h.bridge(), nullptr), nullptr);
    EXPECT_EQ(export_list(h.bridge(), nullptr), nullptr);
    EXPECT_EQ(export_prompt(h.bridge(), nullptr), nullptr);
    EXPECT_TRUE(h.model().requests().empty());
    EXPECT_TRUE(h.lines().empty());
}

TEST(BridgeCInterface, ModelAnswersReachTheCallerAsCopies) {
    Harness h;
    h.model().availability_answer = ModelAvailability::model_not_ready;
    EXPECT_EQ(take(export_availability(h.bridge())), "modelNotReady");

    // The script matches the whole prompt, so it also shows that the caller's text reaches the
    // model unchanged. The list answer comes fenced and must return as bare JSON.
    h.model().script([](std::string_view prompt) {
        if (prompt == "list")
            return FakeLanguageModel::answer("```json\n{\"introduction\":\"I:\",\"items\":[\"x\"]}\n```");
        if (prompt == "prompt")
            return FakeLanguageModel::answer(R"({"task":"t","context":"c","constraints":[],"outputFormat":"o"})");
        return FakeLanguageModel::answer("Cleaned.");
    });
    EXPECT_EQ(take(export_clean_ramble(h.bridge(), "um")), "Cleaned.");
    EXPECT_EQ(take(export_list(h.bridge(), "list")), R"({"introduction":"I:","items":["x"]})");
    EXPECT_EQ(take(export_prompt(h.bridge(), "prompt")),
              R"({"task":"t","context":"c","constraints":[],"outputFormat":"o"})");
}

TEST(BridgeCInterface, ConcurrentCallersEachGetTheirOwnStrings) {
    std::vector<std::thread> callers;
    // One slot per thread, sized before the threads start, so the threads write without a lock and
    // the vector does not move under them.
    std::vector<std::string> failures(6);
    for (std::size_t caller = 0; caller < failures.size(); ++caller)
        callers.emplace_back([&, caller] {
            for (int call = 0; call < 5; ++call) {
                const std::string input = "- item " + std::to_string(caller);
                char* cleaned = tovra_fm_clean_ramble(input.c_str());
                char* list = tovra_fm_list(input.c_str());
                char* prompt = tovra_fm_prompt(input.c_str());
                // For caller 3 the input is "- item 3": cleaning returns it as it is, and the list
                // has the default introduction "List:" and the single item "item 3".
                if (cleaned == nullptr || input != cleaned || list == nullptr ||
                    std::string(list) != R"({"introduction":"List:","items":["item )" + std::to_string(caller) +
                                             "\"]}" ||
                    prompt == nullptr)
                    failures[caller] = input;
                tovra_fm_free(cleaned);
                tovra_fm_free(list);
                tovra_fm_free(prompt);
                tovra_fm_free(tovra_fm_availability());
            }
        });
    // The slots may be read only after every thread has been joined.
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(failures, std::vector<std::string>(6));
}

}  // namespace
}  // namespace tovra::bridge
