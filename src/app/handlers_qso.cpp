/*
 * Runs the contact routes and the statistics of the open log. After a successful add, update,
 * delete or revert, the handler broadcasts the change, signals the statistics, saves if the route
 * calls for it and starts a skimmer refresh, all before it writes its answer. A failed change
 * skips these steps and only returns its result. The reading and sorting routes call one operation
 * and answer without a broadcast of their own.
 */
#include "app/handlers_qso.hpp"

#include "app/app.hpp"
#include "app/app_qso.hpp"
#include "util/task.hpp"

namespace vorq::app {

namespace {

void broadcastQSO(App& app, std::string_view type, boost::json::object data) {
  // Generation and count are read after the change, so an added contact is already included in
  // qsoCount. Both overwrite entries of the same name in the caller's data.
  data["logGen"] = app.logArea.openLog.Generation();
  data["qsoCount"] = currentQSOCount(app);
  app.broadcast(type, boost::json::value(std::move(data)));
}

void startSkimmerRefresh(App& app) {
  // The task holds the App by reference and runs under this name in the App's task set, so the App
  // must outlive it.
  app.tasks.start("skimmer-refresh", [&app](std::stop_token) { app.refreshSkimmerFromMemory(); });
}

// The aftermath of a successful change, in its fixed order after the
// broadcast: statistics, (last used), save, skimmer refresh.
void afterChange(App& app, bool save) {
  app.signalStats();
  // The result of the save is dropped here; handleAddQSO makes its own call because it needs the
  // result for its warning.
  if (save) (void)immediateSave(app);
  startSkimmerRefresh(app);
}

}  // namespace

web::Handler handleAddQSO(App& app) {
  return [&app](web::Request& r, web::Response& w) {
    auto in = web::decodeJSON<AddQSOInput>(r, w);
    if (!in) return;
    // Both are copied now because the input is moved into AddQSO below, and setLastUsed needs them
    // afterwards.
    const std::string freq = in->freq, band = in->band;
    auto res = AddQSO(app, std::move(*in));
    if (res.success) {
      broadcastQSO(app, "qso-added", {{"qso", toJSON(res.qso)}, {"index", res.index}});
      app.signalStats();
      app.setLastUsed(freq, band);
      const auto saved = immediateSave(app);
      // There is something to revise only if AddQSO left a warning and immediateSave returned a
      // result. Without a result the warning goes out as AddQSO wrote it.
      if (!res.warning.empty() && saved) {
        // The journal could not take the contact: the file now holds it,
        // or the answer says that the save failed too.
        if (saved->success) res.warning.clear();
        else res.warning += " The log could not be saved either: " + saved->message;
      }
      startSkimmerRefresh(app);
    }
    web::jsonResponse(w, toJSON(res));
  };
}

web::Handler handleUpdateQSO(App& app) {
  return [&app](web::Request& r, web::Response& w) {
    auto index = web::urlParamInt(r, w, "index");
    if (!index) return;
    auto in = decodeJSON<UpdateQSOInput>(r, w);
    if (!in) return;
    // The index in the URL wins over one sent in the body.
    in->index = *index;
    auto res = UpdateQSO(app, std::move(*in));
    if (res.success) {
      broadcastQSO(app, "qso-updated", {{"index", *index}, {"qso", toJSON(res.qso)}});
      afterChange(app, true);
    }
    web::jsonResponse(w, toJSON(res));
  };
}

web::Handler handleDeleteQSO(App& app) {
  return [&app](web::Request& r, web::Response& w) {
    auto index = web::urlParamInt(r, w, "index");
    if (!index) return;
    auto res = DeleteQSO(app, *index);
    if (res.success) {
      broadcastQSO(app, "qso-deleted", {{"index", *index}});
      afterChange(app, true);
    }
    web::jsonResponse(w, util::json::toValue(res));
  };
}

web::Handler handleRevertQSO(App& app) {
  return [&app](web::Request& r, web::Response& w) {
    auto index = web::urlParamInt(r, w, "index");
    if (!index) return;
    auto res = RevertQSO(app, *index);
    if (res.success) {
      // A revert either removes the contact, reported under the index asked for, or brings back an
      // earlier state. In the second case the position may differ, so the broadcast carries
      // newIndex.
      if (res.action == "deleted") {
        broadcastQSO(app, "qso-deleted", {{"index", *index}});
      } else {
        broadcastQSO(app, "qso-reverted", {{"index", res.newIndex}});
      }
      // Unlike update and delete, a revert asks for no save here; statistics and skimmer refresh
      // still follow.
      afterChange(app, false);
    }
    web::jsonResponse(w, util::json::toValue(res));
  };
}

web::Handler handleGetQSO(App& app) {
  return [&app](web::Request& r, web::Response& w) {
    auto index = web::urlParamInt(r, w, "index");
    if (!index) return;
    auto d = GetQSOByIndex(app, *index);
    if (!d) return web::textError(w, 404, "QSO not found");
    web::jsonResponse(w, toJSON(*d));
  };
}

web::Handler handleGetQSOs(App& app) {
  return [&app](web::Request&, web::Response& w) {
    auto [ok, n] = GetCurrentQSOs(app);
    web::jsonResponse(w, boost::json::value{{"success", ok}, {"qsoCount", n}});
  };
}

web::Handler handleGetQSOPage(App& app) {
  return [&app](web::Request& r, web::Response& w) {
    std::int64_t offset = 0, limit = 200;
    if (!web::decodeQuery(r, w, {web::queryInt("offset", offset), web::queryInt("limit", limit)})) return;
    // A limit of zero or less falls back to 200 and a large one is capped: 0 gives 200, 5000 gives
    // 1000, and 50 stays 50. The offset is passed on as it came.
    if (limit <= 0) limit = 200;
    if (limit > 1000) limit = 1000;
    web::jsonResponse(w, toJSON(GetQSOPage(app, offset, limit)));
  };
}

namespace {
struct SortRequest {
  std::string field;
  std::string order;
};
BOOST_DESCRIBE_STRUCT(SortRequest, (), (field, order))
}  // namespace

web::Handler handleSortQSOs(App& app) {
  return [&app](web::Request& r, web::Response& w) {
    auto req = web::decodeJSON<SortRequest>(r, w);
    if (!req) return;
    const auto key = columnSortKey(req->field);
    // A column without a sort key falls back to the date. Only the exact text "desc" reverses the
    // order; an empty or unknown order sorts ascending.
    SortQSOsBy(app, key ? *key : "date", req->order == "desc" ? -1 : 1);
    web::jsonResponse(w, boost::json::value{{"success", true}});
  };
}

web::Handler handleSearchQSOs(App& app) {
  return [&app](web::Request& r, web::Response& w) {
    auto req = web::decodeJSON<SearchRequest>(r, w);
    if (!req) return;
    web::jsonResponse(w, util::json::toValue(SearchQSOs(app, *req)));
  };
}

// ---- statistics of the open log ----

web::Handler handleGetStats(App& app) {
  return [&app](web::Request&, web::Response& w) { web::jsonResponse(w, util::json::toValue(app.GetLogStats())); };
}

web::Handler handleGetQSOStats(App& app) {
  return [&app](web::Request&, web::Response& w) {
    // Only the presence of a sprint view scope is passed on, not the scope itself. It is looked up
    // on each request, so the figures follow the current view; handleGetSPCList does the same.
    web::jsonResponse(w, util::json::toValue(app.GetQSOStats(app.sprintViewScope().has_value())));
  };
}

web::Handler handleGetAwardProgress(App& app) {
  return [&app](web::Request&, web::Response& w) { web::jsonResponse(w, util::json::toValue(app.GetAwardProgress())); };
}

web::Handler handleGetSPCList(App& app) {
  return [&app](web::Request&, web::Response& w) {
    web::jsonResponse(w, util::json::toValue(app.GetSPCList(app.sprintViewScope().has_value())));
  };
}

}  // namespace vorq::app
