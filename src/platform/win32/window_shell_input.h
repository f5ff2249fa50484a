// Pieces of the Win32 window shell that are plain functions of their input, kept apart so that
// the tests reach them without a window.
#pragma once

#include <string>

namespace qv::platform::win32 {

// Joins the UTF-16 units of WM_CHAR messages into UTF-8 text: a surrogate pair becomes one
// character, an unpaired half U+FFFD; control characters give nothing (they arrive as keys).
class Utf16TextInput {
public:
    // The text that this unit completes (empty while a pair waits for its second half).
    std::string feed(unsigned int unit);

private:
    char16_t high_ = 0;
};

// Window pixels for a length in logical pixels at a scale (at least 1).
int scaled_length(int logical, float scale);
// Pixels per logical pixel for a DPI value (96 is 1; 0, unknown, is 1 too).
float dpi_scale(unsigned int dpi);

// The message (registered, the same in every process) that asks a window of the shell drawn with
// per-pixel alpha to take a whole-window opacity (WPARAM 0..255) into its blend; it answers 1.
// Other windows answer 0 and take the opacity as layered attributes.
unsigned int opacity_message();

}  // namespace qv::platform::win32
