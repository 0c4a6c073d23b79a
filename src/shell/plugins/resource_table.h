#pragma once
// What the pages create in the shell (menus, images, trays) lives here under
// a numeric id that the page holds, until the page closes it. Each object
// belongs to the window whose page made it: another window neither sees nor
// closes it. Main thread only.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tovra::shell {

// An object a page owns. close() releases what it holds in the desktop (a
// tray icon leaves the panel, a menu is destroyed); it runs once.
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

    // Takes the object out of the table and closes it.
    std::expected<void, std::string> close(std::string_view owner, ResourceId id);
    // Closes every object of the window (its page went away).
    void close_all(std::string_view owner);

    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::string owner;
        std::shared_ptr<Resource> resource;
    };
    std::shared_ptr<Resource> find(std::string_view owner, ResourceId id) const;

    std::map<ResourceId, Entry> entries_;
    ResourceId next_ = 1;
};

// The message for an id the calling window does not hold.
std::string invalid_resource_id(ResourceId id);

}  // namespace tovra::shell
