/*
 * Grabs system-wide keys for the pages and sends each press and release to the window that asked
 * for the key. All commands share one PageShortcuts, which the registered handlers keep alive.
 * Shortcut texts are parsed into a key for its map, and the map decides what counts as registered.
 * A press runs from the backend's callback through a lookup in that map to Host::emit_to, so an
 * entry that was dropped is no longer heard.
 */
#include "shell/plugins/global_shortcut_plugin.h"

#include <expected>
#include <format>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/accelerator.h"
#include "support/json/writer.h"

namespace tovra::shell {
namespace {

// `text` is also what the backend is given to release the grab, so it must stay exactly as it was
// registered.
struct PageShortcut {
    std::string text;    // as the page wrote it
    std::string window;  // who hears its presses
    nlohmann::json handler;
};

// What the pages registered, keyed by key and modifiers so that every
// spelling of one shortcut is the same entry. Main thread only.
struct PageShortcuts {
    std::shared_ptr<platform::GlobalShortcuts> backend;
    // Null until the first registration sets it. The pointer is kept after that call ends, so the
    // host must outlive the grabs.
    Host* host = nullptr;
    std::map<std::string, PageShortcut> by_key;
};

struct Parsed {
    std::string key;
    std::string text;
    platform::Accelerator accelerator;
};

std::expected<Parsed, std::string> parse(const std::string& text) {
    auto accelerator = platform::parse_accelerator(text);
    if (!accelerator) return std::unexpected(std::format("Invalid shortcut \"{}\": {}", text, accelerator.error()));
    // Braced initialisers run from left to right, so the key is formatted before the accelerator
    // is moved away.
    return Parsed{std::format("{}+{}", accelerator->modifiers, accelerator->key), text, std::move(*accelerator)};
}

// `shortcuts` as the page sends it: one text or a list of texts.
std::expected<std::vector<Parsed>, std::string> shortcuts_arg(const nlohmann::json& args) {
    const auto it = args.find("shortcuts");
    if (it == args.end() || !(it->is_string() || it->is_array()))
        return std::unexpected(std::string("missing argument `shortcuts`: a shortcut or a list of shortcuts"));
    const nlohmann::json list = it->is_string() ? nlohmann::json::array({*it}) : *it;
    std::vector<Parsed> parsed;
    for (const auto& item : list) {
        if (!item.is_string()) return std::unexpected(std::string("every shortcut must be a string"));
        auto one = parse(item.get<std::string>());
        if (!one) return std::unexpected(one.error());
        parsed.push_back(std::move(*one));
    }
    return parsed;
}

// Everything other than `pressed` is reported as "Released".
std::string_view state_name(platform::ShortcutState state) {
    return state == platform::ShortcutState::pressed ? "Pressed" : "Released";
}

// All or nothing: a shortcut that fails gives back those this call took.
PluginResult register_shortcuts(const std::shared_ptr<PageShortcuts>& page, PluginCall& call) {
    auto shortcuts = shortcuts_arg(call.args);
    if (!shortcuts) return std::unexpected(shortcuts.error());
    // Checks the whole list before the first grab, so a shortcut that is not allowed costs no
    // grabbing and giving back.
    for (const Parsed& shortcut : *shortcuts)
        if (auto allowed = platform::check_global_shortcut(shortcut.text, shortcut.accelerator); !allowed)
            return std::unexpected(allowed.error());
    const auto handler_it = call.args.find("handler");
    const nlohmann::json handler = handler_it == call.args.end() ? nlohmann::json(nullptr) : *handler_it;
    page->host = &call.host;

    std::vector<std::string> taken;
    // Touches only the keys in `taken`, so registrations from earlier calls stay. The stored text
    // is needed for the backend, hence the erase comes second.
    auto give_back = [&] {
        for (const std::string& key : taken) {
            (void)page->backend->unregister(page->by_key.at(key).text);
            page->by_key.erase(key);
        }
    };
    for (const Parsed& shortcut : *shortcuts) {
        // Also catches a repeat within one call: for ["Ctrl+A", "Ctrl+A"] the second finds the
        // entry of the first, the first is given back, and the call fails with nothing registered.
        if (page->by_key.contains(shortcut.key)) {
            give_back();
            return std::unexpected(std::format("Shortcut \"{}\" is already registered", shortcut.text));
        }
        auto done = page->backend->register_shortcut(
            shortcut.text, [weak = std::weak_ptr(page), key = shortcut.key](std::string_view, platform::ShortcutState state) {
                const auto alive = weak.lock();
                if (!alive || !alive->host) return;
                const auto entry = alive->by_key.find(key);
                if (entry == alive->by_key.end()) return;
                const nlohmann::json payload{
                    {"shortcut", entry->second.text}, {"id", entry->second.handler}, {"state", std::string(state_name(state))}};
                alive->host->emit_to(entry->second.window, global_shortcut_event, json::to_text(payload));
            });
        if (!done) {
            give_back();
            return std::unexpected(done.error());
        }
        // Recorded only once the backend holds the grab, so a failed grab has no entry to undo.
        page->by_key.emplace(shortcut.key, PageShortcut{shortcut.text, std::string(call.window_label), handler});
        taken.push_back(shortcut.key);
    }
    return nullptr;
}

// Drops the page's entries for these keys; an entry the backend would not
// let go stays, and the first such failure is the answer.
PluginResult unregister_keys(PageShortcuts& page, const std::vector<std::string>& keys) {
    std::optional<std::string> failure;
    for (const std::string& key : keys) {
        const auto entry = page.by_key.find(key);
        if (auto done = page.backend->unregister(entry->second.text); !done) {
            if (!failure) failure = done.error();
            continue;
        }
        page.by_key.erase(entry);
    }
    if (failure) return std::unexpected(*failure);
    return nullptr;
}

}  // namespace

void register_global_shortcut_plugin(PluginRegistry& registry, std::shared_ptr<platform::GlobalShortcuts> backend) {
    auto shared = std::make_shared<PageShortcuts>();
    shared->backend = std::move(backend);
    // Wraps each command so that the backend is checked before the body runs; the bodies can
    // therefore use it without a test of their own.
    auto command = [&registry, shared](std::string name, auto body) {
        registry.add(std::format("plugin:global-shortcut|{}", name), [shared, body](PluginCall& call) -> PluginResult {
            if (!shared->backend) return std::unexpected(std::string("global shortcuts are not available"));
            return body(shared, call);
        });
    };

    command("register", register_shortcuts);
    command("register_all", register_shortcuts);
    // Looks up every name before releasing one, so a shortcut that is not registered fails the
    // call with the others still in place.
    command("unregister", [](const std::shared_ptr<PageShortcuts>& page, PluginCall& call) -> PluginResult {
        auto named = shortcuts_arg(call.args);
        if (!named) return std::unexpected(named.error());
        std::vector<std::string> keys;
        for (const Parsed& shortcut : *named) {
            if (!page->by_key.contains(shortcut.key))
                return std::unexpected(std::format("Shortcut \"{}\" is not registered", shortcut.text));
            keys.push_back(shortcut.key);
        }
        return unregister_keys(*page, keys);
    });
    command("unregister_all", [](const std::shared_ptr<PageShortcuts>& page, PluginCall&) -> PluginResult {
        // Copies the keys first, because unregister_keys erases from the map and would invalidate
        // an iterator walking it. The map covers all windows, so their shortcuts go too.
        std::vector<std::string> keys;
        for (const auto& [key, entry] : page->by_key) keys.push_back(key);
        return unregister_keys(*page, keys);
    });
    // Takes a single text under `shortcut`, not the `shortcuts` list of the other commands. The
    // comparison is by parsed key, so another spelling of a registered shortcut also answers true.
    command("is_registered", [](const std::shared_ptr<PageShortcuts>& page, PluginCall& call) -> PluginResult {
        const auto it = call.args.find("shortcut");
        if (it == call.args.end() || !it->is_string()) return std::unexpected(std::string("missing string argument `shortcut`"));
        auto shortcut = parse(it->get<std::string>());
        if (!shortcut) return std::unexpected(shortcut.error());
        return page->by_key.contains(shortcut->key);
    });
}

}  // namespace tovra::shell
