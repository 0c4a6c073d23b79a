#pragma once
// Records every activity begun and ended, with its reason.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/activity_inhibitor.h"

namespace tovra::platform {

class FakeActivityInhibitor final : public ActivityInhibitor {
public:
    enum class Kind { begin, end };
    struct Event {
        Kind kind;
        std::string reason;
        bool operator==(const Event&) const = default;
    };

    FakeActivityInhibitor();
    std::unique_ptr<Activity> begin_activity(std::string_view reason) override;

    std::vector<Event> events() const;
    // Activities begun and not yet ended.
    int active_count() const;

private:
    struct Record {
        mutable std::mutex mutex;
        std::vector<Event> events;
        int active = 0;
    };
    class FakeActivity;
    // Shared with the handles, so a handle may outlive the fake.
    std::shared_ptr<Record> record_;
};

}  // namespace tovra::platform
