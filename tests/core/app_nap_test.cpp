/*
 * Tests a two-state switch that keeps App Nap off while it is active, both as an object and as the
 * process-wide functions. prevent() begins an activity at an inhibitor backend and allow() ends
 * it; repeated calls are not counted. The fixture builds the switch over a fake that records begin
 * and end events, and it captures the log output in a file that logged() reads back. Events and
 * log lines are checked separately, since the switch also works when the backend gives it no
 * activity.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <sstream>
#include <thread>
#include <vector>

#include "core/app_nap.h"
#include "platform/fake/fake_activity_inhibitor.h"
#include "support/logging/logging.h"

namespace tovra::core {
namespace {

namespace fs = std::filesystem;
using platform::FakeActivityInhibitor;
using Kind = FakeActivityInhibitor::Kind;

// A switch over the fake, with the facility's standard output captured to
// read the log lines back.
class AppNapTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X characters in place, so the pattern has to
        // be a modifiable string.
        std::string pattern = (fs::path(::testing::TempDir()) / "tovra-app-nap-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        capture_fd_ = ::open((folder_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        ASSERT_GE(capture_fd_, 0);
        previous_stdout_ = logging::set_stdout_fd_for_testing(capture_fd_);
    }
    void TearDown() override {
        // The log output is switched back before the descriptor is closed and the folder is
        // removed.
        logging::set_stdout_fd_for_testing(previous_stdout_);
        ::close(capture_fd_);
        fs::remove_all(folder_);
    }

    // The messages of the captured lines, each checked to carry the switch's target.
    std::vector<std::string> logged() const {
        // Reads the file from the start each time, so the result holds every message since SetUp,
        // not just the new ones.
        std::ifstream in(folder_ / "stdout");
        std::vector<std::string> messages;
        const std::string tag = "[tovra_lib::app_nap][INFO] ";
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find(tag);
            EXPECT_NE(at, std::string::npos) << line;
            if (at != std::string::npos) messages.push_back(line.substr(at + tag.size()));
        }
        return messages;
    }

    // Owned by control_, which takes it over in its initialiser; this plain pointer is only for
    // looking at the events. It must stay declared before control_, because members are
    // initialised in that order.
    FakeActivityInhibitor* fake_ = new FakeActivityInhibitor;
    AppNapControl control_{std::unique_ptr<platform::ActivityInhibitor>(fake_)};
    fs::path folder_;
    int capture_fd_ = -1;
    int previous_stdout_ = -1;
};

// An allow() with nothing to end reaches neither the backend nor the log.
TEST_F(AppNapTest, AllowWithoutPreventDoesNothing) {
    control_.allow();
    EXPECT_FALSE(control_.active());
    EXPECT_TRUE(fake_->events().empty());
    EXPECT_TRUE(logged().empty());
}

TEST_F(AppNapTest, SecondPreventKeepsTheFirstActivityAndReason) {
    control_.prevent("A");
    control_.prevent("B");
    EXPECT_TRUE(control_.active());
    // The call with "B" leaves no trace: no second begin event, and the reason stays "A".
    EXPECT_EQ(fake_->events(), (std::vector<FakeActivityInhibitor::Event>{{Kind::begin, "A"}}));
    EXPECT_EQ(logged(), std::vector<std::string>{"[AppNap] Disabled App Nap for: A"});

    // No counting: one allow ends it.
    control_.allow();
    EXPECT_FALSE(control_.active());
    EXPECT_EQ(fake_->active_count(), 0);
}

TEST_F(AppNapTest, PreventAllowPreventDeclaresTwoActivitiesInTurn) {
    control_.prevent("Tovra Background Dictation");
    control_.allow();
    control_.prevent("again");
    EXPECT_EQ(fake_->events(), (std::vector<FakeActivityInhibitor::Event>{{Kind::begin, "Tovra Background Dictation"},
                                                                          {Kind::end, "Tovra Background Dictation"},
                                                                          {Kind::begin, "again"}}));
    EXPECT_EQ(logged(), (std::vector<std::string>{"[AppNap] Disabled App Nap for: Tovra Background Dictation",
                                                  "[AppNap] Re-enabled App Nap",
                                                  "[AppNap] Disabled App Nap for: again"}));
    EXPECT_EQ(fake_->active_count(), 1);
}

TEST_F(AppNapTest, ConcurrentPreventsDeclareExactlyOneActivity) {
    constexpr int callers = 16;
    // Holds each thread until all 16 have arrived, so that the prevent() calls overlap as much as
    // possible.
    std::latch start(callers);
    {
        // The inner block matters: destroying the vector joins the threads, so the checks below
        // run after the last prevent() has returned.
        std::vector<std::jthread> threads;
        for (int i = 0; i < callers; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                control_.prevent("caller " + std::to_string(i));
            });
    }
    // Which caller wins is left open, so only the counts are checked, not the reason.
    EXPECT_EQ(fake_->events().size(), 1u);
    EXPECT_EQ(fake_->active_count(), 1);
    EXPECT_EQ(logged().size(), 1u);
}

// A backend that could not reach the system hands back no activity; the
// switch still moves between its two states.
class UnreachableInhibitor final : public platform::ActivityInhibitor {
public:
    // A null activity is a permitted answer, which the switch has to accept.
    std::unique_ptr<platform::Activity> begin_activity(std::string_view) override { return nullptr; }
};

TEST_F(AppNapTest, SwitchRunsWhenTheBackendHoldsNothing) {
    // A second switch beside the fixture's own; its lines land in the same capture file.
    AppNapControl control(std::make_unique<UnreachableInhibitor>());
    control.prevent("no system");
    // The state follows the calls, not the activity held: with a null activity the switch is still
    // active, and allow() still logs.
    EXPECT_TRUE(control.active());
    control.allow();
    EXPECT_FALSE(control.active());
    EXPECT_EQ(logged(), (std::vector<std::string>{"[AppNap] Disabled App Nap for: no system",
                                                  "[AppNap] Re-enabled App Nap"}));
}

TEST_F(AppNapTest, ProcessWideSwitchUsesTheSelectedBackendUntilFirstUse) {
    auto* selected = new FakeActivityInhibitor;
    // Needs a process in which the process-wide switch has not been used yet. The plain pointer is
    // kept because ownership moves into the switch.
    ASSERT_TRUE(select_app_nap_inhibitor(std::unique_ptr<platform::ActivityInhibitor>(selected)));
    prevent_app_nap("process wide");
    // After the first use the backend is fixed: the new one is refused, and the end event below
    // still arrives at the first.
    EXPECT_FALSE(select_app_nap_inhibitor(std::make_unique<FakeActivityInhibitor>()));
    allow_app_nap();
    EXPECT_EQ(selected->events(), (std::vector<FakeActivityInhibitor::Event>{{Kind::begin, "process wide"},
                                                                             {Kind::end, "process wide"}}));
}

}  // namespace
}  // namespace tovra::core
