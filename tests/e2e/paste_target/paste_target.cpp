// The application a dictation pastes into in the end-to-end tests: one
// window with one text entry that holds the keyboard focus.
//
//   tovra_e2e_paste_target TEXT_FILE
//
// Every change of the entry's text replaces TEXT_FILE whole (a reader never
// sees half a text). "focused" is printed each time the window gains the
// keyboard focus. SIGUSR1 empties the entry and takes the focus again. There
// is no window manager on the test display, so the window sets the X input
// focus on itself once it is mapped.

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdio>
#include <string>

namespace {

struct Target {
    std::string text_file;
    GtkWidget* window = nullptr;
    GtkWidget* entry = nullptr;
};

void save_text(GtkEditable* editable, gpointer data) {
    const auto* target = static_cast<Target*>(data);
    gchar* text = gtk_editable_get_chars(editable, 0, -1);
    GError* error = nullptr;
    if (!g_file_set_contents(target->text_file.c_str(), text, -1, &error)) {
        std::fprintf(stderr, "cannot write %s: %s\n", target->text_file.c_str(), error->message);
        g_error_free(error);
    }
    g_free(text);
}

void take_focus(Target& target) {
    gtk_window_present(GTK_WINDOW(target.window));
    gtk_widget_grab_focus(target.entry);
    GdkWindow* window = gtk_widget_get_window(target.window);
    if (window == nullptr || !gdk_window_is_viewable(window)) return;
    GdkDisplay* display = gdk_window_get_display(window);
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(window), RevertToParent, CurrentTime);
    XFlush(GDK_DISPLAY_XDISPLAY(display));
    gdk_x11_display_error_trap_pop_ignored(display);
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer data) {
    take_focus(*static_cast<Target*>(data));
    return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer) {
    std::printf("focused\n");
    std::fflush(stdout);
    return FALSE;
}

gboolean on_reset(gpointer data) {
    auto* target = static_cast<Target*>(data);
    gtk_entry_set_text(GTK_ENTRY(target->entry), "");
    take_focus(*target);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s TEXT_FILE\n", argv[0]);
        return 2;
    }
    Target target{.text_file = argv[1]};
    target.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(target.window), "Paste Target");
    gtk_window_set_default_size(GTK_WINDOW(target.window), 400, 60);
    gtk_window_move(GTK_WINDOW(target.window), 700, 600);
    target.entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(target.window), target.entry);

    g_signal_connect(target.entry, "changed", G_CALLBACK(save_text), &target);
    g_signal_connect(target.window, "map-event", G_CALLBACK(on_mapped), &target);
    g_signal_connect(target.window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
    g_signal_connect(target.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_unix_signal_add(SIGUSR1, on_reset, &target);
    g_unix_signal_add(SIGTERM, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);

    // The file exists (empty) before anything is typed.
    save_text(GTK_EDITABLE(target.entry), &target);
    gtk_widget_show_all(target.window);
    gtk_main();
    return 0;
}
