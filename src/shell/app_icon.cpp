/*
 * Compiles the PNG's bytes into the program, so the returned span needs no file at run time.
 */
#include "shell/app_icon.h"

namespace tovra::shell {
namespace {

#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wc++26-extensions"
constexpr unsigned char icon[] = {
#embed "../../ui/icons/32x32.png"
};

}  // namespace

std::span<const unsigned char> app_icon_png() { return icon; }

}  // namespace tovra::shell
