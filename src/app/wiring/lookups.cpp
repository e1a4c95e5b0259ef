// What the lookups room is handed: the club sked page's grids, the open
// log's grids and its contacts for the bulk grid fill, the joined sprint's
// scope.
#include "app/wiring/adapters.hpp"

#include "logstore/open_log.hpp"
#include "util/text.hpp"

namespace vorq::app {

namespace {

// The club sked page's per-call profile, for the grid cache.
class SkedPageGrids final : public SkedGridSource {
 public:
  explicit SkedPageGrids(skimmer::SkedServer server) : server_(std::move(server)) {}
  util::Result<std::string> fetchGridsquare(const fetch::Context& ctx, const std::string& call) override {
    return skimmer::FetchGridsquare(ctx, call, server_);
  }

 private:
  const skimmer::SkedServer server_;
};

// The grids of the open log's contacts for the worked-grid report.
class OpenLogGrids final : public LoggedGrids {
 public:
  explicit OpenLogGrids(std::shared_ptr<const LogService> log) : log_(std::move(log)) {}
  std::vector<std::string> contactGrids(const std::function<bool(const model::QSO&)>& include) const override {
    return log_->openLog().Read([&include](const logstore::OpenLog::ReadView& v) {
      std::vector<std::string> out;
      out.reserve(v.qsos().size());
      for (const model::QSO& q : v.qsos()) {
        if (!q.Grid.empty() && (!include || include(q))) out.push_back(q.Grid);
      }
      return out;
    });
  }

 private:
  std::shared_ptr<const LogService> log_;
};

// The open log as the bulk grid fill sees it: each grid it writes is an edit
// of the contact, tracked and journaled like one made in a window.
class OpenLogGridFill final : public GridFillLog {
 public:
  explicit OpenLogGridFill(std::shared_ptr<LogService> log) : log_(std::move(log)) {}

  FillLogSnapshot snapshot() const override {
    return log_->openLog().Read([](const logstore::OpenLog::ReadView& v) {
      FillLogSnapshot s;
      s.open = !v.qsos().empty();
      s.path = v.log().FilePath;
      for (std::size_t i = 0; i < v.qsos().size(); ++i) {
        const model::QSO& q = v.qsos()[i];
        std::string call = util::Normalize(q.Call);
        if (call.empty()) continue;
        s.contacts.push_back({i, q.OriginalIndex, std::move(call), model::FormatYYYYMMDD(q.Date),
                              model::FormatHHMMSS(q.TimeOn), q.Band});
      }
      return s;
    });
  }

  bool applyGrid(const FillContact& c, const std::string& grid) override {
    model::QSO after;
    std::uint64_t seq = 0;
    log_->ensureSession();
    const bool changed = log_->openLog().Change([&](logstore::OpenLog::View& v) {
      auto& qsos = v.qsos();
      if (c.index >= qsos.size()) return false;
      model::QSO& q = qsos[c.index];
      // Edited, deleted or moved by a sort since the run started: left alone.
      if (q.OriginalIndex != c.originalIndex || model::FormatYYYYMMDD(q.Date) != c.date ||
          model::FormatHHMMSS(q.TimeOn) != c.timeOn || q.Band != c.band || util::Normalize(q.Call) != c.call) {
        return false;
      }
      if (q.Grid == grid) return false;
      v.changes().MarkEdited(c.index, q);
      q.Grid = grid;
      q.Modified = true;
      v.log().Modified = true;
      after = q;
      seq = v.ReserveJournalSeq();
      return true;
    });
    if (changed) (void)log_->appendToJournal("update", seq, after);
    return changed;
  }

  util::Status save() override {
    const SaveResult r = log_->SaveADIFFile(false);
    if (r.success) return {};
    if (r.staleFile) return util::fail(kLogChangedOnDisk);
    return util::fail(r.message);
  }

  void contactsChanged() override { log_->afterContactChange(false); }

 private:
  std::shared_ptr<LogService> log_;
};

// The joined sprint as the grid report's sprint-only form sees it.
class GridScopeOfSprints final : public ActiveSprintScope {
 public:
  explicit GridScopeOfSprints(std::shared_ptr<const SprintService> sprints) : sprints_(std::move(sprints)) {}
  bool sprintViewActive() const override { return sprints_->GetSprintViewActive(); }
  std::optional<GridSprintScope> activeSprintScope() const override {
    auto p = sprints_->activeSprintInfo();
    if (!p || p->contestId.empty()) return std::nullopt;
    return GridSprintScope{p->contestId, [p](const model::QSO& q) { return sprints::qsoInActiveSprint(q, p); }};
  }

 private:
  std::shared_ptr<const SprintService> sprints_;
};

}  // namespace

std::shared_ptr<SkedGridSource> SkedPageGridsAt(skimmer::SkedServer server) {
  return std::make_shared<SkedPageGrids>(std::move(server));
}

std::shared_ptr<LoggedGrids> OpenLogGridsOf(std::shared_ptr<const LogService> log) {
  return std::make_shared<OpenLogGrids>(std::move(log));
}

std::shared_ptr<GridFillLog> GridFillOf(std::shared_ptr<LogService> log) {
  return std::make_shared<OpenLogGridFill>(std::move(log));
}

std::shared_ptr<ActiveSprintScope> GridScopeOf(std::shared_ptr<const SprintService> sprints) {
  return std::make_shared<GridScopeOfSprints>(std::move(sprints));
}

}  // namespace vorq::app
