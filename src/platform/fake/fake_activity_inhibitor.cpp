/*
 * Hands out handles whose lifetime is the activity: begin_activity logs a begin event and raises
 * the count, and destroying the handle logs the matching end and lowers it.
 */
#include "platform/fake/fake_activity_inhibitor.h"

namespace tovra::platform {

class FakeActivityInhibitor::FakeActivity final : public Activity {
public:
    FakeActivity(std::shared_ptr<Record> record, std::string reason)
        : record_(std::move(record)), reason_(std::move(reason)) {}
    ~FakeActivity() override {
        // The lock ends with the destructor body, before record_ is destroyed, so the mutex is not
        // freed while locked.
        std::lock_guard lock(record_->mutex);
        record_->events.push_back({Kind::end, reason_});
        --record_->active;
    }

private:
    std::shared_ptr<Record> record_;
    std::string reason_;
};

FakeActivityInhibitor::FakeActivityInhibitor() : record_(std::make_shared<Record>()) {}

std::unique_ptr<Activity> FakeActivityInhibitor::begin_activity(std::string_view reason) {
    std::lock_guard lock(record_->mutex);
    record_->events.push_back({Kind::begin, std::string(reason)});
    ++record_->active;
    // Building the handle under the lock works because its constructor does not take the mutex.
    return std::make_unique<FakeActivity>(record_, std::string(reason));
}

std::vector<FakeActivityInhibitor::Event> FakeActivityInhibitor::events() const {
    std::lock_guard lock(record_->mutex);
    return record_->events;
}

int FakeActivityInhibitor::active_count() const {
    std::lock_guard lock(record_->mutex);
    return record_->active;
}

}  // namespace tovra::platform
