/*
 * Scores the contacts of one occurrence against its theme rules and adds the results up.
 * computeThemeBonus walks the rules in order, sends each to the scorer for its type and merges the
 * RuleScore it gets back; a rule it cannot place wipes all automatic results. The token rules
 * share countTokens, which asks a small function for a contact's token and then lets Dedup decide
 * whether the contact counts. The checklist, grid and SPC scorers keep their own sets of what has
 * been credited. Contacts are read in the order given, so the first one to reach a key, square or
 * target earns the credit.
 */
#include "themes/rules.hpp"

#include <charconv>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <re2/re2.h>
#include <re2/set.h>

#include "grid/grid.hpp"
#include "util/band.hpp"
#include "util/member_number.hpp"
#include "util/spc.hpp"
#include "util/text.hpp"

namespace vorq::themes {

namespace {

// A pattern RE2 rejects gives null and nothing in the log. The scorers drop null matchers or treat
// them as matching nothing, so one bad pattern does not stop a rule.
std::unique_ptr<RE2> compile(const std::string& pattern) {
  RE2::Options opts;
  opts.set_log_errors(false);
  auto re = std::make_unique<RE2>(pattern, opts);
  if (!re->ok()) return nullptr;
  return re;
}

// A "/" at the start or after a non-digit, blanks, then up to four digits.
const RE2& slashNumberRe() {
  // A digit before the slash rules the match out, so "1/12" holds no slash number. Nothing bounds
  // the digits on the right: "/12345" gives 1234.
  static const RE2 re(R"((?:^|[^0-9])/\s*(\d{1,4}))");
  return re;
}

// Meant for the one to four digits a pattern has already captured, which cannot overflow. Input
// that is not a number leaves 0.
std::int64_t digitsValue(std::string_view digits) {
  std::int64_t n = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), n);
  return n;
}

// The leftmost match of `re` in `text` with its groups (0 is the whole
// match); empty when there is none.
std::vector<std::string_view> findSubmatch(const RE2& re, std::string_view text) {
  // One more than the capturing groups, because group 0 is the whole match. A group that took no
  // part in the match comes back empty, and all views point into `text`, which must outlive them.
  const int n = 1 + re.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> groups(static_cast<std::size_t>(n));
  if (!re.Match(text, 0, text.size(), RE2::UNANCHORED, groups.data(), n)) return {};
  return std::vector<std::string_view>(groups.begin(), groups.end());
}

bool matches(const RE2* re, std::string_view text) {
  return re && !text.empty() && RE2::PartialMatch(text, *re);
}

std::string callOf(const model::QSO& q) { return util::Normalize(q.Call.view()); }
std::string bandOf(const model::QSO& q) { return util::NormalizeBand(q.Band.view()); }

// One rule's set of counted keys.
class Dedup {
 public:
  // Only a view of the mode is kept, so the rule it comes from must outlive this object.
  explicit Dedup(std::string_view mode) : mode_(mode) {}
  // Whether the contact counts; a counting contact's key is kept.
  bool admit(const model::QSO& q) {
    // An empty key means no de-duplication and is never stored. Otherwise the first contact with a
    // key wins, and the call itself uses the key up, so ask only about a contact that is otherwise
    // sure to count.
    std::string key = themeDedupKey(mode_, q);
    if (key.empty()) return true;
    return seen_.insert(std::move(key)).second;
  }

 private:
  std::string_view mode_;
  std::unordered_set<std::string> seen_;
};

std::string labelOr(const Rule& rule, std::string_view fallback) {
  return rule.label.empty() ? std::string(fallback) : rule.label;
}

ThemeContribution contribution(const model::QSO& q, std::int64_t value, std::string token) {
  return ThemeContribution{callOf(q), bandOf(q), value, std::move(token)};
}

// The matched text of a marker without its slash and the blanks after it.
std::string markerToken(std::string_view matched) {
  // The letters stay as typed: "/ b" gives "b" and "BUG" gives "BUG". The result is a copy, so it
  // may outlive the comment it was found in.
  const std::size_t first = matched.find_first_not_of("/ \t");
  return first == std::string_view::npos ? std::string() : std::string(matched.substr(first));
}

// The counting rules (band, marker, memberAttr): a contact counts once its
// token is found and it passes the rule's de-duplication; rule points each.
template <class TokenOf>
RuleScore countTokens(Contacts contacts, const Rule& rule, std::string_view defaultLabel, TokenOf&& tokenOf) {
  // Contributions carry value 0 here, since the points come from the count: three counted contacts
  // at 5 points give 15.
  RuleScore out;
  Dedup dedup(rule.dedup);
  for (const model::QSO* q : contacts) {
    std::string token = tokenOf(*q);
    // The token test has to come first. Were admit() asked about a contact without a token, that
    // contact would use up the key and a later one with the same call and band but a valid token
    // would be refused.
    if (token.empty() || !dedup.admit(*q)) continue;
    out.contribs.push_back(contribution(*q, 0, std::move(token)));
  }
  const auto count = static_cast<std::int64_t>(out.contribs.size());
  out.points = rule.points * count;
  out.metric = ThemeMetric{labelOr(rule, defaultLabel), count, out.points};
  return out;
}

// Which of a list of expressions match a text, in one scan of the text.
class AnyOf {
 public:
  // `member` picks which of an item's expressions goes into the set, so one list can feed several
  // sets. Items without that expression are skipped, and owner_ keeps the item index for each
  // expression added.
  template <class Item>
  AnyOf(const std::vector<Item>& items, std::unique_ptr<RE2> Item::*member) : set_(setOptions(), RE2::UNANCHORED) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      const RE2* re = (items[i].*member).get();
      if (!re) continue;
      // Leaving early keeps ok_ false, so mark() reports that the set cannot answer instead of
      // silently missing an item.
      if (set_.Add(re->pattern(), nullptr) < 0) return;
      owner_.push_back(i);
    }
    // RE2 wants the set compiled after the last Add and before the first Match.
    ok_ = set_.Compile();
  }
  // Sets hit[i] for every matching item; false when the set cannot answer.
  bool mark(std::string_view text, std::vector<bool>& hit) const {
    // Hits are only ever set, never cleared. Several sets can therefore mark the same vector, and
    // the caller has to reset it between contacts.
    if (!ok_) return false;
    if (text.empty() || owner_.empty()) return true;
    found_.clear();
    RE2::Set::ErrorInfo err{};
    // Match returns false both for "nothing matched" and for a failed run; only the error kind
    // tells them apart. Nothing matched is a valid answer and gives true.
    if (!set_.Match(text, &found_, &err)) return err.kind == RE2::Set::kNoError;
    // Match reports expressions by the order they were added, which owner_ turns back into item
    // indexes. If item 0 was skipped, expression 0 belongs to item 1.
    for (int f : found_) hit[owner_[static_cast<std::size_t>(f)]] = true;
    return true;
  }

 private:
  static RE2::Options setOptions() {
    RE2::Options o;
    o.set_log_errors(false);
    return o;
  }
  RE2::Set set_;
  std::vector<std::size_t> owner_;
  // Buffer reused from text to text. Because a const mark() writes to it, one AnyOf serves one
  // thread at a time.
  mutable std::vector<int> found_;
  bool ok_ = false;
};

}  // namespace

// A perBand key holds at least the "|", so contacts with neither call nor band still share one
// key. In the other modes a blank call or SPC gives an empty key, and such contacts are all
// counted. The SPC is worked out from state and country, not from the contact's SPC field.
std::string themeDedupKey(std::string_view mode, const model::QSO& q) {
  if (mode == "perBand") return callOf(q) + "|" + bandOf(q);
  if (mode == "perCall") return callOf(q);
  if (mode == "perSpc") return util::ToUpper(util::ComputeSPC(q.State.view(), q.Country.view()));
  return {};
}

std::unique_ptr<RE2> tokenMatcher(std::string_view marker) {
  std::string_view m = util::TrimSpace(marker);
  if (m.starts_with('/')) m.remove_prefix(1);
  if (m.empty()) return nullptr;
  // Quoting makes characters such as "+" or "." stand for themselves.
  const std::string quoted = RE2::QuoteMeta(re2::StringPiece(m.data(), m.size()));
  // One character: only after a slash, so /b is never found inside a word.
  if (m.size() == 1) return compile(R"((?i)/\s*)" + quoted + R"(\b)");
  // A slash is not a word character, so the boundary holds in "/bug" as well as in "bug", while
  // "bugs" fails at the end.
  return compile(R"((?i)\b)" + quoted + R"(\b)");
}

std::unique_ptr<RE2> buildKeywordRe(std::span<const std::string> keywords) {
  std::string k;
  for (const std::string& raw : keywords) {
    const std::string_view w = util::TrimSpace(raw);
    if (w.empty()) continue;
    // The bar goes only between keywords that were kept; an empty alternative would let a number
    // match with no keyword beside it.
    if (!k.empty()) k += '|';
    k += RE2::QuoteMeta(re2::StringPiece(w.data(), w.size()));
  }
  if (k.empty()) return nullptr;
  // Group 1 holds a number before the keyword, group 2 one after it. The word boundaries refuse
  // "12tubes" and "tubes12", where digit and letter touch.
  return compile(R"((?i)(?:(\d{1,4})\s*\b(?:)" + k + R"()\b|\b(?:)" + k + R"()\b\s*(\d{1,4})))");
}

std::optional<std::int64_t> extractNumericToken(std::string_view comment, const RE2* keywordRe) {
  if (auto g = findSubmatch(slashNumberRe(), comment); !g.empty()) return digitsValue(g[1]);
  if (!keywordRe) return std::nullopt;
  auto g = findSubmatch(*keywordRe, comment);
  if (g.empty()) return std::nullopt;
  // Just one side of the alternation matches, so the other group is empty.
  return digitsValue(!g[1].empty() ? g[1] : g[2]);
}

bool memberAttrMatches(std::string_view attr, std::string_view digits) {
  if (attr != "firstYear") return false;
  const std::string_view d = util::TrimSpace(digits);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(d.data(), d.data() + d.size(), n);
  // The whole text must be read as a number: "12J" stops early, and a value too large for 64 bits
  // sets the error code.
  if (d.empty() || ec != std::errc() || end != d.data() + d.size()) return false;
  return n > 0 && n < 2546;
}

// The numbers themselves are the points, so rule.points is not used and the metric stays at its
// defaults.
RuleScore scoreNumericCommentToken(Contacts contacts, const Rule& rule) {
  RuleScore out;
  const auto keywordRe = buildKeywordRe(rule.keywords);
  Dedup dedup(rule.dedup);
  for (const model::QSO* q : contacts) {
    const auto n = extractNumericToken(q->Comment.view(), keywordRe.get());
    // `!n` asks whether a number was found, not whether it is zero. "/0" adds a contribution worth
    // 0 and still uses up its key.
    if (!n || !dedup.admit(*q)) continue;
    out.contribs.push_back(contribution(*q, *n, {}));
    out.points += *n;
  }
  return out;
}

RuleScore scoreBand(Contacts contacts, const Rule& rule) {
  std::set<std::string, std::less<>> bands;
  for (const std::string& b : rule.bands) {
    // Rule and contact bands go through the same NormalizeBand, so they compare equal whatever
    // their letter case. Blank entries are dropped.
    if (std::string n = util::NormalizeBand(b); !n.empty()) bands.insert(std::move(n));
  }
  return countTokens(contacts, rule, "Bands", [&](const model::QSO& q) {
    const std::string band = bandOf(q);
    return !band.empty() && bands.contains(band) ? util::ToUpper(band) : std::string();
  });
}

// The four-character square is the only key; rule.dedup is not read. "FN31pr" and "fn31" are one
// square, credited to the first contact that has it.
RuleScore scoreUniqueGrid(Contacts contacts, const Rule& rule) {
  RuleScore out;
  std::unordered_set<std::string> squares;
  for (const model::QSO* q : contacts) {
    const std::string grid = grid::NormalizeGrid(q->Grid.view());
    if (grid.size() < 4) continue;
    std::string square = util::ToUpper(std::string_view(grid).substr(0, 4));
    // The set takes a copy, because the square is still needed as the contribution's token.
    if (!squares.insert(square).second) continue;
    out.contribs.push_back(contribution(*q, rule.points, std::move(square)));
  }
  const auto count = static_cast<std::int64_t>(squares.size());
  out.points = rule.points * count;
  out.metric = ThemeMetric{labelOr(rule, "Unique grids"), count, out.points};
  return out;
}

RuleScore scoreMarker(Contacts contacts, const Rule& rule) {
  std::vector<std::unique_ptr<RE2>> res;
  for (const std::string& m : rule.markers) {
    if (auto re = tokenMatcher(m)) res.push_back(std::move(re));
  }
  return countTokens(contacts, rule, "Markers", [&](const model::QSO& q) {
    const std::string_view comment = q.Comment.view();
    if (comment.empty()) return std::string();
    // The rule's marker order decides the token, not the position in the comment. A contact gives
    // at most one token even when several markers match.
    for (const auto& re : res) {
      if (auto g = findSubmatch(*re, comment); !g.empty()) return markerToken(g[0]);
    }
    return std::string();
  });
}

RuleScore scoreMemberAttr(Contacts contacts, const Rule& rule) {
  return countTokens(contacts, rule, "Members", [&](const model::QSO& q) {
    const std::string_view logged = q.VORQ.view();
    std::string digits = util::parseVORQ(logged).number;
    // A number logged with a multiple of a level ("1234Hx8") is still the
    // member's number.
    if (digits.empty() && logged.find_first_of("xX") != std::string_view::npos) {
      digits = util::ParseVORQNumber(logged);
    }
    // An attribute memberAttrMatches does not know gives no tokens, so the rule ends with a count
    // of 0 rather than an error.
    return memberAttrMatches(rule.attr, digits) ? digits : std::string();
  });
}

RuleScore scoreChecklist(Contacts contacts, const Rule& rule) {
  RuleScore out;
  // A target with at least one usable expression, tied to its place in the rule because skipped
  // targets make the two indexes differ.
  struct Kept {
    std::size_t index;  // in rule.targets
    std::unique_ptr<RE2> byComment;
    std::unique_ptr<RE2> byName;
  };
  std::vector<Kept> kept;
  for (std::size_t i = 0; i < rule.targets.size(); ++i) {
    Kept k{i, tokenMatcher(rule.targets[i].detect.comment), tokenMatcher(rule.targets[i].name)};
    // A target that cannot be detected is not searched for, but still shows up in the checklist as
    // not worked.
    if (k.byComment || k.byName) kept.push_back(std::move(k));
  }
  std::vector<bool> worked(rule.targets.size(), false);
  std::unordered_set<std::string> credited;
  // Any other mode credits a target once over all contacts. The call is not part of the key: a
  // second station with the same target on the same band earns nothing.
  const bool perBand = rule.dedup == "perBand";
  std::int64_t credits = 0;
  // One pass per text over all targets at once; the per-target expressions
  // stay as the fallback should a set not build or not run.
  AnyOf byComment(kept, &Kept::byComment);
  AnyOf byName(kept, &Kept::byName);
  std::vector<bool> hit(kept.size());
  for (const model::QSO* q : contacts) {
    const std::string_view comment = q->Comment.view();
    const std::string_view name = q->Name.view();
    if (comment.empty() && name.empty()) continue;
    // Needed for each contact, since mark() would otherwise leave the previous contact's hits
    // standing.
    std::fill(hit.begin(), hit.end(), false);
    // Both sets must answer. If either fails, any hits already marked are ignored and each target
    // is tested with its own expressions.
    const bool setsRan = byComment.mark(comment, hit) && byName.mark(name, hit);
    for (std::size_t ki = 0; ki < kept.size(); ++ki) {
      const Kept& k = kept[ki];
      if (setsRan ? !hit[ki] : (!matches(k.byComment.get(), comment) && !matches(k.byName.get(), name))) continue;
      worked[k.index] = true;
      const std::string& target = rule.targets[k.index].name;
      // With perBand, Santa on 40m and on 20m are the keys "Santa|40m" and "Santa|20m", so two
      // credits but one worked target.
      std::string key = perBand ? target + "|" + bandOf(*q) : target;
      if (!credited.insert(std::move(key)).second) continue;
      ++credits;
      out.points += rule.points;
      out.contribs.push_back(contribution(*q, 0, target));
    }
  }
  out.checklist.label = labelOr(rule, "Checklist");
  out.checklist.points = out.points;
  out.checklist.credits = credits;
  for (std::size_t i = 0; i < rule.targets.size(); ++i) {
    out.checklist.targets.push_back(ThemeChecklistTarget{rule.targets[i].name, worked[i]});
  }
  return out;
}

RuleScore scoreSpcSet(Contacts contacts, const Rule& rule, const SpcLookup& spcOf) {
  RuleScore out;
  std::vector<std::string> targets;
  for (const std::string& s : rule.spcs) {
    std::string t = util::Normalize(s);
    // Repeats must go: find() stops at the first copy, so a second one could never be marked
    // worked and the sweep would be out of reach.
    if (t.empty() || std::find(targets.begin(), targets.end(), t) != targets.end()) continue;
    targets.push_back(std::move(t));
  }
  std::unordered_map<std::string, std::string> aliases;
  // Both sides are normalized to compare with the targets. An alias is followed one step only, not
  // on to a further alias.
  for (const auto& [from, to] : rule.aliases) aliases[util::Normalize(from)] = util::Normalize(to);
  std::vector<bool> worked(targets.size(), false);
  std::size_t workedCount = 0;
  for (const model::QSO* q : contacts) {
    // An SPC already on the contact wins; state and country are used only without one.
    const std::string own = q->SPC.empty() ? util::ComputeSPC(q->State.view(), q->Country.view()) : q->SPC.str();
    std::string spc = util::canonicalMultiplierSPCWith(own, [&] { return spcOf ? spcOf(q->Call.view()) : std::string(); });
    // Aliases are applied to the canonical SPC and before the target search, so a contact can work
    // a target under another SPC, as WV does for VA in the tests.
    if (auto a = aliases.find(spc); a != aliases.end()) spc = a->second;
    const auto it = std::find(targets.begin(), targets.end(), spc);
    if (it == targets.end()) continue;
    const auto i = static_cast<std::size_t>(it - targets.begin());
    // Each target pays once, whatever the band; rule.dedup is not read here.
    if (worked[i]) continue;
    worked[i] = true;
    ++workedCount;
    out.contribs.push_back(ThemeContribution{q->Call.str(), bandOf(*q), 0, spc});
  }
  // Without the test for an empty list, 0 worked of 0 targets would pay the bonus.
  const std::int64_t sweep = !targets.empty() && workedCount == targets.size() ? rule.sweepBonus : 0;
  out.checklist.label = labelOr(rule, "Colonies");
  out.checklist.points = rule.points * static_cast<std::int64_t>(workedCount);
  out.checklist.sweepPoints = sweep;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    out.checklist.targets.push_back(ThemeChecklistTarget{targets[i], worked[i]});
  }
  // With 15 targets at 5 points and a sweep of 100, the checklist shows 75 and the rule gives 175.
  out.points = out.checklist.points + sweep;
  return out;
}

ThemeBonusResult computeThemeBonus(const Occurrence& occ, Contacts contacts, const SpcLookup& spcOf) {
  ThemeBonusResult r;
  r.Name = occ.name;
  r.Hint = occ.hint;
  r.SelfScore = occ.selfScore;
  // Contributions are appended rule by rule, so a contact that earns points under two rules
  // appears twice.
  auto take = [&](RuleScore&& s) {
    r.Points += s.points;
    for (auto& c : s.contribs) r.Contribs.push_back(std::move(c));
  };
  for (const Rule& rule : occ.points) {
    if (r.ManualOnly) break;  // nothing more is kept once a rule cannot be scored
    const std::string_view type = rule.type;
    // A commentToken rule with any other shape matches none of the branches below and ends in the
    // last one, which makes the theme manual.
    if (type == kCommentToken && rule.shape == "numeric") {
      take(scoreNumericCommentToken(contacts, rule));
    } else if (type == kBand || type == kUniqueGrid || type == kMarker || type == kMemberAttr) {
      RuleScore s = type == kBand         ? scoreBand(contacts, rule)
                    : type == kUniqueGrid ? scoreUniqueGrid(contacts, rule)
                    : type == kMarker     ? scoreMarker(contacts, rule)
                                          : scoreMemberAttr(contacts, rule);
      // Added even at a count of 0, so the scoreboard shows a line for a rule nobody has met yet.
      r.Metrics.push_back(s.metric);
      take(std::move(s));
    } else if (type == kChecklist || type == kSpcSet) {
      RuleScore s = type == kChecklist ? scoreChecklist(contacts, rule) : scoreSpcSet(contacts, rule, spcOf);
      r.Checklists.push_back(std::move(s.checklist));
      take(std::move(s));
    } else {
      r.ManualOnly = true;
    }
  }
  // Rules before the unknown one have already added their results, and a partial total would
  // mislead. Name, hint and self-scored part stay.
  if (r.ManualOnly) {
    r.Points = 0;
    r.Contribs.clear();
    r.Metrics.clear();
    r.Checklists.clear();
  }
  return r;
}

}  // namespace vorq::themes
