// Test helper: takes the single-instance guard the way the window program does. Without it, ends
// at once with exit code 0; with it, prints "HELD" and keeps it until its standard input ends.
#include <cstdio>
#include <iostream>

#include "platform/instance_guard.h"

int main() {
    auto guard = qv::platform::acquire_instance_guard();
    if (!guard) return 0;
    std::cout << "HELD" << std::endl;
    char buf[256];
    while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
    }
    return 0;
}
