#pragma once
// How a request waits for a transfer from the club web site (a roster
// refresh, a member-list download): the transfer runs as a task of its own,
// requests for it while it runs share it, and each request waits for it a
// bounded time, with a bounded number of requests waiting at once. A club
// site that accepts and never answers then holds no request (nor the
// connection it came on) for longer than the wait, and requests piling up
// beyond the bound are answered at once: the windows' own requests always
// find a connection.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "util/single_flight.hpp"
#include "util/task.hpp"

namespace vorq::app {

// Under the window's own limit for a download (120 seconds), so that the
// window shows the program's words rather than its own time-out.
inline constexpr std::chrono::seconds kClubWait{30};
// Requests waiting for one transfer at a time.
inline constexpr std::size_t kClubWaiters = 16;

// The operator's text for a request that stopped waiting before its
// transfer ended (`how` is not kDone): `what` names the transfer ("roster
// refresh"), `after` tells what becomes of its result; `running` is how long
// the transfer had been under way.
std::string clubWaitText(util::Waited how, std::chrono::steady_clock::duration running,
                         std::chrono::steady_clock::duration wait, std::string_view what, std::string_view after);

// What one request for a transfer answers: the transfer's result when it
// ends within `wait`, else a result `R` that is `pending` (unless the
// transfer could not start) with the text above as its `message`. The
// transfer (`job`) runs as the task `task` of `tasks`, shared with the
// requests that come while it runs; at most `waiters` of them wait.
struct ClubWait {
  util::TaskSet& tasks;
  std::string_view task;
  std::chrono::steady_clock::duration wait = kClubWait;
  std::size_t waiters = kClubWaiters;
  std::string_view what;
  std::string_view after;
};

template <class R, class Job>
R awaitClubTransfer(util::SingleFlight<R>& flight, Job job, const ClubWait& w) {
  auto start = [&w](auto body) {
    return static_cast<bool>(
        w.tasks.start(std::string(w.task), [body = std::move(body)](std::stop_token) mutable { body(); }));
  };
  auto joined = flight.join(std::move(job), start, w.wait, w.waiters);
  if (joined.how == util::Waited::kDone) return std::move(*joined.result);
  R r;
  r.pending = joined.how != util::Waited::kNotStarted;
  r.message = clubWaitText(joined.how, joined.running, w.wait, w.what, w.after);
  return r;
}

}  // namespace vorq::app
