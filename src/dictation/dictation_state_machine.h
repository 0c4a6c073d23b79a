#pragma once
// The one place that turns Start, Stop and Cancel into recordings and
// transcriptions, publishing its status as "tovra://dictation_state".

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <variant>

#include "app_handle/app_handle.h"
#include "dictation/dictation_manager.h"
#include "dictation/dictation_status.h"
#include "support/channel.h"
#include "support/json/record.h"

namespace tovra::dictation {

enum class DictationEvent : std::uint8_t { Start = 0, Stop = 1, Cancel = 2 };

struct DictationStatePayload {
    DictationStatus status = DictationStatus::Idle;
    std::optional<std::string> text;
    std::optional<std::string> error;
    // On "Completed" after a paste: how the paste left the clipboard
    // ("pasted_and_restored", "pasted_no_original", "pasted_clipboard_changed"),
    // so the interface knows whether the user had something there.
    std::optional<std::string> paste_result;

    bool operator==(const DictationStatePayload&) const = default;
};

inline constexpr std::string_view dictation_state_event = "tovra://dictation_state";

// Emits "tovra://dictation_state" to every window.
void emit_dictation_state(app::AppHandle app, const DictationStatePayload& payload);

// What one finished recording became: the transcript and, when it was
// pasted, the paste's result.
struct DictationOutcome {
    std::string text;
    std::optional<std::string> paste_result;

    bool operator==(const DictationOutcome&) const = default;
};

// What turns one finished recording into text: run_dictation_pipeline, or
// a stand-in in tests. It must end soon once its stop token is requested.
using PipelineRunner =
    std::function<std::expected<DictationOutcome, std::string>(app::AppHandle, AudioReadyPayload, std::stop_token)>;

// Managed object holding the sending end of the loop's channel.
class DictationStateMachine {
public:
    // Starts the loop for the life of the process.
    static std::shared_ptr<DictationStateMachine> create(app::AppHandle app);
    static std::shared_ptr<DictationStateMachine> create(app::AppHandle app, PipelineRunner pipeline);

    // Ends the loop as shutdown() does.
    ~DictationStateMachine();

    // Never blocks; fails with "channel closed" once the loop has ended.
    std::expected<void, std::string> send(DictationEvent event);

    // A background recording stopped outside the machine (shortcut, tray,
    // command): transcribed, noted and pasted like one a Stop finished.
    // While a pipeline runs, the recording is left as announced and the
    // runtime status goes back to "Idle".
    std::expected<void, std::string> hand_over(AudioReadyPayload payload);

    // Ends the loop after the messages already sent, aborts a running
    // pipeline and waits for every pipeline thread. Later sends fail.
    void shutdown();

    struct PipelineEnded {
        std::uint64_t generation = 0;
        std::expected<DictationOutcome, std::string> result;
        // The pipeline threw instead of ending with a result.
        bool failed = false;
    };
    struct HandOver {
        AudioReadyPayload payload;
    };
    struct Close {};
    using Message = std::variant<DictationEvent, PipelineEnded, HandOver, Close>;

private:
    explicit DictationStateMachine(Sender<Message> sender) : sender_(std::move(sender)) {}

    Sender<Message> sender_;
    std::jthread loop_;
};

}  // namespace tovra::dictation

namespace tovra::json {

template <>
struct RecordTraits<dictation::DictationStatePayload> {
    using T = dictation::DictationStatePayload;
    static constexpr std::string_view name = "DictationStatePayload";
    static constexpr auto fields = std::tuple{
        field("status", &T::status),
        field("text", &T::text),
        field("error", &T::error),
        field("pasteResult", &T::paste_result),
    };
};

}  // namespace tovra::json
