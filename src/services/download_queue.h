#pragma once
// The model downloads of the running application. Each runs on a thread of
// the queue's own, never on the runtime's shared pool that commands and
// dictation need, and only a few run at once: the others wait their turn,
// in the order they came, without holding a thread. One download per
// destination at a time; any of them can be cancelled by its destination.

#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "services/model_download.h"

namespace tovra::services {

struct DownloadRequest {
    std::string url;
    std::string file_path;
    std::string event_id;
};

// The event that tells the page its download waits for a free slot
// (payload true) and, later, that it started (false): "{event id}:queued".
std::string queued_event_name(std::string_view event_id);

class DownloadQueue {
public:
    using Result = std::expected<void, std::string>;
    // Runs one download; answers `download_cancelled` once `stop` is requested.
    using Runner = std::function<Result(const DownloadRequest&, const ProgressEmitter&, std::stop_token stop)>;
    // How a download ended; called once, without the queue's lock held.
    using Finished = std::move_only_function<void(Result)>;
    // True when the download has to wait for a slot, false when it starts.
    using Waiting = std::function<void(bool)>;

    static constexpr std::size_t default_at_once = 3;

    // The runner defaults to `download_model_file` into the application's
    // models folder.
    explicit DownloadQueue(std::size_t at_once = default_at_once, Runner runner = {});
    // Cancels what runs and waits, and waits for the threads.
    ~DownloadQueue();
    DownloadQueue(const DownloadQueue&) = delete;
    DownloadQueue& operator=(const DownloadQueue&) = delete;

    // Queues the download. One to a destination that is already running or
    // waiting is refused at once with `another_download_text`.
    void submit(DownloadRequest request, ProgressEmitter emit, Waiting waiting, Finished finished);

    // Ends the download to this destination, running or waiting: it
    // finishes with `download_cancelled`. False when there is none.
    bool cancel(std::string_view file_path);

private:
    struct Job {
        std::string key;
        DownloadRequest request;
        ProgressEmitter emit;
        Waiting waiting;
        Finished finished;
        bool waited = false;
    };

    void work();

    std::size_t at_once_;
    Runner runner_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::list<Job> waiting_;
    std::map<std::string, std::stop_source, std::less<>> running_;
    std::vector<std::thread> threads_;  // last: started once the rest exists
};

}  // namespace tovra::services
