/*
 * Shows, replaces, lists and withdraws notifications while translating between the page's ids and
 * the server's. All handlers share one Notifications state, whose map is written after the server
 * accepts a notification and trimmed when one is withdrawn or reported closed. The map is not
 * divided by window, so two windows that use the same id address the same notification.
 */
#include "shell/plugins/notification_plugin.h"

#include <cstdint>
#include <format>
#include <map>

namespace tovra::shell {

namespace {

// What a page's notification is on the server.
struct Posted {
    // The server's number, needed to replace or close the notification later; title and body are
    // kept only to answer get_active.
    std::uint32_t server_id = 0;
    std::string title;
    std::string body;
};

struct Notifications {
    std::shared_ptr<platform::NotificationService> service;
    std::map<std::int64_t, Posted> active;  // by the page's id
    // Counts down from -1, which keeps generated ids apart from the non-negative ids a page may
    // choose.
    std::int64_t next_unnamed = -1;         // ids for notifications the page gave none

    // The map is keyed by page id, so finding a server id means scanning all entries.
    void forget_server_id(std::uint32_t server_id) {
        std::erase_if(active, [&](const auto& entry) { return entry.second.server_id == server_id; });
    }

    // Ids that are not active are skipped, so withdrawing twice is no error. The first failed
    // close ends the loop: earlier ids are already gone, while the failed one and those after it
    // stay active.
    PluginResult withdraw(const std::vector<std::int64_t>& ids) {
        for (const std::int64_t id : ids) {
            const auto it = active.find(id);
            if (it == active.end()) continue;
            if (auto closed = service->close(it->second.server_id); !closed)
                return std::unexpected(std::format("failed to remove notification {}: {}", id, closed.error()));
            active.erase(it);
        }
        return nullptr;
    }
};

// Three outcomes: a string, nothing when the key is absent or null, and an error for any other
// type.
std::expected<std::optional<std::string>, std::string> text_option(const nlohmann::json& options,
                                                                  std::string_view key) {
    const auto it = options.find(key);
    if (it == options.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return std::unexpected(std::format("notification `{}` must be a string", key));
    return it->get<std::string>();
}

// Fractions and floating-point values such as 3.0 are refused, as are strings and null.
std::expected<std::int64_t, std::string> id_of(const nlohmann::json& value) {
    if (!value.is_number_integer()) return std::unexpected(std::string("notification ids must be integers"));
    return value.get<std::int64_t>();
}

// The ids of `notifications`: a list of ids, or of records with an `id`.
std::expected<std::vector<std::int64_t>, std::string> ids_arg(const nlohmann::json& args) {
    const auto list = args.find("notifications");
    if (list == args.end() || !list->is_array())
        return std::unexpected(std::string("missing list argument `notifications`"));
    std::vector<std::int64_t> ids;
    for (const auto& item : *list) {
        // A record without an `id` yields null here and is refused by id_of.
        const auto id = item.is_object() ? id_of(item.value("id", nlohmann::json())) : id_of(item);
        if (!id) return std::unexpected(id.error());
        ids.push_back(*id);
    }
    return ids;
}

}  // namespace

// The state owns the service and the service holds the callback, so the callback keeps only a weak
// pointer; a shared one would form a cycle that keeps both alive.
void register_notification_plugin(PluginRegistry& registry, std::shared_ptr<platform::NotificationService> service) {
    auto state = std::make_shared<Notifications>();
    state->service = std::move(service);
    // A notification the user dismissed or that expired is no longer active.
    state->service->on_closed([weak = std::weak_ptr(state)](std::uint32_t server_id) {
        if (auto alive = weak.lock()) alive->forget_server_id(server_id);
    });

    // The desktop asks no permission of an application.
    registry.add("plugin:notification|is_permission_granted", [](PluginCall&) -> PluginResult { return true; });
    registry.add("plugin:notification|request_permission", [](PluginCall&) -> PluginResult { return "granted"; });
    registry.add("plugin:notification|permission_state", [](PluginCall&) -> PluginResult { return "granted"; });

    // Everything the page sent is checked before the server is asked, so a bad argument shows
    // nothing.
    const PluginHandler notify = [state](PluginCall& call) -> PluginResult {
        const auto options = call.args.find("options");
        if (options == call.args.end() || !options->is_object())
            return std::unexpected(std::string("missing object argument `options`"));
        auto title = text_option(*options, "title");
        if (!title) return std::unexpected(title.error());
        auto body = text_option(*options, "body");
        if (!body) return std::unexpected(body.error());
        // A number is drawn even when the page gives its own id: after a first call with id 7, a
        // second call without one gets -2.
        std::int64_t id = state->next_unnamed--;
        if (const auto given = options->find("id"); given != options->end() && !given->is_null()) {
            auto parsed = id_of(*given);
            if (!parsed) return std::unexpected(parsed.error());
            id = *parsed;
        }
        std::optional<std::uint32_t> replaces;
        // If page id 7 is active as server notification 41, then 41 is passed along to be replaced
        // instead of a second one being shown.
        if (const auto it = state->active.find(id); it != state->active.end()) replaces = it->second.server_id;
        auto server_id = state->service->show(replaces, title->value_or(""), body->value_or(""));
        if (!server_id) return std::unexpected(server_id.error());
        // Another page id that the server's answer now stands for is gone.
        state->forget_server_id(*server_id);
        // Must follow the clean-up above, which would otherwise erase this new entry by its server
        // id.
        state->active[id] = {*server_id, title->value_or(""), body->value_or("")};
        return nullptr;
    };
    registry.add("plugin:notification|notify", notify);
    registry.add("plugin:notification|show", notify);

    // The list follows the map's order, ascending by page id and not by time, so generated
    // negative ids come first.
    registry.add("plugin:notification|get_active", [state](PluginCall&) -> PluginResult {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& [id, posted] : state->active)
            list.push_back({{"id", id}, {"title", posted.title}, {"body", posted.body}});
        return list;
    });
    // Nothing is ever scheduled, so cancelling withdraws what is shown.
    for (const char* name : {"plugin:notification|remove_active", "plugin:notification|cancel"})
        registry.add(name, [state](PluginCall& call) -> PluginResult {
            // The whole list is parsed before anything is withdrawn, so one malformed id leaves
            // all notifications in place.
            auto ids = ids_arg(call.args);
            if (!ids) return std::unexpected(ids.error());
            return state->withdraw(*ids);
        });
}

}  // namespace tovra::shell
