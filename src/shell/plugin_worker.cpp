/*
 * Runs posted jobs on a fixed set of named threads that share one queue. `post` and `run` meet at
 * the mutex-guarded queue and `stopping_`, and each job runs outside the lock. Destruction drops
 * what is queued and waits for the jobs already running.
 */
#include "shell/plugin_worker.h"

#include <exception>
#include <format>

#include "support/logging/logging.h"
#include "support/logging/panic.h"
#include "support/thread_name.h"

namespace tovra::shell {

PluginWorker::PluginWorker(std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i)
        threads_.emplace_back([this, i] {
            set_current_thread_name(std::format("tovra-plugin-{}", i));
            logging::install_signal_stack_for_this_thread();
            run();
        });
}

PluginWorker::~PluginWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    // Every waiting thread must see `stopping_`; clearing the vector then joins the threads while
    // mutex and queue still exist.
    wake_.notify_all();
    threads_.clear();
}

void PluginWorker::post(std::move_only_function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void PluginWorker::run() {
    for (;;) {
        // Declared inside the loop so that a finished job and its captures are destroyed before
        // the next wait.
        std::move_only_function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            job();
        } catch (const std::exception& error) {
            logging::log_error("tovra_lib", "[Plugins] a worker job failed: {}", error.what());
        }
    }
}

}  // namespace tovra::shell
