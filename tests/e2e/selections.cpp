/*
 * Builds one xclip command line per call, to read a selection or to take it over, and runs it on
 * the given desktop; the two functions share no state.
 */
#include "e2e/selections.h"

#include <vector>

namespace tovra::e2e {

std::string selection_contents(const Desktop& desktop, const std::string& selection, const std::string& target) {
    std::vector<std::string> argv{"xclip", "-selection", selection, "-o"};
    if (!target.empty()) argv.insert(argv.end(), {"-t", target});
    const auto contents = desktop.run(argv, "xclip-out");
    // The error becomes part of the text, so a caller polling for an exact value sees a mismatch
    // and can print the reason.
    return contents ? *contents : "<no contents: " + contents.error() + ">";
}

std::expected<void, std::string> own_selection(const Desktop& desktop, const std::filesystem::path& file,
                                               const std::string& selection, const std::string& target) {
    std::vector<std::string> argv{"xclip", "-selection", selection};
    if (!target.empty()) argv.insert(argv.end(), {"-t", target});
    argv.insert(argv.end(), {"-i", file.string()});
    return desktop.run(argv, "xclip-in").transform([](const std::string&) {});
}

}  // namespace tovra::e2e
