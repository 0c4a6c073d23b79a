/*
 * Turns the pages' dialog commands into requests to the `Dialogs` backend and its answers into
 * JSON. Arguments are parsed in full before a dialog opens, so a malformed call fails without
 * showing anything. Open and save read their settings from an `options` object, while the message
 * boxes read theirs directly from the arguments. Cancelling a file dialog is a success with the
 * value null, distinct from a backend error. The handlers share ownership of the backend, so it
 * lives as long as they do.
 */
#include "shell/plugins/dialog_plugin.h"

#include <format>

namespace tovra::shell {

namespace {

using platform::FileFilter;
using platform::MessageKind;
using platform::MessageRequest;

// An optional argument of the given JSON type; null counts as absent.
template <class T>
std::expected<std::optional<T>, std::string> optional_arg(const nlohmann::json& args, std::string_view key) {
    const auto it = args.find(key);
    // The result has two layers: the outer one tells whether parsing failed, the inner one whether
    // a value was given. Absent is therefore a success holding nothing, and callers supply the
    // default.
    if (it == args.end() || it->is_null()) return std::nullopt;
    if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) return std::unexpected(std::format("`{}` must be true or false", key));
    } else {
        if (!it->is_string()) return std::unexpected(std::format("`{}` must be a string", key));
    }
    return it->get<T>();
}

// The first failure among parsed arguments.
template <class... Parsed>
std::optional<std::string> first_error(const Parsed&... parsed) {
    // The fold visits the arguments from left to right and stops assigning once an error is set.
    // If the second and fourth failed, the second one's text is returned.
    std::optional<std::string> error;
    ((error || parsed ? void() : void(error = parsed.error())), ...);
    return error;
}

// One bad entry fails the whole list, so no filter is silently dropped. An absent or null list
// gives no filters; an empty `extensions` list is accepted as it is.
std::expected<std::vector<FileFilter>, std::string> filters_arg(const nlohmann::json& options) {
    std::vector<FileFilter> filters;
    const auto it = options.find("filters");
    if (it == options.end() || it->is_null()) return filters;
    if (!it->is_array()) return std::unexpected(std::string("`filters` must be a list"));
    for (const auto& filter : *it) {
        // A filter that is not an object gets the end iterator for both lookups, so the test below
        // refuses it with the same message as a missing key.
        const auto name = filter.is_object() ? filter.find("name") : filter.end();
        const auto extensions = filter.is_object() ? filter.find("extensions") : filter.end();
        if (name == filter.end() || !name->is_string() || extensions == filter.end() || !extensions->is_array())
            return std::unexpected(std::string("each filter needs a `name` and a list of `extensions`"));
        FileFilter parsed{name->get<std::string>(), {}};
        for (const auto& extension : *extensions) {
            if (!extension.is_string()) return std::unexpected(std::string("filter extensions must be strings"));
            parsed.extensions.push_back(extension.get<std::string>());
        }
        filters.push_back(std::move(parsed));
    }
    return filters;
}

// The open and save dialogs take their settings in one `options` object.
std::expected<nlohmann::json, std::string> options_arg(const nlohmann::json& args) {
    const auto it = args.find("options");
    // With no `options` the lookups that follow run on an empty object and every setting takes its
    // default.
    if (it == args.end() || it->is_null()) return nlohmann::json::object();
    if (!it->is_object()) return std::unexpected(std::string("`options` must be an object"));
    return *it;
}

// Absent, null and "info" all mean an information box. The comparison is exact, so "Warning" is
// refused as unknown and does not fall back to info.
std::expected<MessageKind, std::string> kind_arg(const nlohmann::json& args) {
    auto kind = optional_arg<std::string>(args, "kind");
    if (!kind) return std::unexpected(kind.error());
    if (!*kind || **kind == "info") return MessageKind::info;
    if (**kind == "warning") return MessageKind::warning;
    if (**kind == "error") return MessageKind::error;
    return std::unexpected(std::format("unknown dialog kind `{}`", **kind));
}

// A message box: `message` with `title` and `kind`, and the labels of its
// ok and, for two buttons, cancel button (given keys, else the defaults).
std::expected<MessageRequest, std::string> message_request(const nlohmann::json& args, std::string_view ok_key,
                                                           std::string_view ok_default, std::string_view cancel_key,
                                                           std::string_view cancel_default) {
    const auto message = args.find("message");
    if (message == args.end() || !message->is_string())
        return std::unexpected(std::string("missing string argument `message`"));
    auto title = optional_arg<std::string>(args, "title");
    auto kind = kind_arg(args);
    auto ok = optional_arg<std::string>(args, ok_key);
    if (!title) return std::unexpected(title.error());
    if (!kind) return std::unexpected(kind.error());
    if (!ok) return std::unexpected(ok.error());
    MessageRequest request{.title = title->value_or(""),
                           .message = message->get<std::string>(),
                           .kind = *kind,
                           .ok_label = ok->value_or(std::string(ok_default)),
                           .cancel_label = std::nullopt};
    // An empty `cancel_key` asks for a single button: the cancel label stays unset and no argument
    // is looked up for it.
    if (!cancel_key.empty()) {
        auto cancel = optional_arg<std::string>(args, cancel_key);
        if (!cancel) return std::unexpected(cancel.error());
        request.cancel_label = cancel->value_or(std::string(cancel_default));
    }
    return request;
}

// Builds the handler shared by `ask` and `confirm`, which differ only in label keys and defaults.
// The answer is a boolean, true when the ok button was pressed.
PluginHandler two_button_dialog(std::shared_ptr<platform::Dialogs> dialogs, std::string_view ok_key,
                                std::string_view ok_default, std::string_view cancel_key,
                                std::string_view cancel_default) {
    // The views are copied but not the characters behind them, so the keys and defaults must
    // outlive the handler; the string literals passed at registration do.
    return [=](PluginCall& call) -> PluginResult {
        auto request = message_request(call.args, ok_key, ok_default, cancel_key, cancel_default);
        if (!request) return std::unexpected(request.error());
        auto pressed_ok = dialogs->message(call.window_label, *request);
        if (!pressed_ok) return std::unexpected(pressed_ok.error());
        return *pressed_ok;
    };
}

}  // namespace

void register_dialog_plugin(PluginRegistry& registry, std::shared_ptr<platform::Dialogs> dialogs,
                            PickHandler on_user_picked) {
    // One path, a list of paths when `multiple`, or null when cancelled.
    registry.add("plugin:dialog|open", [dialogs, on_user_picked](PluginCall& call) -> PluginResult {
        auto options = options_arg(call.args);
        if (!options) return std::unexpected(options.error());
        auto title = optional_arg<std::string>(*options, "title");
        auto default_path = optional_arg<std::string>(*options, "defaultPath");
        auto directory = optional_arg<bool>(*options, "directory");
        auto multiple = optional_arg<bool>(*options, "multiple");
        auto filters = filters_arg(*options);
        // Past this check every parsed argument holds a value, which the dereferences below rely
        // on.
        if (auto error = first_error(title, default_path, directory, multiple, filters)) return std::unexpected(*error);
        const platform::OpenRequest request{.title = title->value_or(""),
                                            .filters = *filters,
                                            .default_path = default_path->value_or(""),
                                            .directory = directory->value_or(false),
                                            .multiple = multiple->value_or(false)};
        auto picked = dialogs->open(call.window_label, request);
        if (!picked) return std::unexpected(picked.error());
        // An empty list means the user cancelled. Returning here also keeps `front` below from
        // being called on an empty list.
        if (picked->empty()) return nullptr;
        // The callback is optional. It sees each picked path before the page receives the answer,
        // so whatever it does for a path is done by the time the page can use it.
        if (on_user_picked)
            for (const std::string& path : *picked) on_user_picked(path, core::GrantAccess::read);
        // The shape follows the request and not the number picked: one file chosen with `multiple`
        // gives ["/a"], and without it "/a".
        if (request.multiple) return *picked;
        return picked->front();
    });
    // The path to save to, or null when cancelled.
    registry.add("plugin:dialog|save", [dialogs](PluginCall& call) -> PluginResult {
        auto options = options_arg(call.args);
        if (!options) return std::unexpected(options.error());
        auto title = optional_arg<std::string>(*options, "title");
        auto default_path = optional_arg<std::string>(*options, "defaultPath");
        auto filters = filters_arg(*options);
        if (auto error = first_error(title, default_path, filters)) return std::unexpected(*error);
        auto path = dialogs->save(call.window_label, {.title = title->value_or(""),
                                                      .filters = *filters,
                                                      .default_path = default_path->value_or("")});
        if (!path) return std::unexpected(path.error());
        // The outer layer held no error; an empty inner one means cancelled, and the second
        // dereference below takes the path itself.
        if (!*path) return nullptr;
        return **path;
    });
    // One button; answers the pressed button's name as the pages expect.
    registry.add("plugin:dialog|message", [dialogs](PluginCall& call) -> PluginResult {
        // The empty key and default for cancel make this a box with one button.
        auto request = message_request(call.args, "okButtonLabel", "Ok", "", "");
        if (!request) return std::unexpected(request.error());
        auto shown = dialogs->message(call.window_label, *request);
        if (!shown) return std::unexpected(shown.error());
        // The answer stays "Ok" even when `okButtonLabel` shows another text, so pages can compare
        // it without knowing the label.
        return "Ok";
    });
    // For {"message": "Delete?"} this shows Yes and No, and pressing Yes answers true.
    registry.add("plugin:dialog|ask", two_button_dialog(dialogs, "yesButtonLabel", "Yes", "noButtonLabel", "No"));
    registry.add("plugin:dialog|confirm",
                 two_button_dialog(dialogs, "okButtonLabel", "Ok", "cancelButtonLabel", "Cancel"));
}

}  // namespace tovra::shell
