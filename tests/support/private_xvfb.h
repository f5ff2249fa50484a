// A private X server for the Linux window tests: Xvfb on a display number it picks and reports
// itself, so parallel tests never share one.
#pragma once

#include <optional>
#include <string>

#include "platform/process.h"

namespace qv::test {

class PrivateXvfb {
public:
    // Starts Xvfb with one screen of `geometry` (such as "1280x800x24") and waits for its socket;
    // when that fails, `error()` says why and nothing is left running.
    explicit PrivateXvfb(const std::string& program, const std::string& geometry);
    // Ends the server and removes the lock and socket a killed server leaves behind.
    ~PrivateXvfb();
    PrivateXvfb(const PrivateXvfb&) = delete;
    PrivateXvfb& operator=(const PrivateXvfb&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // The display number, such as "7"; DISPLAY is ":" followed by it.
    const std::string& number() const { return number_; }

private:
    std::optional<platform::Process> server_;
    std::string number_;
    std::string error_;
};

}  // namespace qv::test
