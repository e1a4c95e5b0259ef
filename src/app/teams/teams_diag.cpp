/*
 * Builds the Teams part of a diagnostic report: how the relay is reached, which teams are stored,
 * how the session stands and whether the relay's health endpoint answers. diagTeams gathers the
 * service's state into a plain TeamsDiagInputs, and TeamsCheck turns that into text lines and a
 * pass or fail verdict. The health probe is passed in as a function, so the wording and verdict
 * can be exercised without a network. The verdict rests on the probe alone; session trouble and an
 * outbox notice only add text.
 */
#include "app/teams/teams_diag.hpp"

#include <fmt/format.h>

#include "app/teams/teams_service.hpp"
#include "fetch/fetch.hpp"

namespace vorq::app::teams {

// A trailing "/ws" is swapped for "/health", so a path ending in /v1/ws becomes /v1/health;
// without that ending, "/health" is simply appended.
std::string TeamsHealthURL(std::string_view relayURL) {
  std::string u(relayURL);
  if (u.ends_with("/ws")) u.resize(u.size() - 3);
  u += "/health";
  if (u.starts_with("ws://")) u = "http://" + u.substr(5);
  else if (u.starts_with("wss://")) u = "https://" + u.substr(6);
  return u;
}

util::Result<long> ProbeRelayHealth(const std::string& url) {
  fetch::Request req;
  req.url = url;
  req.timeout = kHealthLimit;
  // Only the status matters; a health answer is a few bytes.
  req.maxBody = 64 * 1024;
  // The context carries the same limit as the request's own timeout.
  auto r = fetch::Get(fetch::Context::WithTimeout(kHealthLimit), req);
  if (!r) return util::fail(r.error());
  return r->status;
}

DiagCheck TeamsCheck(const TeamsDiagInputs& in, const std::function<util::Result<long>(const std::string&)>& health) {
  std::vector<std::string> d;
  // The override text is for display only; the probe below uses relayURL.
  const std::string& shown = in.relayShown.empty() ? in.relayURL : in.relayShown;
  d.push_back("Relay: " + shown + (in.relayOverride ? " (dev override)" : " (production)"));
  std::string teams;
  for (const auto& [name, code] : in.stored) {
    if (!teams.empty()) teams += ", ";
    // A team code lets anyone join the team, and the report is pasted into
    // support requests: only its start is shown.
    teams += name + " (" + MaskCode(code) + ")";
  }
  d.push_back("Stored team memberships: " + (teams.empty() ? std::string("none") : teams));
  switch (in.session) {
    case TeamsDiagInputs::Session::kNone:
      d.push_back("Session: not connected");
      break;
    case TeamsDiagInputs::Session::kConnected: {
      std::string line = "Session: connected to \"" + in.team + "\"";
      // Participation is mentioned only along with an event, so without an event label the flag
      // has no effect.
      if (in.eventLabel) {
        line += "; event " + *in.eventLabel + " active as " + in.station;
        if (in.participating) line += " (participating)";
      }
      // A full history outranks refused changes: when both hold, only the full history is
      // reported.
      if (in.historyFull) {
        line += "; the event's team history is full, so new QSOs are no longer shared";
      } else if (in.ownWaiting > 0) {
        line += fmt::format("; {} own QSO change{} refused by the relay, waiting to be sent again", in.ownWaiting,
                            in.ownWaiting == 1 ? "" : "s");
      }
      d.push_back(std::move(line));
      break;
    }
    case TeamsDiagInputs::Session::kUnreachable:
      d.push_back(in.notAnswering
                      ? "Session: relay not answering this logger, so QSOs are not being shared; retrying with backoff"
                      : "Session: relay unreachable, retrying with backoff");
      break;
    case TeamsDiagInputs::Session::kConnecting:
      d.push_back("Session: connecting");
      break;
  }
  const std::string url = TeamsHealthURL(in.relayURL);
  // The probe runs whatever the session state, so the report can tell a dead relay from a session
  // that merely isn't connected.
  auto status = health(url);
  // After the health line, so that the four lines keep their places.
  auto outboxLine = [&] {
    if (!in.outboxNotice.empty()) d.push_back("Team outbox: " + in.outboxNotice);
  };
  if (!status) {
    d.push_back("Health check: could not reach the relay (" + url + ")");
    outboxLine();
    return MakeDiagCheck(DiagSlot::kTeams, "fail", std::move(d),
                         "Logging and scoring are unaffected. For a dev relay, start it with: cd relay && npm run dev. "
                         "If this is the production relay, the Teams server may be down.");
  }
  // Only 200 passes; another success code such as 204 would be reported as unhealthy.
  if (*status == 200) {
    d.push_back("Health check: relay reachable");
    outboxLine();
    return MakeDiagCheck(DiagSlot::kTeams, "pass", std::move(d));
  }
  d.push_back("Health check: relay answered HTTP " + std::to_string(*status));
  outboxLine();
  return MakeDiagCheck(DiagSlot::kTeams, "fail", std::move(d),
                       "The relay is reachable but unhealthy. For a dev relay, restart it (x, then npm run dev); if it "
                       "recurs, reset its local state: rm -rf relay/.wrangler/state.");
}

DiagCheck TeamsService::diagTeams(const std::function<util::Result<long>(const std::string& url)>& health) const {
  TeamsDiagInputs in;
  in.relayURL = env_.relayURL.empty() ? std::string(vorq::teams::kDefaultRelayURL) : env_.relayURL;
  // Any relay but the built-in one, from the option or the environment.
  in.relayOverride = in.relayURL != vorq::teams::kDefaultRelayURL;
  in.relayShown = env_.relayGiven;
  in.outboxNotice = outboxNotice();
  std::shared_ptr<Session> s;
  {
    // The session pointer and the participation flag are read under one lock so they match. The
    // shared pointer then keeps the session alive while its snapshot is taken outside the lock.
    util::MutexLock lk(mu_);
    s = sess_;
    in.participating = eventOn_;
  }
  if (env_.store) {
    for (const KnownTeam& t : env_.store->list()) in.stored.emplace_back(t.name, t.code);
  }
  if (s) {
    const auto snap = s->Snapshot();
    if (snap.connected) {
      in.session = TeamsDiagInputs::Session::kConnected;
      in.team = snap.team;
      in.station = snap.station;
      if (snap.session) in.eventLabel = snap.session->event.label;
      in.ownWaiting = snap.ownRefused;
      in.historyFull = snap.historyFull;
    } else {
      // Not connected splits in two: unavailable means retrying after trouble, otherwise the
      // session is still connecting.
      in.session = snap.unavailable ? TeamsDiagInputs::Session::kUnreachable : TeamsDiagInputs::Session::kConnecting;
      in.notAnswering = snap.unavailable && snap.interruption && snap.interruption->is(vorq::teams::kRelayNotAnswering);
    }
  }
  return TeamsCheck(in, health);
}

}  // namespace vorq::app::teams
