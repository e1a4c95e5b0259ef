// The nine application generators: each decides its file name, title,
// operator line, columns, row order and totals; the rest is the shared
// layout of layout.cpp.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "awards/application.hpp"
#include "awards/levels.hpp"
#include "util/band.hpp"
#include "util/member_number.hpp"
#include "util/text.hpp"

namespace vorq::awards {

namespace {

// The shared ending of the titles. It has no leading blank, so the separating one comes from
// joinParts or, for the worked-all-states title, is added by hand.
constexpr std::string_view kTitleTail = "Award/Endorsement Application";

// Only the bytes a to z change, whatever the locale, so the bytes of a multi-byte UTF-8 character
// pass through untouched.
std::string upperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Returns a view into the caller's text, which must outlive it. Only blanks go, not tabs; a text
// of nothing but blanks becomes empty.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// "ALL-Band" for "ALL", else the band upper-cased.
std::string bandLabel(std::string_view band) { return band == "ALL" ? "ALL-Band" : upperASCII(band); }

// The parts joined by single blanks, empty ones left out.
std::string joinParts(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    // The blank goes in front of each part but the first one kept, so a missing multiple leaves no
    // double blank in a title or file name.
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// The tail must end in its own separator, because the day follows it directly: the parts
// "QX1ABC/P", "ALL-Band", "x10" and the tail "Dovrane App - " give "QX1ABC/P ALL-Band x10 Dovrane
// App - 2024-03-08.txt". The slash is still there at this point; writeAppFile replaces it.
std::string fileName(std::initializer_list<std::string_view> parts, std::string_view tail, AppTime at) {
  return joinParts(parts) + " " + std::string(tail) + ApplicationDay(at) + ".txt";
}

// Maps the date field named in an award table to the operator's value. Both kNone and a date the
// operator lacks come back empty, and FormatDay prints either as an empty text.
std::optional<Date> operatorDate(const ApplicationOperator& op, OperatorDate which) {
  switch (which) {
    case OperatorDate::kMbrDate:
      return op.MbrDate;
    case OperatorDate::kDovrDate:
      return op.DovrDate;
    case OperatorDate::kHalvDate:
      return op.HalvDate;
    case OperatorDate::kJorvDate:
      return op.JorvDate;
    case OperatorDate::kHx8Date:
      return op.Hx8Date;
    case OperatorDate::kNone:
      break;
  }
  return std::nullopt;
}

// " Call: ...   Name: ... ...   VORQ#: ..." with nothing behind.
std::string callNameNumber(const ApplicationOperator& op) {
  // The line ends right after the number, so each caller adds the blanks and further fields its
  // own award needs.
  return fmt::format(" Call: {}   Name: {} {}   VORQ#: {}", op.Callsign, op.FirstName, op.LastName, op.VORQ);
}

// The standard header: title and "Created by" centred, the operator line,
// the address and date line, the column header(s) and the rule.
std::vector<std::string> standardHeader(std::string_view title, std::size_t width, std::string operatorLine,
                                        const ApplicationOperator& op, AppTime at,
                                        std::initializer_list<std::string_view> columns, std::size_t rule) {
  // Title and "Created by" are centred in width, while the dashes run for rule characters. The two
  // are separate arguments because some awards differ in them, 73 against 74 for example.
  std::vector<std::string> lines;
  lines.push_back(centerText(title, width));
  lines.push_back(centerText(fmt::format("Created by {} {}", AppName(), AppVersion()), width));
  lines.emplace_back();
  lines.push_back(std::move(operatorLine));
  lines.push_back(addressAndDateLine(op, ApplicationDay(at)));
  lines.emplace_back();
  // One line for each column text; the rag chew header passes two, the other callers here one.
  for (std::string_view c : columns) lines.emplace_back(c);
  lines.emplace_back(rule, '-');
  return lines;
}

std::string day(const Date& d) { return FormatDay(d); }

// A multiple of a level written "x" and the number, when above 1.
std::string multipleText(std::int64_t n) { return n > 1 ? "x" + std::to_string(n) : ""; }

}  // namespace

// ---- Three levels ----

Written GenerateDHJApplication(const ApplicationOperator& op, std::string_view awardType, std::string_view band,
                               std::int64_t count, const std::vector<ApplicationQSO>& qsos, const Folder& folder,
                               AppTime at) {
  // The table entry supplies the divisor, name and date label. The lookup comes before the folder
  // is made, so an unknown award type fails without touching the disk.
  const DHJAwardType* type = FindDHJAwardType(awardType);
  if (!type) return util::fail(fmt::format("invalid award type: {}", awardType));
  if (auto st = createAppFolder(folder); !st) return util::fail(st.error());

  // Integer division drops the started part of the next multiple. A result of 0 or 1 makes
  // multipleText return an empty text, and joinParts then leaves the multiple out.
  std::int64_t n = count / type->divisor;
  // Above 10 the multiple moves in steps of five: 12 and 14 become 10, while 15 stays 15. The type
  // with key "J" is exempt and keeps its exact number.
  if (n > 10 && type->key != "J") n = 5 * (n / 5);
  const std::string multiple = multipleText(n);
  const std::string label = bandLabel(band);
  const std::string name =
      fileName({op.Callsign, label, multiple}, std::string(type->name) + "App - ", at);
  // The table's name and the band label are joined with nothing between them, so the name has to
  // bring its own trailing blank; the file name above relies on the same blank.
  const std::string title =
      joinParts({"VORQ", std::string(type->name) + label, multiple, kTitleTail});
  // An applicant without the date still gets the label, with nothing after the colon.
  const std::string opLine = callNameNumber(op) + "   " + std::string(type->dateLabel) + ": " +
                             FormatDay(operatorDate(op, type->dateField));

  auto lines = standardHeader(title, 73, opLine, op, at,
                              {"QSO#   QSO Date     Callsign      VORQ#    Name         State        Band"}, 74);
  // Sorting works on a copy, since the caller's list is const and has to keep its order.
  std::vector<ApplicationQSO> rows = qsos;
  // Times compare as text, which is chronological for four-digit times. Two QSOs of 2023-05-02 at
  // "1830" are then ordered by Index, so 2 comes before 5.
  std::ranges::stable_sort(rows, [](const ApplicationQSO& a, const ApplicationQSO& b) {
    return std::tie(a.Date, a.TimeOn, a.Index) < std::tie(b.Date, b.TimeOn, b.Index);
  });
  int number = 0;
  for (const ApplicationQSO& q : rows) {
    std::string line;
    // The last two arguments are the longest field in bytes and the position in the whole line up
    // to which blanks are added. The number is cut to 6 bytes and the date therefore starts after
    // 7.
    truncateAndPad(line, std::to_string(++number), 6, 7);
    truncateAndPad(line, day(q.Date), 10, 20);
    truncateAndPad(line, q.Call, 13, 34);
    truncateAndPad(line, util::ExtractVORQNumber(q.VORQNr), 8, 43);
    truncateAndPad(line, q.Name, 12, 56);
    truncateAndPad(line, q.State, 12, 69);
    // Column 0 means no padding, so the row ends with its last field and carries no trailing
    // blanks.
    truncateAndPad(line, bandNumber(q.Band), 5, 0);
    lines.push_back(std::move(line));
  }
  appendCertification(lines, op, at, false);
  return writeAppFile(folder, name, lines, true);
}

// ---- Worked all states ----

Written GenerateWASApplication(const ApplicationOperator& op, std::string_view awardType, std::string_view band,
                               std::int64_t /*count*/, const std::vector<ApplicationQSO>& qsos, const Folder& folder,
                               AppTime at) {
  const WASAwardType* type = FindWASAwardType(awardType);
  if (!type) return util::fail(fmt::format("invalid award type: {}", awardType));
  if (auto st = createAppFolder(folder); !st) return util::fail(st.error());

  const std::string label = bandLabel(band);
  // The name is trimmed here because the tail brings its own blank. The title below takes the name
  // untrimmed and depends on the blanks it carries to stand apart from the band label.
  const std::string name = fileName({op.Callsign, label}, std::string(trimBlanks(type->name)) + " App - ", at);
  const std::string title = "VORQ " + std::string(type->name) + label + " " + std::string(kTitleTail);
  std::string opLine = callNameNumber(op) + "   ";
  if (!type->dateLabel.empty()) {
    opLine += std::string(type->dateLabel) + ": " + FormatDay(operatorDate(op, type->dateField));
  }
  auto lines = standardHeader(title, 70, opLine, op, at,
                              {" State    Callsign     VORQ#     Name          Date             Band"}, 70);

  // The map holds pointers into qsos, which is neither changed nor copied while they are in use.
  std::map<std::string, const ApplicationQSO*> byState;
  for (const ApplicationQSO& q : qsos) {
    // A QSO without a call is dropped before it reaches the map, so it can neither count for its
    // state nor replace a real QSO there.
    if (q.Call.empty() || q.Call == " ") continue;
    byState[q.State] = &q;  // a later QSO of a state replaces an earlier one
  }
  // A copy is sorted, so the shared table keeps its own order. The rows follow the state codes
  // alphabetically, not the order of the QSOs.
  std::array<std::string_view, 50> codes = USStates;
  std::ranges::sort(codes);
  int worked = 0;
  // Every one of the 50 codes gets a row, worked or not. A QSO whose State is not among them, such
  // as "DC", stays in the map but is never looked up.
  for (std::string_view code : codes) {
    std::string line = " ";
    truncateAndPad(line, code, code.size(), 10);
    auto it = byState.find(std::string(code));
    if (it == byState.end()) {
      // An unworked state keeps its code and is filled with blanks up to column 65, where the band
      // would start after its separator.
      truncateAndPad(line, "", 0, 65);
    } else {
      const ApplicationQSO& q = *it->second;
      // Counted here and not taken from the size of the map, which may also hold entries outside
      // the 50 states.
      ++worked;
      truncateAndPad(line, q.Call, 12, 23);
      truncateAndPad(line, q.VORQNr, 9, 33);
      truncateAndPad(line, q.Name, 13, 47);
      truncateAndPad(line, day(q.Date), 10, 64);
      truncateAndPad(line, upperASCII(q.Band), 5, 0);
    }
    lines.push_back(std::move(line));
  }
  lines.emplace_back();
  lines.push_back(fmt::format("Worked VORQ Members in {} States", worked));
  appendCertification(lines, op, at, false);
  // This extra empty line with no final newline gives the same ending as the other generators,
  // which pass true to writeAppFile: the certification date followed by two newlines.
  lines.emplace_back();
  return writeAppFile(folder, name, lines, false);
}

// ---- Prefix ----

Written GeneratePrefixApplication(const ApplicationOperator& op, std::string_view band, std::int64_t points,
                                  const std::vector<PrefixApplicationQSO>& qsos, const Folder& folder, AppTime at) {
  if (auto st = createAppFolder(folder); !st) return util::fail(st.error());
  // The file's own multiple: exactly 500,000 points already count once and
  // 7,500,000 make x15, unlike the status level (GetPrefixLevel).
  std::int64_t n = points / 500'000;
  // Beyond 10 only multiples of five count: 6,200,000 points give 12 and so x10, and 7,500,000
  // give 15 and stay x15.
  if (n > 10) n = 5 * (n / 5);
  const std::string multiple = multipleText(n);
  const std::string label = bandLabel(band);
  const std::string name = fileName({op.Callsign, label, multiple}, "Prefix App - ", at);
  const std::string title = joinParts({"VORQ Prefix", label, multiple, kTitleTail});
  auto lines = standardHeader(
      title, 90, callNameNumber(op) + "   ", op, at,
      {"QSO#   QSO Date     Callsign      VORQ#    Name         Prefix       Band    Total Points"}, 90);

  std::vector<PrefixApplicationQSO> rows = qsos;
  // Prefixes sort as text, so "QX1" comes before "QX10" and that before "QY3". QSOs with equal
  // prefixes keep the order the caller gave them.
  std::ranges::stable_sort(rows, {}, &PrefixApplicationQSO::Prefix);
  std::int64_t total = 0;
  int number = 0;
  for (const PrefixApplicationQSO& q : rows) {
    // The total runs in printed order, so it must be added up after the sort. It comes from the
    // rows alone, whereas the multiple in the title comes from the points argument.
    total += q.Points;
    // Right-aligned in 5 with two blanks behind, this fills the same 7 positions that
    // truncateAndPad fills for the numbers of other awards.
    std::string line = fmt::format("{:5d}  ", ++number);
    truncateAndPad(line, day(q.Date), 10, 20);
    truncateAndPad(line, q.Call, 13, 34);
    truncateAndPad(line, q.VORQNr, 8, 43);
    truncateAndPad(line, q.Name, 12, 56);
    truncateAndPad(line, q.Prefix, 12, 69);
    truncateAndPad(line, bandWithoutM(q.Band), 5, 77);
    line += util::FormatWithCommas(total);
    lines.push_back(std::move(line));
  }
  appendCertification(lines, op, at, false);
  return writeAppFile(folder, name, lines, true);
}

// ---- Rag chew ----

std::vector<RagChewApplicationQSO> RagChewBandQSOs(const std::vector<RagChewApplicationQSO>& qsos,
                                                   std::string_view band) {
  // Takes the rows of one band out of the full list. The comparison is exact, so band must already
  // be in the form NormalizeBand returns; the QSO's own band may be written differently, as "20M"
  // is for "20m".
  std::vector<RagChewApplicationQSO> kept;
  for (std::size_t i = 0; i < qsos.size(); ++i) {
    if (util::NormalizeBand(qsos[i].Band) != band) continue;
    RagChewApplicationQSO q = qsos[i];
    // When two kept neighbours are with the same member, the second one carries the QSO directly
    // before it in the full list. With QX1AAA on 20m, QX2BBB on 40m and QX1AAA on 20m again, the
    // last row gets QX2BBB as its separator.
    if (!kept.empty() && kept.back().VORQNr == q.VORQNr && i > 0) {
      auto sep = std::make_shared<RagChewApplicationQSO>(qsos[i - 1]);
      // The copy may bring a separator of its own; clearing it keeps the link one step deep
      // instead of building a chain.
      sep->Separator = nullptr;
      q.Separator = std::move(sep);
    }
    kept.push_back(std::move(q));
  }
  return kept;
}

Written GenerateRagChewApplication(const ApplicationOperator& op, std::string_view band,
                                   const std::vector<RagChewApplicationQSO>& qsos, const Folder& folder, AppTime at) {
  if (auto st = createAppFolder(folder); !st) return util::fail(st.error());
  // The level rests on the minutes of the rows passed in. Separators hang on those rows and add
  // nothing, so 40, 45 and 950 minutes make 1,035 whatever stood between them.
  std::int64_t totalMinutes = 0;
  for (const auto& q : qsos) totalMinutes += q.Minutes;
  const int level = GetRCLevel(totalMinutes);
  std::string namePart, titleWord;
  // Over all bands a level of 0 or 1 is worded "Basic", and a number appears only from x2 on.
  if (band == "ALL") {
    namePart = level > 1 ? "RagChew x" + std::to_string(level) : "Basic RagChew";
    titleWord = level > 1 ? "x" + std::to_string(level) : "Basic";
  } else {
    // A band application always carries its multiple, x1 included.
    const int m = std::max(level, 1);
    namePart = "RagChew " + upperASCII(band) + " x" + std::to_string(m);
    titleWord = "x" + std::to_string(m);
  }
  const std::string name = op.Callsign + " " + namePart + " App - " + ApplicationDay(at) + ".txt";
  const std::string title = joinParts({"VORQ RagChew", bandLabel(band), titleWord, kTitleTail});
  std::string opLine;
  // Without a length limit nothing is cut here: a long call or name pushes the rest of the line to
  // the right instead of losing characters.
  truncateAndPad(opLine, " Call: " + op.Callsign, std::string::npos, 26);
  truncateAndPad(opLine, fmt::format("Name: {} {}   ", op.FirstName, op.LastName), std::string::npos, 56);
  opLine += "VORQ#: " + op.VORQ;
  auto lines = standardHeader(
      title, 76, opLine, op, at,
      {"  QSO Date      Call        Op          VORQ                   QSO   Total",
       " YYYY-MM-DD    Worked      Name          Nr       SPC   Band   Mins  Minutes"},
      76);

  // The separator is a member of its row, so it moves along with it in the sort and is still
  // printed directly above it.
  std::vector<RagChewApplicationQSO> rows = qsos;
  std::ranges::stable_sort(rows, [](const RagChewApplicationQSO& a, const RagChewApplicationQSO& b) {
    return std::tie(a.Date, a.TimeOn) < std::tie(b.Date, b.TimeOn);
  });
  bool intermediate = false;
  std::int64_t running = 0;
  for (const RagChewApplicationQSO& q : rows) {
    if (q.Separator) {
      const RagChewApplicationQSO& s = *q.Separator;
      std::string line = "   ";
      truncateAndPad(line, day(s.Date), 10, 15);
      truncateAndPad(line, s.Call, 11, 27);
      // The 24-character marker takes the place of name, number and SPC, so band and minutes still
      // stand under their headings. The total column stays empty, since these minutes are not
      // added to running.
      truncateAndPad(line, "*** Intermediate QSO ***", 24, 56);
      truncateAndPad(line, upperASCII(s.Band), 5, 63);
      line += fmt::format("{:3d}", s.Minutes);
      lines.push_back(std::move(line));
      intermediate = true;
    }
    running += q.Minutes;
    std::string line = " ";
    truncateAndPad(line, day(q.Date), 10, 15);
    truncateAndPad(line, q.Call, 11, 27);
    truncateAndPad(line, q.Name, 12, 40);
    truncateAndPad(line, q.VORQNr, 9, 50);
    truncateAndPad(line, q.SPC, 5, 56);
    truncateAndPad(line, upperASCII(q.Band), 5, 63);
    truncateAndPad(line, fmt::format("{:3d}", q.Minutes), std::string::npos, 69);
    line += fmt::format("{:>6}", util::FormatWithCommas(running));
    lines.push_back(std::move(line));
  }

  lines.emplace_back();
  lines.emplace_back(" QSO Band      QSO Minutes");
  lines.emplace_back(26, '-');
  // The summary has one line for each award band with minutes, in the order of AwardBands.
  // Separators are left out here too, so a single-band application shows only its own band.
  for (std::string_view b : AwardBands) {
    std::int64_t minutes = 0;
    for (const auto& q : qsos) {
      if (util::NormalizeBand(q.Band) == b) minutes += q.Minutes;
    }
    if (minutes <= 0) continue;
    std::string line = fmt::format("{:>6}", upperASCII(b));
    truncateAndPad(line, "", 0, 16);
    line += fmt::format("{:>6}", util::FormatWithCommas(minutes));
    lines.push_back(std::move(line));
  }
  // The explanation is printed only when at least one separator row went out.
  if (intermediate) {
    lines.emplace_back();
    lines.emplace_back(" *** Intermediate QSO *** rows are rag chews on other bands that separate");
    lines.emplace_back(" repeat QSOs with the same member. They are not counted toward this band.");
  }
  appendCertification(lines, op, at, true);
  return writeAppFile(folder, name, lines, true);
}

// ---- QRP ----

namespace {

// "1432" gives "14:32:00Z", "143215" gives "14:32:15Z"; shorter texts stay.
std::string qrpTime(std::string_view t) {
  // Seconds are read only when two digits are present, so a five-character time falls back to
  // "00". A text such as "930" is too short to split and is returned unchanged.
  if (t.size() < 4) return std::string(t);
  const std::string_view seconds = t.size() >= 6 ? t.substr(4, 2) : std::string_view("00");
  return fmt::format("{}:{}:{}Z", t.substr(0, 2), t.substr(2, 2), seconds);
}

}  // namespace

Written GenerateQRPApplication(const ApplicationOperator& op, std::string_view awardType, std::string_view band,
                               const std::vector<QRPApplicationQSO>& qsos, const Folder& folder, AppTime at) {
  // Checked before the folder is made, so a wrong type leaves nothing behind. Past this point the
  // type is one of two, and a single flag is enough to tell them apart.
  if (awardType != "QRPx1" && awardType != "QRPx2") {
    return util::fail(fmt::format("invalid QRP award type: {}", awardType));
  }
  if (auto st = createAppFolder(folder); !st) return util::fail(st.error());
  const bool both = awardType == "QRPx2";
  const std::string_view award = both ? "2xQRP" : "1xQRP";
  // One width serves both the centring and the rule; it grows from 73 to 82 for the "His Pwr"
  // column.
  const std::size_t width = both ? 82 : 73;
  const std::string label = bandLabel(band);
  const std::string name = fileName({op.Callsign, label}, std::string(award) + " App - ", at);
  const std::string title = joinParts({"VORQ", label, award, kTitleTail});
  auto lines = standardHeader(
      title, width, callNameNumber(op), op, at,
      {both ? "YYYY-MM-DD    Time     Callsign    VORQ#   Band  Points    Total   My Pwr  His Pwr"
            : "YYYY-MM-DD    Time     Callsign    VORQ#   Band  Points    Total   My Pwr  "},
      width);

  std::vector<QRPApplicationQSO> rows = qsos;
  std::ranges::stable_sort(rows, [](const QRPApplicationQSO& a, const QRPApplicationQSO& b) {
    return std::tie(a.Date, a.TimeOn) < std::tie(b.Date, b.TimeOn);
  });
  double total = 0;
  for (const QRPApplicationQSO& q : rows) {
    total += q.Points;
    std::string line;
    truncateAndPad(line, day(q.Date), 10, 12);
    truncateAndPad(line, qrpTime(q.TimeOn), 10, 23);
    truncateAndPad(line, q.Call, 11, 35);
    truncateAndPad(line, q.VORQNr, 7, 43);
    truncateAndPad(line, upperASCII(q.Band), 5, 50);
    truncateAndPad(line, fmt::format("{:.1f}", q.Points), 8, 58);
    truncateAndPad(line, fmt::format("{:6.1f}", total), 8, 67);
    // With one power the row ends here, hence column 0; with two it is padded to 76 so that the
    // second one lines up.
    truncateAndPad(line, fmt::format("{:.3f}", q.TXPower), std::string::npos, both ? 76 : 0);
    if (both) line += fmt::format("{:.3f}", q.RXPower);
    lines.push_back(std::move(line));
  }
  appendCertification(lines, op, at, false);
  return writeAppFile(folder, name, lines, true);
}

// ---- Tri-Lever ----

Written GenerateTLVApplication(const ApplicationOperator& op, const std::vector<TLVApplicationQSO>& qsos,
                               const Folder& folder, AppTime at) {
  if (auto st = createAppFolder(folder); !st) return util::fail(st.error());
  const std::string name = op.Callsign + " Tri-Lever Award App - " + ApplicationDay(at) + ".txt";
  auto lines = standardHeader("VORQ Tri-Lever Award Award/Endorsement Application", 73,
                              callNameNumber(op) + "      Mbr-Date: " + FormatDay(op.MbrDate), op, at,
                              {"QSO#   QSO Date     Callsign      VORQ#    Name         SPC          Key"}, 74);

  // A number that cannot be read counts as 0 and sorts ahead of the others of its key type.
  auto number = [](const TLVApplicationQSO& q) {
    auto n = util::VORQToInt(q.VORQNr);
    return n ? *n : 0;
  };
  std::vector<TLVApplicationQSO> rows = qsos;
  std::ranges::stable_sort(rows, [&](const TLVApplicationQSO& a, const TLVApplicationQSO& b) {
    // The member number compares as a number, so 99 comes before 100, which text order would
    // reverse. make_tuple is needed because number returns a temporary that std::tie could not
    // bind; the string views avoid copying the key types.
    return std::make_tuple(std::string_view(a.KeyType), number(a), a.Date) <
           std::make_tuple(std::string_view(b.KeyType), number(b), b.Date);
  });
  int n = 0;
  const TLVApplicationQSO* prev = nullptr;
  for (const TLVApplicationQSO& q : rows) {
    // Each new key type starts after an empty line and counts from 1 again, which works only
    // because the rows are sorted by key type first. Rows without a key type sort to the front and
    // cause no break, so the numbering runs on into the first named type.
    if (prev && q.KeyType != prev->KeyType && !prev->KeyType.empty()) {
      lines.emplace_back();
      n = 0;
    }
    prev = &q;
    std::string line;
    truncateAndPad(line, std::to_string(++n), 6, 7);
    truncateAndPad(line, day(q.Date), 10, 20);
    truncateAndPad(line, q.Call, 13, 34);
    truncateAndPad(line, q.VORQNr, 8, 43);
    truncateAndPad(line, q.Name, 12, 56);
    truncateAndPad(line, q.SPC, 12, 69);
    line += q.KeyType;
    lines.push_back(std::move(line));
  }
  appendCertification(lines, op, at, false);
  return writeAppFile(folder, name, lines, true);
}

// ---- DX ----

Written GenerateDXApplication(const ApplicationOperator& op, std::string_view awardType, std::string_view band,
                              const std::vector<DXApplicationQSO>& qsos, const Folder& folder, AppTime at) {
  if (awardType != "DXQ" && awardType != "DXC") {
    return util::fail(fmt::format("invalid DX award type: {}", awardType));
  }
  if (auto st = createAppFolder(folder); !st) return util::fail(st.error());
  const std::int64_t count = static_cast<std::int64_t>(qsos.size());
  std::int64_t level = 0;
  // The steps are 10, 25, 50 and then every 25: 24 QSOs give 10, 74 give 50, 75 give 75 and 130
  // give 50 + 25 * 3 = 125. Below 10 the level stays 0 and no multiple is printed.
  if (count >= 50) {
    level = 50 + 25 * ((count - 50) / 25);
  } else if (count >= 25) {
    level = 25;
  } else if (count >= 10) {
    level = 10;
  }
  const std::string multiple = level >= 10 ? "x" + std::to_string(level) : "";
  const std::string label = bandLabel(band);
  const std::string name = fileName({op.Callsign, label, multiple}, std::string(awardType) + " App - ", at);
  const std::string title = joinParts({"VORQ", awardType, label, multiple, kTitleTail});
  // Without a DXCC code the applicant's SPC is shown in its place.
  const std::string opLine =
      callNameNumber(op) + "   My DXCC: " + (op.DXCCCode.empty() ? op.SPC : op.DXCCCode) + "  ";
  auto lines = standardHeader(
      title, 74, opLine, op, at,
      {"QSO   QSO Date    Callsign    Country         VORQ#   Name            Band"}, 74);

  std::vector<DXApplicationQSO> rows = qsos;
  // Rows are grouped by DXCode as a number, then by call. The date takes no part, so repeated
  // calls keep the caller's order.
  std::ranges::stable_sort(rows, [](const DXApplicationQSO& a, const DXApplicationQSO& b) {
    return std::tie(a.DXCode, a.Call) < std::tie(b.DXCode, b.Call);
  });
  int number = 0;
  for (const DXApplicationQSO& q : rows) {
    std::string line;
    truncateAndPad(line, std::to_string(++number), 5, 6);
    truncateAndPad(line, day(q.Date), 10, 18);
    truncateAndPad(line, q.Call, 11, 30);
    truncateAndPad(line, q.Country.empty() ? "Unknown" : q.Country, 15, 46);
    truncateAndPad(line, q.VORQNr, 7, 54);
    truncateAndPad(line, q.Name, 15, 70);
    line += upperASCII(q.Band);
    lines.push_back(std::move(line));
  }
  appendCertification(lines, op, at, false);
  return writeAppFile(folder, name, lines, true);
}

}  // namespace vorq::awards
