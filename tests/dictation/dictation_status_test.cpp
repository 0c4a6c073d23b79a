/*
 * Pins the exact texts of the two status enumerations, since a renamed text would break whatever
 * reads them. One template checks a table in three directions: status to text, text to status, and
 * status to JSON. A second test feeds near misses to the parser and expects no value.
 */
#include <gtest/gtest.h>

#include <format>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "dictation/dictation_status.h"
#include "dictation_test_support.h"
#include "support/json/writer.h"

namespace tovra::dictation {
namespace {

// Every status with the text the windows receive, both ways and in JSON.
template <class Status>
void expect_texts(std::initializer_list<std::pair<Status, std::string_view>> table) {
    for (const auto& [status, text] : table) {
        EXPECT_EQ(to_text(status), text);
        EXPECT_EQ(from_text<Status>(text), status) << text;
        // The JSON form is the same text in quotes, so Idle becomes "Idle" with its quotes
        // included.
        EXPECT_EQ(json::to_text(status), std::format("\"{}\"", text));
    }
}

TEST(DictationStatusTest, EachStatusHasItsTextBothWays) {
    // The status type is spelled out because it cannot be deduced from nested braces.
    expect_texts<DictationStatus>({
        {DictationStatus::Idle, "Idle"},
        {DictationStatus::Recording, "Recording"},
        {DictationStatus::Processing, "Processing"},
        {DictationStatus::Pasting, "Pasting"},
        {DictationStatus::Completed, "Completed"},
        {DictationStatus::Error, "Error"},
    });
    expect_texts<RuntimeStatus>({
        {RuntimeStatus::Idle, "Idle"},
        {RuntimeStatus::Recording, "Recording"},
        {RuntimeStatus::Transcribing, "Transcribing"},
        {RuntimeStatus::Pasting, "Pasting"},
        {RuntimeStatus::Cooldown, "Cooldown"},
        {RuntimeStatus::Error, "Error"},
    });
}

// Case and spaces count, and each status type refuses the other's own.
TEST(DictationStatusTest, OnlyExactTextsNameAStatus) {
    // The last two texts are valid for RuntimeStatus only. Shared ones such as Recording would
    // parse for both types and prove nothing here.
    for (const std::string_view text : {"idle", " Idle", "Idle ", "", "Busy", "Transcribing", "Cooldown"})
        EXPECT_EQ(from_text<DictationStatus>(text), std::nullopt) << '"' << text << '"';
    for (const std::string_view text : {"idle", " Idle", "Idle ", "", "Busy", "Processing", "Completed"})
        EXPECT_EQ(from_text<RuntimeStatus>(text), std::nullopt) << '"' << text << '"';
}

}  // namespace
}  // namespace tovra::dictation
