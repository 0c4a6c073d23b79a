#include "bridge/c_interface.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "bridge/bridge.h"

namespace tovra::bridge {
namespace {

// A copy the caller owns and releases with tovra_fm_free; NULL when there is
// nothing to copy or no memory for it.
char* copy_for_caller(const std::optional<std::string>& text) noexcept {
    if (!text) return nullptr;
    auto* copy = static_cast<char*>(std::malloc(text->size() + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text->data(), text->size());
    copy[text->size()] = '\0';
    return copy;
}

// No exception crosses the C interface; running out of memory anywhere in a
// call counts as a copy that could not be allocated.
template <class Call>
char* guarded(Call&& call) noexcept {
    try {
        return copy_for_caller(call());
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

const Bridge& system_bridge() {
    // Never destroyed: a late task or another thread may still use it while
    // the process exits.
    static const Bridge* const bridge =
        new Bridge(std::make_shared<AbsentLanguageModel>(), std::make_shared<SystemOutput>());
    return *bridge;
}

char* export_availability(const Bridge& bridge) noexcept {
    return guarded([&] { return bridge.availability(); });
}

char* export_clean_ramble(const Bridge& bridge, const char* input) noexcept {
    if (input == nullptr) return nullptr;
    return guarded([&] { return std::optional<std::string>(bridge.clean_ramble(input)); });
}

char* export_list(const Bridge& bridge, const char* input) noexcept {
    if (input == nullptr) return nullptr;
    return guarded([&] { return bridge.list(input); });
}

char* export_prompt(const Bridge& bridge, const char* input) noexcept {
    if (input == nullptr) return nullptr;
    return guarded([&] { return bridge.prompt(input); });
}

}  // namespace tovra::bridge

using namespace tovra::bridge;

// The first call builds the system bridge; failing to is failing to allocate.
extern "C" {

char* tovra_fm_availability(void) {
    try {
        return export_availability(system_bridge());
    } catch (...) {
        return nullptr;
    }
}

char* tovra_fm_clean_ramble(const char* input) {
    try {
        return export_clean_ramble(system_bridge(), input);
    } catch (...) {
        return nullptr;
    }
}

char* tovra_fm_list(const char* input) {
    try {
        return export_list(system_bridge(), input);
    } catch (...) {
        return nullptr;
    }
}

char* tovra_fm_prompt(const char* input) {
    try {
        return export_prompt(system_bridge(), input);
    } catch (...) {
        return nullptr;
    }
}

void tovra_fm_free(char* text) { std::free(text); }

}
