/*
 * Pins down the exact text written for records, strings, floats and nlohmann values, in compact
 * and indented style. Records are written through the member lists in their `RecordTraits`, in the
 * order listed there, whereas nlohmann objects come out in their own sorted key order. The last
 * test compares a very deeply nested value with text assembled alongside it, writing it on a
 * thread with a small stack.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json/writer.h"

namespace tovra::json {
namespace {

struct Leaf {
    std::uint32_t order = 0;
    std::string text;
};

// Holds an optional, a filled and an empty list, a nested record and a 128-bit number, so one
// value exercises each of these forms.
struct Tree {
    std::optional<std::string> name;
    std::vector<Leaf> leaves;
    std::vector<Leaf> none;
    Leaf single;
    u128 stamp = 0;
};

}  // namespace

template <>
struct RecordTraits<Leaf> {
    static constexpr std::string_view name = "Leaf";
    static constexpr auto fields = std::tuple{field("order", &Leaf::order), field("text", &Leaf::text)};
};

template <>
struct RecordTraits<Tree> {
    static constexpr std::string_view name = "Tree";
    // Reordering these entries changes the written text, even if the struct stays the same.
    static constexpr auto fields = std::tuple{field("name", &Tree::name), field("leaves", &Tree::leaves),
                                              field("none", &Tree::none), field("single", &Tree::single),
                                              field("stamp", &Tree::stamp)};
};

namespace {

const Tree tree{std::nullopt, {{1, "a"}, {2, "b"}}, {}, {3, "c"}, u128_max};

TEST(JsonWriter, IndentedForm) {
    // An empty list stays on one line as `[]`, and no newline follows the last brace.
    EXPECT_EQ(to_text(tree, Writer::Style::indented),
              "{\n"
              "  \"name\": null,\n"
              "  \"leaves\": [\n"
              "    {\n"
              "      \"order\": 1,\n"
              "      \"text\": \"a\"\n"
              "    },\n"
              "    {\n"
              "      \"order\": 2,\n"
              "      \"text\": \"b\"\n"
              "    }\n"
              "  ],\n"
              "  \"none\": [],\n"
              "  \"single\": {\n"
              "    \"order\": 3,\n"
              "    \"text\": \"c\"\n"
              "  },\n"
              "  \"stamp\": 340282366920938463463374607431768211455\n"
              "}");
}

TEST(JsonWriter, CompactForm) {
    EXPECT_EQ(to_text(tree),
              R"({"name":null,"leaves":[{"order":1,"text":"a"},{"order":2,"text":"b"}],"none":[],)"
              R"("single":{"order":3,"text":"c"},"stamp":340282366920938463463374607431768211455})");
}

// Only what JSON requires is escaped; the solidus, U+007F and non-ASCII
// text pass unchanged.
TEST(JsonWriter, Float32TextIsTheShortestFormOfTheFloat) {
    // Widening to double first would expose rounding digits: 1.1f would print as
    // 1.100000023841858. Whole numbers keep a `.0`, and NaN and infinity become null because JSON
    // has no form for them.
    const std::vector<std::pair<float, std::string>> cases = {
        {2.0f, "2.0"},     {1.1f, "1.1"},       {0.1f, "0.1"},         {3.4028235e38f, "3.4028235e+38"},
        {-0.5f, "-0.5"},   {NAN, "null"},       {INFINITY, "null"},    {1.5e-10f, "1.5e-10"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(float32_text(value), text) << text;
}

TEST(JsonWriter, StringEscapes) {
    EXPECT_EQ(to_text(std::string("\"\\\b\t\n\f\r\x01\x1f/\x7f\xC3\xA9\xE2\x80\xA8")),
              "\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f/\x7f\xC3\xA9\xE2\x80\xA8\"");
    // The explicit length is needed, as building the string from the literal alone would stop at
    // the zero byte.
    EXPECT_EQ(to_text(std::string("\0x", 2)), "\"\\u0000x\"");
}

TEST(JsonWriter, AnyValues) {
    const auto value = nlohmann::json::parse(R"({"b":[1,-2,2.5,{"c":[]}],"a":{},"e":[],"f":1e21})");
    EXPECT_EQ(to_text(value), R"({"a":{},"b":[1,-2,2.5,{"c":[]}],"e":[],"f":1e+21})");
    EXPECT_EQ(to_text(value, Writer::Style::indented),
              "{\n  \"a\": {},\n  \"b\": [\n    1,\n    -2,\n    2.5,\n    {\n      \"c\": []\n    }\n  ],\n"
              "  \"e\": [],\n  \"f\": 1e+21\n}");
    EXPECT_EQ(to_text(nlohmann::json(std::nan(""))), "null");
    // The `.0` keeps the number a floating point one when the text is read again.
    EXPECT_EQ(to_text(nlohmann::json(100.0)), "100.0");
    EXPECT_EQ(to_text(nlohmann::json::array(), Writer::Style::indented), "[]");
    // Bytes kept as bytes are written as the list of numbers pages take.
    const auto bytes = nlohmann::json{{"data", nlohmann::json::binary({0, 9, 10, 255})}, {"empty", nlohmann::json::binary({})}};
    EXPECT_EQ(to_text(bytes), R"({"data":[0,9,10,255],"empty":[]})");
}

// Runs the body on a thread with a small stack, as the runtime's workers may
// have, so that a writer that recursed per level would overflow it.
void on_small_stack(void (*body)(void*), void* argument) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    // A thread entry takes a single pointer, so the body and its argument travel together. The
    // struct lives in this frame, which is sound because the thread is joined before the function
    // returns.
    struct Call {
        void (*body)(void*);
        void* argument;
    } call{body, argument};
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* data) -> void* {
                      auto* c = static_cast<Call*>(data);
                      c->body(c->argument);
                      return nullptr;
                  },
                  &call),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

TEST(JsonWriter, ValuesOfAnyDepthAreWrittenWithoutRecursion) {
    constexpr std::size_t depth = 100'000;
    // Arrays and objects in turn: {"k":[{"k":[...]}]}.
    nlohmann::json root = nlohmann::json::object();
    // Following the innermost container avoids walking down from the root at each step. The
    // pointer stays valid because every container receives just one child, so nothing moves after
    // its address is taken.
    nlohmann::json* innermost = &root;
    std::string expected;
    for (std::size_t level = 0; level < depth; ++level) {
        if (innermost->is_object()) {
            innermost = &((*innermost)["k"] = nlohmann::json::array());
            expected += R"({"k":)";
        } else {
            innermost->push_back(nlohmann::json::object());
            innermost = &innermost->back();
            expected += "[";
        }
    }
    // The depth is even, so the innermost container is an object, and it stays empty.
    expected += "{}";
    // Closes in reverse order of opening. Even levels opened an object and odd ones an array, so
    // level 99,999 comes first with `]`.
    for (std::size_t level = depth; level-- > 0;) expected += level % 2 == 0 ? "}" : "]";

    struct Work {
        const nlohmann::json* value;
        std::string text;
    } work{&root, {}};
    on_small_stack([](void* data) {
        auto* w = static_cast<Work*>(data);
        w->text = to_text(*w->value);
    }, &work);
    // Each pair of levels opens with 6 characters and closes with 2, so 50,000 pairs and the inner
    // `{}` make 400,002. Comparing sizes first gives a short message on failure.
    EXPECT_EQ(work.text.size(), expected.size());
    // A plain truth check keeps a mismatch from printing both huge strings.
    EXPECT_TRUE(work.text == expected);
}

}  // namespace
}  // namespace tovra::json
