/*
 * Runs downloads on a fixed set of worker threads fed from one list. A submitted job goes to the
 * end of waiting_, a worker moves it into running_ under its destination key, calls the runner
 * without the lock, and then reports the end through the job's finished callback. One mutex guards
 * both containers and the stopping flag. Cancelling removes a waiting job at once, while a running
 * one is only asked to stop through its stop source.
 */
#include "services/download_queue.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <format>
#include <utility>

#include "support/thread_name.h"

namespace tovra::services {
namespace {

// Two spellings of one destination are one destination.
std::string destination_key(std::string_view file_path) {
    // Purely textual: "models/./a.bin" and "models/x/../a.bin" both give "models/a.bin", but
    // symbolic links are not resolved and a relative path never equals its absolute form.
    return std::filesystem::path(file_path).lexically_normal().string();
}

DownloadQueue::Result run_in_models_folder(const DownloadRequest& request, const ProgressEmitter& emit,
                                           std::stop_token stop) {
    return download_model_file(request.url, request.file_path, request.event_id, emit,
                               DownloadOptions{.stop = std::move(stop)});
}

}  // namespace

std::string queued_event_name(std::string_view event_id) { return std::format("{}:queued", event_id); }

// A limit of 0 is raised to 1, since without a worker no job would ever finish.
DownloadQueue::DownloadQueue(std::size_t at_once, Runner runner)
    : at_once_(std::max<std::size_t>(1, at_once)), runner_(runner ? std::move(runner) : run_in_models_folder) {
    for (std::size_t i = 0; i < at_once_; ++i)
        threads_.emplace_back([this, i] {
            set_current_thread_name(std::format("tovra-download-{}", i));
            work();
        });
}

DownloadQueue::~DownloadQueue() {
    std::list<Job> abandoned;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& [key, stop] : running_) stop.request_stop();
        // Taken out under the lock, so no worker can pick these jobs up and their callbacks can
        // run after it is released.
        abandoned.swap(waiting_);
    }
    wake_.notify_all();
    for (Job& job : abandoned) job.finished(std::unexpected(std::string(download_cancelled)));
    for (std::thread& thread : threads_) thread.join();
}

// The waiting callback must not call back into the queue when told true: the mutex is held then
// and is not recursive.
void DownloadQueue::submit(DownloadRequest request, ProgressEmitter emit, Waiting waiting, Finished finished) {
    std::string key = destination_key(request.file_path);
    bool stopping = false;
    {
        std::lock_guard lock(mutex_);
        stopping = stopping_;
        const bool taken = running_.contains(key) ||
                           std::ranges::any_of(waiting_, [&](const Job& job) { return job.key == key; });
        if (!taken && !stopping) {
            // With three slots, two running jobs and one not yet picked up make 3, so a fourth
            // waits.
            const bool waits = running_.size() + waiting_.size() >= at_once_;
            // Told under the lock, so that no thread can start the download
            // (and say so) before this is said.
            if (waits && waiting) waiting(true);
            waiting_.push_back(Job{std::move(key), std::move(request), std::move(emit), std::move(waiting),
                                   std::move(finished), waits});
            wake_.notify_one();
            return;
        }
    }
    finished(std::unexpected(stopping ? std::string(download_cancelled) : another_download_text(request.file_path)));
}

bool DownloadQueue::cancel(std::string_view file_path) {
    const std::string key = destination_key(file_path);
    std::list<Job> cancelled;
    {
        std::lock_guard lock(mutex_);
        if (const auto running = running_.find(key); running != running_.end()) {
            // Only a request: the job reports its end later from its worker, whereas a waiting
            // job's callback runs below on the caller's thread.
            running->second.request_stop();
            return true;
        }
        const auto waiting = std::ranges::find(waiting_, key, &Job::key);
        if (waiting == waiting_.end()) return false;
        cancelled.splice(cancelled.end(), waiting_, waiting);
    }
    cancelled.front().finished(std::unexpected(std::string(download_cancelled)));
    return true;
}

void DownloadQueue::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (stopping_) return;
        Job job = std::move(waiting_.front());
        waiting_.pop_front();
        // The job enters running_ under the same lock that took it off waiting_, so submit and
        // cancel always find it in one of the two.
        const std::stop_token stop = running_[job.key].get_token();
        lock.unlock();

        if (job.waited && job.waiting) job.waiting(false);
        Result result;
        try {
            result = runner_(job.request, job.emit, stop);
        } catch (const std::exception& error) {
            result = std::unexpected(std::format("Download failed: {}", error.what()));
        } catch (...) {
            result = std::unexpected(std::string("Download failed"));
        }
        // The destination is free again before anyone hears of the end.
        lock.lock();
        running_.erase(job.key);
        lock.unlock();
        job.finished(std::move(result));
        lock.lock();
    }
}

}  // namespace tovra::services
