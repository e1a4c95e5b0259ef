#include "app/handlers_qso.hpp"

#include "app/app.hpp"
#include "app/app_qso.hpp"
#include "util/task.hpp"

namespace vorq::app {

namespace {

void broadcastQSO(App& app, std::string_view type, boost::json::object data) {
  data["logGen"] = app.logArea.logGen.load();
  data["qsoCount"] = currentQSOCount(app);
  app.broadcast(type, boost::json::value(std::move(data)));
}

void startSkimmerRefresh(App& app) {
  util::GoWithRecover("skimmer-refresh", [&app] { app.refreshSkimmerFromMemory(); });
}

// The aftermath of a successful change, in its fixed order after the
// broadcast: statistics, (last used), save, skimmer refresh.
void afterChange(App& app, bool save) {
  app.signalStats();
  if (save) (void)immediateSave(app);
  startSkimmerRefresh(app);
}

}  // namespace

Handler handleAddQSO(App& app) {
  return [&app](Request& r, Response& w) {
    auto in = decodeJSON<AddQSOInput>(r, w);
    if (!in) return;
    const std::string freq = in->freq, band = in->band;
    auto res = AddQSO(app, std::move(*in));
    if (res.success) {
      broadcastQSO(app, "qso-added", {{"qso", toJSON(res.qso)}, {"index", res.index}});
      app.signalStats();
      app.setLastUsed(freq, band);
      const auto saved = immediateSave(app);
      if (!res.warning.empty() && saved) {
        // The journal could not take the contact: the file now holds it,
        // or the answer says that the save failed too.
        if (saved->success) res.warning.clear();
        else res.warning += " The log could not be saved either: " + saved->message;
      }
      startSkimmerRefresh(app);
    }
    jsonResponse(w, toJSON(res));
  };
}

Handler handleUpdateQSO(App& app) {
  return [&app](Request& r, Response& w) {
    auto index = urlParamInt(r, w, "index");
    if (!index) return;
    auto in = decodeJSON<UpdateQSOInput>(r, w);
    if (!in) return;
    in->index = *index;
    auto res = UpdateQSO(app, std::move(*in));
    if (res.success) {
      broadcastQSO(app, "qso-updated", {{"index", *index}, {"qso", toJSON(res.qso)}});
      afterChange(app, true);
    }
    jsonResponse(w, toJSON(res));
  };
}

Handler handleDeleteQSO(App& app) {
  return [&app](Request& r, Response& w) {
    auto index = urlParamInt(r, w, "index");
    if (!index) return;
    auto res = DeleteQSO(app, *index);
    if (res.success) {
      broadcastQSO(app, "qso-deleted", {{"index", *index}});
      afterChange(app, true);
    }
    jsonResponse(w, util::json::toValue(res));
  };
}

Handler handleRevertQSO(App& app) {
  return [&app](Request& r, Response& w) {
    auto index = urlParamInt(r, w, "index");
    if (!index) return;
    auto res = RevertQSO(app, *index);
    if (res.success) {
      if (res.action == "deleted") {
        broadcastQSO(app, "qso-deleted", {{"index", *index}});
      } else {
        broadcastQSO(app, "qso-reverted", {{"index", res.newIndex}});
      }
      afterChange(app, false);
    }
    jsonResponse(w, util::json::toValue(res));
  };
}

Handler handleGetQSO(App& app) {
  return [&app](Request& r, Response& w) {
    auto index = urlParamInt(r, w, "index");
    if (!index) return;
    auto d = GetQSOByIndex(app, *index);
    if (!d) return textError(w, 404, "QSO not found");
    jsonResponse(w, toJSON(*d));
  };
}

Handler handleGetQSOs(App& app) {
  return [&app](Request&, Response& w) {
    auto [ok, n] = GetCurrentQSOs(app);
    jsonResponse(w, boost::json::value{{"success", ok}, {"qsoCount", n}});
  };
}

Handler handleGetQSOPage(App& app) {
  return [&app](Request& r, Response& w) {
    std::int64_t offset = 0, limit = 200;
    if (!decodeQuery(r, w, {queryInt("offset", offset), queryInt("limit", limit)})) return;
    if (limit <= 0) limit = 200;
    if (limit > 1000) limit = 1000;
    jsonResponse(w, toJSON(GetQSOPage(app, offset, limit)));
  };
}

namespace {
struct SortRequest {
  std::string field;
  std::string order;
};
BOOST_DESCRIBE_STRUCT(SortRequest, (), (field, order))
}  // namespace

Handler handleSortQSOs(App& app) {
  return [&app](Request& r, Response& w) {
    auto req = decodeJSON<SortRequest>(r, w);
    if (!req) return;
    const auto key = columnSortKey(req->field);
    SortQSOsBy(app, key ? *key : "date", req->order == "desc" ? -1 : 1);
    jsonResponse(w, boost::json::value{{"success", true}});
  };
}

Handler handleSearchQSOs(App& app) {
  return [&app](Request& r, Response& w) {
    auto req = decodeJSON<SearchRequest>(r, w);
    if (!req) return;
    jsonResponse(w, util::json::toValue(SearchQSOs(app, *req)));
  };
}

// ---- statistics of the open log ----

Handler handleGetStats(App& app) {
  return [&app](Request&, Response& w) { jsonResponse(w, util::json::toValue(app.GetLogStats())); };
}

Handler handleGetQSOStats(App& app) {
  return [&app](Request&, Response& w) {
    jsonResponse(w, util::json::toValue(app.GetQSOStats(app.sprintViewScope().has_value())));
  };
}

Handler handleGetAwardProgress(App& app) {
  return [&app](Request&, Response& w) { jsonResponse(w, util::json::toValue(app.GetAwardProgress())); };
}

Handler handleGetSPCList(App& app) {
  return [&app](Request&, Response& w) {
    jsonResponse(w, util::json::toValue(app.GetSPCList(app.sprintViewScope().has_value())));
  };
}

}  // namespace vorq::app
