#pragma once
// The objects the application keeps for its whole life, one per type,
// looked up by type by commands and tasks. Objects are added during start-up
// and never replaced or removed.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace tovra::app {

class ManagedState {
public:
    // Adds the object; false (and nothing changes) when one of its type exists.
    template <class T>
    bool manage(std::shared_ptr<T> object) {
        std::lock_guard lock(mutex_);
        return objects_.try_emplace(std::type_index(typeid(T)), std::move(object)).second;
    }

    // The object of this type, or null when none was added yet.
    template <class T>
    std::shared_ptr<T> try_get() const {
        std::lock_guard lock(mutex_);
        const auto it = objects_.find(std::type_index(typeid(T)));
        if (it == objects_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace tovra::app
