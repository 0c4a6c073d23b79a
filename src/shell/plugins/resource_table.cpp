#include "shell/plugins/resource_table.h"

#include <format>
#include <vector>

namespace tovra::shell {

ResourceId ResourceTable::add(std::string_view owner, std::shared_ptr<Resource> resource) {
    const ResourceId id = next_++;
    entries_.emplace(id, Entry{std::string(owner), std::move(resource)});
    return id;
}

std::shared_ptr<Resource> ResourceTable::find(std::string_view owner, ResourceId id) const {
    const auto it = entries_.find(id);
    if (it == entries_.end() || it->second.owner != owner) return nullptr;
    return it->second.resource;
}

std::expected<void, std::string> ResourceTable::close(std::string_view owner, ResourceId id) {
    const auto it = entries_.find(id);
    if (it == entries_.end() || it->second.owner != owner) return std::unexpected(invalid_resource_id(id));
    // Out of the table first: a close that reaches back into the table
    // (a menu closing its items) finds a consistent one.
    std::shared_ptr<Resource> resource = std::move(it->second.resource);
    entries_.erase(it);
    resource->close();
    return {};
}

void ResourceTable::close_all(std::string_view owner) {
    std::vector<std::shared_ptr<Resource>> closing;
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.owner == owner) {
            closing.push_back(std::move(it->second.resource));
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& resource : closing) resource->close();
}

std::string invalid_resource_id(ResourceId id) { return std::format("resource id {} is invalid", id); }

}  // namespace tovra::shell
