// Whether this Windows program runs under wine, for the tests that must say by name where
// wine lacks a facility of the system.
#pragma once

namespace qv::platform::win32 {

bool running_under_wine();

}  // namespace qv::platform::win32
