/*
 * Starts Xvfb as a child process, learns the display number it picked from its standard output,
 * then waits until the socket file for that number exists. Each step that fails leaves the
 * constructor early with error_ set, so the destructor cleans up only as far as the start got:
 * server_ is empty without a child, number_ without a report.
 */
#include "support/private_xvfb.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

namespace qv::test {

namespace fs = std::filesystem;

PrivateXvfb::PrivateXvfb(const std::string& program, const std::string& geometry) {
    platform::SpawnOptions o;
    o.program = program;
    // "-displayfd 1" makes the server write its number to descriptor 1, the pipe set up below.
    o.args = {"-displayfd", "1", "-screen", "0", geometry, "-nolisten", "tcp", "-noreset"};
    o.in = platform::Stdio::null_device();
    o.out = platform::Stdio::pipe();
    o.err = platform::Stdio::null_device();
    auto p = platform::spawn(o);
    if (!p.ok()) {
        error_ = p.error().to_string();
        return;
    }
    server_ = std::move(*p);
    // A server that never reports is ended, which ends the read as well.
    auto reported = std::async(std::launch::async, [this]() -> std::optional<std::string> {
        auto line = server_->stdout_pipe().read_line();
        if (!line.ok() || !*line) return std::nullopt;
        return **line;
    });
    if (reported.wait_for(std::chrono::seconds(15)) != std::future_status::ready) (void)server_->terminate();
    if (auto line = reported.get()) number_ = *line;
    if (number_.empty()) {
        error_ = "Xvfb did not report its display";
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // A reported "7" means waiting for /tmp/.X11-unix/X7, looked for every 50 ms.
    while (!fs::exists("/tmp/.X11-unix/X" + number_)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            error_ = "no X socket for display :" + number_;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

PrivateXvfb::~PrivateXvfb() {
    if (server_ && server_->id() > 0) {
        (void)server_->terminate();
        (void)server_->wait();
    }
    if (!number_.empty()) {
        // The error code keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove("/tmp/.X" + number_ + "-lock", ec);
        fs::remove("/tmp/.X11-unix/X" + number_, ec);
    }
}

}  // namespace qv::test
