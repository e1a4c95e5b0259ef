/*
 * Reads the sked page and works out which of its stations matter to the operator. FetchLogins
 * turns the page into logins, and ProcessLogins keeps those that are a goal, a target or a friend,
 * each with its report lines. ExportedSkedMonitor runs the two in that order and adds the time,
 * the joined line and a stable order. The monitor may have no spot processor; then spot ages,
 * targets and the operator's award state are left out. FetchGridsquare is a separate lookup for
 * one call.
 */
#include "skimmer/sked.hpp"

#include <algorithm>

#include <boost/describe.hpp>
#include <boost/url/parse.hpp>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <re2/re2.h>

#include "skimmer/report.hpp"
#include "tgm/calendar.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace vorq::skimmer {
namespace {

// A frequency at the start of a status or standing at its end: four
// alternatives with one group each.
const RE2& freqRegex() {
  // Alternation binds loosest, so the leading \b belongs to the first form alone and \b\s*$ to the
  // last: a bare 14050 counts just at the end of the text, while 14.050 or 14050.5 is found
  // anywhere in it. Being static, the pattern is compiled once.
  static const RE2 re(R"(\b(\d{1,2}\.\d{3}\.\d{1,3})|(\d{1,2}\.\d{3})|(\d{4,5}\.\d{1,3})|(\d{4,5})\b\s*$)");
  return re;
}

// The comparison is exact, so a configured call must be written in the form extractCallsign
// returns.
bool listed(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

// Refers to the matched text without copying it, so the status must outlive the result.
std::string_view view(const re2::StringPiece& p) { return {p.data(), p.size()}; }

// The per-call page's answer.
struct GridAnswer {
  std::string callsign;
  std::string gridSquare;
};
// Boost.Describe knows just the fields named here; a new one has to be added to this list as well.
BOOST_DESCRIBE_STRUCT(GridAnswer, (), (callsign, gridSquare))

std::string trimmedBase(std::string url) {
  while (url.ends_with('/')) url.pop_back();
  // With trailing slashes gone, a base given with or without one leads to the same URL.
  return url;
}

// The body of one page, or the transport failure, a status other than 200
// or a body that broke off, each wrapped as the callers name them.
util::Result<std::string> getPage(const fetch::Context& ctx, std::string url, const SkedServer& server,
                                  std::string_view readFailure) {
  // Keeping a partial body lets a broken-off page come back as a response, so its status is judged
  // first and the break is reported under the caller's own wording.
  auto resp = fetch::Get(ctx, {.url = std::move(url),
                               .userAgent = server.userAgent,
                               .timeout = server.timeout,
                               .keepPartialBody = true});
  if (!resp) return util::fail(resp.error().wrap("HTTP request failed"));
  if (resp->status != 200) return util::fail(fmt::format("HTTP status {}", resp->status));
  if (!resp->incomplete.empty()) return util::fail(util::Error(resp->incomplete).wrap(readFailure));
  return std::move(resp->body);
}

}  // namespace

// An empty base keeps the defaults of SkedServer; any other replaces both the status and the grid
// base.
SkedServer SkedServerAt(std::string_view baseURL) {
  SkedServer s;
  if (!baseURL.empty()) s.statusBaseURL = s.gridBaseURL = std::string(baseURL);
  return s;
}

// Null members or rosters become empty ones, so the methods can dereference them unchecked. The
// spot processor may stay null, and its users have to test for that.
SkedMonitor::SkedMonitor(Config config, std::shared_ptr<SpotProcessor> spotProcessor,
                         std::shared_ptr<const MemberMap> members, std::shared_ptr<const Rosters> rosters,
                         SkedServer server)
    : config_(std::move(config)),
      sp_(std::move(spotProcessor)),
      members_(members ? std::move(members) : std::make_shared<const MemberMap>()),
      rosters_(rosters ? std::move(rosters) : std::make_shared<const Rosters>()),
      server_(std::move(server)) {}

util::Result<std::vector<SkedLogin>> SkedMonitor::FetchLogins(const fetch::Context& ctx) const {
  auto body = getPage(ctx, trimmedBase(server_.statusBaseURL) + std::string(kSkedStatusPath), server_,
                      "failed to read response");
  if (!body) return util::fail(body.error());
  auto rows = util::json::read<std::vector<std::vector<std::string>>>(*body);
  if (!rows) return util::fail(rows.error().wrap("JSON decode failed"));
  std::vector<SkedLogin> out;
  out.reserve(rows->size());
  for (auto& row : *rows) {
    // An empty row is skipped, while a short one is kept with status or grid empty. The status is
    // stored untrimmed; processLogin and MyStatus trim it when they hand it out.
    if (row.empty()) continue;
    SkedLogin l;
    l.Callsign = std::move(row[0]);
    if (row.size() > 1) l.Status = std::move(row[1]);
    if (row.size() > 2) l.Grid = std::string(util::TrimSpace(row[2]));
    out.push_back(std::move(l));
  }
  return out;
}

// The result is keyed by the extracted callsign. The operator, excluded calls and stations with an
// empty report are left out.
std::unordered_map<std::string, SkedHitData> SkedMonitor::ProcessLogins(const std::vector<SkedLogin>& logins) const {
  std::unordered_map<std::string, SkedHitData> out;
  const std::string me = extractCallsign(config_.MyCallsign);
  for (const SkedLogin& l : logins) {
    std::string call = extractCallsign(l.Callsign);
    if (call.empty() || call == me || listed(config_.Exclusions, call)) continue;
    auto report = processLogin(call, l.Status);
    if (report.empty()) continue;
    // If a call is listed twice, the later row with a report wins.
    out.insert_or_assign(std::move(call), SkedHitData{std::move(report), l.Grid});
  }
  return out;
}

std::pair<std::string, bool> SkedMonitor::MyStatus(const std::vector<SkedLogin>& logins) const {
  const std::string me = extractCallsign(config_.MyCallsign);
  // Without this test an empty own call would match a row from which no callsign can be extracted.
  if (me.empty()) return {{}, false};
  // The first matching row decides. The flag tells an operator who is listed with an empty status
  // from one who is not listed.
  for (const SkedLogin& l : logins)
    if (extractCallsign(l.Callsign) == me) return {std::string(util::TrimSpace(l.Status)), true};
  return {{}, false};
}

// Gathers the lines in display order, but returns none if there is no goal, target or friend:
// membership or a recent spot alone is not enough. A station outside the member list can still be
// reported as a friend or for a special event.
std::vector<std::string> SkedMonitor::processLogin(const std::string& call, std::string_view status) const {
  std::vector<std::string> lines;
  const Member* member = nullptr;
  if (auto it = members_->find(call); it != members_->end()) member = &it->second;
  if (member) {
    if (std::string info = buildMemberInfo(call, member, *rosters_); !info.empty()) lines.push_back(std::move(info));
  }

  double spotKHz = 0;
  if (sp_) {
    // lastSpottedWithin is given seconds. The cast comes before the multiplication so that it is
    // done in 64 bits.
    const std::int64_t persistence = static_cast<std::int64_t>(config_.SpotPersistenceMinutes) * 60;
    if (auto seen = sp_->lastSpottedWithin(call, persistence)) {
      const auto& [spot, age] = *seen;
      spotKHz = spot.FrequencyKHz;
      // An age of 60 still reads as 60 seconds; 61 to 119 give 1 minute, as the division drops the
      // rest.
      if (age <= 60) {
        lines.push_back(fmt::format("Last spotted {} {} ago on {:.1f}", age, age <= 1 ? "second" : "seconds",
                                    spot.FrequencyKHz));
      } else {
        const std::int64_t minutes = age / 60;
        lines.push_back(fmt::format("Last spotted {} {} ago on {:.1f}", minutes, minutes == 1 ? "minute" : "minutes",
                                    spot.FrequencyKHz));
      }
    }
  }

  std::vector<std::string> goals;
  if (!status.empty()) {
    re2::StringPiece event, area;
    // Both parts are put in capitals because processSpecialEvent compares the event with TGM and
    // looks the area up by its exact text.
    if (RE2::PartialMatch(re2::StringPiece(status.data(), status.size()), tgm::DesignatorRe(), &event, &area))
      processSpecialEvent(util::ToUpper(view(event)), util::ToUpper(view(area)), status, goals);
  }

  std::string band = extractBandFromStatus(status);
  // A frequency in the status goes before the last spot, which is used just when the status yields
  // no band.
  if (band.empty() && spotKHz > 0) band = formatBand(whichBand(spotKHz));

  std::vector<std::string> targets;
  if (member) {
    // The index stays owned by the processor. Without a processor it is null, the dates below are
    // unset, and the default sections are used.
    const AwardGoalIndex* index = sp_ ? sp_->goalIndex.get() : nullptr;
    static const TGMSections kSections;
    const EventSections& sections = sp_ ? *sp_->sections : kSections;
    auto awardGoals = buildAwardGoalsWithBand(call, band, member->PlainNumber, member->SPC, *member, index,
                                              sp_ ? sp_->myDDate : Time{}, sp_ ? sp_->myHDate : Time{},
                                              sp_ ? sp_->myJDate : Time{}, sp_ ? sp_->myDXCode : std::string(),
                                              config_.Goals, sections);
    // Special-event goals were added first and so stand ahead of the award goals.
    goals.insert(goals.end(), std::make_move_iterator(awardGoals.begin()), std::make_move_iterator(awardGoals.end()));
    if (sp_) targets = sp_->buildAwardTargets(member->PlainNumber, *member, config_.Targets);
  }
  const bool friendly = listed(config_.Friends, call);
  if (goals.empty() && targets.empty() && !friendly) return {};

  if (!goals.empty()) lines.push_back("YOU need them for " + join(goals, ","));
  if (!targets.empty()) lines.push_back("THEY need you for " + join(targets, ","));
  if (friendly) lines.push_back("friend");
  if (!status.empty()) lines.push_back("STATUS: " + std::string(util::TrimSpace(status)));
  return lines;
}

// Adds at most one goal, and none unless QZ5V is among the configured goals. The check of worked
// bands depends on whether the status names a usable frequency.
void SkedMonitor::processSpecialEvent(std::string_view event, std::string_view area, std::string_view status,
                                      std::vector<std::string>& goals) const {
  if (!listed(config_.Goals, "QZ5V")) return;
  // Stays null when there is no record for this area, which counts as not worked.
  const StringSet* worked = nullptr;
  if (sp_ && sp_->goalIndex && sp_->goalIndex->QZ5VWorked) {
    if (auto it = sp_->goalIndex->QZ5VWorked->find(std::string(area)); it != sp_->goalIndex->QZ5VWorked->end())
      worked = &it->second;
  }
  const bool hyphen = event == "TGM";

  double kHz = 0;
  re2::StringPiece groups[4];
  if (RE2::PartialMatch(re2::StringPiece(status.data(), status.size()), freqRegex(), &groups[0], &groups[1],
                        &groups[2], &groups[3])) {
    // The alternatives exclude each other, so one group at most holds text and the first filled
    // one is the frequency.
    for (const auto& g : groups) {
      if (g.empty()) continue;
      kHz = parseStatusFreqTokenKHz(view(g));
      break;
    }
  }
  // With a band known, the area is wanted unless it was worked on that band or the event does not
  // use it. For TGM, area W4 and a status ending in 14050, the goal is TGM-W4 (20m).
  if (const int metres = kHz > 0 ? whichBand(kHz) : 0; metres > 0) {
    if (worked && worked->contains(formatBand(metres))) return;
    if (!tgm::OnBand(fmt::format("{}m", metres))) return;
    goals.push_back(hyphen ? fmt::format("TGM-{} ({}m)", area, metres) : fmt::format("QZ5V/{} ({}m)", area, metres));
    return;
  }
  // With no band to go by, one contact with the area on some band is enough to drop the goal.
  if (worked && !worked->empty()) return;
  goals.push_back(fmt::format("{}{}", hyphen ? "TGM-" : "QZ5V/", area));
}

std::string extractBandFromStatus(std::string_view status) {
  // The first token that falls in a band decides; tokens that do not parse to a positive frequency
  // or lie outside the bands are passed over.
  for (std::string_view token : statusFreqTokens(status)) {
    const double kHz = parseStatusFreqTokenKHz(token);
    if (kHz <= 0) continue;
    if (const int metres = whichBand(kHz); metres > 0) return formatBand(metres);
  }
  return {};
}

util::Result<std::string> FetchGridsquare(const fetch::Context& ctx, std::string_view call, const SkedServer& server) {
  const std::string c = util::Normalize(call);
  // A blank call gives an empty grid as a success, without a request.
  if (c.empty()) return std::string();
  std::string url =
      trimmedBase(server.gridBaseURL) + std::string(kSkedGridPath) + "?" + fetch::EncodeQuery({{"callsign", c}});
  // Checked before the request, so that a malformed base URL is reported as such and not as a
  // transport failure.
  if (auto parsed = boost::urls::parse_absolute_uri(url); !parsed)
    return util::fail(util::Error(parsed.error().message()).wrap("build request"));
  auto body = getPage(ctx, std::move(url), server, "read response");
  if (!body) return util::fail(body.error());
  auto answer = util::json::read<GridAnswer>(*body);
  if (!answer) return util::fail(answer.error().wrap("JSON decode failed"));
  return std::string(util::TrimSpace(answer->gridSquare));
}

ExportedSkedMonitor::ExportedSkedMonitor(std::shared_ptr<const SkedMonitor> sm) : sm_(std::move(sm)) {}

util::Result<SkedFetch> ExportedSkedMonitor::FetchAndProcess(const fetch::Context& ctx) const {
  auto logins = sm_->FetchLogins(ctx);
  if (!logins) return util::fail(logins.error());
  // The logins are returned even when no station is of interest, so callers can still pass them to
  // MyStatus.
  SkedFetch out{.logins = std::move(*logins), .hits = {}};
  auto reports = sm_->ProcessLogins(out.logins);
  if (reports.empty()) return out;
  // Takes the processor's clock where there is one and the system clock otherwise.
  const std::int64_t now = sm_->spotProcessor() ? sm_->spotProcessor()->unixNow()
                                                : std::chrono::duration_cast<std::chrono::seconds>(
                                                      std::chrono::system_clock::now().time_since_epoch())
                                                      .count();
  const std::string zulu = fmt::format("{:%H%M}Z", std::chrono::sys_seconds{std::chrono::seconds{now}});
  out.hits.reserve(reports.size());
  for (auto& [call, data] : reports) {
    // The line has to be built before the next statement moves the report away.
    std::string line = fmt::format("{} {:<6} {}", zulu, call, join(data.Report, "; "));
    out.hits.push_back({call, std::move(data.Report), std::move(line), std::move(data.Grid)});
  }
  // In call order, so that equal pages give equal lists.
  std::sort(out.hits.begin(), out.hits.end(), [](const SkedHit& a, const SkedHit& b) { return a.Callsign < b.Callsign; });
  return out;
}

std::pair<std::string, bool> ExportedSkedMonitor::MyStatus(const std::vector<SkedLogin>& logins) const {
  return sm_->MyStatus(logins);
}

bool ExportedSkedMonitor::IsSprintSPCNeeded(std::string_view call) const {
  const auto& sp = sm_->spotProcessor();
  // Without a spot processor the answer is false.
  return sp && sp->isSprintSPCNeeded(call);
}

ExportedSkedMonitor NewExportedSkedMonitor(Config config, const ExportedSpotProcessor& sp,
                                           std::shared_ptr<const MemberMap> members,
                                           std::shared_ptr<const Rosters> rosters, SkedServer server) {
  // The monitor is const and keeps the processor that sp returns at this point.
  return ExportedSkedMonitor(std::make_shared<const SkedMonitor>(std::move(config), sp.processor(), std::move(members),
                                                                 std::move(rosters), std::move(server)));
}

}  // namespace vorq::skimmer
