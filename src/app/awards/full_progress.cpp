#include "app/awards/full_progress.hpp"

#include <system_error>

#include "util/heap.hpp"
#include "util/task_pool.hpp"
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

EngineProgress FullProgressService::awardProgressFromSkimmer(const membership::MemberDBPtr& db,
                                                             std::string_view stationCall,
                                                             const std::vector<skimmer::QSO>& qsos,
                                                             const roster::AllRosters* rosters) const {
  if (!db || stationCall.empty()) return {};
  const skimmer::SkimmerMemberCache::MapPtr members = members_.get(db);
  const std::string key = util::ToUpper(util::TrimSpace(stationCall));
  auto me = members->find(key);
  if (me == members->end()) return {};
  auto engine = skimmer::NewAwardProcessor(members, key);
  if (!engine) return {};
  engine->strict = true;
  const auto& processed = engine->ProcessQSOs(qsos);
  skimmer::AwardMap lists = skimmer::ExtractAwards(skimmer::Config{}, processed);
  EngineProgress out{.rows = buildProgressFromSkimmerAwards(lists, me->second, rosters),
                     .tlv = buildTLVData(lists, me->second, rosters)};
  // The engine's copy of the member list, its processed contacts and the
  // lists take a while to free; the member map stays with them, as the
  // engine was made over it.
  struct Leftovers {
    skimmer::SkimmerMemberCache::MapPtr members;
    skimmer::AwardProcessor engine;
    skimmer::AwardMap lists;
  };
  out.leftovers = std::make_shared<Leftovers>(Leftovers{members, std::move(*engine), std::move(lists)});
  return out;
}

void FreeLater::add(std::shared_ptr<void> p) {
  util::MutexLock lk(mu_);
  queue_.push_back(std::move(p));
  if (!thread_.joinable()) {
    try {
      thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    } catch (const std::system_error&) {
      queue_.clear();  // no thread to be had: freed here
      return;
    }
  }
  cv_.notify_one();
}

void FreeLater::run(std::stop_token stop) {
  for (;;) {
    std::vector<std::shared_ptr<void>> batch;
    {
      util::MutexLock lk(mu_);
      cv_.wait(mu_, stop, [this]() REQUIRES(mu_) { return !queue_.empty(); });
      batch.swap(queue_);
    }
    if (batch.empty()) return;  // stopped with nothing left
    batch.clear();
    // A run's records are the largest passing use of memory in the
    // program: handed back at once (this thread keeps no request waiting),
    // so that the process does not hold a run's worth until the next.
    util::ReturnFreeHeapNow();
  }
}

bool FullProgressService::Inputs::sameRecord(const Inputs& o) const {
  const auto month = [](util::SysTime t) {
    return std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(t));
  };
  const auto a = month(now), b = month(o.now);
  return logs && o.logs && *logs == *o.logs && db == o.db && rosters == o.rosters && rostersStale == o.rostersStale &&
         myCall == o.myCall && goals == o.goals && a.year() == b.year() && a.month() == b.month();
}

FullProgressService::Inputs FullProgressService::readInputs() const {
  Inputs in;
  // The logs' stamp comes first: a change after it makes the next caller
  // compute again, whatever this run read.
  in.logs = env_.log->changeStamp();
  in.db = env_.members ? env_.members->GetMemberDB() : nullptr;
  in.rosters = env_.rosters->getRosters();
  in.rostersStale = env_.rostersStale();
  in.myCall = env_.myCallsign();
  in.goals = env_.goals();
  in.now = env_.now();
  return in;
}

std::shared_ptr<const FullAwardProgressResult> FullProgressService::lastFor(const Inputs& in) const {
  util::MutexLock lk(lastMu_);
  if (lastInputs_ && lastInputs_->sameRecord(in)) return last_;
  return nullptr;
}

FullAwardProgressResult FullProgressService::GetFullAwardProgress() const {
  if (auto last = lastFor(readInputs())) return *last;
  util::MutexLock run(runMu_);
  // Another caller may have made the record while this one waited.
  Inputs in = readInputs();
  if (auto last = lastFor(in)) return *last;
  auto record = std::make_shared<const FullAwardProgressResult>(compute(in));
  {
    util::MutexLock lk(lastMu_);
    lastInputs_ = std::move(in);
    last_ = record;
  }
  return *record;
}

FullAwardProgressResult FullProgressService::compute(const Inputs& in) const {
  FullAwardProgressResult out{.success = true};
  // Room for the engine's contacts is made in a short hold of its own and
  // outside the locks, so that the fill under the second hold only writes
  // into memory already in use.
  // Without the member list, or with an operator who is not on it, the
  // engine does not run: its contacts are neither made room for nor
  // converted (a log opened before the member list is fetched).
  const skimmer::SkimmerMemberCache::MapPtr members = in.db ? members_.get(in.db) : nullptr;
  const auto engineRuns = [&](const model::LogFile& log) {
    const std::string call = awardStationCall(log, in.myCall);
    return members && !call.empty() && members->contains(util::ToUpper(util::TrimSpace(call)));
  };
  std::size_t contacts = 0, taken = 0;
  env_.log->readAwardLogs([&](const model::LogFile* alternate, const model::LogFile& open) {
    const model::LogFile& log = *ChooseAwardLog(alternate, open).log;
    if (!engineRuns(log)) return;
    const std::span<const model::QSO> qsos(log.QSOs);
    contacts = qsos.size();
    taken = skimmer::SkimmerContacts::countTaken(qsos);
  });
  contacts_.prepare(contacts, taken);

  bool empty = true;
  std::string stationCall;
  std::optional<std::pair<std::int64_t, std::int64_t>> vaunt;
  // Under the award locks only what must read the logs: the choice of the
  // log, its station call, the engine's contacts (converted on the task
  // pool) and the two Vaunt months. The engine runs after the release.
  env_.log->readAwardLogs([&](const model::LogFile* alternate, const model::LogFile& open) {
    const AwardLogChoice choice = ChooseAwardLog(alternate, open);
    out.awardLogPath = choice.log->FilePath;
    out.awardLogIsWatchLog = choice.alternate;
    if (choice.log->QSOs.empty()) return;
    empty = false;
    stationCall = awardStationCall(*choice.log, in.myCall);
    const std::span<const model::QSO> qsos(choice.log->QSOs);
    // The two Vaunt months are counted beside the conversion, each a walk
    // of the whole log, so that the hold lasts as long as the longest.
    const auto ym = vauntMonths(in.now);
    const bool convert = engineRuns(*choice.log);
    std::int64_t months[2] = {0, 0};
    // The pool's threads work for this caller, which holds the run lock for
    // them while they fill the buffer.
    util::TaskPool::shared().run(env_.vauntCount ? 3 : 1, [&](std::size_t job) NO_THREAD_SAFETY_ANALYSIS {
      if (job == 0) {
        // Not converted, the engine finds no member below and reads none.
        if (convert) contacts_.fill(qsos);
      } else {
        const std::chrono::year_month m = ym[job - 1];
        months[job - 1] = env_.vauntCount(qsos, static_cast<int>(m.year()), static_cast<unsigned>(m.month()));
      }
    });
    if (env_.vauntCount) vaunt.emplace(months[0], months[1]);
  });
  if (empty) {
    out.message = "No QSOs loaded";
    return out;
  }

  out.rosterLoaded = in.rosters != nullptr;
  out.rosterStale = !in.rosters || in.rostersStale;

  EngineProgress engine = awardProgressFromSkimmer(in.db, stationCall, contacts_.contacts(), in.rosters.get());
  // The status computations take the award locks themselves, after the
  // engine: beside it their holds of the log grow long, as the two fight
  // for memory.
  const EndorsementCounts endorsed =
      engine.rows ? endorsementCounts(in.db.get(), stationCall, env_.endorsements) : EndorsementCounts{};
  auto aspen = aspenProgress(in.db.get(), stationCall, in.rosters.get(), env_.endorsements);
  if (engine.rows) {
    out.awards = std::move(engine.rows);
    out.tlv = std::move(engine.tlv);
    if (vaunt) {
      const std::int64_t counts[2] = {vaunt->first, vaunt->second};
      int i = 0;
      out.vaunt = buildVAUNTData(in.now, [&](int, unsigned) { return counts[i++]; });
    }
  }
  if (out.awards) attachBandEndorsements(*out.awards, endorsed, in.rosters.get());
  if (out.awards && out.awards->empty()) out.awards.reset();
  out.aspen = std::move(aspen);

  out.goals = in.goals.value_or(defaultProgressGoals());
  out.message = "Award progress calculated";
  // Freed once the record is made, off the caller's path: not while the
  // status computations above copy out of the log.
  if (engine.leftovers) leftovers_.add(std::move(engine.leftovers));
  return out;
}

}  // namespace vorq::app
