#pragma once
// Declaring to the system that the process is busy with something the user
// started, so that it is neither throttled nor put to idle sleep meanwhile.

#include <memory>
#include <string_view>

namespace tovra::platform {

// A declared activity; destroying it ends the activity.
class Activity {
public:
    virtual ~Activity() = default;
};

class ActivityInhibitor {
public:
    virtual ~ActivityInhibitor() = default;
    // The system shows reason as the activity's cause. Returns null when the
    // system could not be asked (the backend says why in the log).
    virtual std::unique_ptr<Activity> begin_activity(std::string_view reason) = 0;
};

}  // namespace tovra::platform
