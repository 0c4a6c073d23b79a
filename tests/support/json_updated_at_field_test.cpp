/*
 * Checks that a timestamp member written through a shared `Writer` fits the object already open.
 * The object sits one level down so that its indentation differs from the outermost one.
 */
#include <gtest/gtest.h>

#include "support/json/updated_at_field.h"

namespace tovra::json {
namespace {

std::string object_with_stamp(Writer::Style style, bool after_member, u128 stamp) {
    Writer writer(style);
    writer.begin_object();
    writer.key("outer");
    writer.begin_object();
    // With a member already written the stamp needs a comma before it; without one, a comma would
    // make the JSON invalid.
    if (after_member) {
        writer.key("a");
        writer.boolean(true);
    }
    serialize_updated_at_ms_field(writer, stamp);
    writer.end_object();
    writer.end_object();
    return writer.take();
}

TEST(UpdatedAtField, FollowsTheIndentationAndSeparatorsOfItsObject) {
    EXPECT_EQ(object_with_stamp(Writer::Style::indented, true, 1700000000123),
              "{\n  \"outer\": {\n    \"a\": true,\n    \"updatedAtMs\": 1700000000123\n  }\n}");
    EXPECT_EQ(object_with_stamp(Writer::Style::indented, false, 0),
              "{\n  \"outer\": {\n    \"updatedAtMs\": 0\n  }\n}");
    // The largest 128-bit value must appear as plain digits, neither quoted nor rounded.
    EXPECT_EQ(object_with_stamp(Writer::Style::compact, true, u128_max),
              R"({"outer":{"a":true,"updatedAtMs":340282366920938463463374607431768211455}})");
}

}  // namespace
}  // namespace tovra::json
