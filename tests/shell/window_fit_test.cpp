#include "shell/window_fit.h"

#include <gtest/gtest.h>

namespace tovra::shell {
namespace {

TEST(WindowFitTest, EachSideStaysWithinTheRoom) {
    const struct {
        Size wanted;
        Size room;
        Size fitted;
    } cases[] = {
        {{500, 720}, {1280, 900}, {500, 720}},   // fits as asked
        {{500, 1100}, {1280, 900}, {500, 900}},  // the unfolded home on a 900-pixel screen
        {{760, 760}, {700, 560}, {700, 560}},    // both sides too large
        {{500, 900}, {1280, 900}, {500, 900}},   // exactly the room
        {{500, 1100}, {0, 0}, {500, 1100}},      // room unknown
    };
    for (const auto& c : cases)
        EXPECT_EQ(fit_within(c.wanted, c.room), c.fitted) << c.wanted.width << "x" << c.wanted.height;
}

}  // namespace
}  // namespace tovra::shell
