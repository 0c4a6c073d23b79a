// The configured toggle and push-to-talk shortcuts: what a reload registers
// and reports, what it drops first, that reloads asked for at once run one
// after the other, and what the handlers do on press and release.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app_handle/app_handle.h"
#include "core/runtime_config.h"
#include "dictation/dictation_manager.h"
#include "dictation/native_shortcuts.h"
#include "platform/fake/fake_global_shortcuts.h"
#include "services/services_test_support.h"
#include "shell/fake_host.h"
#include "support/json/writer.h"

namespace tovra::dictation {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using platform::ShortcutState;
using namespace std::chrono_literals;

// The fake backend behind a gate that can stop the next registration until
// it is let through (or a while has passed), so that a test can ask for a
// second reload while the first is inside.
class GatedShortcuts final : public platform::GlobalShortcuts {
public:
    // The fixture keeps its own pointer to the same inner fake, so a test can fire keys and read
    // what is registered without going through the gate.
    explicit GatedShortcuts(std::shared_ptr<platform::FakeGlobalShortcuts> inner) : inner_(std::move(inner)) {}

    // The stop works once: stop_next_ is cleared before the wait begins, so another registration
    // that arrives meanwhile passes straight through. Waiting on the condition variable gives the
    // mutex back, which lets that second caller and let_through() get in.
    std::expected<void, std::string> register_shortcut(const std::string& accelerator,
                                                       platform::ShortcutHandler handler) override {
        {
            std::unique_lock lock(mutex_);
            if (stop_next_) {
                stop_next_ = false;
                stopped_ = true;
                changed_.notify_all();
                // The time limit is what ends the wait when reloads are serialised. The second
                // reload then cannot return before the first is done, so the test has not yet
                // reached let_through(), and the first must move on by itself after 500 ms.
                changed_.wait_for(lock, 500ms, [this] { return !stopped_; });
                stopped_ = false;
            }
        }
        // The braces above have released the mutex by now, so the gate holds no lock of its own
        // while the inner fake works.
        return inner_->register_shortcut(accelerator, std::move(handler));
    }
    std::expected<void, std::string> unregister(const std::string& accelerator) override {
        return inner_->unregister(accelerator);
    }

    // Must be called before the registration that is to be held, since the flag is looked at once,
    // on entry.
    void stop_next() {
        std::lock_guard lock(mutex_);
        stop_next_ = true;
    }
    // Waits without a time limit, so stop_next() must have been called and a registration must be
    // on its way on another thread.
    void wait_until_stopped() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stopped_; });
    }
    // Clearing stopped_ is what satisfies the waiting predicate; a notification alone would send
    // the waiter back to sleep. After the time limit has passed the call changes nothing.
    void let_through() {
        std::lock_guard lock(mutex_);
        stopped_ = false;
        changed_.notify_all();
    }

private:
    std::shared_ptr<platform::FakeGlobalShortcuts> inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_next_ = false;
    bool stopped_ = false;
};

// Gives each test its own data folder, settings file and manager. A test writes settings with
// configure(), reloads, and then compares three views: the returned report, the accelerators the
// manager recorded and those the fake backend holds.
class ShortcutFixture : public ::testing::Test {
protected:
    ShortcutFixture() {
        const char* saved = std::getenv("XDG_DATA_HOME");
        // Copied into a string at once, because the pointer from getenv may no longer be valid
        // after the setenv below.
        if (saved) previous_data_home_ = saved;
        ::setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
        // Handed over as the interface type and not as GatedShortcuts, since the interface is what
        // the code under test deals in.
        state.manage<platform::GlobalShortcuts>(gate);
        state.manage(manager);
    }

    // The environment belongs to the whole process, so a later test would otherwise inherit this
    // folder. The optional keeps "was not set" apart from "was set but empty", and each is put
    // back as it was.
    ~ShortcutFixture() override {
        if (previous_data_home_)
            ::setenv("XDG_DATA_HOME", previous_data_home_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }

    // Start, stop and cancel get fixed keys so that a reload which took one of them by mistake
    // would show up in the backend's list. A failed ASSERT here leaves this helper but not the
    // calling test.
    void configure(std::optional<std::string> toggle, std::optional<std::string> push_to_talk) {
        core::RuntimeConfig config;
        config.shortcuts.toggleManualRecording = std::move(toggle);
        config.shortcuts.pushToTalk = std::move(push_to_talk);
        config.shortcuts.startManualRecording = "F5";
        config.shortcuts.stopManualRecording = "F6";
        config.shortcuts.cancelManualRecording = "F7";
        ASSERT_TRUE(core::write_runtime_config(config));
    }

    // The "error: " prefix keeps a reload that failed outright from being mistaken for a report,
    // which is JSON and may itself list failed shortcuts.
    std::string reload_json() {
        const auto result = reload_native_global_shortcuts(app, actions());
        if (!result) return "error: " + result.error();
        return json::to_text(*result);
    }

    // Each action is recorded; failures come from the map.
    ShortcutActions actions() {
        // The name is captured by value because the handler outlives this call, and the fixture by
        // pointer because results are collected in it. The failures map is searched when the
        // handler runs, so a test may fill it after the reload. The call is recorded first, so a
        // failing action is listed too.
        const auto act = [this](std::string name) {
            return [this, name](app::AppHandle) -> std::expected<void, std::string> {
                calls.push_back(name);
                if (const auto failure = failures.find(name); failure != failures.end())
                    return std::unexpected(failure->second);
                return {};
            };
        };
        return {.toggle = act("toggle"), .push_to_talk_start = act("start"), .push_to_talk_stop = act("stop")};
    }

    // Copies the list while the temporary guard still holds the lock, up to the end of the
    // statement. The order is that of registration, unlike the sorted list of the fake backend.
    // The lock result is not checked, so the manager must not be poisoned.
    std::vector<std::string> recorded() { return (*manager->lock())->accelerators; }

    services::testing::TempDir folder;
    std::optional<std::string> previous_data_home_;
    shell::FakeHost host;
    app::Runtime runtime{1, 1};
    app::ManagedState state;
    // Built from the three members above it, so it has to stay declared after them. In the same
    // way, gate needs shortcuts to exist first.
    app::AppHandle app{host, runtime, state};
    std::shared_ptr<platform::FakeGlobalShortcuts> shortcuts = std::make_shared<platform::FakeGlobalShortcuts>();
    std::shared_ptr<GatedShortcuts> gate = std::make_shared<GatedShortcuts>(shortcuts);
    std::shared_ptr<NativeShortcutManager> manager = std::make_shared<NativeShortcutManager>();
    std::vector<std::string> calls;
    std::map<std::string, std::string> failures;
};

// No settings file has been written, and the reload still succeeds: the absence is reported as one
// failed entry with an empty accelerator, under an id that is no shortcut command.
TEST_F(ShortcutFixture, MissingConfigurationRegistersNothing) {
    EXPECT_EQ(reload_json(),
              R"({"registered":[],"failed":[{"commandId":"runtimeConfig","accelerator":"","reason":"Runtime config is not available yet"}]})");
    EXPECT_THAT(shortcuts->registered(), IsEmpty());
    EXPECT_THAT(recorded(), IsEmpty());
}

TEST_F(ShortcutFixture, UnreadableConfigurationFailsTheReload) {
    // A file that exists but cannot be parsed is an error of the whole reload, unlike an absent
    // one. Just the start of the message is compared, since the path of the temporary folder
    // follows it.
    services::testing::write_file(folder / "com.tovra.app/runtime-config.json", "{not json");
    const auto result = reload_native_global_shortcuts(app, actions());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Failed to parse runtime config at ")) << result.error();
}

// One row of the table: the two settings as the user wrote them, the exact report, and the
// accelerators in the order of registration, toggle first.
struct ReloadCase {
    std::string name;
    std::optional<std::string> toggle;
    std::optional<std::string> push_to_talk;
    std::string json;
    std::vector<std::string> registered;
};

// GoogleTest finds this overload by argument lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const ReloadCase& c, std::ostream* out) { *out << c.name; }

class Reloads : public ShortcutFixture, public ::testing::WithParamInterface<ReloadCase> {};

TEST_P(Reloads, RegisterTheTrimmedPairAndReportIt) {
    const auto& c = GetParam();
    configure(c.toggle, c.push_to_talk);
    EXPECT_EQ(reload_json(), c.json);
    EXPECT_EQ(recorded(), c.registered);
    // The other three shortcuts of the settings are never registered here.
    std::vector<std::string> sorted = c.registered;
    // The backend lists its keys sorted while the manager keeps registration order. For the row
    // "both" the manager has CommandOrControl+Shift+D before Alt+Space, and the backend has them
    // the other way round.
    std::ranges::sort(sorted);
    EXPECT_EQ(shortcuts->registered(), sorted);
}

// Trimming covers Unicode spaces such as U+3000 and comes before registration, which is why " F9"
// collides with "F9". The toggle is registered first, so it keeps the key and push-to-talk gets
// the refusal. Shift does not count as a sufficient modifier, so "Shift+Space" is refused like a
// bare "A". The names also become test names, so they are made of letters and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Reloads,
    ::testing::Values(
        ReloadCase{"both",
                   "CommandOrControl+Shift+D",
                   "Alt+Space",
                   R"({"registered":[{"commandId":"toggleManualRecording","accelerator":"CommandOrControl+Shift+D"},)"
                   R"({"commandId":"pushToTalk","accelerator":"Alt+Space"}],"failed":[]})",
                   {"CommandOrControl+Shift+D", "Alt+Space"}},
        ReloadCase{"trimmed",
                   "  F9\t",
                   " \u3000Alt+Space\n",
                   R"({"registered":[{"commandId":"toggleManualRecording","accelerator":"F9"},)"
                   R"({"commandId":"pushToTalk","accelerator":"Alt+Space"}],"failed":[]})",
                   {"F9", "Alt+Space"}},
        ReloadCase{"blank_and_absent_are_skipped", "   ", std::nullopt, R"({"registered":[],"failed":[]})", {}},
        ReloadCase{"same_accelerator_twice",
                   "F9",
                   " F9",
                   R"({"registered":[{"commandId":"toggleManualRecording","accelerator":"F9"}],)"
                   R"("failed":[{"commandId":"pushToTalk","accelerator":"F9",)"
                   R"("reason":"Failed to register native push-to-talk shortcut: F9 is already registered"}]})",
                   {"F9"}},
        // A key that types is never grabbed for the whole desktop.
        ReloadCase{"keys_that_type_are_refused",
                   "A",
                   "Shift+Space",
                   R"({"registered":[],"failed":[{"commandId":"toggleManualRecording","accelerator":"A",)"
                   R"("reason":"Failed to register native toggle shortcut: Shortcut \"A\" is not allowed: a global )"
                   R"(shortcut needs Control, Alt, AltGr or Super, or a function key (F1 to F24), so that it cannot )"
                   R"(take keys typed in other applications"},{"commandId":"pushToTalk","accelerator":"Shift+Space",)"
                   R"("reason":"Failed to register native push-to-talk shortcut: Shortcut \"Shift+Space\" is not )"
                   R"(allowed: a global shortcut needs Control, Alt, AltGr or Super, or a function key (F1 to F24), )"
                   R"(so that it cannot take keys typed in other applications"}]})",
                   {}}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(ShortcutFixture, RefusedToggleIsReportedWithItsReason) {
    configure("Hyper+Q", std::nullopt);
    // The refusal comes from the backend here, and its text is appended to the reload's own
    // prefix. The quotation marks in it must come out escaped in the JSON.
    shortcuts->fail_registration("Hyper+Q", "unknown modifier \"Hyper\"");
    EXPECT_EQ(reload_json(),
              R"({"registered":[],"failed":[{"commandId":"toggleManualRecording","accelerator":"Hyper+Q",)"
              R"("reason":"Failed to register native toggle shortcut: unknown modifier \"Hyper\""}]})");
}

TEST_F(ShortcutFixture, ReloadingTwiceRegistersEachOnceAndDropsOldOnes) {
    configure("F9", "F10");
    ASSERT_TRUE(reload_native_global_shortcuts(app, actions()));
    // If the old keys were not dropped first, this reload would find F9 and F10 already registered
    // and list them as failed. The call would still count as a success, so the lists below are
    // what proves the point.
    ASSERT_TRUE(reload_native_global_shortcuts(app, actions()));
    EXPECT_THAT(shortcuts->registered(), ElementsAre("F10", "F9"));

    // Both old keys must go, including F10, which has no successor in the new settings.
    configure("F11", std::nullopt);
    ASSERT_TRUE(reload_native_global_shortcuts(app, actions()));
    EXPECT_THAT(shortcuts->registered(), ElementsAre("F11"));
    EXPECT_THAT(recorded(), ElementsAre("F11"));
}

// The page's debounced sync and a shortcut change may ask at once. Were the
// second reload let in while the first is inside, the first would find the
// key taken by the second and record nothing: the key would stay grabbed
// with no record to let it go by.
TEST_F(ShortcutFixture, ReloadsAskedForAtOnceRunOneAfterTheOther) {
    configure("F9", std::nullopt);
    gate->stop_next();
    // The first reload stops at the gate before F9 has reached the inner fake, which is the very
    // moment the second one must be kept out.
    std::thread first([&] { EXPECT_TRUE(reload_native_global_shortcuts(app, actions())); });
    gate->wait_until_stopped();
    EXPECT_TRUE(reload_native_global_shortcuts(app, actions()));
    gate->let_through();
    first.join();
    // Whichever way the calls end, one key and one matching record must remain: the later reload
    // drops the F9 of the earlier one and registers it anew.
    EXPECT_THAT(shortcuts->registered(), ElementsAre("F9"));
    EXPECT_THAT(recorded(), ElementsAre("F9"));
}

// The pages register on the same backend: a key a page holds is neither
// taken nor let go by a reload.
TEST_F(ShortcutFixture, APagesKeyOnTheSameBackendOutlivesReloads) {
    // Registered straight on the inner fake, so the manager has no record of this key.
    ASSERT_TRUE(shortcuts->register_shortcut("F7", [](std::string_view, ShortcutState) {}));
    configure("F7", "F10");
    ASSERT_TRUE(reload_native_global_shortcuts(app, actions()));
    // F7 is refused to the toggle because the page has it, and a refused key must not enter the
    // record. Otherwise the next reload would unregister the page's key as if it were its own.
    EXPECT_THAT(recorded(), ElementsAre("F10"));
    configure("F8", std::nullopt);
    ASSERT_TRUE(reload_native_global_shortcuts(app, actions()));
    ASSERT_TRUE(unregister_native_global_shortcuts_for_app(app));
    EXPECT_THAT(shortcuts->registered(), ElementsAre("F7"));
    // The key still leads to the page's handler: no action of the shortcuts is recorded.
    ASSERT_TRUE(shortcuts->fire("F7", ShortcutState::pressed));
    EXPECT_THAT(calls, IsEmpty());
}

TEST_F(ShortcutFixture, UnregisterDropsEverythingAndLogsSingleFailures) {
    services::testing::LogCapture log;
    configure("F9", "F10");
    ASSERT_TRUE(reload_native_global_shortcuts(app, actions()));
    // Set after the reload, so F9 is registered normally and fails just when it is to be let go.
    shortcuts->fail_unregistration("F9", "display gone");

    EXPECT_TRUE(unregister_native_global_shortcuts_for_app(app));
    // The failure on F9 does not keep F10 from being dropped, nor does it fail the call. The
    // record is emptied all the same, though the backend still holds F9.
    EXPECT_THAT(shortcuts->registered(), ElementsAre("F9"));
    EXPECT_THAT(recorded(), IsEmpty());
    EXPECT_THAT(log.messages(), Contains("[NativeShortcuts] failed to unregister native shortcut F9: display gone"));
    EXPECT_THAT(log.text(), testing::HasSubstr("[tovra_lib::native_shortcuts][WARN]"));
}

TEST_F(ShortcutFixture, PoisonedManagerFailsTheReload) {
    try {
        // The guard needs a name so that it is still alive when the exception is thrown; being
        // destroyed during unwinding is what poisons the lock.
        auto guard = manager->lock();
        throw std::runtime_error("inside");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(reload_native_global_shortcuts(app, actions()),
              std::unexpected(std::string(
                  "Failed to lock native shortcut manager: poisoned lock: another task failed inside")));
}

TEST_F(ShortcutFixture, HandlersRunTheirActions) {
    services::testing::LogCapture log;
    configure("F9", "F10");
    ASSERT_TRUE(reload_native_global_shortcuts(app, actions()));

    shortcuts->fire("F9", ShortcutState::pressed);
    // Four events give three calls, because the toggle acts on the press and ignores the release,
    // while push-to-talk uses both.
    shortcuts->fire("F9", ShortcutState::released);
    shortcuts->fire("F10", ShortcutState::pressed);
    shortcuts->fire("F10", ShortcutState::released);
    EXPECT_THAT(calls, ElementsAre("toggle", "start", "stop"));
    EXPECT_THAT(log.messages(), IsEmpty());

    // No reload is needed for this to take effect, as the actions look up their failure on each
    // call. A handler has nobody to return an error to, so each failure ends as one log line
    // naming its action.
    failures = {{"toggle", "Failed to lock recorder: busy"}, {"start", "no device"}, {"stop", "not recording"}};
    shortcuts->fire("F9", ShortcutState::pressed);
    shortcuts->fire("F10", ShortcutState::pressed);
    shortcuts->fire("F10", ShortcutState::released);
    EXPECT_THAT(log.messages(), ElementsAre("[NativeShortcuts] toggle failed: Failed to lock recorder: busy",
                                            "[NativeShortcuts] push-to-talk start failed: no device",
                                            "[NativeShortcuts] push-to-talk stop failed: not recording"));
}

using RoadFunction = std::expected<void, std::string> (*)(app::AppHandle);

TEST(RoutedShortcutActions, TakeTheRoadsThatReachTheStateMachine) {
    const auto actions = routed_shortcut_actions();
    // target() gives a non-null pointer only if the stored callable is exactly a plain function
    // pointer of this type. A lambda wrapped around the right function would therefore fail the
    // test.
    const auto* toggle = actions.toggle.target<RoadFunction>();
    const auto* start = actions.push_to_talk_start.target<RoadFunction>();
    ASSERT_NE(toggle, nullptr);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(*toggle, &toggle_native_dictation_for_app);
    EXPECT_EQ(*start, &start_routed_dictation);
    // For the stop action it is merely checked that something is set.
    EXPECT_TRUE(actions.push_to_talk_stop);
}

}  // namespace
}  // namespace tovra::dictation
