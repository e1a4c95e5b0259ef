#pragma once
// The allocator's hold on memory the program no longer uses. glibc keeps
// what is freed for later allocations, and every thread that allocates
// gets an arena of its own: after a big log is read on several threads, or
// freed for another, the process goes on holding most of it.

namespace vorq::util {

// Bounds the number of arenas; called once at start, before other threads.
void LimitHeapArenas(int arenas);

// Hands the allocator's free memory back to the system (every arena). Costs
// a walk of the free lists: called after a big release, off hot paths.
void ReturnFreeHeap();

}  // namespace vorq::util
