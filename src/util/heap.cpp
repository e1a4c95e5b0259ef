#include "util/heap.hpp"

#include <malloc.h>

namespace vorq::util {

void LimitHeapArenas(int arenas) {
#ifdef M_ARENA_MAX
  (void)::mallopt(M_ARENA_MAX, arenas);
#else
  (void)arenas;
#endif
}

void ReturnFreeHeap() {
#if defined(__GLIBC__)
  (void)::malloc_trim(0);
#endif
}

}  // namespace vorq::util
