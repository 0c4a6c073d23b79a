#pragma once
// Stand-ins for the language model and the bridge's outputs.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/bridge.h"
#include "bridge/bridge_output.h"
#include "bridge/language_model.h"

namespace tovra::bridge::fakes {

// The line with the digits after "elapsed_ms=" replaced by "N".
inline std::string mask_elapsed(std::string line) {
    constexpr std::string_view key = "elapsed_ms=";
    const auto at = line.find(key);
    if (at == std::string::npos) return line;
    const auto digits = at + key.size();
    const auto end = line.find_first_not_of("0123456789", digits);
    return line.replace(digits, (end == std::string::npos ? line.size() : end) - digits, "N");
}

// A scripted model: each request gets the reply its script gives for the
// prompt; a reply may come at once, after a delay, or only once the test
// releases it. Every request is recorded.
class FakeLanguageModel final : public LanguageModel {
public:
    struct Reply {
        std::expected<std::string, std::string> result;
        std::chrono::milliseconds delay{0};
        bool hang = false;  // waits for release() first
    };
    static Reply answer(std::string text) { return Reply{std::move(text)}; }
    static Reply failure(std::string error) { return Reply{std::unexpected(std::move(error))}; }
    static Reply late(std::string text) { return Reply{std::move(text), {}, true}; }

    struct Request {
        std::string instructions;
        std::string prompt;
        bool operator==(const Request&) const = default;
    };

    std::optional<ModelAvailability> availability_answer;

    void always(Reply reply) {
        script([reply](std::string_view) { return reply; });
    }
    void script(std::function<Reply(std::string_view prompt)> script) {
        std::lock_guard held(mutex_);
        script_ = std::move(script);
    }
    // Lets every hanging request, and every later one, answer.
    void release() {
        {
            std::lock_guard held(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    std::vector<Request> requests() const {
        std::lock_guard held(mutex_);
        return requests_;
    }

    std::optional<ModelAvailability> availability() override { return availability_answer; }

    std::expected<std::string, std::string> respond(std::string_view instructions, std::string_view prompt) override {
        Reply reply;
        {
            std::unique_lock held(mutex_);
            requests_.push_back({std::string(instructions), std::string(prompt)});
            reply = script_ ? script_(prompt) : failure("no script");
            if (reply.hang) changed_.wait(held, [&] { return released_; });
        }
        if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
        return reply.result;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::function<Reply(std::string_view)> script_;
    std::vector<Request> requests_;
    bool released_ = false;
};

// A fake model shared with the bridge's tasks, and a future that is ready
// once nothing holds it any more: after the test has dropped its own
// references, that means every task has ended.
struct ObservedModel {
    std::shared_ptr<FakeLanguageModel> model;
    std::future<void> gone;
};

inline ObservedModel observed_model() {
    auto ended = std::make_shared<std::promise<void>>();
    ObservedModel observed;
    observed.gone = ended->get_future();
    observed.model = std::shared_ptr<FakeLanguageModel>(new FakeLanguageModel, [ended](FakeLanguageModel* model) {
        delete model;
        ended->set_value();
    });
    return observed;
}

// Records what the bridge logs and prints, one entry per line:
// "info: ...", "error: ..." or "stdout: ...". Elapsed times read "N".
class RecordingOutput final : public BridgeOutput {
public:
    void log_info(std::string_view message) override { add("info: ", message); }
    void log_error(std::string_view message) override { add("error: ", message); }
    void print_line(std::string_view line) override { add("stdout: ", line); }

    std::vector<std::string> lines() const {
        std::lock_guard held(mutex_);
        return lines_;
    }

private:
    void add(std::string_view kind, std::string_view text) {
        std::string line = mask_elapsed(std::string(kind) + std::string(text));
        std::lock_guard held(mutex_);
        lines_.push_back(std::move(line));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A bridge over a fake model that records its output. It ends only after
// every task it started has ended, so that a task outliving its call runs
// while the sanitizers still watch.
class Harness {
public:
    explicit Harness(std::chrono::milliseconds deadline = default_deadline) {
        bridge_.emplace(observed_.model, output_, deadline);
    }
    ~Harness() { finish(); }

    const Bridge& bridge() const { return *bridge_; }
    FakeLanguageModel& model() { return *model_; }
    std::vector<std::string> lines() const { return output_->lines(); }

    // Lets hanging requests answer, then waits for every task to end.
    void finish() {
        if (!model_) return;
        model_->release();
        bridge_.reset();
        observed_.model.reset();
        model_ = nullptr;
        EXPECT_EQ(observed_.gone.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a task never ended";
    }

private:
    ObservedModel observed_ = observed_model();
    FakeLanguageModel* model_ = observed_.model.get();
    std::shared_ptr<RecordingOutput> output_ = std::make_shared<RecordingOutput>();
    std::optional<Bridge> bridge_;
};

}  // namespace tovra::bridge::fakes
