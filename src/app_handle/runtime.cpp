/*
 * Runs two thread pools, each serving its own asio context until shutdown. The constructor takes a
 * work guard on both contexts before it starts any thread, because a context with nothing queued
 * would return from run at once and end its worker. What a spawned function throws ends up in the
 * log here.
 */
#include "app_handle/runtime.h"

#include <algorithm>
#include <format>

#include "support/logging/logging.h"
#include "support/logging/panic.h"
#include "support/thread_name.h"

namespace tovra::app {

Runtime::Runtime(std::size_t workers, std::size_t blocking_workers)
    : tasks_guard_(asio::make_work_guard(tasks_)), blocking_guard_(asio::make_work_guard(blocking_)) {
    // The processor count may be reported as 0 when unknown; the floor of two covers that too: 0
    // or 1 gives 2, 8 gives 8.
    if (workers == 0) workers = std::max<std::size_t>(2, std::thread::hardware_concurrency());
    blocking_workers = std::max<std::size_t>(1, blocking_workers);
    for (std::size_t i = 0; i < workers; ++i)
        workers_.emplace_back([this, i] {
            set_current_thread_name(std::format("tovra-runtime-{}", i));
            logging::install_signal_stack_for_this_thread();
            tasks_.run();
        });
    for (std::size_t i = 0; i < blocking_workers; ++i)
        workers_.emplace_back([this, i] {
            set_current_thread_name(std::format("tovra-blocking-{}", i));
            logging::install_signal_stack_for_this_thread();
            blocking_.run();
        });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
    // Set before the contexts stop, so that a later spawn returns without queuing.
    stopped_.store(true);
    tasks_guard_.reset();
    blocking_guard_.reset();
    tasks_.stop();
    blocking_.stop();
    for (auto& worker : workers_)
        if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
    workers_.clear();
}

void Runtime::report_escaped(const char* what) {
    logging::log_error("tovra_lib", "[Runtime] a task failed: {}", what);
}

}  // namespace tovra::app
