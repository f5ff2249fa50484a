/*
 * Parses JSON text into a tree of nodes that remember their positions, reads typed values out of
 * that tree with precise error messages, and writes JSON back as text. In strict parsing the text
 * is checked first, then the parser's events pass through a depth limiter to a builder that hangs
 * each value under the innermost open container. Readers then look up fields by name and convert
 * them, reporting wrong types and ranges as errors. Writing goes the other way: a writer keeps a
 * stack of open containers and puts in commas and indentation itself, so callers only issue keys
 * and values in order.
 */
#include "util/json.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <cmath>
#include <cstdio>

namespace qv::json {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// An iterator over the text that counts how far the parser has read, so the tree builder knows
// where each value ends.
struct CountingIterator {
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* at = nullptr;
    // Points to a counter owned by the caller and shared by every copy of the iterator, so it must
    // outlive them all.
    std::size_t* read = nullptr;

    reference operator*() const { return *at; }
    CountingIterator& operator++() {
        ++at;
        ++*read;
        return *this;
    }
    CountingIterator operator++(int) {
        // The step goes through the prefix form, so the shared count rises once per character.
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    // Only positions are compared; the counter plays no part in reaching the end.
    bool operator==(const CountingIterator& other) const { return at == other.at; }
    bool operator!=(const CountingIterator& other) const { return at != other.at; }
};

// Turns the parser's events into a Node tree. Scalars are placed and marked at once; containers
// are placed when they open, kept on a stack while their children arrive, and marked when they
// close. A container's position is therefore that of its closing bracket. Returning false from an
// event stops the parse.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    Node root;

    // The text and the parser's read count, for the positions of the nodes (none without).
    void track(std::string_view text, const std::size_t* read) {
        text_ = text;
        read_ = read;
    }

    bool null() override { return add(Node{}); }
    bool boolean(bool v) override {
        Node n;
        n.kind = Kind::boolean;
        n.boolean = v;
        return add(std::move(n));
    }
    bool number_integer(number_integer_t v) override {
        Node n;
        n.kind = Kind::integer;
        n.integer = v;
        return add(std::move(n));
    }
    // The parser reports integers without a minus sign here and those with one through
    // number_integer. The readers below rely on this split.
    bool number_unsigned(number_unsigned_t v) override {
        Node n;
        n.kind = Kind::unsigned_integer;
        n.unsigned_integer = v;
        return add(std::move(n));
    }
    // An integer too large for 64 bits also arrives here, as a rounded double.
    bool number_float(number_float_t v, const string_t&) override {
        Node n;
        n.kind = Kind::floating;
        n.floating = v;
        return add(std::move(n));
    }
    bool string(string_t& v) override {
        Node n;
        n.kind = Kind::string;
        n.string = std::move(v);
        return add(std::move(n));
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        Node n;
        n.kind = Kind::object;
        return open(std::move(n));
    }
    bool key(string_t& k) override {
        // Held until place() takes it for the next value. In {"a":{"b":1}} the key "a" is used up
        // when the inner object opens, so "b" can overwrite it.
        pending_key_ = std::move(k);
        return true;
    }
    bool end_object() override {
        // Marked before the pop, while the top of the stack is still the closing container.
        mark(*stack_.back(), false);
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        Node n;
        n.kind = Kind::array;
        return open(std::move(n));
    }
    bool end_array() override {
        mark(*stack_.back(), false);
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Stores the node as the root, as an array item or as a member under the pending key, and
    // returns its address in the tree. Members are appended without a look at earlier keys, so
    // duplicates are kept for ObjectReader::find to report.
    Node* place(Node&& n) {
        if (stack_.empty()) {
            root = std::move(n);
            return &root;
        }
        Node* parent = stack_.back();
        if (parent->kind == Kind::array) {
            parent->items.push_back(std::move(n));
            return &parent->items.back();
        }
        parent->members.emplace_back(std::move(pending_key_), std::move(n));
        return &parent->members.back().second;
    }
    bool add(Node&& n) {
        const bool number = n.kind == Kind::integer || n.kind == Kind::unsigned_integer || n.kind == Kind::floating;
        mark(*place(std::move(n)), number);
        return true;
    }
    // Sets where `n` ends: the parser has just read its last character (a number, one more).
    void mark(Node& n, bool number) {
        if (!read_) return;
        std::size_t end = std::min(*read_, text_.size());
        // The parser knows a number has ended only after reading the character behind it. In [12,
        // 3] it has read four characters when 12 is reported; stepping back over the comma gives
        // end 3, so the column is 3, that of the digit 2. At the end of the text there is no extra
        // character, and nothing is trimmed.
        if (number)
            while (end > scanned_ && std::string_view(" \t\r\n,]}").find(text_[end - 1]) != std::string_view::npos) --end;
        for (; scanned_ < end; ++scanned_) {
            if (text_[scanned_] == '\n') {
                ++line_;
                line_start_ = scanned_ + 1;
            }
        }
        n.line = line_;
        n.column = end - line_start_;
    }
    bool open(Node&& n) {
        // While a container is open no sibling is added to its parent, so the pointer stays valid.
        stack_.push_back(place(std::move(n)));
        return true;
    }

    std::vector<Node*> stack_;
    std::string pending_key_;
    std::string_view text_;
    const std::size_t* read_ = nullptr;
    std::size_t scanned_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
};

}  // namespace

// Takes deep trees apart with a list instead of recursion, because nested destructors could use up
// the call stack on deeply nested input.
Node::~Node() {
    auto has_children = [](const Node& n) { return !n.items.empty() || !n.members.empty(); };
    bool deep = false;
    // Only grandchildren make the list necessary; a node with plain children skips the allocation.
    for (const Node& item : items) deep = deep || has_children(item);
    for (const auto& member : members) deep = deep || has_children(member.second);
    if (!deep) return;  // one level: the members' own destruction ends right away
    std::vector<Node> pending;
    auto take_children = [&](Node& n) {
        for (Node& item : n.items) pending.push_back(std::move(item));
        for (auto& member : n.members) pending.push_back(std::move(member.second));
        n.items.clear();
        n.members.clear();
    };
    take_children(*this);
    while (!pending.empty()) {
        Node n = std::move(pending.back());
        pending.pop_back();
        // n gives up its children before it goes out of scope, so its own destructor finds none
        // and returns at the first test.
        take_children(n);
    }
}

Status check_json_text(std::string_view text) {
    // The parser would skip this mark silently, so it has to be refused beforehand.
    if (text.substr(0, kBom.size()) == kBom) return Error("byte-order mark is not allowed in JSON at line 1, column 1");
    // The parser takes a NUL byte for the end of its input, which would hide whatever follows it.
    // Searching the whole view catches NUL bytes inside strings as well.
    std::size_t nul = text.find('\0');
    if (nul == std::string_view::npos) return {};
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < nul; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return Error("syntax error at line " + std::to_string(line) + ", column " + std::to_string(column) +
                 ": NUL byte in JSON text");
}

Result<Node> parse_strict(std::string_view text) {
    TreeBuilder builder;
    std::string error;
    if (Status st = check_json_text(text); !st) return std::move(st).error();
    std::size_t read = 0;
    builder.track(text, &read);
    // The limiter stands between parser and builder and is given error for its message; the plain
    // "invalid JSON" is used when that stays empty.
    DepthLimitedSax<TreeBuilder> limited(builder, error);
    const CountingIterator begin{text.data(), &read}, end{text.data() + text.size(), &read};
    // The last two arguments make text after the first value an error and allow no comments.
    if (!nlohmann::json::sax_parse(begin, end, &limited, nlohmann::json::input_format_t::json, true, false))
        return Error(error.empty() ? "invalid JSON" : error);
    return std::move(builder.root);
}

std::string position_text(const Node& node) {
    // Parsed nodes have lines from 1 up, so 0 means that no position was recorded, and the message
    // gets no suffix.
    if (node.line == 0) return "";
    return " at line " + std::to_string(node.line) + ", column " + std::to_string(node.column);
}

Result<nlohmann::json> parse_generic(std::string_view text) {
    nlohmann::json value;
    // The DOM builder fills value by reference; false keeps it from throwing on a parse error,
    // which is returned as an Error instead.
    nlohmann::detail::json_sax_dom_parser<nlohmann::json> dom(value, false);
    std::string error;
    if (!sax_parse_checked(text, dom, error)) return Error(error.empty() ? "invalid JSON" : error);
    return value;
}

// Names a value for error messages. Signed and unsigned integers read alike, and strings are
// escaped by quote(), so control characters cannot break up the message.
std::string describe(const Node& node) {
    switch (node.kind) {
        case Kind::null: return "null";
        case Kind::boolean: return std::string("boolean `") + (node.boolean ? "true" : "false") + "`";
        case Kind::integer: return "integer `" + std::to_string(node.integer) + "`";
        case Kind::unsigned_integer: return "integer `" + std::to_string(node.unsigned_integer) + "`";
        case Kind::floating: return "floating point `" + format_f64(node.floating) + "`";
        case Kind::string: return "string " + quote(node.string);
        case Kind::array: return "sequence";
        case Kind::object: return "map";
    }
    return "value";
}

Error invalid_type(const Node& node, std::string_view expected) {
    return Error("invalid type: " + describe(node) + ", expected " + std::string(expected));
}

// The reader keeps a pointer to the node, so the node must outlive it and stay in place.
Result<ObjectReader> ObjectReader::open(const Node& node, std::string_view expected) {
    if (node.kind != Kind::object) return invalid_type(node, expected);
    return ObjectReader(&node);
}

// A missing key is a success with a null pointer, which the caller must test. The loop goes on
// after a match to detect duplicates: with members a, b, a, looking up "a" fails while "b"
// succeeds.
Result<const Node*> ObjectReader::find(std::string_view key) const {
    const Node* found = nullptr;
    for (const auto& [k, v] : node_->members) {
        if (k != key) continue;
        if (found) return Error("duplicate field `" + std::string(key) + "`");
        found = &v;
    }
    return found;
}

Status read_value(const Node& node, bool& out) {
    if (node.kind != Kind::boolean) return invalid_type(node, "a boolean");
    out = node.boolean;
    return {};
}

Status read_value(const Node& node, std::string& out) {
    if (node.kind != Kind::string) return invalid_type(node, "a string");
    out = node.string;
    return {};
}

// Integers are accepted too, rounded where a double cannot hold them: 9007199254740993 becomes
// 9007199254740992. On a type error out is left as it was.
Status read_value(const Node& node, double& out) {
    switch (node.kind) {
        case Kind::integer: out = static_cast<double>(node.integer); return {};
        case Kind::unsigned_integer: out = static_cast<double>(node.unsigned_integer); return {};
        case Kind::floating: out = node.floating; return {};
        default: return invalid_type(node, "f64");
    }
}

Status read_value(const Node& node, float& out) {
    switch (node.kind) {
        // Converted straight from the integer, so it is rounded once; 16777217 becomes 16777216.
        case Kind::integer: out = static_cast<float>(node.integer); return {};
        case Kind::unsigned_integer: out = static_cast<float>(node.unsigned_integer); return {};
        case Kind::floating: out = static_cast<float>(node.floating); return {};
        default: return invalid_type(node, "f32");
    }
}

Status read_unsigned(const Node& node, std::uint64_t max, std::string_view type_name, std::uint64_t& out) {
    // This kind holds numbers written with a minus sign, so it is reported as a bad value rather
    // than a bad type.
    if (node.kind == Kind::integer)
        return Error("invalid value: integer `" + std::to_string(node.integer) + "`, expected " +
                     std::string(type_name));
    if (node.kind != Kind::unsigned_integer) return invalid_type(node, type_name);
    if (node.unsigned_integer > max)
        return Error("invalid value: integer `" + std::to_string(node.unsigned_integer) + "`, expected " +
                     std::string(type_name));
    out = node.unsigned_integer;
    return {};
}

// Reads an integer of either kind into the range min to max. Since max is cast to unsigned and min
// is not tested for unsigned nodes, the caller must pass max of at least 0 and min of at most 0.
// With -128 to 127, 200 fails in the first branch and -129 in the second.
Status read_signed(const Node& node, std::int64_t min, std::int64_t max, std::string_view type_name,
                   std::int64_t& out) {
    if (node.kind == Kind::unsigned_integer) {
        if (node.unsigned_integer > static_cast<std::uint64_t>(max))
            return Error("invalid value: integer `" + std::to_string(node.unsigned_integer) + "`, expected " +
                         std::string(type_name));
        out = static_cast<std::int64_t>(node.unsigned_integer);
        return {};
    }
    if (node.kind != Kind::integer) return invalid_type(node, type_name);
    if (node.integer < min || node.integer > max)
        return Error("invalid value: integer `" + std::to_string(node.integer) + "`, expected " +
                     std::string(type_name));
    out = node.integer;
    return {};
}

// ---------------------------------------------------------------------------------------------

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char ch : text) {
        // Where char is signed, the bytes of UTF-8 sequences are negative and would pass the test
        // for control characters below. As unsigned values they are 0x80 or more and are copied
        // unchanged.
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

namespace {
template <class F>
std::string format_float(F value) {
    // JSON has no form for infinities or NaN.
    if (!std::isfinite(value)) return "null";
    char buf[64];
    // Writes the shortest text that reads back as the same F. Keeping float apart from double
    // matters: 0.1f gives "0.1", while the same value widened to double would give a long tail of
    // digits.
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    std::string text(buf, res.ptr);
    // Keeps whole numbers recognisable as floating point: 1 becomes "1.0", while "1e+30" already
    // has its exponent.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}
}  // namespace

std::string format_f32(float value) { return format_float(value); }
std::string format_f64(double value) { return format_float(value); }

void Writer::newline_indent(std::size_t depth) {
    out_ += '\n';
    out_.append(depth * 2, ' ');
}

// Must run ahead of every value. After a key the comma and indentation are already written, so it
// only clears the flag; at the top level it adds nothing; in an array it separates the items.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (stack_.empty()) return;
    Level& top = stack_.back();
    if (top.count++ > 0) out_ += ',';
    if (style_ == Style::pretty) newline_indent(stack_.size());
}

// Needs an open object, as it uses the top of the stack. It counts the member itself, so the value
// that follows is not counted again: key a, 1, key b, null gives {"a":1,"b":null} in compact
// style.
void Writer::key(std::string_view name) {
    Level& top = stack_.back();
    if (top.count++ > 0) out_ += ',';
    if (style_ == Style::pretty) newline_indent(stack_.size());
    out_ += quote(name);
    out_ += style_ == Style::pretty ? ": " : ":";
    after_key_ = true;
}

void Writer::begin_object() {
    before_value();
    out_ += '{';
    stack_.push_back({true, 0});
}

void Writer::close(char bracket) {
    bool had = stack_.back().count > 0;
    stack_.pop_back();
    // Popping first indents the bracket to the level of the line that opened it. An empty
    // container stays on one line, as {} or [].
    if (had && style_ == Style::pretty) newline_indent(stack_.size());
    out_ += bracket;
}

void Writer::end_object() { close('}'); }

void Writer::begin_array() {
    before_value();
    out_ += '[';
    stack_.push_back({false, 0});
}

void Writer::end_array() { close(']'); }

void Writer::string(std::string_view text) {
    before_value();
    out_ += quote(text);
}

void Writer::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void Writer::integer(std::int64_t value) {
    before_value();
    out_ += std::to_string(value);
}

void Writer::unsigned_integer(std::uint64_t value) {
    before_value();
    out_ += std::to_string(value);
}

void Writer::f32(float value) {
    before_value();
    out_ += format_f32(value);
}

void Writer::f64(double value) {
    before_value();
    out_ += format_f64(value);
}

void Writer::null() {
    before_value();
    out_ += "null";
}

// The text goes in unchecked and without new indentation; the caller must pass exactly one
// complete JSON value.
void Writer::raw(std::string_view json_text) {
    before_value();
    out_ += json_text;
}

namespace {
// Walks the value recursively, one call level per level of nesting, and leaves separators to the
// writer.
void write_generic(Writer& w, const nlohmann::json& v) {
    using T = nlohmann::json::value_t;
    switch (v.type()) {
        case T::null: w.null(); break;
        case T::boolean: w.boolean(v.get<bool>()); break;
        case T::number_integer: w.integer(v.get<std::int64_t>()); break;
        case T::number_unsigned: w.unsigned_integer(v.get<std::uint64_t>()); break;
        case T::number_float: w.f64(v.get<double>()); break;
        case T::string: w.string(v.get_ref<const std::string&>()); break;
        case T::array:
            w.begin_array();
            for (const auto& item : v) write_generic(w, item);
            w.end_array();
            break;
        case T::object:
            w.begin_object();
            // nlohmann::json keeps its objects sorted by key, so the output follows key order
            // rather than insertion order.
            for (const auto& [k, item] : v.items()) {
                w.key(k);
                write_generic(w, item);
            }
            w.end_object();
            break;
        // Binary and discarded values have no JSON text and are written as null.
        default: w.null(); break;
    }
}
}  // namespace

std::string dump(const nlohmann::json& value, Style style) {
    Writer w(style);
    write_generic(w, value);
    return w.take();
}

}  // namespace qv::json
