#pragma once
// The team memberships this computer keeps across restarts: "teams.json" in
// the Teams folder of the data directory, one record per team code with the
// relay's membership token of each callsign that joined it from here.
//
// Token values are secrets: each is kept sealed with the credential store's
// machine-and-user key. A plain value of an older file is read as it stands
// and sealed at the next save; a sealed value that does not open here (a file
// from another computer or user) reads as no token and is written back as it
// was.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "credstore/credstore.hpp"
#include "teams/transport.hpp"
#include "util/error.hpp"
#include "util/mutex.hpp"
#include "util/timefmt.hpp"

namespace vorq::app::teams {

inline constexpr std::string_view kTeamsFolderName = "Teams";
inline constexpr std::string_view kMembershipsFileName = "teams.json";
// The sealing label of team tokens; fixed forever, as sealed values need it.
inline constexpr std::string_view kTokenSealLabel = "VORQLogger team token v1";

// One token value: what it opens to here (empty when it does not open) and,
// when it was read sealed, the sealed text to write back unchanged.
struct TokenValue {
  std::string plain;
  std::string sealed;
};

struct StoreRecord {
  std::map<std::string, TokenValue> tokens;  // upper-case callsign to token
  TokenValue token;                          // the older single token of any callsign
  bool rejoin = false;
  std::string name;
  std::string station;
  std::optional<util::SysTime> lastUsed;

  // Reported as a known team while it keeps a token or waits for a rejoin.
  bool listed() const;
  void dropToken(const std::string& upperCall);
};

using StoreMap = std::map<std::string, StoreRecord>;

// A listed team as windows see it.
struct KnownTeam {
  std::string code;
  std::string name;
  std::string station;
};

class MembershipsStore final : public vorq::teams::TokenStore {
 public:
  struct Deps {
    std::function<std::string()> dataDir;     // the current data directory ("" while none)
    std::function<util::SysTime()> now;       // the application clock
    std::shared_ptr<credstore::TextSealer> sealer;  // null: tokens cannot be kept
  };
  explicit MembershipsStore(Deps deps) : deps_(std::move(deps)) {}

  std::string path() const;

  // The relay session's operations.
  std::string Token(const std::string& code, const std::string& call) override;
  void SetToken(const std::string& code, const std::string& call, const std::string& token) override;
  void DeleteToken(const std::string& code, const std::string& call) override;

  void rejectToken(const std::string& code, const std::string& call, const std::string& token);
  void forget(const std::string& code);
  // Fills in a known team's name and station; never creates a record.
  void setMeta(const std::string& code, const std::string& name, const std::string& station);
  // Listed teams, most recently used first, then by name.
  std::vector<KnownTeam> list();
  // The callsigns holding a token of the team, in byte order.
  std::vector<std::string> tokenCalls(const std::string& code);

  // Load, change, save as one step. A file that cannot be read (other than
  // missing or undecodable) is left as it is and nothing is written; an
  // undecodable one is first set aside (util::SetAsideFile, one copy).
  void mutate(const std::function<void(StoreMap&)>& change);

  // The file's records: a missing or undecodable file is empty; any other
  // read failure is an error.
  util::Result<StoreMap> load() REQUIRES(mu_);
  void save(const StoreMap& m) REQUIRES(mu_);

  // The encoded file for the map (sealing every token not sealed yet).
  util::Result<std::string> encode(const StoreMap& m);

 private:
  util::Result<StoreMap> loadFile(bool* undecodable) REQUIRES(mu_);
  util::Result<StoreMap> loadLogged(bool* undecodable = nullptr) REQUIRES(mu_);
  bool keepUnreadable() REQUIRES(mu_);

  Deps deps_;
  util::Mutex mu_;  // every read and change of the file; a leaf
};

std::string UpperCall(std::string_view call);

}  // namespace vorq::app::teams
