/*
 * Checks the strict reader, the generic reader and the writer for JSON. Strict text goes through
 * read_record into Outer and Inner, whose read_value overloads open an object and read it field by
 * field, and QV_TRY ends the reading at the first error. Generic text goes through parse_generic
 * into a value that dump can write out again. Both readers are also held to the same rules on NUL
 * bytes, byte-order marks and nesting depth.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/test_support.h"
#include "util/json.h"

namespace qv::json {
namespace {

enum class Color { red, dark_blue };
// The text must match a name here exactly, including case: "Red" is refused as an unknown variant.
constexpr std::array<std::pair<Color, std::string_view>, 2> kColorNames{{{Color::red, "red"},
                                                                          {Color::dark_blue, "dark_blue"}}};
Status read_value(const Node& n, Color& out) { return read_enum(n, out, kColorNames, "Color"); }

struct Inner {
    // A missing key leaves the initial value in place, so an empty object gives size 14 and alpha
    // 200.
    float size = 14.0f;
    std::uint8_t alpha = 200;
};
Status read_value(const Node& n, Inner& out) {
    QV_ASSIGN_OR_RETURN(ObjectReader r, ObjectReader::open(n, "struct Inner"));
    QV_TRY(r.read("size", out.size));
    QV_TRY(r.read("alpha", out.alpha));
    return {};
}

struct Outer {
    std::string name;
    Color color = Color::red;
    Inner inner;
    std::vector<Inner> list;
    std::array<float, 2> pos{1.0f, 2.0f};
    std::optional<std::string> note;
};
Status read_value(const Node& n, Outer& out) {
    QV_ASSIGN_OR_RETURN(ObjectReader r, ObjectReader::open(n, "struct Outer"));
    // The name has no usable default, so its absence is an error, unlike the fields taken with
    // read.
    QV_TRY(r.require("name", out.name));
    QV_TRY(r.read("color", out.color));
    QV_TRY(r.read("inner", out.inner));
    QV_TRY(r.read("list", out.list));
    QV_TRY(r.read("pos", out.pos));
    // A null leaves the optional empty here, while a null for color is refused.
    QV_TRY(r.read_optional("note", out.note));
    return {};
}

TEST(JsonStrictTest, ReadsRecordsWithDefaultsAndSkipsUnknownKeys) {
    // The unknown keys "zzz" and "x" are skipped whatever they hold, and the empty first list
    // element is still a valid Inner.
    auto r = read_record<Outer>(
        R"( {"zzz": {"a": [1, null]}, "name": "Tên", "inner": {"alpha": 5, "x": null},
             "list": [{}, {"size": 3}], "note": null, "color": "dark_blue"} )");
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(r->name, "Tên");
    EXPECT_EQ(r->color, Color::dark_blue);
    EXPECT_EQ(r->inner.size, 14.0f);
    EXPECT_EQ(r->inner.alpha, 5);
    ASSERT_EQ(r->list.size(), 2u);
    EXPECT_EQ(r->list[1].size, 3.0f);
    EXPECT_FALSE(r->note.has_value());
}

TEST(JsonStrictTest, RefusesWhatTheRecordRulesForbid) {
    struct Case {
        const char* text;
        const char* error_part;
    };
    // The numeric cases sit at the edges: alpha is one byte, so 256 and -1 fail, and 5.0 fails
    // because it is written as a float. An array of two refuses both one and three elements.
    const Case cases[] = {
        {R"({})", "missing field `name`"},
        {R"({"name":"a","name":"b"})", "duplicate field `name`"},
        {R"({"name":"a","inner":{"alpha":1,"alpha":1}})", "duplicate field `alpha`"},
        {R"({"name":"a","inner":{"alpha":256}})", "u8"},
        {R"({"name":"a","inner":{"alpha":-1}})", "u8"},
        {R"({"name":"a","inner":{"alpha":5.0}})", "invalid type"},
        {R"({"name":"a","inner":{"alpha":"5"}})", "invalid type"},
        {R"({"name":"a","color":"Red"})", "unknown variant `Red`"},
        {R"({"name":"a","color":null})", "invalid type: null"},
        {R"({"name":"a","pos":[1]})", "invalid length 1"},
        {R"({"name":"a","pos":[1,2,3]})", "invalid length 3"},
        {R"({"name":1})", "invalid type: integer `1`, expected a string"},
        {"\xEF\xBB\xBF{\"name\":\"a\"}", "byte-order mark"},
        {R"({"name":"a"} x)", "parse error"},
        {R"({"name":"a",})", "parse error"},
        {R"([])", "expected struct Outer"},
    };
    for (const Case& c : cases) {
        auto r = read_record<Outer>(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_NE(r.error().to_string().find(c.error_part), std::string::npos)
            << c.text << " -> " << r.error().to_string();
    }
}

// A depth of 2 gives "[[]]".
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonReadersTest, RefuseTextAfterANulByte) {
    // The explicit lengths carry the NUL into the string. The object alone is 12 bytes, so a
    // length of 13 makes the NUL the last byte, which must be refused even with nothing after it.
    const std::string texts[] = {std::string("{\"name\":\"a\"}\0", 13), std::string("{\"name\":\"a\"} \0garbage", 21),
                                 std::string("{\"name\":\"a\"}\n\0{\"x\":", 18)};
    for (const std::string& text : texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        auto strict = read_record<Outer>(text);
        ASSERT_FALSE(strict.ok());
        EXPECT_NE(strict.error().to_string().find("NUL"), std::string::npos) << strict.error().to_string();
        EXPECT_FALSE(parse_generic(text).ok());
    }
}

TEST(JsonReadersTest, NestingBeyondTheLimitIsASyntaxError) {
    for (std::size_t depth : {std::size_t{1}, kMaxDepth}) {
        EXPECT_TRUE(parse_strict(nested_arrays(depth)).ok()) << depth;
        EXPECT_TRUE(parse_generic(nested_arrays(depth)).ok()) << depth;
    }
    // The surrounding object adds one level, which makes kMaxDepth + 1 in total.
    const std::string too_deep = "{\"a\":" + nested_arrays(kMaxDepth) + "}";
    auto strict = parse_strict(too_deep);
    ASSERT_FALSE(strict.ok());
    EXPECT_NE(strict.error().to_string().find("syntax error"), std::string::npos) << strict.error().to_string();
    EXPECT_FALSE(parse_generic(too_deep).ok());
}

TEST(JsonReadersTest, AMillionLevelsFailCleanlyOnAOneMegabyteStack) {
    const std::string deep = nested_arrays(1000000);
    bool strict_failed = false, generic_failed = false;
    // One megabyte shared by a million levels leaves about one byte each, so a reader that
    // recursed for every bracket would overflow. The results are kept in flags and checked after
    // the run.
    test::run_with_stack(1 << 20, [&] {
        strict_failed = !parse_strict(deep).ok();
        generic_failed = !parse_generic(deep).ok();
    });
    EXPECT_TRUE(strict_failed);
    EXPECT_TRUE(generic_failed);
}

TEST(JsonReadersTest, DeepNodeTreesAreDestroyedWithoutDeepRecursion) {
    // Built by hand, past what the readers allow: taking it apart must not use the stack per level.
    test::run_with_stack(1 << 20, [] {
        // The root is destroyed when the lambda ends, still on the small stack. The pointer stays
        // valid while building because each items vector gets just one element and is not touched
        // again.
        Node root;
        Node* at = &root;
        for (int i = 0; i < 1000000; ++i) {
            at->kind = Kind::array;
            at->items.emplace_back();
            at = &at->items.back();
        }
    });
    // Getting here is the result: a stack overflow would have ended the process.
    SUCCEED();
}

TEST(JsonStrictTest, RepeatedUnknownKeyIsNotAnError) {
    // Duplicates are refused only for keys the record knows, as the "name" and "alpha" cases above
    // show.
    EXPECT_TRUE(read_record<Outer>(R"({"name":"a","x":1,"x":2})").ok());
}

TEST(JsonStrictTest, NumbersForFloatsAndIntegerWidths) {
    auto r = read_record<Inner>(R"({"size": 14, "alpha": 255})");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->size, 14.0f);
    EXPECT_EQ(r->alpha, 255);
    auto big = read_record<Inner>(R"({"size": 1e300})");
    ASSERT_TRUE(big.ok());
    // A number too large for a float becomes infinity and is not an error, unlike an integer out
    // of range.
    EXPECT_TRUE(std::isinf(big->size));

    std::uint64_t u = 0;
    // This is 2^64 - 1, the largest unsigned 64-bit value.
    auto node = parse_strict("18446744073709551615");
    ASSERT_TRUE(node.ok());
    EXPECT_TRUE(read_value(*node, u).ok());
    EXPECT_EQ(u, 18446744073709551615ull);
    std::int64_t s = 0;
    // 2^63 is one more than a signed 64-bit integer can hold, while -2^63 is its smallest value.
    EXPECT_FALSE(read_value(*parse_strict("9223372036854775808"), s).ok());
    EXPECT_TRUE(read_value(*parse_strict("-9223372036854775808"), s).ok());
}

TEST(JsonGenericTest, MembersInByteOrderLastDuplicateWins) {
    auto v = parse_generic(R"({"b":1,"a":2,"é":3,"Z":4,"a":5, "f": 1.0, "n": -3})");
    ASSERT_TRUE(v.ok());
    std::vector<std::string> keys;
    for (auto& [k, _] : v->items()) keys.push_back(k);
    // Order follows the UTF-8 bytes: upper-case "Z" comes before the lower-case letters, and "é"
    // starts with 0xC3 and comes last. The repeated "a" appears once and holds 5.
    EXPECT_EQ(keys, (std::vector<std::string>{"Z", "a", "b", "f", "n", "é"}));
    EXPECT_EQ((*v)["a"].get<int>(), 5);
    EXPECT_TRUE((*v)["f"].is_number_float());
    EXPECT_TRUE((*v)["b"].is_number_unsigned());
    // is_number_integer is also true for unsigned numbers, so the second test is what shows that
    // -3 is kept as signed.
    EXPECT_TRUE((*v)["n"].is_number_integer() && !(*v)["n"].is_number_unsigned());
    EXPECT_FALSE(parse_generic("\xEF\xBB\xBF{}").ok());
    EXPECT_FALSE(parse_generic("{} {}").ok());
}

TEST(JsonWriterTest, PrettyAndCompactForms) {
    // Both styles run the same calls, so the two expected texts differ only in white space. Inside
    // an object a key comes before each begin_array or begin_object.
    auto build = [](Style style) {
        Writer w(style);
        w.begin_object();
        w.field("name", "Việt \"q\" \\ \n\x01");
        w.field("size", 14.0f);
        w.field("ratio", 0.62f);
        w.field("n", 450u);
        w.field("neg", -3);
        w.key("empty");
        w.begin_array();
        w.end_array();
        w.key("pos");
        w.begin_array();
        w.f32(220.0f);
        w.f32(0.2f);
        w.end_array();
        w.key("obj");
        w.begin_object();
        w.field("b", true);
        w.end_object();
        w.key("eo");
        w.begin_object();
        w.end_object();
        w.end_object();
        return w.take();
    };
    // Empty arrays and objects stay on one line even in the pretty form, and whole floats keep
    // ".0".
    EXPECT_EQ(build(Style::pretty),
              "{\n  \"name\": \"Việt \\\"q\\\" \\\\ \\n\\u0001\",\n  \"size\": 14.0,\n  \"ratio\": 0.62,\n"
              "  \"n\": 450,\n  \"neg\": -3,\n  \"empty\": [],\n  \"pos\": [\n    220.0,\n    0.2\n  ],\n"
              "  \"obj\": {\n    \"b\": true\n  },\n  \"eo\": {}\n}");
    EXPECT_EQ(build(Style::compact),
              "{\"name\":\"Việt \\\"q\\\" \\\\ \\n\\u0001\",\"size\":14.0,\"ratio\":0.62,\"n\":450,\"neg\":-3,"
              "\"empty\":[],\"pos\":[220.0,0.2],\"obj\":{\"b\":true},\"eo\":{}}");
}

TEST(JsonWriterTest, FloatsReadBackExactly) {
    // The list includes the largest float, a subnormal, and 16777217, which a float can only hold
    // as 16777216.
    for (float f : {0.1f, 1.35f, 0.15f, 3.4028235e38f, 1e-40f, -0.0f, 123456789.0f, 16777217.0f}) {
        std::string text = format_f32(f);
        auto node = parse_strict(text);
        ASSERT_TRUE(node.ok()) << text;
        float back = 0;
        ASSERT_TRUE(read_value(*node, back).ok());
        EXPECT_EQ(back, f) << text;
    }
    // The text is the short decimal that reads back to the same float, not the longer digits of
    // its exact value.
    EXPECT_EQ(format_f32(1.35f), "1.35");
    EXPECT_EQ(format_f64(2.0), "2.0");
    // JSON has no NaN, so null is written.
    EXPECT_EQ(format_f32(NAN), "null");
}

TEST(JsonWriterTest, GenericDumpKeepsNumberKinds) {
    auto v = parse_generic(R"({"b":[1,-2,2.5,"x",null,true],"a":{}})");
    ASSERT_TRUE(v.ok());
    // Members come out in key order, "a" before "b", while array elements keep their places and -2
    // and 2.5 their kinds.
    EXPECT_EQ(dump(*v, Style::compact), R"({"a":{},"b":[1,-2,2.5,"x",null,true]})");
}

}  // namespace
}  // namespace qv::json
