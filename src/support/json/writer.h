#pragma once
// Writes JSON text in two forms: compact (no whitespace at all) for command
// results, and indented (two spaces per level, "key": value, members and
// elements each on their own line, [] and {} when empty, no final newline)
// for files. Strings escape only what JSON requires: \" \\ \b \t \n \f \r,
// other control characters as \u00xx; everything else is written as is.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/json/record.h"
#include "support/u128.h"

namespace tovra::json {

class Writer {
public:
    enum class Style { compact, indented };

    explicit Writer(Style style = Style::compact);

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // Starts a member of the object being written; its value follows.
    void key(std::string_view name);

    void null();
    void boolean(bool value);
    void unsigned_integer(std::uint64_t value);
    void signed_integer(std::int64_t value);
    void unsigned_128(u128 value);
    // A list of numbers 0-255, as pages take bytes; a JSON value holding
    // binary data (nlohmann::json::binary) is written this way.
    void bytes(std::span<const std::uint8_t> values);
    // Shortest round-trip digits; NaN and infinities are written as null.
    void floating(double value);
    void string(std::string_view utf8);
    // Any value, nested to any depth.
    void value(const nlohmann::json& value);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void begin_value();
    void scalar(const nlohmann::json& value);
    void new_line();
    void write_quoted(std::string_view utf8);

    struct Frame {
        bool array;
        bool has_members;
    };
    Style style_;
    std::string out_;
    std::vector<Frame> frames_;
    bool after_key_ = false;
};

template <class T>
struct Encode;

template <class T>
void write_value(Writer& writer, const T& value) {
    Encode<T>::write(writer, value);
}

// A 32-bit float as a JSON number: the shortest digits that read back as
// the same float, with ".0" on whole numbers; NaN and infinities as null.
std::string float32_text(float value);

template <class T>
std::string to_text(const T& value, Writer::Style style = Writer::Style::compact) {
    Writer writer(style);
    write_value(writer, value);
    return writer.take();
}

template <>
struct Encode<std::string> {
    static void write(Writer& w, const std::string& v) { w.string(v); }
};
template <>
struct Encode<bool> {
    static void write(Writer& w, bool v) { w.boolean(v); }
};
template <>
struct Encode<std::uint8_t> {
    static void write(Writer& w, std::uint8_t v) { w.unsigned_integer(v); }
};
template <>
struct Encode<std::uint16_t> {
    static void write(Writer& w, std::uint16_t v) { w.unsigned_integer(v); }
};
template <>
struct Encode<std::uint32_t> {
    static void write(Writer& w, std::uint32_t v) { w.unsigned_integer(v); }
};
template <>
struct Encode<std::uint64_t> {
    static void write(Writer& w, std::uint64_t v) { w.unsigned_integer(v); }
};
template <>
struct Encode<u128> {
    static void write(Writer& w, u128 v) { w.unsigned_128(v); }
};
template <>
struct Encode<nlohmann::json> {
    static void write(Writer& w, const nlohmann::json& v) { w.value(v); }
};

template <class T>
struct Encode<std::optional<T>> {
    static void write(Writer& w, const std::optional<T>& v) {
        if (v)
            write_value(w, *v);
        else
            w.null();
    }
};

template <class T>
struct Encode<std::vector<T>> {
    static void write(Writer& w, const std::vector<T>& items) {
        w.begin_array();
        for (const auto& item : items) write_value(w, item);
        w.end_array();
    }
};

// Records: an object with every member in declaration order.
template <Record T>
struct Encode<T> {
    static void write(Writer& w, const T& record) {
        w.begin_object();
        for_each_field<T>([&](const auto& field, std::size_t) {
            if (field.write) {
                field.write(w, record.*(field.member));
            } else {
                w.key(field.key);
                write_value(w, record.*(field.member));
            }
        });
        w.end_object();
    }
};

}  // namespace tovra::json
