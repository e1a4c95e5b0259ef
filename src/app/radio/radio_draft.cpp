#include "app/radio/radio_draft.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "logger/logger.hpp"
#include "util/fileio.hpp"
#include "util/json.hpp"

namespace vorq::app {

namespace fs = std::filesystem;

fs::path RadioDraftStore::path() const {
  const std::string dir = dataDir_ ? dataDir_() : std::string();
  return dir.empty() ? fs::path() : fs::path(dir) / kRadioDraftFileName;
}

namespace {

// The kept record; none when the file is missing or holds no kept record
// (`undecodable` then says so); an error when it is there but cannot be read.
util::Result<std::optional<RadioDraftKept>> readKept(const fs::path& p, bool& undecodable) {
  undecodable = false;
  auto bytes = util::ReadRegularFile(p, kRadioDraftMaxBytes);
  if (!bytes) {
    if (bytes.error() == ENOENT) return std::nullopt;
    // Larger than any record the program writes: not one of them.
    if (bytes.error() != EFBIG) {
      return util::fail(fmt::format("read {}: {}", p.string(), util::RegularFileErrorText(bytes.error())));
    }
    undecodable = true;
    return std::nullopt;
  }
  auto kept = util::json::read<RadioDraftKept>(*bytes);
  if (!kept) {
    undecodable = true;
    return std::nullopt;
  }
  return std::move(*kept);
}

// The number of the opening of `window`: its own when it was heard of,
// else one above every number given so far (it opened after them).
std::int64_t openingOf(const std::string& window, RadioDraftKept& kept) {
  auto& known = kept.openings;
  if (window == kept.window && !known.contains(window)) known.emplace(window, kept.opening);
  if (auto it = known.find(window); it != known.end()) return it->second;
  std::int64_t newest = kept.opening;
  for (const auto& [name, n] : known) newest = std::max(newest, n);
  while (known.size() >= RadioDraftStore::kOpeningsKept) {
    known.erase(std::ranges::min_element(known, {}, [](const auto& e) { return e.second; }));
  }
  known.emplace(window, newest + 1);
  return newest + 1;
}

}  // namespace

std::optional<RadioDraft> RadioDraftStore::load() const {
  const auto p = path();
  if (p.empty()) return std::nullopt;
  bool undecodable = false;
  auto read = readKept(p, undecodable);
  if (!read || !*read || !(*read)->form) return std::nullopt;
  const auto& kept = **read;
  return RadioDraft{kept.profileId, *kept.form};
}

util::Result<bool> RadioDraftStore::write(const RadioDraftWrite& w) {
  const auto p = path();
  if (p.empty()) return util::fail("no data folder");
  util::MutexLock lock(mu_);
  // Missing or undecodable: nothing was taken yet. A file that cannot be
  // read is left as it is and nothing is written.
  bool undecodable = false;
  auto read = readKept(p, undecodable);
  if (!read) return std::unexpected(read.error());
  RadioDraftKept kept = std::move(*read).value_or(RadioDraftKept{});
  const std::int64_t opening = openingOf(w.window, kept);
  RadioDraftKept next{w.window, opening, w.seq, w.profileId, w.form, std::move(kept.openings)};
  std::string bytes = util::json::write(next);
  // Room for the form before the numbers of the oldest openings (long
  // window names fill the file).
  while (bytes.size() > kRadioDraftMaxBytes && next.openings.size() > 1) {
    auto oldest = next.openings.end();
    for (auto it = next.openings.begin(); it != next.openings.end(); ++it) {
      if (it->first != w.window && (oldest == next.openings.end() || it->second < oldest->second)) oldest = it;
    }
    next.openings.erase(oldest);
    bytes = util::json::write(next);
  }
  if (bytes.size() > kRadioDraftMaxBytes) {
    return util::fail(fmt::format("{}: {} bytes, at most {}", kRadioDraftTooLarge.text, bytes.size(),
                                  kRadioDraftMaxBytes),
                      &kRadioDraftTooLarge);
  }
  if (std::pair(opening, w.seq) <= std::pair(kept.opening, kept.seq)) return false;
  // What an undecodable file held is never written over: it stays beside
  // the new one for the operator.
  if (undecodable) {
    auto aside = util::SetAsideFile(p, util::kUnreadableSuffix, util::AsideCopies::kOne);
    if (!aside) return std::unexpected(aside.error());
    logger::Printf("radio: {} held no unsaved Radio Setup edits that could be read; it is kept as {}", p.string(),
                   aside->string());
  }
  if (auto st = util::WriteFileAtomic(p, bytes, 0600, false, util::WritePlace::kOwn); !st) return util::fail(st.error());
  return true;
}

}  // namespace vorq::app
