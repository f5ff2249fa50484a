// The buffered reading shared by the Linux and Windows pipe implementations. `Impl` holds `buf`,
// `pos`, `len` and `fill()` (refills an empty buffer; false at the end of the input).
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "util/error.h"

namespace qv::platform::pipe_buffer {

template <class Impl>
Result<std::size_t> read(Impl& p, char* data, std::size_t size) {
    if (size == 0) return std::size_t{0};
    if (p.pos == p.len) {
        QV_ASSIGN_OR_RETURN(bool more, p.fill());
        if (!more) return std::size_t{0};
    }
    std::size_t n = std::min(size, p.len - p.pos);
    std::memcpy(data, p.buf.data() + p.pos, n);
    p.pos += n;
    return n;
}

// Lines split at LF, one CR before it dropped, a last unterminated line kept; none at the end.
template <class Impl>
Result<std::optional<std::string>> read_line(Impl& p) {
    std::string line;
    bool any = false;
    for (;;) {
        if (p.pos == p.len) {
            QV_ASSIGN_OR_RETURN(bool more, p.fill());
            if (!more) {
                if (!any) return std::optional<std::string>();
                return std::optional<std::string>(std::move(line));
            }
        }
        any = true;
        const char* begin = p.buf.data() + p.pos;
        const char* end = p.buf.data() + p.len;
        const char* lf = std::find(begin, end, '\n');
        line.append(begin, lf);
        if (lf != end) {
            p.pos += static_cast<std::size_t>(lf - begin) + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return std::optional<std::string>(std::move(line));
        }
        p.pos = p.len;
    }
}

template <class Impl>
Result<std::string> read_all(Impl& p) {
    std::string out;
    for (;;) {
        if (p.pos == p.len) {
            QV_ASSIGN_OR_RETURN(bool more, p.fill());
            if (!more) return out;
        }
        out.append(p.buf.data() + p.pos, p.len - p.pos);
        p.pos = p.len;
    }
}

}  // namespace qv::platform::pipe_buffer
