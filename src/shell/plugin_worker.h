#pragma once
// A few threads of the shell's own for plug-in commands that can take long
// (reading and writing files), so that such work holds up neither the GTK
// main thread nor the application's task pool, which dictation needs.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tovra::shell {

class PluginWorker {
public:
    explicit PluginWorker(std::size_t threads);
    // Jobs not started yet are dropped (an unanswered reply rejects itself).
    ~PluginWorker();
    PluginWorker(const PluginWorker&) = delete;
    PluginWorker& operator=(const PluginWorker&) = delete;

    void post(std::move_only_function<void()> job);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::move_only_function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::jthread> threads_;
};

}  // namespace tovra::shell
