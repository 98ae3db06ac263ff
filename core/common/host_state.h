#pragma once

// What the library knows of the managed host's runtime: once it shuts down (the binding hears
// of it when the host's process-exit handlers run), the runtime may already have finalized the
// objects behind host implementations, so the library makes no further call into the host.
// Releases that come later (slots of the library's own signals destroyed at process exit, a
// library thread dropping its last copy of a function) are ignored: the process is ending.

namespace veltramonic {

void markHostExited() noexcept;
bool hostExited() noexcept;

}  // namespace veltramonic
