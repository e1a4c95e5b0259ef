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

int main(int argc, char** argv) { return vorq::app::RunMain(argc, argv); }
