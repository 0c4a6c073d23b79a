#include <gtest/gtest.h>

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
    static constexpr auto fields = std::tuple{field("name", &Tree::name), field("leaves", &Tree::leaves),
                                              field("none", &Tree::none), field("single", &Tree::single),
                                              field("stamp", &Tree::stamp)};
};

namespace {

const Tree tree{std::nullopt, {{1, "a"}, {2, "b"}}, {}, {3, "c"}, u128_max};

TEST(JsonWriter, IndentedForm) {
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
    const std::vector<std::pair<float, std::string>> cases = {
        {2.0f, "2.0"},     {1.1f, "1.1"},       {0.1f, "0.1"},         {3.4028235e38f, "3.4028235e+38"},
        {-0.5f, "-0.5"},   {NAN, "null"},       {INFINITY, "null"},    {1.5e-10f, "1.5e-10"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(float32_text(value), text) << text;
}

TEST(JsonWriter, StringEscapes) {
    EXPECT_EQ(to_text(std::string("\"\\\b\t\n\f\r\x01\x1f/\x7f\xC3\xA9\xE2\x80\xA8")),
              "\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f/\x7f\xC3\xA9\xE2\x80\xA8\"");
    EXPECT_EQ(to_text(std::string("\0x", 2)), "\"\\u0000x\"");
}

TEST(JsonWriter, AnyValues) {
    const auto value = nlohmann::json::parse(R"({"b":[1,-2,2.5,{"c":[]}],"a":{},"e":[],"f":1e21})");
    EXPECT_EQ(to_text(value), R"({"a":{},"b":[1,-2,2.5,{"c":[]}],"e":[],"f":1e+21})");
    EXPECT_EQ(to_text(value, Writer::Style::indented),
              "{\n  \"a\": {},\n  \"b\": [\n    1,\n    -2,\n    2.5,\n    {\n      \"c\": []\n    }\n  ],\n"
              "  \"e\": [],\n  \"f\": 1e+21\n}");
    EXPECT_EQ(to_text(nlohmann::json(std::nan(""))), "null");
    EXPECT_EQ(to_text(nlohmann::json(100.0)), "100.0");
    EXPECT_EQ(to_text(nlohmann::json::array(), Writer::Style::indented), "[]");
}

}  // namespace
}  // namespace tovra::json
