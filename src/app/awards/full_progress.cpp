#include "app/awards/full_progress.hpp"

#include "util/text.hpp"

namespace vorq::app {

FullProgressService::FullProgressService(FullProgressEnv env) : env_(std::move(env)) {
  if (!env_.log) env_.log = std::make_shared<NullAwardLogAccess>();
  if (!env_.rosters) env_.rosters = std::make_shared<NullAwardRosters>();
  if (!env_.now) env_.now = [] { return std::chrono::system_clock::now(); };
  if (!env_.rostersStale) env_.rostersStale = [] { return true; };
  if (!env_.myCallsign) env_.myCallsign = [] { return std::string(); };
  if (!env_.goals) env_.goals = [] { return std::optional<std::vector<std::string>>(); };
}

EngineProgress FullProgressService::awardProgressFromSkimmer(std::string_view stationCall,
                                                             const std::vector<skimmer::QSO>& qsos,
                                                             const roster::AllRosters* rosters) const {
  const membership::MemberDBPtr db = env_.members ? env_.members->GetMemberDB() : nullptr;
  if (!db || stationCall.empty()) return {};
  const SkimmerMemberCache::MapPtr members = members_.get(db);
  const std::string key = util::ToUpper(util::TrimSpace(stationCall));
  auto me = members->find(key);
  if (me == members->end()) return {};
  auto engine = skimmer::NewAwardProcessor(*members, key);
  if (!engine) return {};
  engine->strict = true;
  const auto& processed = engine->ProcessQSOs(qsos);
  const skimmer::AwardMap lists = skimmer::ExtractAwards(skimmer::Config{}, processed);
  return {.rows = buildProgressFromSkimmerAwards(lists, me->second, rosters),
          .tlv = buildTLVData(lists, me->second, rosters)};
}

FullAwardProgressResult FullProgressService::GetFullAwardProgress() const {
  FullAwardProgressResult out{.success = true};
  const std::string myCall = env_.myCallsign();
  bool empty = true;
  std::string stationCall;
  // The copy goes into the buffer of an earlier call when one is free:
  // writing into memory already in use is what keeps the lock short on a
  // long log (fresh memory is slow to touch on a busy machine).
  std::vector<model::QSO> kept;
  {
    util::MutexLock lk(scratchMu_);
    kept.swap(scratch_);
  }
  auto giveBack = [this, &kept] {
    kept.clear();
    util::MutexLock lk(scratchMu_);
    if (kept.capacity() > scratch_.capacity()) scratch_.swap(kept);
  };
  std::optional<std::pair<std::int64_t, std::int64_t>> vaunt;
  const util::SysTime now = env_.now();
  // Under the award locks only what must read the logs: the choice of the
  // log, its station call, a copy of the contacts the engine may count and
  // the two Vaunt months. The conversion and the engine run on the copy
  // after the release, so a long log holds the log's lock briefly.
  env_.log->readAwardLogs([&](const model::LogFile* alternate, const model::LogFile& open) {
    const AwardLogChoice choice = ChooseAwardLog(alternate, open);
    out.awardLogPath = choice.log->FilePath;
    out.awardLogIsWatchLog = choice.alternate;
    if (choice.log->QSOs.empty()) return;
    empty = false;
    stationCall = awardStationCall(*choice.log, myCall);
    kept.clear();
    kept.reserve(choice.log->QSOs.size());
    for (const model::QSO& q : choice.log->QSOs)
      if (awardEngineCounts(q)) kept.push_back(q);
    if (env_.vauntCount) {
      const std::span<const model::QSO> qsos(choice.log->QSOs);
      VAUNTProgressData months =
          buildVAUNTData(now, [&](int year, unsigned month) { return env_.vauntCount(qsos, year, month); });
      vaunt.emplace(months.months[0].count, months.months[1].count);
    }
  });
  if (empty) {
    giveBack();
    out.message = "No QSOs loaded";
    return out;
  }

  const roster::AllRostersPtr rosters = env_.rosters->getRosters();
  out.rosterLoaded = rosters != nullptr;
  out.rosterStale = !rosters || env_.rostersStale();

  EngineProgress engine = awardProgressFromSkimmer(stationCall, qsosToSkimmer(kept), rosters.get());
  giveBack();
  if (engine.rows) {
    out.awards = std::move(engine.rows);
    out.tlv = std::move(engine.tlv);
    if (vaunt) {
      const std::int64_t counts[2] = {vaunt->first, vaunt->second};
      int i = 0;
      out.vaunt = buildVAUNTData(now, [&](int, unsigned) { return counts[i++]; });
    }
  }
  // The status computations take the award locks themselves, one by one.
  const membership::MemberDBPtr db = env_.members ? env_.members->GetMemberDB() : nullptr;
  if (out.awards) attachBandEndorsements(*out.awards, db.get(), stationCall, rosters.get(), env_.endorsements);
  if (out.awards && out.awards->empty()) out.awards.reset();
  out.aspen = aspenProgress(db.get(), stationCall, rosters.get(), env_.endorsements);

  out.goals = env_.goals().value_or(defaultProgressGoals());
  out.message = "Award progress calculated";
  return out;
}

}  // namespace vorq::app
