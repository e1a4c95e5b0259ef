/*
 * Gathers in one pass over the contacts the items behind the counts: distinct SPCs, member numbers
 * by level letter, and members and non-members per band. The maps remove duplicates and give the
 * output a fixed order. Both texts are then built in memory, and only after that are the CSV and
 * the summary written, in that order. If the CSV fails, the summary is not attempted.
 */
#include "logstore/counts_diagnostic.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <map>
#include <set>

#include <fmt/format.h>

#include "logstore/files.hpp"
#include "util/band.hpp"
#include "util/fileio.hpp"
#include "util/call.hpp"
#include "util/member_number.hpp"
#include "util/spc.hpp"
#include "util/text.hpp"

namespace vorq::logstore {

namespace {

// The whole string must be a number: an empty one, one with other characters such as "12a", or one
// too large for 64 bits counts as 0 and so sorts ahead of the positive numbers.
std::int64_t NumericValue(const std::string& s) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() ? v : 0;
}

// Member numbers in ascending numeric order.
template <typename Map>
std::vector<typename Map::const_iterator> ByNumber(const Map& m) {
  // The map orders its keys as text, which puts 10 and 100 before 9. The stable sort keeps that
  // text order for equal values, such as 007 before 7. The result holds iterators into the map, so
  // the map must outlive it.
  std::vector<typename Map::const_iterator> out;
  for (auto it = m.begin(); it != m.end(); ++it) out.push_back(it);
  std::stable_sort(out.begin(), out.end(),
                   [](auto a, auto b) { return NumericValue(a->first) < NumericValue(b->first); });
  return out;
}

// The fields of the first contact that gave an SPC, shown in the summary as its example.
struct SPCSource {
  std::string state, country, call;
};
struct MemberOnBand {
  std::string call, level;
};

// Writes one level's lines to both outputs.
void writeDHJDiagnosticSection(std::string& csv, std::string& txt, std::string_view label, std::string_view letter,
                               const std::map<std::string, std::string>& table) {
  std::string list;
  for (auto it : ByNumber(table)) {
    // The band column stays empty because these lists span all bands.
    csv += fmt::format("{},{},,{},{},1\n", label, it->second, it->first, letter);
    // The separator also follows the last number, so a list reads "9, 10, 100, ".
    list += it->first + ", ";
  }
  txt += fmt::format("=== {} ===\nCount: {} - {}\n\n", label, table.size(), list);
}

// Writes one of the files through the one write path: the working folder
// may be a shared one, where another user's link must not steer the file
// onto one of the operator's. The failure names the step, its sentinel kept.
util::Status writeOne(const std::string& path, std::string_view what, std::string_view bytes) {
  auto st = util::WriteFileAtomic(path, bytes, 0644, /*sync=*/false);
  if (st) return {};
  return util::fail(st.error().wrap(fmt::format("failed to {} {} file", util::AtomicWriteVerb(st.error()), what)));
}

}  // namespace

util::Status WriteCountsDiagnostic(const std::vector<model::QSO>& qsos, const std::string& folder) {
  namespace fs = std::filesystem;
  std::string csvPath = (fs::path(folder) / kCountsCSVName).string();
  std::string txtPath = (fs::path(folder) / kCountsSummaryName).string();

  std::map<std::string, SPCSource> spcs;
  std::map<std::string, std::string> levelD, levelH, levelJ;
  std::map<std::string, std::map<std::string, MemberOnBand>> members;
  std::map<std::string, std::set<std::string>> nonMembers;
  for (const auto& q : qsos) {
    std::string spc = util::ComputeSPC(q.State, q.Country);
    // try_emplace keeps the first contact seen for an SPC, while the assignments to the member
    // tables below let the last one win.
    spcs.try_emplace(spc, SPCSource{q.State, q.Country, q.Call});
    auto parts = util::parseVORQ(q.VORQ);
    std::string band = util::NormalizeBand(q.Band);
    std::string call = util::ToUpper(util::TrimSpace(q.Call));
    if (!parts.number.empty()) {
      // Upper case brings "1234h" and "1234H" into the same table. A suffix other than D, H or J,
      // or none, still counts as a member on its band.
      std::string letter = util::ToUpper(parts.suffix);
      if (letter == "D") levelD[parts.number] = call;
      else if (letter == "H") levelH[parts.number] = call;
      else if (letter == "J") levelJ[parts.number] = call;
      // A contact without a band is left out of the per-band lists but has already counted for its
      // SPC and its level.
      if (!band.empty()) members[band][parts.number] = MemberOnBand{call, parts.suffix};
    } else if (!band.empty()) {
      // The set lists a call once per band however often it was worked there, and parseCall
      // reduces a form like "qx9zzq/p" to QX9ZZQ.
      nonMembers[band].insert(util::parseCall(q.Call));
    }
  }

  std::string csv = "statistic,callsign,band,vorq_pre,vorq_suf,value\n";
  std::string txt = "=== COUNTS DIAGNOSTIC OUTPUT ===\n\n";
  txt += fmt::format("=== SPC (with source State/Country) ===\nCount: {}\n\nFormat: SPC <- State='...' Country='...'\n",
                     spcs.size());
  for (const auto& [spc, src] : spcs) {
    // An SPC row carries the SPC itself in the value column, where the other rows have a 1.
    csv += fmt::format("SPC,,,,,{}\n", spc);
    txt += fmt::format("{} <- State='{}' Country='{}' (ex: {})\n", spc, src.state, src.country, src.call);
  }
  txt += "\n";
  writeDHJDiagnosticSection(csv, txt, "DS_LOGGED", "D", levelD);
  writeDHJDiagnosticSection(csv, txt, "HS_LOGGED", "H", levelH);
  writeDHJDiagnosticSection(csv, txt, "JS_LOGGED", "J", levelJ);
  txt += "=== QSO_MEMBER (per band) ===\n";
  for (const auto& [band, table] : members) {
    std::string list;
    for (auto it : ByNumber(table)) {
      csv += fmt::format("QSO_MEMBER,{},{},{},{},1\n", it->second.call, band, it->first, it->second.level);
      list += it->first + it->second.level + ", ";
    }
    txt += fmt::format("{}: ({}) {}\n", band, table.size(), list);
  }
  txt += "\n=== QSO_NONMEMBER (per band) ===\n";
  for (const auto& [band, calls] : nonMembers) {
    std::string list;
    for (const auto& c : calls) {
      csv += fmt::format("QSO_NONMEMBER,{},{},,,1\n", c, band);
      list += c + ", ";
    }
    txt += fmt::format("{}: {}({})\n", band, list, calls.size());
  }

  if (auto st = writeOne(csvPath, "CSV", csv); !st) return st;
  return writeOne(txtPath, "TXT", txt);
}

}  // namespace vorq::logstore
