/*
 * Zeroes both core size limits, then clears the dumpable flag; failures of either are ignored.
 */
#include "tresk/base/process.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace tresk::base {

void protect_process_memory() noexcept {
  const rlimit none{.rlim_cur = 0, .rlim_max = 0};
  (void)::setrlimit(RLIMIT_CORE, &none);
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace tresk::base
