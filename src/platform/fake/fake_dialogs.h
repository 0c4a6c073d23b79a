#pragma once
// Dialogs for tests: each request is kept with the calling window's label,
// and the answers are set beforehand (cancelled by default); any request
// fails with `failure` when it is set.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/dialogs.h"

namespace tovra::platform {

class FakeDialogs final : public Dialogs {
public:
    struct Asked {
        std::string window_label;
        std::variant<OpenRequest, SaveRequest, MessageRequest> request;
    };

    std::expected<std::vector<std::string>, std::string> open(std::string_view window_label,
                                                              const OpenRequest& request) override;
    std::expected<std::optional<std::string>, std::string> save(std::string_view window_label,
                                                                const SaveRequest& request) override;
    std::expected<bool, std::string> message(std::string_view window_label, const MessageRequest& request) override;

    std::vector<std::string> open_answer;
    std::optional<std::string> save_answer;
    bool message_answer = false;
    std::optional<std::string> failure;
    std::vector<Asked> asked;
};

}  // namespace tovra::platform
