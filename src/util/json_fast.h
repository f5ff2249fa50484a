// A fast reader for the large JSON files (translation maps, English strings, scene files) that
// looks at the top-level object and, where the caller asks, one level below it.
//
// It only ever answers for text that the generic reader accepts too: whatever it refuses (a
// syntax error, or anything its parser handles differently, such as numbers out of range or deep
// nesting) is left to the caller's generic reader, which gives the result or words the error.
#pragma once

#include <cstdint>
#include <string_view>

namespace qv::json {

enum class ShallowKind : std::uint8_t { string, object, other };

class ShallowVisitor {
public:
    virtual ~ShallowVisitor() = default;
    // A member of the top-level object, in file order (equal keys included). `text` is the value
    // of a string member. Returns true to be shown the members of an object member.
    virtual bool top(std::string_view key, ShallowKind kind, std::string_view text) = 0;
    // A member of the object last accepted by `top`, in file order.
    virtual void inner(std::string_view key, ShallowKind kind, std::string_view text) = 0;
};

enum class ShallowRead : std::uint8_t {
    done,        // the text is one object; every member was visited
    not_object,  // the text is one valid value that is not an object; nothing was visited
    refused,     // left to the generic reader; nothing was visited
};

// The views passed to the visitor live until the visitor's call returns.
ShallowRead read_shallow(std::string_view text, ShallowVisitor& visitor);

// True when this build has the fast parser (without it every text is refused).
bool has_fast_reader();

}  // namespace qv::json
