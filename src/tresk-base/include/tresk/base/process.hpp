#pragma once
// Process-wide protections for programs that hold secret values.

namespace tresk::base {

// Makes this process non-dumpable and sets its core-file limit to zero, as
// ssh-agent does: no core dump carries values, and another process of the
// same user can no longer attach or read /proc/<pid>/mem. Call first thing
// in main, before any value is read. Failures are ignored: the program
// still works, only without the protection.
void protect_process_memory() noexcept;

}  // namespace tresk::base
