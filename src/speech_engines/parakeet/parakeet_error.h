#pragma once
// The failures of a Parakeet model's steps, and the log target they share.

#include <string>
#include <string_view>

namespace tovra::speech_engines {

inline constexpr std::string_view parakeet_model_log_target = "vocalith::engines::parakeet::model";

// Ort, Io and Shape show a fixed text; their detail is kept as the source.
struct ParakeetError {
    enum class Kind { Ort, Io, Shape, InputNotFound, OutputNotFound, TensorShape };
    Kind kind;
    std::string detail;  // the source's text, or the tensor name

    std::string display() const;
    bool operator==(const ParakeetError&) const = default;
};

}  // namespace tovra::speech_engines
