// JSON reading and writing conventions shared by every record type.
//
// Three pieces:
// - the strict record reader: `parse_strict` builds a `Node` tree that keeps every object member in
//   file order (duplicates included), and `ObjectReader` / `read_value` map it onto records: keys
//   matched byte for byte, unknown keys skipped, a repeated defined key an error, no conversion
//   between JSON types, integers range-checked for their field's width;
// - the generic reader: `parse_generic` gives an nlohmann::json value whose object members are in
//   ascending byte order of key, the last of two equal keys winning;
// - the writer: `Writer` in pretty (two-space indent, files) or compact (line protocols) form.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/error.h"

namespace qv::json {

enum class Kind { null, boolean, integer, unsigned_integer, floating, string, array, object };

// One JSON value as it stood in the text. Positive integers are `unsigned_integer`, negative ones
// `integer`; a number with a fraction or exponent (or beyond 64 bits) is `floating`.
struct Node {
    Node() = default;
    Node(const Node&) = default;
    Node(Node&&) noexcept = default;
    Node& operator=(const Node&) = default;
    Node& operator=(Node&&) noexcept = default;
    // Takes a deep tree apart with a work list instead of one call per level.
    ~Node();

    Kind kind = Kind::null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double floating = 0.0;
    std::string string;
    std::vector<Node> items;                            // array elements
    std::vector<std::pair<std::string, Node>> members;  // object members, in file order
    // Where the value ends in the text parse_strict read (1-based, the column of its last
    // character); 0 when the node was not read from a text.
    std::size_t line = 0;
    std::size_t column = 0;
};

// " at line {}, column {}" of where `node` ends, or "" for a node that was not read from a text.
std::string position_text(const Node& node);

// Every JSON read refuses nesting deeper than this (our own files need fewer than 10 levels), so
// no reader, walker or destructor of a value goes that deep.
inline constexpr std::size_t kMaxDepth = 512;

// The checks of the raw text that every JSON read makes: no byte-order mark, and no NUL byte
// anywhere (the parser takes a NUL for the end of the input and would pass over what follows).
Status check_json_text(std::string_view text);

// Forwards a SAX handler's events and ends the parse, with `error` set, at nesting deeper than
// kMaxDepth; a parse error's message is kept in `error` too, cleaned of the library's prefix.
template <class Sax>
class DepthLimitedSax {
public:
    using number_integer_t = std::int64_t;
    using number_unsigned_t = std::uint64_t;
    using number_float_t = double;
    using string_t = std::string;
    using binary_t = nlohmann::json::binary_t;

    DepthLimitedSax(Sax& sax, std::string& error) : sax_(sax), error_(error) {}

    bool null() { return sax_.null(); }
    bool boolean(bool v) { return sax_.boolean(v); }
    bool number_integer(number_integer_t v) { return sax_.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return sax_.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& s) { return sax_.number_float(v, s); }
    bool string(string_t& v) { return sax_.string(v); }
    bool binary(binary_t& v) { return sax_.binary(v); }
    bool start_object(std::size_t n) { return deeper() && sax_.start_object(n); }
    bool key(string_t& k) { return sax_.key(k); }
    bool end_object() {
        --depth_;
        return sax_.end_object();
    }
    bool start_array(std::size_t n) { return deeper() && sax_.start_array(n); }
    bool end_array() {
        --depth_;
        return sax_.end_array();
    }
    bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& ex) {
        error_ = parse_message(ex.what());
        return sax_.parse_error(position, last_token, ex);
    }

    // nlohmann's "[json.exception.parse_error.101] " prefix taken off.
    static std::string parse_message(const std::string& what) {
        auto pos = what.find("] ");
        if (!what.empty() && what[0] == '[' && pos != std::string::npos) return what.substr(pos + 2);
        return what;
    }

private:
    bool deeper() {
        if (++depth_ <= kMaxDepth) return true;
        error_ = "syntax error: nesting deeper than " + std::to_string(kMaxDepth) + " levels";
        return false;
    }

    Sax& sax_;
    std::string& error_;
    std::size_t depth_ = 0;
};

// The one way to run a SAX read: check_json_text, then nlohmann's strict parse of the whole text
// through DepthLimitedSax. False with `error` set (empty when the handler itself stopped).
template <class Sax>
bool sax_parse_checked(std::string_view text, Sax& sax, std::string& error) {
    if (Status st = check_json_text(text); !st) {
        error = st.error().to_string();
        return false;
    }
    DepthLimitedSax<Sax> limited(sax, error);
    return nlohmann::json::sax_parse(text.begin(), text.end(), &limited, nlohmann::json::input_format_t::json, true,
                                     false);
}

// Parses one JSON value; a byte-order mark or anything but white space after it is an error.
Result<Node> parse_strict(std::string_view text);

// Parses one JSON value into nlohmann's generic form; same refusals as parse_strict.
Result<nlohmann::json> parse_generic(std::string_view text);

// "a string \"x\"", "integer `5`", "null", ...: the found value in an error text.
std::string describe(const Node& node);
// "invalid type: {found}, expected {expected}".
Error invalid_type(const Node& node, std::string_view expected);

// Reads the members of one object into a record's fields.
class ObjectReader {
public:
    // Fails unless `node` is an object; `expected` names the record in the error ("struct AppConfig").
    static Result<ObjectReader> open(const Node& node, std::string_view expected);

    // The value of a defined key, or nullptr when absent; "duplicate field `k`" when it repeats.
    Result<const Node*> find(std::string_view key) const;

    // Absent key: `out` keeps its value (the record's default).
    template <class T>
    Status read(std::string_view key, T& out) const;
    // Absent key: "missing field `k`".
    template <class T>
    Status require(std::string_view key, T& out) const;
    // Absent key or null: nullopt.
    template <class T>
    Status read_optional(std::string_view key, std::optional<T>& out) const;

private:
    explicit ObjectReader(const Node* node) : node_(node) {}
    const Node* node_;
};

// Value readers by type. Records and enums add their own `read_value` overloads in their own
// namespace (found by argument-dependent lookup).
Status read_value(const Node& node, bool& out);
Status read_value(const Node& node, std::string& out);
Status read_value(const Node& node, float& out);
Status read_value(const Node& node, double& out);
Status read_unsigned(const Node& node, std::uint64_t max, std::string_view type_name, std::uint64_t& out);
Status read_signed(const Node& node, std::int64_t min, std::int64_t max, std::string_view type_name, std::int64_t& out);

template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
Status read_value(const Node& node, T& out) {
    constexpr std::string_view names[] = {"i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64"};
    constexpr int width_index = sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : sizeof(T) == 4 ? 2 : 3;
    if constexpr (std::is_unsigned_v<T>) {
        std::uint64_t v = 0;
        QV_TRY(read_unsigned(node, std::numeric_limits<T>::max(), names[4 + width_index], v));
        out = static_cast<T>(v);
    } else {
        std::int64_t v = 0;
        QV_TRY(read_signed(node, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                           names[width_index], v));
        out = static_cast<T>(v);
    }
    return {};
}

template <class T>
Status read_value(const Node& node, std::vector<T>& out) {
    if (node.kind != Kind::array) return invalid_type(node, "a sequence");
    std::vector<T> items;
    items.reserve(node.items.size());
    for (const Node& item : node.items) {
        T value{};
        QV_TRY(read_value(item, value));
        items.push_back(std::move(value));
    }
    out = std::move(items);
    return {};
}

// Fixed-size group: an array of exactly N elements.
template <class T, std::size_t N>
Status read_value(const Node& node, std::array<T, N>& out) {
    if (node.kind != Kind::array) return invalid_type(node, "an array of length " + std::to_string(N));
    if (node.items.size() != N)
        return Error("invalid length " + std::to_string(node.items.size()) + ", expected an array of length " +
                     std::to_string(N));
    std::array<T, N> values{};
    for (std::size_t i = 0; i < N; ++i) QV_TRY(read_value(node.items[i], values[i]));
    out = std::move(values);
    return {};
}

// A pair is an array of exactly two elements.
template <class A, class B>
Status read_value(const Node& node, std::pair<A, B>& out) {
    if (node.kind != Kind::array) return invalid_type(node, "a tuple of size 2");
    if (node.items.size() != 2)
        return Error("invalid length " + std::to_string(node.items.size()) + ", expected a tuple of size 2");
    std::pair<A, B> value{};
    QV_TRY(read_value(node.items[0], value.first));
    QV_TRY(read_value(node.items[1], value.second));
    out = std::move(value);
    return {};
}

// A map keyed by text; a key repeated in the object is an error.
template <class T>
Status read_value(const Node& node, std::map<std::string, T>& out) {
    if (node.kind != Kind::object) return invalid_type(node, "a map");
    std::map<std::string, T> values;
    for (const auto& [key, item] : node.members) {
        T value{};
        QV_TRY(read_value(item, value));
        if (!values.emplace(key, std::move(value)).second) return Error("duplicate field `" + key + "`");
    }
    out = std::move(values);
    return {};
}

template <class T>
Status read_value(const Node& node, std::optional<T>& out) {
    if (node.kind == Kind::null) {
        out.reset();
        return {};
    }
    T value{};
    QV_TRY(read_value(node, value));
    out = std::move(value);
    return {};
}

// Reads an enumeration stored as its variant's name.
template <class E, std::size_t N>
Status read_enum(const Node& node, E& out, const std::array<std::pair<E, std::string_view>, N>& names,
                 std::string_view enum_name) {
    if (node.kind != Kind::string) return invalid_type(node, std::string("enum ") + std::string(enum_name));
    for (const auto& [value, name] : names) {
        if (node.string == name) {
            out = value;
            return {};
        }
    }
    std::string expected;
    for (std::size_t i = 0; i < N; ++i) {
        if (i) expected += i + 1 == N ? " or " : ", ";
        expected += "`" + std::string(names[i].second) + "`";
    }
    return Error("unknown variant `" + node.string + "`, expected " + expected);
}

template <class E, std::size_t N>
std::string_view enum_name(E value, const std::array<std::pair<E, std::string_view>, N>& names) {
    for (const auto& [v, name] : names)
        if (v == value) return name;
    return {};
}

// Reads a whole text as one record: parse_strict, then read_value.
template <class T>
Result<T> read_record(std::string_view text) {
    QV_ASSIGN_OR_RETURN(Node node, parse_strict(text));
    T value{};
    QV_TRY(read_value(node, value));
    return value;
}

template <class T>
Status ObjectReader::read(std::string_view key, T& out) const {
    QV_ASSIGN_OR_RETURN(const Node* node, find(key));
    if (!node) return {};
    return read_value(*node, out);
}

template <class T>
Status ObjectReader::require(std::string_view key, T& out) const {
    QV_ASSIGN_OR_RETURN(const Node* node, find(key));
    if (!node) return Error("missing field `" + std::string(key) + "`");
    return read_value(*node, out);
}

template <class T>
Status ObjectReader::read_optional(std::string_view key, std::optional<T>& out) const {
    QV_ASSIGN_OR_RETURN(const Node* node, find(key));
    if (!node) {
        out.reset();
        return {};
    }
    return read_value(*node, out);
}

// ---------------------------------------------------------------------------------------------
// Writing

enum class Style { pretty, compact };

// The quoted JSON form of a text: only '"', '\\' and U+0000..U+001F escaped.
std::string quote(std::string_view text);
// Shortest text that reads back to the same value; integral values get ".0". Not-finite values
// have no JSON form and are written as null: callers that must stay readable replace them first.
std::string format_f32(float value);
std::string format_f64(double value);

class Writer {
public:
    explicit Writer(Style style = Style::pretty) : style_(style) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    void string(std::string_view text);
    void boolean(bool value);
    void integer(std::int64_t value);
    void unsigned_integer(std::uint64_t value);
    void f32(float value);
    void f64(double value);
    void null();
    // A value already in JSON form (a nested record written by another writer of the same style
    // is better written through the same Writer; this is for generic values).
    void raw(std::string_view json_text);

    // Convenience: key followed by value.
    template <class V>
    void field(std::string_view name, const V& value) {
        key(name);
        write(value);
    }

    void write(std::string_view v) { string(v); }
    void write(const std::string& v) { string(v); }
    void write(const char* v) { string(v); }
    void write(bool v) { boolean(v); }
    void write(float v) { f32(v); }
    void write(double v) { f64(v); }
    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    void write(T v) {
        if constexpr (std::is_unsigned_v<T>)
            unsigned_integer(v);
        else
            integer(v);
    }

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();
    void close(char bracket);
    void newline_indent(std::size_t depth);

    struct Level {
        bool object;
        std::size_t count;
    };
    Style style_;
    std::string out_;
    std::vector<Level> stack_;
    bool after_key_ = false;
};

// Writes a generic value with the same conventions (pretty or compact).
std::string dump(const nlohmann::json& value, Style style);

}  // namespace qv::json
