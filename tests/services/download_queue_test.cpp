/*
 * Tests the download queue with fake downloads that block until a test releases them or the queue
 * stops them, so which ones run and which wait is under the test's control. The queue calls the
 * runner and the callbacks, which record starts, waits and results under one mutex; the tests then
 * wait on those records with a time limit. Covered are the number of slots, the turn order,
 * cancelling, refusing a destination already in use and ending the queue. The recorder has to
 * outlive the queue, because the runner and the callbacks point back to it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <format>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/download_queue.h"

namespace tovra::services {
namespace {

using namespace std::chrono_literals;
using Result = DownloadQueue::Result;

// Downloads that hang until the test lets each go or the queue stops them,
// and what the queue told about each.
class Downloads {
public:
    // Records the start before blocking, so started() can tell that a slot is taken. A path
    // released in advance finishes as soon as its turn comes.
    DownloadQueue::Runner runner() {
        return [this](const DownloadRequest& request, const ProgressEmitter&, std::stop_token stop) -> Result {
            std::unique_lock lock(mutex_);
            started_.push_back(request.file_path);
            changed_.notify_all();
            // The wait gives up its lock, so several downloads can block here together. It returns
            // false when a stop was requested and the path has not been released, which is how a
            // cancellation is told from a normal end.
            if (!changed_.wait(lock, stop, [&] { return released_.contains(request.file_path); }))
                return std::unexpected(std::string(download_cancelled));
            return {};
        };
    }

    // The note callback is called for downloads that have to wait: true when queued and false when
    // their turn comes. One that starts at once leaves no note. The first result for a path is
    // kept, since emplace does not replace it.
    void submit(DownloadQueue& queue, const std::string& path) {
        queue.submit({"https://host/m.bin", path, "e"}, {},
                     [this, path](bool waits) { note(std::format("{} {}", path, waits ? "waits" : "starts")); },
                     [this, path](Result result) {
                         std::lock_guard lock(mutex_);
                         finished_.emplace(path, std::move(result));
                         changed_.notify_all();
                     });
    }

    // With one slot: "/m/a" runs and "/m/b" waits.
    void run_a_and_queue_b(DownloadQueue& queue) {
        // Waiting for the start ensures that "/m/a" is really running and not just accepted. The
        // assertion leaves this helper alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        submit(queue, "/m/a");
        submit(queue, "/m/b");
        ASSERT_EQ(started(1).size(), 1u);
    }

    void release(const std::string& path) {
        std::lock_guard lock(mutex_);
        released_.insert(path);
        changed_.notify_all();
    }

    // Waits (at most a few seconds) until this many have started.
    std::vector<std::string> started(std::size_t count) {
        // On a timeout the shorter list is returned, so a start that never comes fails the test
        // instead of hanging it.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return started_.size() >= count; });
        return started_;
    }

    // With wait set to false this looks at the present moment, which proves that a result was
    // already there or is still missing.
    std::optional<Result> finished(const std::string& path, bool wait = true) {
        std::unique_lock lock(mutex_);
        if (wait) changed_.wait_for(lock, 10s, [&] { return finished_.contains(path); });
        const auto it = finished_.find(path);
        if (it == finished_.end()) return std::nullopt;
        return it->second;
    }

    std::vector<std::string> notes() {
        std::lock_guard lock(mutex_);
        return notes_;
    }

private:
    void note(std::string text) {
        std::lock_guard lock(mutex_);
        notes_.push_back(std::move(text));
    }

    std::mutex mutex_;
    // The plain std::condition_variable has no wait that takes a stop token.
    std::condition_variable_any changed_;
    std::vector<std::string> started_;
    std::set<std::string> released_;
    std::map<std::string, Result> finished_;
    std::vector<std::string> notes_;
};

const Result cancelled = std::unexpected(std::string(download_cancelled));

TEST(DownloadQueue, RunsAFewAtOnceAndTheRestInTheirTurn) {
    Downloads downloads;
    DownloadQueue queue(2, downloads.runner());
    for (const char* path : {"/m/a", "/m/b", "/m/c", "/m/d"}) downloads.submit(queue, path);

    // The first two start at once, in either order.
    const auto first = downloads.started(2);
    EXPECT_EQ(std::set<std::string>(first.begin(), first.end()), (std::set<std::string>{"/m/a", "/m/b"}));
    EXPECT_EQ(downloads.notes(), (std::vector<std::string>{"/m/c waits", "/m/d waits"}));
    // Frees one of the two slots, which must go to "/m/c", the first in line, while "/m/d" keeps
    // waiting.
    downloads.release("/m/b");
    EXPECT_EQ(downloads.finished("/m/b"), Result{});
    EXPECT_EQ(downloads.started(3).at(2), "/m/c");
    EXPECT_EQ(downloads.finished("/m/d", false), std::nullopt);

    // "/m/d" is released here while it may still be waiting; it then ends as soon as it has
    // started.
    for (const char* path : {"/m/a", "/m/c", "/m/d"}) downloads.release(path);
    for (const char* path : {"/m/a", "/m/c", "/m/d"}) EXPECT_EQ(downloads.finished(path), Result{}) << path;
    EXPECT_EQ(downloads.started(4).at(3), "/m/d");
    EXPECT_EQ(downloads.notes(),
              (std::vector<std::string>{"/m/c waits", "/m/d waits", "/m/c starts", "/m/d starts"}));
}

TEST(DownloadQueue, CancelsARunningOrAWaitingDownloadByItsDestination) {
    Downloads downloads;
    DownloadQueue queue(1, downloads.runner());
    ASSERT_NO_FATAL_FAILURE(downloads.run_a_and_queue_b(queue));

    // A waiting one ends at once, without ever running.
    EXPECT_TRUE(queue.cancel("/m/./b"));
    // No waiting here: the callback has run by the time cancel() returns. A running download has
    // to notice the stop first, so its result is waited for below.
    EXPECT_EQ(downloads.finished("/m/b", false), cancelled);
    EXPECT_TRUE(queue.cancel("/m/a"));
    EXPECT_EQ(downloads.finished("/m/a"), cancelled);
    // Once its result has been delivered the destination is unknown again, just like one that was
    // never submitted.
    EXPECT_FALSE(queue.cancel("/m/a"));
    EXPECT_FALSE(queue.cancel("/m/elsewhere"));

    // The slot is free again.
    downloads.submit(queue, "/m/c");
    downloads.release("/m/c");
    EXPECT_EQ(downloads.finished("/m/c"), Result{});
    // "/m/b" is missing from the list, so cancelling it kept it from ever starting.
    EXPECT_EQ(downloads.started(2), (std::vector<std::string>{"/m/a", "/m/c"}));
}

TEST(DownloadQueue, RefusesASecondDownloadToADestinationRunningOrWaiting) {
    Downloads downloads;
    DownloadQueue queue(1, downloads.runner());
    ASSERT_NO_FATAL_FAILURE(downloads.run_a_and_queue_b(queue));
    for (const char* path : {"/m/a", "/m/x/../a", "/m/b"}) {
        // A recorder of its own keeps the refusal apart from the first download's result. It is
        // destroyed before the queue, which works because the refusal arrives during submit() and
        // the download is not taken on.
        Downloads second;
        second.submit(queue, path);
        // "/m/x/../a" means the same file as "/m/a", yet the message has the path as it was
        // submitted.
        EXPECT_EQ(second.finished(path, false), std::unexpected(another_download_text(path))) << path;
    }
    downloads.release("/m/a");
    downloads.release("/m/b");
    EXPECT_EQ(downloads.finished("/m/a"), Result{});
    EXPECT_EQ(downloads.finished("/m/b"), Result{});
}

TEST(DownloadQueue, EndingTheQueueCancelsWhatRunsAndWaits) {
    Downloads downloads;
    {
        DownloadQueue queue(1, downloads.runner());
        ASSERT_NO_FATAL_FAILURE(downloads.run_a_and_queue_b(queue));
    }
    // Both results are there without waiting, so the queue's destructor returns after the last
    // callback, and "/m/b" is cancelled without being started.
    EXPECT_EQ(downloads.finished("/m/a", false), cancelled);
    EXPECT_EQ(downloads.finished("/m/b", false), cancelled);
    EXPECT_EQ(downloads.started(1), std::vector<std::string>{"/m/a"});
}

}  // namespace
}  // namespace tovra::services
