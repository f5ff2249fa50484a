// The single-instance guard of the window program: exactly one per user session.
#pragma once

#include <memory>
#include <string>

namespace qv::platform {

// The guard's name: a named mutex on Windows ("Local\" limits it to the logon session); on Linux
// an abstract socket named for the program and the user id.
inline constexpr const char* kInstanceGuardName = "Local\\quorvale-vi-tools";

// When this environment variable is set and non-empty, its value is appended to the guard's name
// ("-" and the value), so that test runs side by side each have a guard of their own and never
// meet a program the user is running.
inline constexpr const char* kInstanceGuardSuffixEnv = "QVVI_INSTANCE_GUARD";

class InstanceGuard {
public:
    virtual ~InstanceGuard() = default;
};

// Takes the guard. nullptr when another holder exists or the guard cannot be created; the caller
// then ends silently. Keep the returned object alive for the life of the process.
std::unique_ptr<InstanceGuard> acquire_instance_guard();

}  // namespace qv::platform
