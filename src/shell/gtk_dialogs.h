#pragma once
// The dialogs on GTK: GtkFileChooserNative for files and folders (the
// desktop portal's dialog where there is one), GtkMessageDialog for
// messages; each modal to the calling window and run to its answer on the
// main thread.

#include <functional>
#include <string_view>

#include <gtk/gtk.h>

#include "platform/dialogs.h"

namespace tovra::shell {

class GtkDialogs final : public platform::Dialogs {
public:
    // The GTK window of a window label; null when there is none.
    using ParentOf = std::function<GtkWindow*(std::string_view label)>;
    explicit GtkDialogs(ParentOf parent_of) : parent_of_(std::move(parent_of)) {}

    std::expected<std::vector<std::string>, std::string> open(std::string_view window_label,
                                                              const platform::OpenRequest& request) override;
    std::expected<std::optional<std::string>, std::string> save(std::string_view window_label,
                                                                const platform::SaveRequest& request) override;
    std::expected<bool, std::string> message(std::string_view window_label,
                                             const platform::MessageRequest& request) override;

private:
    ParentOf parent_of_;
};

}  // namespace tovra::shell
