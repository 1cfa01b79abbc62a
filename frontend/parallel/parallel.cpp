#include "parallel/parallel.h"

#include <sched.h>
#include <unistd.h>

namespace halbrin::parallel {

int cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(std::min<long>(online, 1 << 16)) : 1;
}

}  // namespace halbrin::parallel
