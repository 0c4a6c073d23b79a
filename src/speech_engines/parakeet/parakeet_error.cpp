/*
 * Builds an error's display text, adding detail only for missing inputs or outputs and tensor
 * shapes; the other kinds give a fixed text.
 */
#include "speech_engines/parakeet/parakeet_error.h"

#include <format>

namespace tovra::speech_engines {

std::string ParakeetError::display() const {
    switch (kind) {
        case Kind::Ort: return "ORT error";
        case Kind::Io: return "I/O error";
        case Kind::Shape: return "Array shape error";
        case Kind::InputNotFound: return std::format("Model input not found: {}", detail);
        case Kind::OutputNotFound: return std::format("Model output not found: {}", detail);
        case Kind::TensorShape: return std::format("Failed to get tensor shape for input: {}", detail);
    }
    // Reached only for a value outside the enumerators.
    return {};
}

}  // namespace tovra::speech_engines
