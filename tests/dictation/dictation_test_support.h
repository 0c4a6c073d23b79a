#pragma once
// Shared pieces of the dictation tests: a private application data folder
// (XDG_DATA_HOME), a runtime configuration written into it, the process-wide
// App Nap switch on a recording fake, an application handle over a fake
// shell with a scripted microphone, and waits for emitted events.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app_handle/app_handle.h"
#include "app_handle/managed_state.h"
#include "app_handle/runtime.h"
#include "core/app_nap.h"
#include "core/runtime_config.h"
#include "dictation/dictation_manager.h"
#include "dictation/dictation_runtime.h"
#include "dictation/dictation_status.h"
#include "platform/fake/fake_activity_inhibitor.h"
#include "platform/fake/fake_audio_host.h"
#include "recorder/commands.h"
#include "recorder/recorder_test_support.h"
#include "shell/fake_host.h"
#include "support/clock.h"
#include "support/guarded.h"

namespace tovra::dictation {

// Failures name a status by its text.
inline void PrintTo(RuntimeStatus status, std::ostream* out) { *out << to_text(status); }
inline void PrintTo(DictationStatus status, std::ostream* out) { *out << to_text(status); }

}  // namespace tovra::dictation

namespace tovra::dictation::test {

namespace fs = std::filesystem;
using recorder::test::LogCapture;
using recorder::test::TempFolder;

// The App Nap switch of this test process, chosen once.
inline platform::FakeActivityInhibitor& app_nap() {
    static platform::FakeActivityInhibitor* fake = [] {
        auto owned = std::make_unique<platform::FakeActivityInhibitor>();
        auto* raw = owned.get();
        if (!core::select_app_nap_inhibitor(std::move(owned))) ADD_FAILURE() << "App Nap switch already in use";
        return raw;
    }();
    return *fake;
}

// XDG_DATA_HOME pointed at a fresh folder for the life of the object.
class DataHome {
public:
    DataHome() {
        (void)app_nap();
        if (const char* old = ::getenv("XDG_DATA_HOME")) previous_ = old;
        ::setenv("XDG_DATA_HOME", folder_.path().c_str(), 1);
    }
    ~DataHome() {
        if (previous_)
            ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    fs::path root() const { return folder_.path(); }
    // The application data folder.
    fs::path data() const { return folder_.path() / "com.tovra.app"; }

    void write_config(core::RuntimeConfig config) const {
        auto written = core::write_runtime_config(std::move(config), data());
        ASSERT_TRUE(written) << written.error();
    }
    void write_raw_config(const std::string& text) const {
        fs::create_directories(data());
        std::ofstream(data() / "runtime-config.json") << text;
    }

private:
    TempFolder folder_;
    std::optional<std::string> previous_;
};

// The payloads of one event, in the order they were emitted.
inline std::vector<std::string> payloads(const shell::FakeHost& host, std::string_view event) {
    const std::string prefix = "* " + std::string(event) + " ";
    std::vector<std::string> found;
    for (const auto& line : host.events())
        if (line.starts_with(prefix)) found.push_back(line.substr(prefix.size()));
    return found;
}

// Waits until the event was emitted count times; the wait only guards
// against a hang, it measures nothing.
inline std::vector<std::string> await_payloads(const shell::FakeHost& host, std::string_view event,
                                               std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto found = payloads(host, event);
    while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        found = payloads(host, event);
    }
    return found;
}

// Waits until the line was logged; false when it never came.
inline bool await_log(const LogCapture& log, const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!log.contains(line)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The system clock, with a hook run at every wall-clock reading.
class HookedClock final : public Clock {
public:
    std::chrono::system_clock::time_point system_now() const override {
        if (hook) hook();
        return std::chrono::system_clock::now();
    }
    std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }

    std::function<void()> hook;
};

// Poisons the lock the way a task failing inside it does.
template <class T>
void poison(Guarded<T>& guarded) {
    try {
        auto held = guarded.lock();
        throw 1;
    } catch (int) {
    }
}

// An application over a fake shell, with the runtime status, the
// background-recording state and a recorder on a fake microphone managed.
class DictationAppTest : public ::testing::Test {
protected:
    DictationAppTest() {
        audio_host->set_default_input(mic);
        state.manage(runtime_status);
        state.manage(manager);
        state.manage(recorder_data);
    }

    // A configuration that records into the private folder.
    core::RuntimeConfig config() const {
        core::RuntimeConfig config;
        config.transcriptionEngine = "parakeet";
        return config;
    }

    std::optional<std::string> active_id() {
        auto active = manager->active_recording_id().lock();
        EXPECT_TRUE(active);
        return active ? **active : std::nullopt;
    }

    std::optional<std::string> recorder_id() {
        auto recorder = recorder_data->recorder().lock();
        EXPECT_TRUE(recorder);
        return recorder ? (*recorder)->get_current_recording_id() : std::nullopt;
    }

    DictationRuntimeSnapshot runtime_now() const {
        auto snapshot = runtime_status->snapshot();
        EXPECT_TRUE(snapshot) << snapshot.error();
        return snapshot.value_or(DictationRuntimeSnapshot{});
    }

    DataHome home;
    shell::FakeHost host;
    app::Runtime runtime{1, 2};
    std::shared_ptr<platform::FakeAudioHost> audio_host = std::make_shared<platform::FakeAudioHost>();
    std::shared_ptr<platform::FakeAudioDevice> mic =
        audio_host->add_device("Mic", {{1, 8000, 48000, platform::SampleFormat::F32}});
    HookedClock clock;
    std::shared_ptr<DictationRuntime> runtime_status = std::make_shared<DictationRuntime>(clock);
    std::shared_ptr<DictationManager> manager = std::make_shared<DictationManager>();
    std::shared_ptr<recorder::AppData> recorder_data = std::make_shared<recorder::AppData>(audio_host);
    app::ManagedState state;
    app::AppHandle app{host, runtime, state};
};

}  // namespace tovra::dictation::test
