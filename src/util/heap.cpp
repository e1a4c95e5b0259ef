#include "util/heap.hpp"

#include <malloc.h>

#include <cstddef>

// jemalloc's control call, present only when the program is linked with it.
extern "C" int mallctl(const char* name, void* oldp, std::size_t* oldlenp, void* newp, std::size_t newlen)
    __attribute__((weak));

namespace vorq::util {

void LimitHeapArenas(int arenas) {
#ifdef M_ARENA_MAX
  (void)::mallopt(M_ARENA_MAX, arenas);
#else
  (void)arenas;
#endif
}

void ReturnFreeHeapNow() {
  if (mallctl != nullptr) {
    // "arena.<all>.purge": every arena's unused dirty pages back at once.
    (void)mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
    return;
  }
#if defined(__GLIBC__)
  (void)::malloc_trim(0);
#endif
}

void ReturnFreeHeap() {
  // jemalloc's background thread hands freed memory back within its decay
  // time (the program sets it to a second); a purge here would make the
  // caller, a request, wait for every arena's walk.
  if (mallctl != nullptr) return;
  ReturnFreeHeapNow();
}

}  // namespace vorq::util
