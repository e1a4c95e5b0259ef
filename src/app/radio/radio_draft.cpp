#include "app/radio/radio_draft.hpp"

#include <cerrno>
#include <system_error>

#include "util/fileio.hpp"
#include "util/json.hpp"

namespace vorq::app {

namespace fs = std::filesystem;

fs::path RadioDraftStore::path() const {
  const std::string dir = dataDir_ ? dataDir_() : std::string();
  return dir.empty() ? fs::path() : fs::path(dir) / kRadioDraftFileName;
}

std::optional<RadioDraft> RadioDraftStore::load() const {
  const auto p = path();
  if (p.empty()) return std::nullopt;
  auto bytes = util::ReadRegularFile(p, kRadioDraftMaxBytes);
  if (!bytes) return std::nullopt;
  auto kept = util::json::read<RadioDraftWrite>(*bytes);
  if (!kept || !kept->form) return std::nullopt;
  return RadioDraft{kept->profileId, *kept->form};
}

util::Result<bool> RadioDraftStore::write(const RadioDraftWrite& w) {
  const auto p = path();
  if (p.empty()) return util::fail("no data folder");
  const std::string bytes = util::json::write(w);
  if (bytes.size() > kRadioDraftMaxBytes) return util::fail("the form is too large to keep");
  util::MutexLock lock(mu_);
  if (w.window == lastWindow_ && w.seq <= lastSeq_) return false;
  if (w.form) {
    if (auto st = util::WriteFileAtomic(p, bytes, 0644, false); !st) return util::fail(st.error());
  } else {
    std::error_code ec;
    fs::remove(p, ec);
    if (ec) return util::fail("remove " + p.string() + ": " + ec.message());
  }
  lastWindow_ = w.window;
  lastSeq_ = w.seq;
  return true;
}

}  // namespace vorq::app
