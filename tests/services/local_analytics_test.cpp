#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "services/local_analytics.h"
#include "services_test_support.h"

namespace tovra::services {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

FakeClock clock_at(std::int64_t ms) {
    return FakeClock(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
}

TEST(AnalyticsLine, IsCompactWithSortedKeysAndTheEventFirst) {
    struct Case {
        json event;
        std::string line;
    };
    const std::vector<Case> cases{
        {"opened", R"({"event":"opened","timestamp_ms":1700000000123})"},
        {json::parse(R"({"type":"x","area":"y","Zed":1,"nested":{"b":[1,{"d":null,"c":true}],"a":2.5}})"),
         R"({"event":{"Zed":1,"area":"y","nested":{"a":2.5,"b":[1,{"c":true,"d":null}]},"type":"x"},)"
         R"("timestamp_ms":1700000000123})"},
        {nullptr, R"({"event":null,"timestamp_ms":1700000000123})"},
        {json::array({-1, "é\n\"q\""}), R"({"event":[-1,"é\n\"q\""],"timestamp_ms":1700000000123})"},
    };
    for (const Case& c : cases) EXPECT_EQ(analytics_line(c.event, 1700000000123), c.line + "\n");
}

// Pages write what they like: a line stays within 16 KiB and one JSON
// object, holding the start of the event's text and how much went.
TEST(AnalyticsLine, AnEventTooLongForALineIsReplacedByItsStart) {
    const std::string frame = R"({"event":{"p":""},"timestamp_ms":7})"
                              "\n";
    const json fits = {{"p", std::string(max_analytics_line_bytes - frame.size(), 'x')}};
    EXPECT_EQ(analytics_line(fits, 7), R"({"event":)" + fits.dump() + R"(,"timestamp_ms":7})" + "\n");

    for (const json& event : {json{{"p", std::string(max_analytics_line_bytes - frame.size() + 1, 'x')}},
                              json{{"area", "x"}, {"details", std::string(1 << 20, '"')}},
                              json{{"details", std::string(1 << 20, '\x01')}},
                              json::array({std::string(300'000, 'a') + "\u00e9\u4e2d"})}) {
        const std::string text = event.dump();
        SCOPED_TRACE(text.substr(0, 40));
        const std::string line = analytics_line(event, 7);
        EXPECT_LE(line.size(), max_analytics_line_bytes);
        ASSERT_TRUE(line.ends_with("\n"));
        const json parsed = json::parse(line);
        EXPECT_EQ(parsed["timestamp_ms"], 7);
        const std::string excerpt = parsed["event"]["excerpt"];
        EXPECT_EQ(parsed["event"]["truncated"], true);
        EXPECT_TRUE(text.starts_with(excerpt));
        EXPECT_EQ(parsed["event"]["droppedBytes"], text.size() - excerpt.size());
        EXPECT_GT(excerpt.size(), max_analytics_line_bytes / 8);
    }
}

TEST(LocalAnalytics, AppendsOneLinePerEventInTheDiagnosticsFolder) {
    TempDir data;
    const FakeClock first = clock_at(1000);
    const FakeClock second = clock_at(2000);

    ASSERT_TRUE(log_local_analytics_event(json{{"b", 1}, {"a", 2}}, data.path(), first));
    ASSERT_TRUE(log_local_analytics_event("two", data.path(), second));

    const fs::path file = data / "diagnostics/local-analytics.jsonl";
    EXPECT_EQ(testing::read_file(file),
              "{\"event\":{\"a\":2,\"b\":1},\"timestamp_ms\":1000}\n{\"event\":\"two\",\"timestamp_ms\":2000}\n");
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // Owner-only, whatever the umask: the log tells what the person did.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(LocalAnalytics, ConcurrentAppendsGiveWholeLines) {
    TempDir data;
    const FakeClock clock = clock_at(7);
    const std::string payload(5000, 'x');  // longer than one pipe-sized write
    std::vector<std::jthread> writers;
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i)
                EXPECT_TRUE(log_local_analytics_event(json{{"t", t}, {"i", i}, {"p", payload}}, data.path(), clock));
        });
    writers.clear();

    std::istringstream lines(testing::read_file(data / "diagnostics/local-analytics.jsonl"));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        const json parsed = json::parse(line);
        EXPECT_EQ(parsed["event"]["p"], payload);
        EXPECT_EQ(parsed["timestamp_ms"], 7);
    }
    EXPECT_EQ(count, 200);
}

TEST(LocalAnalytics, ClearRemovesTheFileAndToleratesItsAbsence) {
    TempDir data;
    ASSERT_TRUE(clear_local_analytics_log(data.path()));  // nothing there yet
    EXPECT_TRUE(fs::is_directory(data / "diagnostics"));

    ASSERT_TRUE(log_local_analytics_event(1, data.path(), clock_at(1)));
    ASSERT_TRUE(clear_local_analytics_log(data.path()));
    EXPECT_FALSE(fs::exists(data / "diagnostics/local-analytics.jsonl"));
}

TEST(LocalAnalytics, PathsMakeTheFolderButNotTheFile) {
    TempDir data;
    const fs::path root = data / "fresh/install";

    EXPECT_EQ(get_local_analytics_log_path(root), (root / "diagnostics/local-analytics.jsonl").string());
    EXPECT_EQ(get_local_analytics_directory_path(root), (root / "diagnostics").string());
    EXPECT_TRUE(fs::is_directory(root / "diagnostics"));
    EXPECT_FALSE(fs::exists(root / "diagnostics/local-analytics.jsonl"));
}

TEST(LocalAnalytics, ReportsEachFailureWithItsMessage) {
    TempDir data;
    testing::write_file(data / "file", "");
    fs::create_directories(data / "taken/diagnostics/local-analytics.jsonl");  // a folder where the file goes
    testing::write_file(data / "locked/diagnostics/local-analytics.jsonl/x", "");

    const std::string not_a_folder = "Failed to create diagnostics directory: Not a directory (os error 20)";
    EXPECT_EQ(log_local_analytics_event(1, data / "file", clock_at(1)).error(), not_a_folder);
    EXPECT_EQ(get_local_analytics_log_path(data / "file").error(), not_a_folder);
    EXPECT_EQ(get_local_analytics_directory_path(data / "file").error(), not_a_folder);
    EXPECT_EQ(clear_local_analytics_log(data / "file").error(), not_a_folder);
    EXPECT_EQ(log_local_analytics_event(1, data / "taken", clock_at(1)).error(),
              "Failed to open local analytics log: Is a directory (os error 21)");
    EXPECT_EQ(clear_local_analytics_log(data / "locked").error(),
              "Failed to clear local analytics log: Is a directory (os error 21)");
}

TEST(LocalAnalytics, APoisonedLockRefusesAppendsButNotClearing) {
    TempDir data;
    try {
        auto guard = local_analytics_log_lock().lock();
        throw std::runtime_error("append failed half-way");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(local_analytics_log_lock().is_poisoned());

    EXPECT_EQ(log_local_analytics_event(1, data.path(), clock_at(1)).error(), "Local analytics log lock is poisoned");
    EXPECT_TRUE(clear_local_analytics_log(data.path()));
    local_analytics_log_lock().clear_poison();
    EXPECT_TRUE(log_local_analytics_event(1, data.path(), clock_at(1)));
}

// Clearing waits for an append that holds the lock, so it never lands
// between an append's opening of the file and its write.
TEST(LocalAnalytics, ClearWaitsForTheAppenders) {
    TempDir data;
    ASSERT_TRUE(log_local_analytics_event(1, data.path(), clock_at(1)));
    std::atomic<bool> cleared{false};
    std::jthread clearer;
    {
        auto guard = local_analytics_log_lock().lock();
        ASSERT_TRUE(guard);
        clearer = std::jthread([&] {
            EXPECT_TRUE(clear_local_analytics_log(data.path()));
            cleared = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(cleared.load());
    }
    clearer.join();
    EXPECT_TRUE(cleared.load());
}

}  // namespace
}  // namespace tovra::services
