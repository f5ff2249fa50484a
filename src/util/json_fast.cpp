#include "util/json_fast.h"

#include "util/json.h"

#if defined(QV_HAVE_SIMDJSON)
#include <simdjson.h>
#endif

namespace qv::json {

#if defined(QV_HAVE_SIMDJSON)

namespace {

// Far below the generic reader's nesting limit (kMaxDepth) (our files nest fewer than 10 levels), so that
// the fast parser never accepts a text that the generic reader refuses as too deep.
constexpr std::size_t kFastMaxDepth = 64;
static_assert(kFastMaxDepth < kMaxDepth);

ShallowKind kind_of(simdjson::dom::element e) {
    switch (e.type()) {
        case simdjson::dom::element_type::STRING: return ShallowKind::string;
        case simdjson::dom::element_type::OBJECT: return ShallowKind::object;
        default: return ShallowKind::other;
    }
}

std::string_view text_of(simdjson::dom::element e) {
    std::string_view s;
    if (e.get_string().get(s)) return {};
    return s;
}

}  // namespace

bool has_fast_reader() { return true; }

ShallowRead read_shallow(std::string_view text, ShallowVisitor& visitor) {
    // A byte-order mark (which the fast parser would skip) or a NUL byte: the generic reader
    // words the refusal.
    if (!check_json_text(text)) return ShallowRead::refused;
    simdjson::dom::parser parser;
    if (parser.allocate(text.size(), kFastMaxDepth) != simdjson::SUCCESS) return ShallowRead::refused;
    simdjson::dom::element root;
    if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) return ShallowRead::refused;
    simdjson::dom::object object;
    if (root.get_object().get(object) != simdjson::SUCCESS) return ShallowRead::not_object;
    for (simdjson::dom::key_value_pair member : object) {
        const ShallowKind kind = kind_of(member.value);
        const bool open = visitor.top(member.key, kind, kind == ShallowKind::string ? text_of(member.value) : "");
        if (!open || kind != ShallowKind::object) continue;
        simdjson::dom::object section;
        if (member.value.get_object().get(section) != simdjson::SUCCESS) continue;
        for (simdjson::dom::key_value_pair inner : section) {
            const ShallowKind inner_kind = kind_of(inner.value);
            visitor.inner(inner.key, inner_kind, inner_kind == ShallowKind::string ? text_of(inner.value) : "");
        }
    }
    return ShallowRead::done;
}

#else

bool has_fast_reader() { return false; }

ShallowRead read_shallow(std::string_view, ShallowVisitor&) { return ShallowRead::refused; }

#endif

}  // namespace qv::json
