#pragma once
// The dialogs on GTK: GtkFileChooserNative for files and folders (the
// desktop portal's dialog where there is one), GtkMessageDialog for
// messages; each modal to the calling window and run to its answer on the
// main thread.

#include <functional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "platform/dialogs.h"

namespace tovra::shell {

class GtkDialogs final : public platform::Dialogs {
public:
    // The GTK window of a window label; null when there is none.
    using ParentOf = std::function<GtkWindow*(std::string_view label)>;
    // File dialogs start in the folder a request names (or the one holding
    // the file it names); without one that exists, in `start_folder` (the
    // home folder) rather than GTK's "Recent", where a typed path is not
    // taken.
    explicit GtkDialogs(ParentOf parent_of, std::string start_folder = g_get_home_dir())
        : parent_of_(std::move(parent_of)), start_folder_(std::move(start_folder)) {}

    std::expected<std::vector<std::string>, std::string> open(std::string_view window_label,
                                                              const platform::OpenRequest& request) override;
    std::expected<std::optional<std::string>, std::string> save(std::string_view window_label,
                                                                const platform::SaveRequest& request) override;
    std::expected<bool, std::string> message(std::string_view window_label,
                                             const platform::MessageRequest& request) override;

private:
    ParentOf parent_of_;
    std::string start_folder_;
};

}  // namespace tovra::shell
