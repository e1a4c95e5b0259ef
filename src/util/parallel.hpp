#pragma once
// Bulk work over a range, shared out among threads in blocks.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>

#include "util/mutex.hpp"
#include "util/task_pool.hpp"

namespace vorq::util {

// Runs body(first, last) over [0, n) in blocks of `block` items; on up to 8
// threads once there are at least minBlocksPerThread blocks for each, else
// on the caller's thread alone. Each block is handled once, by one thread,
// in no particular order; an exception from any block is thrown again here
// after all threads have stopped.
template <typename Body>
void ParallelBlocks(std::size_t n, std::size_t block, Body body, std::size_t minBlocksPerThread = 4) {
  if (n == 0) return;
  block = std::max<std::size_t>(block, 1);
  const std::size_t blocks = (n + block - 1) / block;
  const std::size_t hw = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min<std::size_t>({hw, 8, blocks / std::max<std::size_t>(minBlocksPerThread, 1)});
  if (threads <= 1) {
    for (std::size_t b = 0; b < blocks; ++b) body(b * block, std::min(n, (b + 1) * block));
    return;
  }
  // The work runs on the process's shared threads and this one: threads
  // started and ended for every call cost more than many a call's work
  // (each start maps a stack and each end unmaps it, which on a virtual
  // machine interrupts every processor).
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  Mutex failureMu;
  TaskPool::shared().run(threads, [&](std::size_t) {
    try {
      for (std::size_t b; (b = next.fetch_add(1)) < blocks;) body(b * block, std::min(n, (b + 1) * block));
    } catch (...) {
      MutexLock lock(failureMu);
      if (!failure) failure = std::current_exception();
      next.store(blocks);  // the others stop after their block
    }
  });
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vorq::util
