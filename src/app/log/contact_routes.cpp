#include "app/log/contact_routes.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <unordered_set>

#include <fmt/format.h>

#include "app/log/log_service.hpp"
#include "logstore/counts_diagnostic.hpp"
#include "util/band.hpp"
#include "util/fileio.hpp"
#include "util/text.hpp"
#include "util/validate.hpp"

namespace vorq::app {

namespace {

void broadcastQSO(LogService& log, std::string_view type, boost::json::object data) {
  data["logGen"] = log.generation();
  data["qsoCount"] = log.currentQSOCount();
  log.broadcast(type, boost::json::value(std::move(data)));
}

// The contact a request names: the path's position and, in the query, the
// serial (`uid`) the window saw there. Answers 400 itself for a malformed one.
std::optional<ContactRef> contactRef(web::Request& r, web::Response& w) {
  auto index = web::urlParamInt(r, w, "index");
  if (!index) return std::nullopt;
  std::int64_t uid = 0;
  if (!web::decodeQuery(r, w, {web::queryInt("uid", uid)})) return std::nullopt;
  if (uid < 0) {
    web::textError(w, 400, "Invalid query parameters: uid: must not be negative");
    return std::nullopt;
  }
  ContactRef ref{*index};
  if (uid > 0) ref.uid = static_cast<std::uint64_t>(uid);
  return ref;
}

// What a change tells the windows of the contact: where it stood and which
// one it is.
boost::json::object changedAt(const ContactRef& at) {
  return {{"index", at.index}, {"uid", at.uid.value_or(0)}};
}

// The aftermath of an edit: every window told, the log saved when due.
void announceEdit(LogService& log, const ContactRef& at, const QSOData& q) {
  auto data = changedAt(at);
  data["qso"] = toJSON(q);
  broadcastQSO(log, "qso-updated", std::move(data));
  log.afterContactChange(true);
}

// The body of an add: the contact and, from a window that knows it, the
// generation of the log the contact was typed for.
struct AddQSORequest : AddQSOInput {
  std::optional<std::uint64_t> logGen;
};
BOOST_DESCRIBE_STRUCT(AddQSORequest, (AddQSOInput), (logGen))

}  // namespace

web::Handler handleAddQSO(LogService& log) {
  return [&log](web::Request& r, web::Response& w) {
    auto in = web::decodeJSON<AddQSORequest>(r, w);
    if (!in) return;
    const std::optional<std::uint64_t> logGen = in->logGen;
    const std::string freq = in->freq, band = in->band;
    // The first add to a log as read saves beside the journal's copy of
    // the file (inside AddQSO); the save is told to the windows after the
    // contact itself either way, as they expect.
    std::optional<SaveResult> saved;
    bool savedBeside = false;
    auto res = log.AddQSO(std::move(static_cast<AddQSOInput&>(*in)), [&] {
      saved = log.immediateSave(false);
      savedBeside = true;
    }, logGen);
    // Never into another log than the one the contact was typed for.
    if (!res.success && res.message == kLogNoLongerOpen) return web::textError(w, 409, res.message);
    if (res.success) {
      broadcastQSO(log, "qso-added", {{"qso", toJSON(res.qso)}, {"index", res.index}});
      log.signalStats();
      log.lastUsed().setLastUsed(freq, band);
      if (!savedBeside) {
        saved = log.immediateSave();
      } else if (saved) {
        log.announceImmediateSave(*saved);
      }
      if (!res.warning.empty() && saved) {
        // The journal could not take the contact: the file now holds it,
        // or the answer says that the save failed too.
        if (saved->success) res.warning.clear();
        else res.warning += " The log could not be saved either: " + saved->message;
      }
      log.contactsRefreshed();
    }
    web::jsonResponse(w, toJSON(res));
  };
}

web::Handler handleUpdateQSO(LogService& log) {
  return [&log](web::Request& r, web::Response& w) {
    auto at = contactRef(r, w);
    if (!at) return;
    auto body = web::decodeJSONValue(r, w);
    if (!body) return;
    acceptContactAnswer(*body);
    UpdateQSOInput in;
    if (!body->is_null()) {
      auto read = web::fromJSON<UpdateQSOInput>(*body);
      if (!read) return web::textError(w, 400, "Invalid request: " + read.error().message());
      in = std::move(*read);
    }
    in.index = at->index;
    auto res = log.UpdateQSO(*at, std::move(in));
    if (res.success) announceEdit(log, *at, res.qso);
    web::jsonResponse(w, toJSON(res));
  };
}

web::Handler handleFillQSO(LogService& log) {
  return [&log](web::Request& r, web::Response& w) {
    auto at = contactRef(r, w);
    if (!at) return;
    if (!at->uid) return web::textError(w, 400, "Invalid query parameters: uid: required");
    auto in = decodeJSON<FillQSOInput>(r, w);
    if (!in) return;
    auto out = log.FillQSO(*at, *in);
    if (out.changed) announceEdit(log, *at, out.result.qso);
    web::jsonResponse(w, toJSON(out.result));
  };
}

web::Handler handleDeleteQSO(LogService& log) {
  return [&log](web::Request& r, web::Response& w) {
    auto at = contactRef(r, w);
    if (!at) return;
    auto res = log.DeleteQSO(*at);
    if (res.success) {
      broadcastQSO(log, "qso-deleted", changedAt(*at));
      log.afterContactChange(true);
    }
    web::jsonResponse(w, util::json::toValue(res));
  };
}

web::Handler handleRevertQSO(LogService& log) {
  return [&log](web::Request& r, web::Response& w) {
    auto at = contactRef(r, w);
    if (!at) return;
    auto res = log.RevertQSO(*at);
    if (res.success) {
      if (res.action == "deleted") {
        broadcastQSO(log, "qso-deleted", changedAt(*at));
      } else {
        broadcastQSO(log, "qso-reverted", changedAt({res.newIndex, at->uid}));
      }
      log.afterContactChange(false);
    }
    web::jsonResponse(w, util::json::toValue(res));
  };
}

namespace {
// The chosen contacts of a delete or undo, by serial.
struct ChosenContactsRequest {
  std::vector<std::uint64_t> uids;
};
BOOST_DESCRIBE_STRUCT(ChosenContactsRequest, (), (uids))

// The serials in a list for the windows.
boost::json::object chosenList(const std::vector<std::uint64_t>& uids) {
  boost::json::array a;
  a.reserve(uids.size());
  for (auto uid : uids) a.emplace_back(uid);
  return {{"uids", std::move(a)}};
}
}  // namespace

// The windows are told once for all the contacts: "qsos-deleted" names
// those gone by serial (the positions they had no longer mean anything
// after the first), and the log is saved once when due.
web::Handler handleDeleteChosenQSOs(LogService& log) {
  return [&log](web::Request& r, web::Response& w) {
    auto req = web::decodeJSON<ChosenContactsRequest>(r, w);
    if (!req) return;
    auto res = log.DeleteChosenQSOs(req->uids);
    if (!res.done.empty()) {
      broadcastQSO(log, "qsos-deleted", chosenList(res.done));
      log.afterContactChange(true);
    }
    web::jsonResponse(w, util::json::toValue(res));
  };
}

web::Handler handleRevertChosenQSOs(LogService& log) {
  return [&log](web::Request& r, web::Response& w) {
    auto req = web::decodeJSON<ChosenContactsRequest>(r, w);
    if (!req) return;
    auto res = log.RevertChosenQSOs(req->uids);
    if (!res.removed.empty()) broadcastQSO(log, "qsos-deleted", chosenList(res.removed));
    if (res.done.size() > res.removed.size()) {
      const std::unordered_set<std::uint64_t> removed(res.removed.begin(), res.removed.end());
      std::vector<std::uint64_t> restored;
      std::ranges::copy_if(res.done, std::back_inserter(restored), [&](auto uid) { return !removed.contains(uid); });
      broadcastQSO(log, "qso-reverted", chosenList(restored));
    }
    if (!res.done.empty()) log.afterContactChange(false);
    web::jsonResponse(w, util::json::toValue(res));
  };
}

web::Handler handleGetQSO(LogService& log) {
  return [&log](web::Request& r, web::Response& w) {
    auto at = contactRef(r, w);
    if (!at) return;
    auto d = log.GetQSOByIndex(at->index, at->uid);
    if (!d) return web::textError(w, 404, "QSO not found");
    web::jsonResponse(w, toJSON(*d));
  };
}

web::Handler handleGetQSOs(LogService& log) {
  return [&log](web::Request&, web::Response& w) {
    web::jsonResponse(w, boost::json::value{{"success", true}, {"qsoCount", log.currentQSOCount()}});
  };
}

web::Handler handleGetQSOPage(LogService& log) {
  return [&log](web::Request& r, web::Response& w) {
    std::int64_t offset = 0, limit = 200;
    if (!web::decodeQuery(r, w, {web::queryInt("offset", offset), web::queryInt("limit", limit)})) return;
    if (limit <= 0) limit = 200;
    if (limit > 1000) limit = 1000;
    web::jsonResponse(w, toJSON(log.GetQSOPage(offset, limit)));
  };
}

web::Handler handleGetSerials(LogService& log) {
  return [&log](web::Request& r, web::Response& w) {
    std::int64_t offset = 0, limit = 0;
    if (!web::decodeQuery(r, w, {web::queryInt("offset", offset), web::queryInt("limit", limit)})) return;
    web::jsonResponse(w, util::json::toValue(log.GetSerials(offset, limit)));
  };
}

namespace {
struct SortRequest {
  std::string field;
  std::string order;
};
BOOST_DESCRIBE_STRUCT(SortRequest, (), (field, order))
}  // namespace

web::Handler handleSortQSOs(LogService& log) {
  return [&log](web::Request& r, web::Response& w) {
    auto req = web::decodeJSON<SortRequest>(r, w);
    if (!req) return;
    const auto key = columnSortKey(req->field);
    log.SortQSOsBy(key ? *key : "date", req->order == "desc" ? -1 : 1);
    web::jsonResponse(w, boost::json::value{{"success", true}});
  };
}

web::Handler handleSearchQSOs(LogService& log) {
  return [&log](web::Request& r, web::Response& w) {
    auto req = web::decodeJSON<SearchRequest>(r, w);
    if (!req) return;
    web::jsonResponse(w, util::json::toValue(log.SearchQSOs(*req)));
  };
}

// ---- statistics of the open log ----

web::Handler handleGetStats(LogService& log) {
  return [&log](web::Request&, web::Response& w) { web::jsonResponse(w, util::json::toValue(log.GetLogStats())); };
}

web::Handler handleGetQSOStats(LogService& log) {
  return [&log](web::Request&, web::Response& w) {
    web::jsonResponse(w, util::json::toValue(log.GetQSOStats(log.sprintViewActive())));
  };
}

web::Handler handleGetAwardProgress(LogService& log) {
  return [&log](web::Request&, web::Response& w) { web::jsonResponse(w, util::json::toValue(log.GetAwardProgress())); };
}

web::Handler handleGetSPCList(LogService& log) {
  return [&log](web::Request&, web::Response& w) {
    web::jsonResponse(w, util::json::toValue(log.GetSPCList(log.sprintViewActive())));
  };
}

web::Handler handleWriteCountsDiagnostic(LogService& log) {
  return [&log](web::Request&, web::Response& w) {
    if (auto st = log.WriteCountsDiagnostic(); !st) {
      // What lies in the working folder (another user's link, a folder of
      // the files' names) is refused, not a fault of the program.
      const util::Error& e = st.error();
      const bool refused = e.is(util::kForeignFolder) || e.is(util::kUnreachableTarget) || e.is(util::kNotRegularTarget);
      return web::textError(w, refused ? 409 : 500, e.message());
    }
    web::jsonResponse(w, boost::json::object{{"status", "ok"},
                                             {"message", fmt::format("Diagnostic files written: {}, {}",
                                                                     logstore::kCountsCSVName,
                                                                     logstore::kCountsSummaryName)}});
  };
}

web::Handler handleValidateQSO(LogService& log) {
  return [&log](web::Request& r, web::Response& w) {
    auto in = web::decodeJSON<util::ValidateQSOInput>(r, w);
    if (!in) return;
    in->band = util::NormalizeBand(in->band);
    if (auto f = util::TrimSpace(in->freq); !f.empty()) in->freq = std::string(f);
    const auto now = std::chrono::time_point_cast<std::chrono::system_clock::duration>(log.env().now());
    jsonResponse(w, util::json::toValue(util::ValidateQSOFull(now, *in)));
  };
}

}  // namespace vorq::app
