#include "app/run.hpp"

#ifdef VORQ_JEMALLOC
// The allocator's settings, read by jemalloc at its start (MALLOC_CONF in
// the environment still overrides them). Memory freed stays with the
// process for at most a second before a background thread hands it back:
// long enough that an add or a progress run right after another reuses it,
// short enough that an evening of re-opens and progress runs leaves the
// process near the size of what it holds.
extern "C" {
// NOLINTNEXTLINE: the name and type are jemalloc's
const char* malloc_conf = "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0";
}
#endif

#ifdef __SANITIZE_THREAD__
// ThreadSanitizer does not model the lock bit libstdc++ 12 keeps inside
// std::atomic<std::shared_ptr>, so every store and load of the settings
// snapshot reads to it as a race (google/sanitizers#1558). Only that type's
// own frames are left out; any other race still fails the run.
extern "C" const char* __tsan_default_suppressions() {
  return "race:std::_Sp_atomic<std::shared_ptr<vorq::config::Config const> >\n";
}
#endif

int main(int argc, char** argv) { return vorq::app::RunMain(argc, argv); }
