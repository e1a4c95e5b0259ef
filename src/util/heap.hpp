#pragma once
// The allocator's hold on memory the program no longer uses. An allocator
// keeps what is freed for later allocations: after a big log is read on
// several threads, or freed for another, or after an award progress run,
// the process would go on holding most of it.
//
// The program itself runs on jemalloc (the sanitizer builds of the tests on
// their own allocator, the rest on glibc's): these calls serve whichever is
// linked.

namespace vorq::util {

// Bounds the number of glibc arenas; called once at start, before other
// threads. (jemalloc has its own settings.)
void LimitHeapArenas(int arenas);

// Hands the allocator's free memory back to the system (every arena). Costs
// a walk of the free lists: called after a big release, off hot paths.
void ReturnFreeHeap();

// The same at once, whatever the allocator: jemalloc's arenas are purged
// rather than left to its decay. For a thread no request waits on, after a
// release large enough that the second of decay would show.
void ReturnFreeHeapNow();

}  // namespace vorq::util
