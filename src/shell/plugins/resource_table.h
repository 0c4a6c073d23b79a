#pragma once
// What the pages create in the shell (menus, images, trays, open files)
// lives here under a numeric id that the page holds, until the page closes
// it. Each object belongs to the window whose page made it: another window
// neither sees nor closes it. Main thread only.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace tovra::shell {

// An object a page owns. close() releases what it holds (a tray icon leaves
// the panel, a file descriptor is closed); it runs once.
class Resource {
public:
    virtual ~Resource() = default;
    virtual void close() = 0;
};

using ResourceId = std::uint32_t;

class ResourceTable {
public:
    // Ids start at 1 and are never given twice in a process.
    ResourceId add(std::string_view owner, std::shared_ptr<Resource> resource);

    // The owner's object of this id and type, or null.
    template <class T>
    std::shared_ptr<T> get(std::string_view owner, ResourceId id) const {
        return std::dynamic_pointer_cast<T>(find(owner, id));
    }
    // The id of the owner's first object that `match` accepts.
    std::optional<ResourceId> find_if(std::string_view owner,
                                      const std::function<bool(const Resource&)>& match) const;

    // Takes the object out of the table and closes it.
    std::expected<void, std::string> close(std::string_view owner, ResourceId id);
    // Closes every object of the window (its page went away).
    void close_all(std::string_view owner);
    // Closes every object of every window (the shell is ending).
    void clear();

    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::string owner;
        std::shared_ptr<Resource> resource;
    };
    std::shared_ptr<Resource> find(std::string_view owner, ResourceId id) const;
    void close_where(const std::function<bool(const Entry&)>& closing);

    std::map<ResourceId, Entry> entries_;
    ResourceId next_ = 1;
};

// The message for an id the calling window does not hold.
std::string invalid_resource_id(ResourceId id);

// A whole number from 0 up, however the JSON holds it.
std::optional<std::uint64_t> whole_number(const nlohmann::json& value);
// A resource id as the page sends it: a whole number that fits an id.
std::optional<ResourceId> resource_id(const nlohmann::json& value);

}  // namespace tovra::shell
