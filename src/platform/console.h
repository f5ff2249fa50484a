// Console attachment of the console modes, and their text on a console.
#pragma once

#include <functional>
#include <streambuf>
#include <string>
#include <string_view>

namespace qv::platform {

// Attaches standard output and error to the console of the starting process when the
// executable has none of its own (Windows GUI subsystem). Result ignored. A stream that leads to
// a console then takes its text as UTF-16 (the console shows Vietnamese whatever its code page);
// one redirected to a file or pipe keeps getting the UTF-8 bytes. A no-op on Linux, where the
// standard handles are inherited already and terminals read UTF-8.
void attach_parent_console();

// A stream buffer that hands the UTF-8 text written to it to `write` as UTF-16, in whole
// characters: one cut between two writes waits for its remaining bytes; bytes that are not UTF-8
// become U+FFFD. It passes the text on at every line end, on sync and when it is destroyed.
class Utf16TextBuf : public std::streambuf {
public:
    using Writer = std::function<void(std::u16string_view)>;
    explicit Utf16TextBuf(Writer write);
    ~Utf16TextBuf() override;

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    // Hands on the whole characters held; the tail of a cut one stays unless `all`.
    void pass_on(bool all);

    Writer write_;
    std::string held_;
};

}  // namespace qv::platform
