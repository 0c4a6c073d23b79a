/*
 * Turns dialog requests into GTK dialogs and gives back what the person answered. Opening and
 * saving share one path: a chooser is created, given its filters and starting place, run, read and
 * released. Each dialog runs in a nested main loop, so the call blocks its caller while timers and
 * posted work go on running, and state may have changed by the time it returns. Cancelling is no
 * error: open then gives an empty list, save no value and a message false.
 */
#include "shell/gtk_dialogs.h"

#include <filesystem>

namespace tovra::shell {

namespace {

// Extensions come without their dot: "png" becomes the pattern "*.png". The filters keep the order
// of the request.
void add_filters(GtkFileChooser* chooser, const std::vector<platform::FileFilter>& filters) {
    for (const auto& filter : filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        // A GTK filter without any pattern matches nothing, so one without extensions stands for
        // all files.
        if (filter.extensions.empty()) gtk_file_filter_add_pattern(gtk_filter, "*");
        for (const std::string& extension : filter.extensions)
            gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
        gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
    }
}

// A folder starts the dialog there; a file starts in its folder, and is
// preselected (open) or suggested by name (save). Otherwise the dialog
// starts in the fallback folder.
void start_at(GtkFileChooser* chooser, const std::string& path, bool saving, const std::string& fallback) {
    // With an error_code these checks do not throw: a path that cannot be examined counts as
    // absent.
    std::error_code error;
    const std::filesystem::path start(path);
    if (!path.empty() && std::filesystem::is_directory(start, error)) {
        gtk_file_chooser_set_current_folder(chooser, start.c_str());
        return;
    }
    // "/data/a.txt" starts in "/data" if that folder exists, even when the file does not; a bare
    // "a.txt" has no parent path and starts in the fallback.
    const bool in_its_folder =
        !path.empty() && start.has_parent_path() && std::filesystem::is_directory(start.parent_path(), error);
    gtk_file_chooser_set_current_folder(chooser, in_its_folder ? start.parent_path().c_str() : fallback.c_str());
    if (path.empty()) return;
    // The name to save under need not exist yet, while only an existing file can be preselected
    // for opening.
    if (saving)
        gtk_file_chooser_set_current_name(chooser, start.filename().c_str());
    else if (std::filesystem::exists(start, error))
        gtk_file_chooser_set_filename(chooser, start.c_str());
}

// GTK hands over both the list and its strings: each name is copied and then freed, and the list
// cells go last.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = files; item; item = item->next) {
        paths.emplace_back(static_cast<const char*>(item->data));
        g_free(item->data);
    }
    g_slist_free(files);
    return paths;
}

// Runs the chooser modally and answers what it chose; none when cancelled.
std::vector<std::string> run_chooser(GtkFileChooserNative* native) {
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(native));
    std::vector<std::string> paths;
    // The names must be read before the chooser is released on the next line. A native dialog
    // belongs to its creator, so that release is due after a cancel too.
    if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(native));
    g_object_unref(native);
    return paths;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> GtkDialogs::open(std::string_view window_label,
                                                                     const platform::OpenRequest& request) {
    const auto action = request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(request.title.c_str(), parent_of_(window_label), action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // Filters sort files by name, so they are left out when a folder is being picked.
    if (!request.directory) add_filters(chooser, request.filters);
    start_at(chooser, request.default_path, false, start_folder_);
    return run_chooser(native);
}

std::expected<std::optional<std::string>, std::string> GtkDialogs::save(std::string_view window_label,
                                                                       const platform::SaveRequest& request) {
    GtkFileChooserNative* native = gtk_file_chooser_native_new(request.title.c_str(), parent_of_(window_label),
                                                               GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // Replacing an existing file is the user's explicit choice.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, request.filters);
    start_at(chooser, request.default_path, true, start_folder_);
    auto paths = run_chooser(native);
    // run_chooser answers a cancel with an empty list, which becomes "no value" here; a save has
    // one path at most.
    if (paths.empty()) return std::nullopt;
    return paths.front();
}

std::expected<bool, std::string> GtkDialogs::message(std::string_view window_label,
                                                     const platform::MessageRequest& request) {
    // A kind other than error and warning is shown as information.
    const GtkMessageType type = request.kind == platform::MessageKind::error     ? GTK_MESSAGE_ERROR
                                : request.kind == platform::MessageKind::warning ? GTK_MESSAGE_WARNING
                                                                                 : GTK_MESSAGE_INFO;
    GtkWindow* parent = parent_of_(window_label);
    // The page's text goes in as an argument, never as the format or markup.
    const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, flags, type, GTK_BUTTONS_NONE, "%s", request.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    if (request.cancel_label)
        gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.ok_label.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Closing the dialog by its window frame gives a different response from OK, so it counts as a
    // refusal even when there is no cancel button.
    return response == GTK_RESPONSE_OK;
}

}  // namespace tovra::shell
