#pragma once
// Bulk work over a range, shared out among threads in blocks.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "util/mutex.hpp"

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
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  Mutex failureMu;
  auto work = [&] {
    try {
      for (std::size_t b; (b = next.fetch_add(1)) < blocks;) body(b * block, std::min(n, (b + 1) * block));
    } catch (...) {
      MutexLock lock(failureMu);
      if (!failure) failure = std::current_exception();
      next.store(blocks);  // the others stop after their block
    }
  };
  {
    std::vector<std::jthread> pool;
    pool.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) {
      try {
        pool.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer threads: the blocks are shared by those there are
      }
    }
    work();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vorq::util
