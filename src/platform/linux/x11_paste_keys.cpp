#include "platform/linux/x11_paste_keys.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

namespace tovra::platform {
namespace {

// Terminal emulators by WM_CLASS, compared without case. The xterm family
// pastes the primary selection with Shift+Insert; the others paste the
// clipboard with Control+Shift+V.
struct Terminal {
    std::string_view name;
    PasteKeys keys;
};
constexpr std::array terminals{
    Terminal{"xterm", PasteKeys::shift_insert},           Terminal{"uxterm", PasteKeys::shift_insert},
    Terminal{"urxvt", PasteKeys::shift_insert},           Terminal{"rxvt", PasteKeys::shift_insert},
    Terminal{"gnome-terminal", PasteKeys::modifier_shift_v}, Terminal{"konsole", PasteKeys::modifier_shift_v},
    Terminal{"xfce4-terminal", PasteKeys::modifier_shift_v}, Terminal{"mate-terminal", PasteKeys::modifier_shift_v},
    Terminal{"lxterminal", PasteKeys::modifier_shift_v},   Terminal{"tilix", PasteKeys::modifier_shift_v},
    Terminal{"terminator", PasteKeys::modifier_shift_v},   Terminal{"alacritty", PasteKeys::modifier_shift_v},
    Terminal{"kitty", PasteKeys::modifier_shift_v},
};

bool same_without_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
Owned<Reply> owned(Reply* reply) {
    return Owned<Reply>(reply, &std::free);
}

// Replies and errors of xcb come back as values, so a window that goes away
// while it is looked at ends the search instead of the process.
class Connection {
public:
    explicit Connection(const std::optional<std::string>& name)
        : connection_(xcb_connect(name ? name->c_str() : nullptr, &screen_number_)) {}
    ~Connection() { xcb_disconnect(connection_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool usable() const { return xcb_connection_has_error(connection_) == 0 && root() != XCB_NONE; }

    xcb_window_t root() const {
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int i = 0; i < screen_number_ && screens.rem > 0; ++i) xcb_screen_next(&screens);
        return screens.rem > 0 ? screens.data->root : XCB_NONE;
    }

    xcb_window_t focus() const {
        auto reply = owned(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        return reply ? reply->focus : XCB_NONE;
    }

    // The child of the window that holds the pointer, if any.
    xcb_window_t child_under_pointer(xcb_window_t window) const {
        auto reply =
            owned(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, window), nullptr));
        return reply && reply->same_screen ? reply->child : XCB_NONE;
    }

    xcb_window_t parent(xcb_window_t window) const {
        auto reply = owned(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
        return reply ? reply->parent : XCB_NONE;
    }

    // WM_CLASS: the instance and the class name, each ended by a zero byte.
    std::optional<std::pair<std::string, std::string>> window_class(xcb_window_t window) const {
        auto reply = owned(xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr));
        if (!reply || reply->format != 8) return std::nullopt;
        const int length = xcb_get_property_value_length(reply.get());
        if (length <= 0) return std::nullopt;
        const std::string_view value(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                     static_cast<std::size_t>(length));
        const std::size_t end = value.find('\0');
        if (end == std::string_view::npos) return std::pair(std::string(value), std::string());
        std::string_view rest = value.substr(end + 1);
        rest = rest.substr(0, rest.find('\0'));
        return std::pair(std::string(value.substr(0, end)), std::string(rest));
    }

private:
    int screen_number_ = 0;
    xcb_connection_t* connection_;
};

// The paste keys of a client with this WM_CLASS (instance and class name).
PasteKeys paste_keys_for_window_class(std::string_view instance, std::string_view class_name) {
    for (const Terminal& terminal : terminals)
        if (same_without_case(class_name, terminal.name) || same_without_case(instance, terminal.name))
            return terminal.keys;
    return PasteKeys::modifier_v;
}

}  // namespace

PasteKeys x11_paste_keys_for_focus(const std::optional<std::string>& display_name) {
    const Connection connection(display_name);
    if (!connection.usable()) return PasteKeys::modifier_v;
    const xcb_window_t root = connection.root();
    // The focus is often on a child of the client (a text widget's own
    // window); WM_CLASS is on the client, the frame of a window manager
    // above it has none.
    xcb_window_t window = connection.focus();
    if (window == XCB_NONE) return PasteKeys::modifier_v;
    if (window == XCB_INPUT_FOCUS_POINTER_ROOT || window == root) {
        // Keys go to the window under the pointer: the deepest one there.
        window = root;
        for (xcb_window_t child; (child = connection.child_under_pointer(window)) != XCB_NONE;) window = child;
    }
    for (int depth = 0; window != XCB_NONE && window != root && depth < 64; ++depth) {
        if (auto found = connection.window_class(window)) return paste_keys_for_window_class(found->first, found->second);
        window = connection.parent(window);
    }
    return PasteKeys::modifier_v;
}

}  // namespace tovra::platform
