/*
 * Keeps the pages' objects in a map from id to owner and object. Lookups by id compare the owner
 * as well, and an object leaves the map before its close() runs, whether one is closed or many.
 */
#include "shell/plugins/resource_table.h"

#include <format>
#include <limits>
#include <vector>

namespace tovra::shell {

ResourceId ResourceTable::add(std::string_view owner, std::shared_ptr<Resource> resource) {
    const ResourceId id = next_++;
    entries_.emplace(id, Entry{std::string(owner), std::move(resource)});
    return id;
}

std::shared_ptr<Resource> ResourceTable::find(std::string_view owner, ResourceId id) const {
    const auto it = entries_.find(id);
    // Another window's id gives the same null as an unknown one.
    if (it == entries_.end() || it->second.owner != owner) return nullptr;
    return it->second.resource;
}

std::optional<ResourceId> ResourceTable::find_if(std::string_view owner,
                                                 const std::function<bool(const Resource&)>& match) const {
    // The map is ordered by id, so the lowest matching id wins. `match` gets a reference, so a
    // stored object must not be null.
    for (const auto& [id, entry] : entries_)
        if (entry.owner == owner && match(*entry.resource)) return id;
    return std::nullopt;
}

std::expected<void, std::string> ResourceTable::close(std::string_view owner, ResourceId id) {
    const auto it = entries_.find(id);
    if (it == entries_.end() || it->second.owner != owner) return std::unexpected(invalid_resource_id(id));
    // Out of the table first: a close that reaches back into the table
    // finds a consistent one.
    std::shared_ptr<Resource> resource = std::move(it->second.resource);
    entries_.erase(it);
    resource->close();
    return {};
}

void ResourceTable::close_where(const std::function<bool(const Entry&)>& closing) {
    // Closing waits until the walk is over: a close() that adds or removes entries would otherwise
    // disturb the iterator. The vector keeps the objects alive until then.
    std::vector<std::shared_ptr<Resource>> closed;
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (closing(it->second)) {
            closed.push_back(std::move(it->second.resource));
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& resource : closed) resource->close();
}

void ResourceTable::close_all(std::string_view owner) {
    close_where([owner](const Entry& entry) { return entry.owner == owner; });
}

void ResourceTable::clear() {
    close_where([](const Entry&) { return true; });
}

std::string invalid_resource_id(ResourceId id) { return std::format("resource id {} is invalid", id); }

std::optional<std::uint64_t> whole_number(const nlohmann::json& value) {
    // JSON numbers are held as signed or unsigned. The unsigned case comes first because its large
    // values do not fit an int64. A float such as 5.0 is refused.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
    return std::nullopt;
}

std::optional<ResourceId> resource_id(const nlohmann::json& value) {
    const auto id = whole_number(value);
    // 4294967295 still fits; 4294967296 is refused, where the cast alone would make it 0.
    if (!id || *id > std::numeric_limits<ResourceId>::max()) return std::nullopt;
    return static_cast<ResourceId>(*id);
}

}  // namespace tovra::shell
