#pragma once
// How a request waits for a transfer from an outside site (the club web
// site's roster refresh and member-list download, the release check): the
// transfer runs as a task of its own, requests for it while it runs share
// it, and each request waits for it a bounded time, with a bounded number of
// requests waiting at once. A site that accepts and never answers then holds
// no request (nor the connection it came on) for longer than the wait, and
// requests piling up beyond the bound are answered at once: the windows' own
// requests always find a connection.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "util/single_flight.hpp"
#include "util/task.hpp"

namespace vorq::app {

// The operator's text for a request that stopped waiting before its
// transfer ended (`how` is not kDone): `site` names the site ("the club web
// site"), `what` the transfer ("roster refresh"), `after` tells what becomes
// of its result; `running` is how long the transfer had been under way.
std::string outsideWaitText(util::Waited how, std::chrono::steady_clock::duration running,
                            std::chrono::steady_clock::duration wait, std::string_view site, std::string_view what,
                            std::string_view after);

// What one request for a transfer answers: the transfer's result when it
// ends within `wait`, else a result `R` that is `pending` (unless the
// transfer could not start) with the text above as its `message`. The
// transfer (`job`) runs as the task `task` of `tasks`, shared with the
// requests that come while it runs; at most `waiters` of them wait.
struct OutsideWait {
  util::TaskSet& tasks;
  std::string_view task;
  std::chrono::steady_clock::duration wait;
  std::size_t waiters;
  std::string_view site;
  std::string_view what;
  std::string_view after;
};

template <class R, class Job>
R awaitOutsideTransfer(util::SingleFlight<R>& flight, Job job, const OutsideWait& w) {
  auto start = [&w](auto body) {
    return static_cast<bool>(
        w.tasks.start(std::string(w.task), [body = std::move(body)](std::stop_token) mutable { body(); }));
  };
  auto joined = flight.join(std::move(job), start, w.wait, w.waiters);
  if (joined.how == util::Waited::kDone) return std::move(*joined.result);
  R r;
  r.pending = joined.how != util::Waited::kNotStarted;
  r.message = outsideWaitText(joined.how, joined.running, w.wait, w.site, w.what, w.after);
  return r;
}

}  // namespace vorq::app
