/*
 * Builds JSON text by appending to one string, while a stack of frames records for each open
 * container whether it is an array and whether it has members yet. Values pass through
 * begin_value, which places the comma and line break for array elements; in objects, key does that
 * and sets a flag so the value follows directly. Calls must nest: key needs an open object, and an
 * end call pops the frame its begin call pushed.
 */
#include "support/json/writer.h"

#include <charconv>
#include <cmath>
#include <format>

#include <nlohmann/json.hpp>

#include "support/json/error.h"

namespace tovra::json {

Writer::Writer(Style style) : style_(style) {}

// Indents by the current stack depth, so callers push or pop a frame first: with two frames open,
// the line starts with four spaces.
void Writer::new_line() {
    out_ += '\n';
    out_.append(frames_.size() * 2, ' ');
}

// Array elements bring their own separator; an object member's value follows
// its key directly.
void Writer::begin_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (frames_.empty() || !frames_.back().array) return;
    Frame& frame = frames_.back();
    if (frame.has_members) out_ += ',';
    if (style_ == Style::indented) new_line();
    frame.has_members = true;
}

void Writer::key(std::string_view name) {
    Frame& frame = frames_.back();
    if (frame.has_members) out_ += ',';
    if (style_ == Style::indented) new_line();
    frame.has_members = true;
    write_quoted(name);
    out_ += style_ == Style::indented ? ": " : ":";
    after_key_ = true;
}

void Writer::begin_object() {
    begin_value();
    out_ += '{';
    frames_.push_back({false, false});
}

void Writer::end_object() {
    const bool has_members = frames_.back().has_members;
    // Popping before new_line puts the brace at the parent's indentation; has_members is read
    // earlier because the frame is gone afterwards.
    frames_.pop_back();
    if (style_ == Style::indented && has_members) new_line();
    out_ += '}';
}

void Writer::begin_array() {
    begin_value();
    out_ += '[';
    frames_.push_back({true, false});
}

void Writer::end_array() {
    const bool has_members = frames_.back().has_members;
    frames_.pop_back();
    if (style_ == Style::indented && has_members) new_line();
    out_ += ']';
}

void Writer::null() {
    begin_value();
    out_ += "null";
}

void Writer::boolean(bool value) {
    begin_value();
    out_ += value ? "true" : "false";
}

void Writer::unsigned_integer(std::uint64_t value) {
    begin_value();
    // The largest 64-bit value, 18446744073709551615, has exactly 20 digits; to_chars adds no
    // terminator, so the append stops at the returned pointer.
    char digits[20];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void Writer::signed_integer(std::int64_t value) {
    begin_value();
    out_ += std::to_string(value);
}

void Writer::bytes(std::span<const std::uint8_t> values) {
    begin_array();
    // Up to three digits and a comma per byte, plus a bracket: enough for compact style, only a
    // head start for indented.
    out_.reserve(out_.size() + values.size() * 4 + 1);
    for (const std::uint8_t value : values) unsigned_integer(value);
    end_array();
}

void Writer::unsigned_128(u128 value) {
    begin_value();
    out_ += u128_to_decimal(value);
}

std::string float32_text(float value) {
    if (!std::isfinite(value)) return "null";
    char digits[32];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    std::string text(digits, written.ptr);
    // to_chars turns 1.0f into 1, which becomes 1.0 here; text with a point or an exponent stays
    // as it is.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

void Writer::floating(double value) {
    // Tested before begin_value because null() calls that itself; a second call would add an extra
    // comma inside an array.
    if (!std::isfinite(value)) return null();
    begin_value();
    out_ += format_float(value);
}

void Writer::string(std::string_view utf8) {
    begin_value();
    write_quoted(utf8);
}

void Writer::write_quoted(std::string_view utf8) {
    out_ += '"';
    for (char c : utf8) {
        switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\b': out_ += "\\b"; break;
            case '\t': out_ += "\\t"; break;
            case '\n': out_ += "\\n"; break;
            case '\f': out_ += "\\f"; break;
            case '\r': out_ += "\\r"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20)
                    out_ += std::format("\\u{:04x}", static_cast<unsigned>(c));
                else
                    out_ += c;
        }
    }
    out_ += '"';
}

void Writer::scalar(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::boolean: return boolean(value.get<bool>());
        case Type::number_unsigned: return unsigned_integer(value.get<std::uint64_t>());
        case Type::number_integer: return signed_integer(value.get<std::int64_t>());
        case Type::number_float: return floating(value.get<double>());
        case Type::string: return string(value.get_ref<const std::string&>());
        case Type::binary: return bytes(value.get_binary());
        default: return null();
    }
}

// Containers are walked with a stack of their own rather than by recursion,
// so a value of any depth is written without deepening the thread's stack.
void Writer::value(const nlohmann::json& root) {
    struct Open {
        const nlohmann::json* container;
        nlohmann::json::const_iterator next;
    };
    std::vector<Open> open;
    const nlohmann::json* current = &root;
    for (;;) {
        // A null current means no value is waiting, so the loop resumes the innermost open
        // container or, with none open, returns.
        if (current) {
            if (current->is_array()) {
                begin_array();
                open.push_back({current, current->cbegin()});
            } else if (current->is_object()) {
                begin_object();
                open.push_back({current, current->cbegin()});
            } else {
                scalar(*current);
            }
            current = nullptr;
        }
        if (open.empty()) return;
        Open& top = open.back();
        if (top.next == top.container->cend()) {
            if (top.container->is_array())
                end_array();
            else
                end_object();
            open.pop_back();
            continue;
        }
        if (top.container->is_object()) key(top.next.key());
        current = &*top.next;
        // Advanced before the child is opened: pushing the child may reallocate open and
        // invalidate top, and the parent must later resume at the following child.
        ++top.next;
    }
}

}  // namespace tovra::json
