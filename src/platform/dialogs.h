#pragma once
// The system's dialogs: choosing files or folders to open, a file to save
// to, and a message with one or two buttons. Each is modal to the window
// that asked and answers when the user has.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::platform {

// A named group of file-name extensions ("Model Files": bin, gguf); no
// extensions admits every file.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
    bool operator==(const FileFilter&) const = default;
};

struct OpenRequest {
    std::string title;
    std::vector<FileFilter> filters;
    std::string default_path;  // a folder to start in or a file to preselect
    bool directory = false;    // folders instead of files
    bool multiple = false;
    bool operator==(const OpenRequest&) const = default;
};

struct SaveRequest {
    std::string title;
    std::vector<FileFilter> filters;
    std::string default_path;  // a folder, or a file whose folder and name are suggested
    bool operator==(const SaveRequest&) const = default;
};

enum class MessageKind { info, warning, error };

// One button (ok) or two (ok and cancel); the texts are shown as they are.
struct MessageRequest {
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::info;
    std::string ok_label;
    std::optional<std::string> cancel_label;
    bool operator==(const MessageRequest&) const = default;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The chosen paths, none when the user cancelled.
    virtual std::expected<std::vector<std::string>, std::string> open(std::string_view window_label,
                                                                      const OpenRequest& request) = 0;
    // The chosen path, nothing when the user cancelled.
    virtual std::expected<std::optional<std::string>, std::string> save(std::string_view window_label,
                                                                        const SaveRequest& request) = 0;
    // True when the user pressed the ok button.
    virtual std::expected<bool, std::string> message(std::string_view window_label, const MessageRequest& request) = 0;
};

}  // namespace tovra::platform
