// The single-instance guard of the window program: exactly one per user session.
#pragma once

#include <memory>
#include <string>

namespace qv::platform {

// The guard's name: a named mutex on Windows ("Local\" limits it to the logon session).
inline constexpr const char* kInstanceGuardName = "Local\\quorvale-vi-tools";

class InstanceGuard {
public:
    virtual ~InstanceGuard() = default;
};

// Takes the guard. nullptr when another holder exists or the guard cannot be created; the caller
// then ends silently. Keep the returned object alive for the life of the process.
std::unique_ptr<InstanceGuard> acquire_instance_guard();

}  // namespace qv::platform
