#pragma once
// The asynchronous runtime: a pool of worker threads that runs the command
// tasks and the background tasks, and a separate pool for long blocking
// work, so that a slow decode or file scan never holds up the short tasks.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

namespace tovra::app {

class Runtime {
public:
    // Worker counts; zero picks one per processor (at least two).
    explicit Runtime(std::size_t workers = 0, std::size_t blocking_workers = 4);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Queues the function on the worker pool. An exception that leaves it is
    // logged and goes no further. After shutdown the function is dropped
    // unrun (whatever it owns is released at once).
    template <class F>
    void spawn(F&& function) {
        if (stopped_.load()) return;
        asio::post(tasks_, guarded(std::forward<F>(function)));
    }

    // Queues the function on the blocking pool.
    template <class F>
    void spawn_blocking(F&& function) {
        if (stopped_.load()) return;
        asio::post(blocking_, guarded(std::forward<F>(function)));
    }

    asio::io_context& io() { return tasks_; }

    // Stops taking work and waits for the workers. Queued work that has not
    // started is dropped.
    void shutdown();

private:
    template <class F>
    static auto guarded(F&& function) {
        return [f = std::forward<F>(function)]() mutable {
            try {
                f();
            } catch (const std::exception& error) {
                report_escaped(error.what());
            } catch (...) {
                report_escaped("unknown exception");
            }
        };
    }
    static void report_escaped(const char* what);

    std::atomic<bool> stopped_{false};
    asio::io_context tasks_;
    asio::io_context blocking_;
    asio::executor_work_guard<asio::io_context::executor_type> tasks_guard_;
    asio::executor_work_guard<asio::io_context::executor_type> blocking_guard_;
    std::vector<std::jthread> workers_;
};

}  // namespace tovra::app
