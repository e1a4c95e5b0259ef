/*
 * Turns requests on the journal into calls and their results into JSON. Missing contacts, recovery
 * and restore go through JournalService, since they concern the open log; listing, statistics and
 * deletion work on the sessions folder through logstore directly. The handlers capture the service
 * by reference, so it must outlive them. After a deletion the handler calls sessionsChanged(), and
 * the batch and age deletions do so only when at least one session went. Errors from logstore
 * travel in the JSON body as text.
 */
#include "app/log/journal_routes.hpp"

#include <boost/describe.hpp>
#include <boost/url.hpp>

#include "app/log/journal_service.hpp"
#include "web/api.hpp"
#include "logstore/journal.hpp"
#include "logstore/sessions.hpp"

namespace vorq::app {

namespace {

struct RecoverRequest {
  std::string session;
};
BOOST_DESCRIBE_STRUCT(RecoverRequest, (), (session))

struct RestoreRequest {
  // QsoKey strings as the missing list gave them. The service skips those that match no missing
  // contact.
  std::vector<std::string> keys;
  std::string session;
};
BOOST_DESCRIBE_STRUCT(RestoreRequest, (), (keys, session))

struct DeleteBatchRequest {
  std::vector<std::string> dirNames;
};
BOOST_DESCRIBE_STRUCT(DeleteBatchRequest, (), (dirNames))

struct DeleteOlderRequest {
  // Zero or less is no valid age: the count handler then answers 0 and the delete handler refuses.
  std::int64_t days = 0;
};
BOOST_DESCRIBE_STRUCT(DeleteOlderRequest, (), (days))

boost::json::value Outcome(bool success, std::string_view message) {
  boost::json::object o;
  o["success"] = success;
  o["message"] = message;
  return o;
}

// The success answer of the batch and age deletions: it carries a number in place of the message
// that Outcome has.
boost::json::value Deleted(std::int64_t n) {
  boost::json::object o;
  o["success"] = true;
  o["deleted"] = n;
  return o;
}

// Formats one contact for the window. "20240315" becomes "2024-03-15" and "142530" becomes
// "14:25", dropping the seconds. The length checks keep substr within the text, so a date or time
// of another length becomes an empty string. The key is built from the contact itself and not from
// these shortened texts, so it still matches in RestoreMissingQSOs.
MissingQSO ToMissing(const logstore::MissingEntry& e) {
  const model::QSO& q = e.qso;
  std::string d = model::FormatYYYYMMDD(q.Date);
  std::string t = model::FormatHHMMSS(q.TimeOn);
  MissingQSO m;
  m.date = d.size() == 8 ? d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) : std::string();
  m.timeOn = t.size() == 6 ? t.substr(0, 2) + ":" + t.substr(2, 2) : std::string();
  m.call = q.Call;
  m.band = q.Band;
  m.mode = q.Mode;
  m.vorq = q.VORQ;
  m.name = q.Name;
  m.country = q.Country;
  m.removed = e.removed;
  m.key = logstore::QsoKey(q);
  return m;
}

// A path parameter percent-decoded (kept as sent when it does not decode).
std::string DecodedParam(const web::Request& req, std::string_view name) {
  std::string_view raw = req.param(name);
  auto pct = boost::urls::make_pct_string_view(raw);
  return pct ? pct->decode() : std::string(raw);
}

}  // namespace

web::Handler handleListSessions(JournalService& journal) {
  return [&journal](web::Request&, web::Response& w) {
    SessionListResult r;
    auto list = logstore::ListSessions(journal.sessionsDir());
    if (!list) {
      r.message = list.error().message();
    } else {
      r.success = true;
      // An empty list leaves sessions null while success stays true, so a reader has to accept
      // null as "no sessions".
      if (!list->empty()) r.sessions = std::move(*list);
    }
    jsonResponse(w, r);
  };
}

web::Handler handleGetMissingQSOs(JournalService& journal) {
  return [&journal](web::Request& req, web::Response& w) {
    MissingQSOsResult r;
    // Without a session parameter the service gets an empty string.
    auto missing = journal.missingQSOs(web::firstQueryValue(req.query, "session").value_or(""));
    if (!missing) {
      r.message = missing.error().message();
      return jsonResponse(w, r);
    }
    r.success = true;
    // The optional must hold a vector before the loop, which pushes through it even when the first
    // entry is the only one.
    r.missing.emplace();
    for (const auto& e : missing->entries) r.missing->push_back(ToMissing(e));
    r.count = static_cast<std::int64_t>(r.missing->size());
    r.matched = missing->matched;
    jsonResponse(w, r);
  };
}

web::Handler handleRecoverFromSession(JournalService& journal) {
  return [&journal](web::Request& req, web::Response& w) {
    auto body = web::decodeJSON<RecoverRequest>(req, w);
    // decodeJSON was handed the response as well, so a body that does not decode ends the handler
    // with nothing more written here.
    if (!body) return;
    jsonResponse(w, journal.RecoverFromSession(body->session));
  };
}

web::Handler handleRestoreMissingQSOs(JournalService& journal) {
  return [&journal](web::Request& req, web::Response& w) {
    auto body = web::decodeJSON<RestoreRequest>(req, w);
    if (!body) return;
    jsonResponse(w, journal.RestoreMissingQSOs(body->keys, body->session));
  };
}

web::Handler handleGetSessionsStats(JournalService& journal) {
  return [&journal](web::Request&, web::Response& w) {
    auto st = logstore::GetSessionsStats(journal.sessionsDir());
    if (!st) {
      // A failure here is an object with only "error", unlike the success and message pair of the
      // other handlers.
      boost::json::object o;
      o["error"] = st.error().message();
      return web::jsonResponse(w, o);
    }
    jsonResponse(w, *st);
  };
}

web::Handler handleDeleteSession(JournalService& journal) {
  return [&journal](web::Request& req, web::Response& w) {
    std::string name = DecodedParam(req, "dirName");
    // Refused before logstore is asked to delete anything.
    if (name.empty()) return web::jsonResponse(w, Outcome(false, "No session specified"));
    if (auto st = logstore::DeleteSession(journal.sessionsDir(), name); !st)
      return web::jsonResponse(w, Outcome(false, st.error().message()));
    // Reached only once the deletion succeeded, so a failed one sends the window no signal.
    journal.sessionsChanged();
    web::jsonResponse(w, Outcome(true, "Session deleted"));
  };
}

web::Handler handleDeleteAllSessions(JournalService& journal) {
  return [&journal](web::Request&, web::Response& w) {
    if (auto st = logstore::DeleteAllSessions(journal.sessionsDir()); !st)
      return web::jsonResponse(w, Outcome(false, st.error().message()));
    journal.sessionsChanged();
    web::jsonResponse(w, Outcome(true, "All sessions deleted"));
  };
}

web::Handler handleDeleteSessionsBatch(JournalService& journal) {
  return [&journal](web::Request& req, web::Response& w) {
    auto body = web::decodeJSON<DeleteBatchRequest>(req, w);
    if (!body) return;
    if (body->dirNames.empty()) return web::jsonResponse(w, Outcome(false, "No sessions specified"));
    auto n = logstore::DeleteSessions(journal.sessionsDir(), body->dirNames);
    if (!n) return web::jsonResponse(w, Outcome(false, n.error().message()));
    // Zero deletions still count as success and answer deleted 0, but the list is the same, so no
    // signal goes out.
    if (*n > 0) journal.sessionsChanged();
    web::jsonResponse(w, Deleted(*n));
  };
}

web::Handler handleCountSessionsOlder(JournalService& journal) {
  return [&journal](web::Request& req, web::Response& w) {
    auto body = web::decodeJSON<DeleteOlderRequest>(req, w);
    if (!body) return;
    std::int64_t count = 0;
    if (body->days > 0) {
      auto list = logstore::SessionsOlderThan(journal.sessionsDir(), body->days,
                                              std::chrono::system_clock::now());
      // A listing that fails leaves the count at 0, as days of zero or less do.
      if (list) count = static_cast<std::int64_t>(list->size());
    }
    boost::json::object o;
    o["count"] = count;
    web::jsonResponse(w, o);
  };
}

web::Handler handleDeleteSessionsOlder(JournalService& journal) {
  return [&journal](web::Request& req, web::Response& w) {
    auto body = web::decodeJSON<DeleteOlderRequest>(req, w);
    if (!body) return;
    // Also catches a days value left at its default of 0, so no deletion runs without an age being
    // given.
    if (body->days <= 0) return web::jsonResponse(w, Outcome(false, "Days must be at least 1"));
    auto n = logstore::DeleteSessionsOlderThan(journal.sessionsDir(), body->days,
                                               std::chrono::system_clock::now());
    if (!n) return web::jsonResponse(w, Outcome(false, n.error().message()));
    if (*n > 0) journal.sessionsChanged();
    web::jsonResponse(w, Deleted(*n));
  };
}

}  // namespace vorq::app
