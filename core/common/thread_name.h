#pragma once

// Naming the calling thread, so that debuggers, `top -H` and /proc show which session a worker
// serves. The Windows build raises the debugger's thread-naming exception;
// on Linux the platform's own facility, pthread_setname_np, takes its place.

#include <cstddef>
#include <string>

namespace veltramonic {

// Linux keeps at most 15 bytes of a thread's name (16 with the terminating NUL).
constexpr std::size_t kMaxThreadNameLength = 15;

// Names the calling thread; a longer name is cut to its first 15 bytes ("BluetoothHIDClient
// ManagerIoThread" shows as "BluetoothHIDCli"). Never fails: naming is a diagnostic aid only.
void setCurrentThreadName(const std::string& name);

// The calling thread's name as the system reports it (empty if it cannot be read).
std::string currentThreadName();

}  // namespace veltramonic
