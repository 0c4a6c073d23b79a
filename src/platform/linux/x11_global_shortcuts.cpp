/*
 * Turns accelerator texts into key grabs on the X root window, and key events back into handler
 * calls. A registration travels through Worker::call to the event thread, where add resolves the
 * text to a key code and modifier mask, grabs it and stores a Registration; run later matches key
 * events against that list, and deliver hands the handler to post_to_main. The mutex guards only
 * the request queue and the stop flag, because the list belongs to the event thread until that has
 * been joined. The display, the wake-up pipe and the error hook must be ready before the Worker
 * starts its thread.
 */
#include "platform/linux/x11_global_shortcuts.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <format>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/accelerator.h"
#include "support/os_error.h"
#include "support/thread_name.h"

// Last: their macros would clash with the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/XF86keysym.h>
#include <X11/Xlibint.h>
#include <X11/keysym.h>

namespace tovra::platform {
namespace {

// Counts BadAccess answers to XGrabKey while a grab is being checked on this
// thread. The hook is set on our own connection only (XESetWireToError), so
// the process-wide error handler, which the toolkit swaps for its own traps
// on the main thread, is never touched.
thread_local int* grab_refusals = nullptr;

// Xlib calls this while it reads from the connection, so during a check it runs inside the XSync
// of add, on the same thread. False keeps the error from the usual handler, whose default is to
// end the process.
Bool on_bad_access(Display*, XErrorEvent* error, xError*) {
    if (grab_refusals == nullptr || error->request_code != X_GrabKey) return True;  // report as usual
    ++*grab_refusals;
    return False;
}

KeySym keysym_for(const std::string& key) {
    if (key.size() == 1) {
        const char c = key[0];
        // Latin-1 key symbols are the characters themselves, letters in
        // lower case.
        if (c >= 'A' && c <= 'Z') return XK_a + static_cast<KeySym>(c - 'A');
        return static_cast<KeySym>(static_cast<unsigned char>(c));
    }
    // Single characters are settled above, so a plain "F" is a letter and only longer names get
    // here: "F5" gives XK_F1 + 4. std::stoi throws when no digits follow, so a table name starting
    // with F would have to be looked up before this line.
    if (key[0] == 'F') return XK_F1 + static_cast<KeySym>(std::stoi(key.substr(1)) - 1);
    // "num7" gives XK_KP_0 + 7. The length test lets "numadd" and the other keypad operators fall
    // through to the table.
    if (key.size() == 4 && key.starts_with("num")) return XK_KP_0 + static_cast<KeySym>(key[3] - '0');
    static constexpr std::pair<std::string_view, KeySym> named[] = {
        {"Space", XK_space},       {"Tab", XK_Tab},           {"Enter", XK_Return},
        {"Escape", XK_Escape},     {"Backspace", XK_BackSpace}, {"Delete", XK_Delete},
        {"Insert", XK_Insert},     {"Home", XK_Home},         {"End", XK_End},
        {"PageUp", XK_Page_Up},    {"PageDown", XK_Page_Down}, {"Up", XK_Up},
        {"Down", XK_Down},         {"Left", XK_Left},         {"Right", XK_Right},
        {"Plus", XK_plus},
        {"Capslock", XK_Caps_Lock},
        {"Numlock", XK_Num_Lock},
        {"Scrolllock", XK_Scroll_Lock},
        {"PrintScreen", XK_Print},
        {"VolumeUp", XF86XK_AudioRaiseVolume},
        {"VolumeDown", XF86XK_AudioLowerVolume},
        {"VolumeMute", XF86XK_AudioMute},
        {"MediaNextTrack", XF86XK_AudioNext},
        {"MediaPreviousTrack", XF86XK_AudioPrev},
        {"MediaStop", XF86XK_AudioStop},
        {"MediaPlayPause", XF86XK_AudioPlay},
        {"numdec", XK_KP_Decimal},
        {"numadd", XK_KP_Add},
        {"numsub", XK_KP_Subtract},
        {"nummult", XK_KP_Multiply},
        {"numdiv", XK_KP_Divide},
    };
    for (const auto& [name, keysym] : named)
        if (name == key) return keysym;
    return NoSymbol;
}

// Which of Mod1…Mod5 the keyboard gives to Alt, Super, AltGr and the locks.
struct ModifierMasks {
    unsigned alt = Mod1Mask;
    unsigned super = Mod4Mask;
    unsigned alt_gr = Mod5Mask;
    // Caps Lock, Num Lock and, where it is mapped, Scroll Lock.
    unsigned locks = LockMask | Mod2Mask;
};

ModifierMasks read_modifier_masks(Display* display) {
    ModifierMasks masks;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) return masks;
    unsigned alt = 0, super = 0, alt_gr = 0, num_lock = 0, scroll_lock = 0;
    for (int modifier = Mod1MapIndex; modifier <= Mod5MapIndex; ++modifier) {
        // The map indices are also the bit positions of the masks: Mod1MapIndex is 3, and 1 << 3
        // is Mod1Mask.
        const unsigned mask = 1u << modifier;
        for (int i = 0; i < map->max_keypermod; ++i) {
            // The map is one flat array with max_keypermod slots for each modifier, where code 0
            // marks an unused slot. With 4 slots, Mod4 (index 6) has entries 24 to 27.
            const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
            if (code == 0) continue;
            // Level 0 is the plain symbol and level 1 the shifted one; a key counts for a role if
            // either level carries its symbol.
            for (unsigned level = 0; level < 2; ++level) {
                switch (XkbKeycodeToKeysym(display, code, 0, level)) {
                    case XK_Alt_L: case XK_Alt_R: alt |= mask; break;
                    case XK_Super_L: case XK_Super_R: super |= mask; break;
                    case XK_ISO_Level3_Shift: case XK_Mode_switch: alt_gr |= mask; break;
                    case XK_Num_Lock: num_lock |= mask; break;
                    case XK_Scroll_Lock: scroll_lock |= mask; break;
                    default: break;
                }
            }
        }
    }
    XFreeModifiermap(map);
    // A role found on no modifier keeps its usual mask. Scroll Lock has no such fallback and adds
    // nothing when it is unmapped.
    if (alt != 0) masks.alt = alt;
    if (super != 0) masks.super = super;
    if (alt_gr != 0) masks.alt_gr = alt_gr;
    masks.locks = LockMask | (num_lock != 0 ? num_lock : Mod2Mask) | scroll_lock;
    return masks;
}

constexpr unsigned key_modifier_bits = ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask |
                                       Mod4Mask | Mod5Mask;

// The identity of a shortcut: add and remove compare these two values and not the text, so two
// spellings of one combination are equal.
struct Grab {
    KeyCode code = 0;
    unsigned modifiers = 0;
    friend bool operator==(const Grab&, const Grab&) = default;
};

// What a delivery needs; shared with deliveries already posted, which look at
// `active` when they run.
struct Binding {
    std::string accelerator;
    ShortcutHandler handler;
    std::atomic<bool> active{true};
};

struct Registration {
    Grab grab;
    std::shared_ptr<Binding> binding;
    // True from the delivered press until the release, which drops repeated presses and lets a
    // release find its registration without looking at modifiers.
    bool held = false;
};

}  // namespace

class X11GlobalShortcuts::Worker {
public:
    Worker(Display* display, int wake_read, int wake_write, PostToMain post_to_main)
        : display_(display),
          wake_read_(wake_read),
          wake_write_(wake_write),
          post_to_main_(std::move(post_to_main)),
          masks_(read_modifier_masks(display)) {
        // Started in the body, not in the initializer list: the mutex, the queue and the
        // registrations are declared after thread_ and must exist before run uses them. The
        // modifier masks have been read by then, so two threads do not use the connection at once.
        thread_ = std::thread([this] { run(); });
    }

    // The join comes before the registrations and the connection are touched, since the event
    // thread uses both without a lock. It also means that this must run on another thread.
    // Clearing active then silences deliveries that are posted but have not run.
    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake();
        thread_.join();
        for (auto& registration : registrations_) registration.binding->active = false;
        XCloseDisplay(display_);
        ::close(wake_read_);
        ::close(wake_write_);
    }

    // Runs the work on the event thread and waits for its answer.
    std::expected<void, std::string> call(std::function<std::expected<void, std::string>()> work) {
        // Queuing from the event thread would wait for an answer that only this same thread can
        // give.
        if (std::this_thread::get_id() == thread_.get_id()) return work();
        // std::function needs a copyable callable and a packaged_task can only be moved, so the
        // queue holds a shared pointer to it. An exception thrown by the work reaches the caller
        // through the future.
        auto task = std::make_shared<std::packaged_task<std::expected<void, std::string>()>>(std::move(work));
        auto answer = task->get_future();
        {
            std::lock_guard lock(mutex_);
            requests_.emplace_back([task] { (*task)(); });
        }
        wake();
        return answer.get();
    }

    std::expected<void, std::string> add(const std::string& text, ShortcutHandler handler) {
        auto grab = grab_for(text);
        if (!grab) return std::unexpected(std::move(grab.error()));
        for (const auto& registration : registrations_)
            if (registration.grab == *grab) {
                if (registration.binding->accelerator == text)
                    return std::unexpected(std::format("Accelerator \"{}\" is already registered", text));
                return std::unexpected(std::format("Accelerator \"{}\" is already registered as \"{}\"", text,
                                                   registration.binding->accelerator));
            }
        const Window root = DefaultRootWindow(display_);
        const auto variants = lock_variants(*grab);
        int refusals = 0;
        grab_refusals = &refusals;
        for (const unsigned modifiers : variants)
            XGrabKey(display_, grab->code, modifiers, root, False, GrabModeAsync, GrabModeAsync);
        // XGrabKey only queues a request and reports nothing itself. XSync waits until the server
        // has handled them all, so every refusal is counted before the pointer to the local
        // counter is cleared.
        XSync(display_, False);
        grab_refusals = nullptr;
        // One refused variant fails the whole registration; otherwise the shortcut would work or
        // not depending on which locks are on.
        if (refusals > 0) {
            // Let go of the variants that were granted; ungrabbing one that
            // another client holds changes nothing.
            for (const unsigned modifiers : variants) XUngrabKey(display_, grab->code, modifiers, root);
            XSync(display_, False);
            return std::unexpected(std::format("Accelerator \"{}\" is already taken by another application", text));
        }
        auto binding = std::make_shared<Binding>();
        binding->accelerator = text;
        binding->handler = std::move(handler);
        registrations_.push_back(Registration{*grab, std::move(binding)});
        return {};
    }

    std::expected<void, std::string> remove(const std::string& text) {
        auto grab = grab_for(text);
        if (!grab) return std::unexpected(std::move(grab.error()));
        const auto found = std::ranges::find(registrations_, *grab, &Registration::grab);
        if (found == registrations_.end())
            return std::unexpected(std::format("Accelerator \"{}\" is not registered", text));
        const Window root = DefaultRootWindow(display_);
        for (const unsigned modifiers : lock_variants(*grab)) XUngrabKey(display_, grab->code, modifiers, root);
        XSync(display_, False);
        // Deliveries already posted share this binding and check the flag when they run, so they
        // stay silent although the registration is gone.
        found->binding->active = false;
        registrations_.erase(found);
        return {};
    }

private:
    // Resolves a text to what the server reports in key events. Control and Shift with A become
    // the key code of XK_a and the mask 4 | 1 = 5. Key code 0 means that no key carries the
    // symbol.
    std::expected<Grab, std::string> grab_for(const std::string& text) const {
        auto accelerator = parse_accelerator(text);
        if (!accelerator) return std::unexpected(std::move(accelerator.error()));
        const KeySym keysym = keysym_for(accelerator->key);
        const KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(display_, keysym);
        if (code == 0)
            return std::unexpected(
                std::format("The key \"{}\" of accelerator \"{}\" is not on the keyboard", accelerator->key, text));
        namespace m = accelerator_modifier;
        unsigned modifiers = 0;
        if (accelerator->modifiers & m::control) modifiers |= ControlMask;
        if (accelerator->modifiers & m::shift) modifiers |= ShiftMask;
        if (accelerator->modifiers & m::alt) modifiers |= masks_.alt;
        if (accelerator->modifiers & m::alt_gr) modifiers |= masks_.alt_gr;
        if (accelerator->modifiers & m::super) modifiers |= masks_.super;
        return Grab{code, modifiers};
    }

    // The grab's modifiers with every combination of the lock modifiers it
    // does not use itself.
    std::vector<unsigned> lock_variants(const Grab& grab) const {
        std::vector<unsigned> lock_bits;
        for (unsigned bit = 1; bit <= Mod5Mask; bit <<= 1)
            if ((masks_.locks & bit) != 0 && (grab.modifiers & bit) == 0) lock_bits.push_back(bit);
        std::vector<unsigned> variants;
        // Each number from 0 to 2^n - 1 picks one subset of the n lock bits. With Caps Lock (2)
        // and Num Lock on Mod2 (16), a Control grab (4) yields 4, 6, 20 and 22.
        for (unsigned subset = 0; subset < (1u << lock_bits.size()); ++subset) {
            unsigned modifiers = grab.modifiers;
            for (std::size_t i = 0; i < lock_bits.size(); ++i)
                if ((subset & (1u << i)) != 0) modifiers |= lock_bits[i];
            variants.push_back(modifiers);
        }
        return variants;
    }

    // Call this after the change under the mutex, not before. If the event thread has already
    // passed its check of the queue, the byte stays in the pipe and makes the next poll return at
    // once.
    void wake() {
        const char byte = 1;
        // A full pipe already holds a wake-up.
        [[maybe_unused]] const auto written = ::write(wake_write_, &byte, 1);
    }

    void run() {
        set_current_thread_name("tovra-shortcuts");
        for (;;) {
            std::deque<std::function<void()>> requests;
            {
                std::lock_guard lock(mutex_);
                if (stopping_) break;
                // Taking the whole queue in one swap lets the requests run without the mutex, so
                // other threads can queue more meanwhile.
                requests.swap(requests_);
            }
            for (auto& request : requests) request();
            // Events may already wait in Xlib's queue, read during a request.
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == KeyPress || event.type == KeyRelease) on_key(event.xkey);
            }
            // Reached only once Xlib's own queue is empty: events held there would not make the
            // socket readable, and poll has no timeout.
            pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_read_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if ((fds[1].revents & POLLIN) != 0) {
                char drain[64];
                // The read end is non-blocking, so this stops when the pipe is empty. Several
                // wake-ups may merge into one, as each round takes all queued requests.
                while (::read(wake_read_, drain, sizeof drain) > 0) {
                }
            }
        }
        // Requests that came in while stopping still get their answer.
        std::lock_guard lock(mutex_);
        for (auto& request : requests_) request();
        requests_.clear();
    }

    void on_key(const XKeyEvent& event) {
        if (event.type == KeyPress) {
            // Drops mouse button bits and locks from the state, leaving what the grab was stored
            // with: Control with Num Lock on Mod2 arrives as 4 | 16 = 20 and is compared as 4.
            const unsigned modifiers = event.state & key_modifier_bits & ~masks_.locks;
            for (auto& registration : registrations_) {
                if (registration.grab.code != event.keycode || registration.grab.modifiers != modifiers) continue;
                // With detectable auto-repeat a held key sends presses only.
                if (registration.held) return;
                // Set before delivering, and nothing in the list is touched afterwards: if
                // post_to_main runs the handler at once, it may register or unregister and so
                // change registrations_ under this loop.
                registration.held = true;
                deliver(registration.binding, ShortcutState::pressed);
                return;
            }
            return;
        }
        for (auto& registration : registrations_) {
            // Modifiers are left out of the comparison, because the user may let go of Control
            // before the key itself.
            if (registration.grab.code != event.keycode || !registration.held) continue;
            registration.held = false;
            deliver(registration.binding, ShortcutState::released);
            return;
        }
    }

    void deliver(const std::shared_ptr<Binding>& binding, ShortcutState state) {
        // The binding is captured by value, which keeps the handler and its text alive even if the
        // handler unregisters its own accelerator.
        post_to_main_([binding, state] {
            if (binding->active) binding->handler(binding->accelerator, state);
        });
    }

    Display* display_;
    int wake_read_;
    int wake_write_;
    PostToMain post_to_main_;
    ModifierMasks masks_;
    std::thread thread_;

    std::mutex mutex_;
    std::deque<std::function<void()>> requests_;
    bool stopping_ = false;

    // Event thread only.
    std::vector<Registration> registrations_;
};

std::expected<std::unique_ptr<X11GlobalShortcuts>, std::string> X11GlobalShortcuts::create(
    PostToMain post_to_main, std::optional<std::string> display_name) {
    const char* name = display_name ? display_name->c_str() : nullptr;
    Display* display = XOpenDisplay(name);
    if (display == nullptr)
        return std::unexpected(
            std::format("Cannot open the X display \"{}\" for global shortcuts", XDisplayName(name)));
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Saved first, because XCloseDisplay may change errno.
        const int error = errno;
        XCloseDisplay(display);
        return std::unexpected(
            std::format("Cannot create the wake-up pipe of global shortcuts: {}", os_error_text(error)));
    }
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);
    XESetWireToError(display, BadAccess, on_bad_access);
    return std::unique_ptr<X11GlobalShortcuts>(
        new X11GlobalShortcuts(std::make_unique<Worker>(display, fds[0], fds[1], std::move(post_to_main))));
}

X11GlobalShortcuts::X11GlobalShortcuts(std::unique_ptr<Worker> worker) : worker_(std::move(worker)) {}

// Defined here, where Worker is a complete type, as the unique_ptr needs that to delete it.
X11GlobalShortcuts::~X11GlobalShortcuts() = default;

std::expected<void, std::string> X11GlobalShortcuts::register_shortcut(const std::string& accelerator,
                                                                       ShortcutHandler handler) {
    // Capturing the arguments by reference works because call does not return before the work has
    // run.
    return worker_->call([this, &accelerator, &handler] { return worker_->add(accelerator, std::move(handler)); });
}

std::expected<void, std::string> X11GlobalShortcuts::unregister(const std::string& accelerator) {
    return worker_->call([this, &accelerator] { return worker_->remove(accelerator); });
}

}  // namespace tovra::platform
