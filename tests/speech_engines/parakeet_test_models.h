#pragma once
// The generated Parakeet model folders of the build tree (see
// fixtures/generate_parakeet_model.py): "hello" decodes to "Hello, world."
// with tokens at frames 0, 0, 2 and 3 through its 8-bit encoder.

#include <string>
#include <string_view>

namespace tovra::testing {

inline std::string parakeet_test_model(std::string_view folder) {
    return std::string(TOVRA_TEST_BINARY_DIR) + "/fixtures/parakeet/" + std::string(folder);
}

}  // namespace tovra::testing
