/*
 * Answers dialog requests from fields the test sets and shows nothing. The methods share one path:
 * note the request, return `failure` if it is set, otherwise copy the matching answer. There is no
 * lock, so calls and test access must not overlap across threads.
 */
#include "platform/fake/fake_dialogs.h"

namespace tovra::platform {

std::expected<std::vector<std::string>, std::string> FakeDialogs::open(std::string_view window_label,
                                                                      const OpenRequest& request) {
    // Recorded before the failure check, so requests that fail appear in `asked` too.
    asked.push_back({std::string(window_label), request});
    if (failure) return std::unexpected(*failure);
    return open_answer;
}

std::expected<std::optional<std::string>, std::string> FakeDialogs::save(std::string_view window_label,
                                                                        const SaveRequest& request) {
    asked.push_back({std::string(window_label), request});
    if (failure) return std::unexpected(*failure);
    return save_answer;
}

std::expected<bool, std::string> FakeDialogs::message(std::string_view window_label, const MessageRequest& request) {
    asked.push_back({std::string(window_label), request});
    if (failure) return std::unexpected(*failure);
    return message_answer;
}

}  // namespace tovra::platform
