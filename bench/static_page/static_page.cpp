// A bare WebKitGTK window showing a static page, the size of the
// application's main window: the floor the idle benchmark compares with.
// Given a URI, it shows that page instead (to try what a style costs).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* page = R"(<!doctype html>
<html><head><meta charset="utf-8"><style>
body { font-family: sans-serif; margin: 2rem; }
.button { width: 7rem; height: 7rem; border-radius: 50%; border: 1px solid #ccc; margin: 3rem auto; }
</style></head>
<body><h1>Static page</h1><p>Nothing on this page moves.</p><div class="button"></div></body></html>)";

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Static Page");
    gtk_window_set_default_size(GTK_WINDOW(window), 500, 720);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    if (argc > 1)
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    else
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
