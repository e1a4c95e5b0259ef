/*
 * Manages the stored radio profiles and the one radio connection, which is held by radio::Manager.
 * A connect picks a profile, BuildBackend turns it into a backend for its transport, and the
 * manager takes that backend over; errors go back through FriendlyRadioError as text for the user.
 * User connects and disconnects run on worker tasks with a time limit, and the result returns
 * through a shared slot. The counter userGen_ orders them: a connect that finds the counter moved
 * on reports itself cancelled and is not remembered for the next start. Profile changes go through
 * UpdateConfig, whose sentinel errors are then mapped to HTTP status codes.
 */
#include "app/radio/radio_service.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <unordered_set>

#include "platform/serial.hpp"
#include "radio/flex_backend.hpp"
#include "radio/flrig_backend.hpp"
#include "radio/models.hpp"
#include "radio/omnirig_backend.hpp"
#include "radio/protocol.hpp"
#include "radio/rigctld_backend.hpp"
#include "radio/serial_backend.hpp"
#include "radio/serial_transport.hpp"
#include "radio/tcp_transport.hpp"
#include "util/fmt_text.hpp"
#include "util/mutex.hpp"
#include "util/slot.hpp"

namespace vorq::app {

using namespace std::chrono_literals;

namespace {

// These two are recognised by identity with is(), so that a refusal made inside a settings change
// can be told from a failure to save: 404 for the first, 409 for the second.
constexpr util::Sentinel kConfigNotFound{"radio config not found"};
constexpr util::Sentinel kSecondIcom{"only one Icom Network radio profile is supported in this version"};

// An empty transport type counts as serial. Code that compares p.transportType directly does not
// see this default.
std::string TransportOf(const config::RadioConfig& p) { return p.transportType.empty() ? "serial" : p.transportType; }

std::string HostOr(const config::RadioConfig& p, std::string_view fallback) {
  return p.tcpHost.empty() ? std::string(fallback) : p.tcpHost;
}
// Zero and negative ports count as not set and give the fallback.
std::int64_t PortOr(const config::RadioConfig& p, std::int64_t fallback) {
  return p.tcpPort > 0 ? p.tcpPort : fallback;
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A hexadecimal number of at most 8 bits, as a CI-V address is written.
std::optional<std::uint8_t> ParseCIV(std::string_view s) {
  // The prefix is dropped only when something follows it. A bare "0x" stays whole and fails at the
  // 'x'.
  if (s.size() > 2 && (s.starts_with("0x") || s.starts_with("0X"))) s.remove_prefix(2);
  if (s.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
            : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
            : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                        : -1;
    if (d < 0) return std::nullopt;
    // "94" gives 9, then 9 * 16 + 4 = 148. "100" gives 1, 16, 256 and is refused.
    v = v * 16 + static_cast<unsigned>(d);
    // Checked after each digit, so that `v` stays small and a long string of digits cannot
    // overflow it. Leading zeros are accepted.
    if (v > 0xFF) return std::nullopt;
  }
  return static_cast<std::uint8_t>(v);
}

// The stored profile of that id.
config::RadioConfig* FindProfile(config::Config& c, const std::string& id) {
  // The pointer returned points into the config's own list: it may be written through, but is good
  // only until the list grows, shrinks or is replaced.
  if (!c.radioConfigs) return nullptr;
  for (auto& p : *c.radioConfigs) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// Serial profiles need a model to be connected; every other kind does not.
bool Connectable(const config::RadioConfig& p) { return TransportOf(p) != "serial" || !p.model.empty(); }

// Must be given a real exception, as rethrowing a null pointer is undefined. The callers pass
// std::current_exception() from inside a catch block.
std::string ExceptionText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

// Stands in where there is no credential storage: loading fails with the same error as a password
// that was not saved, and saving fails outright.
util::Result<std::string> NullNetworkPasswordStore::load() { return util::fail(radio::kNoNetworkPassword); }
util::Status NullNetworkPasswordStore::save(std::string_view) {
  return util::fail("no credential storage is available");
}

// Chooses the backend by transport type. Serial and K4 profiles share SerialBackend and differ in
// the transport below it; the other kinds bring a backend of their own. A profile that cannot
// work, for example with an unknown model, fails here, before the manager is asked to connect.
util::Result<std::shared_ptr<radio::Backend>> BuildBackend(const config::RadioConfig& p,
                                                           const FlexAddressFn& flexFound, radio::PasswordFn password) {
  const std::string t = TransportOf(p);
  if (t == "serial") {
    auto model = radio::FindModel(p.model);
    if (!model) return util::fail("unknown radio model: " + p.model);
    // The profile's address replaces the model's default only for CI-V radios and only when it
    // parses; text such as "zz" leaves the default in place. This must come before NewProtocol,
    // which is given the model.
    if (!p.civAddr.empty() && model->Protocol == "icom_civ") {
      if (auto addr = ParseCIV(p.civAddr)) model->CIVAddr = *addr;
    }
    auto proto = radio::NewProtocol(*model, p.vfo);
    if (!proto) return util::fail(proto.error());
    std::shared_ptr<radio::Transport> tr = radio::NewSerialTransport(p.port, *model, static_cast<int>(p.baud),
                                                                     p.parity, p.stopBits, p.dtr, p.rts);
    return std::make_shared<radio::SerialBackend>(*model, tr, std::move(*proto));
  }
  if (t == "k4tcp") {
    // Unlike rigctld and flrig below, which fall back to localhost, the K4 is a device on the
    // network and has no sensible default host.
    if (p.tcpHost.empty()) return util::fail("K4 IP address is required");
    auto model = radio::FindModel("Elecraft K4");
    if (!model) return util::fail("elecraft K4 model not found");
    auto proto = radio::NewProtocol(*model, p.vfo);
    if (!proto) return util::fail(proto.error());
    auto tr = std::make_shared<radio::TCPTransport>(p.tcpHost, static_cast<int>(PortOr(p, radio::kK4Port)));
    return std::make_shared<radio::SerialBackend>(*model, tr, std::move(*proto));
  }
  if (t == "rigctld") {
    return std::make_shared<radio::RigctldBackend>(HostOr(p, "localhost"),
                                                   static_cast<int>(PortOr(p, radio::kRigctldPort)));
  }
  if (t == "flrig") {
    return std::make_shared<radio::FlrigBackend>(HostOr(p, "localhost"),
                                                 static_cast<int>(PortOr(p, radio::kFlrigPort)));
  }
  if (t == "flex") {
    radio::FlexProfile fp;
    fp.host = p.tcpHost;
    fp.discover = p.flexDiscover;
    fp.slice = p.flexSlice.empty() ? "0" : p.flexSlice;
    fp.lastIP = p.flexLastIP;
    // Without a profile id there is nowhere to remember a discovered address. The id and the
    // function are copied into the callback, because it can be called after `p` is gone.
    if (!p.id.empty() && flexFound) {
      fp.onDiscoveredIP = [flexFound, id = p.id](const std::string& ip) { flexFound(id, ip); };
    }
    return std::make_shared<radio::FlexBackend>(std::move(fp));
  }
  if (t == "icomlan") {
    // Gives the backend something it can call even when no password source was passed; the call
    // then reports that no password is there.
    if (!password) password = []() -> util::Result<std::string> { return util::fail(radio::kNoNetworkPassword); };
    auto b = radio::NewIcomLANBackend(radio::IcomLANConfig{.host = p.tcpHost,
                                                           .port = static_cast<int>(p.tcpPort),
                                                           .user = p.icomLanUser,
                                                           .model = p.model,
                                                           .civAddr = p.civAddr},
                                      std::move(password));
    if (!b) return util::fail(b.error());
    return std::shared_ptr<radio::Backend>(std::move(*b));
  }
  if (t == "omnirig") return std::make_shared<radio::OmniRigBackend>();
  return util::fail("unsupported transport type: " + p.transportType);
}

// Names the destination for log lines only; nothing connects by this text. The default ports
// written here have to agree with those BuildBackend uses, or the log names another port than the
// one tried.
std::string ConnectTarget(const config::RadioConfig& p) {
  const std::string& t = p.transportType;
  if (t == "flrig") return fmt::format("{}:{}", HostOr(p, "localhost"), PortOr(p, 12345));
  if (t == "rigctld") return fmt::format("{}:{}", HostOr(p, "localhost"), PortOr(p, 4532));
  if (t == "k4tcp") return fmt::format("{}:{}", p.tcpHost, PortOr(p, 9200));
  if (t == "omnirig") return "Omni-Rig Rig 1";
  if (t == "icomlan") return fmt::format("{}:{} (Icom network)", p.tcpHost, PortOr(p, 50001));
  if (t == "flex") {
    if (!p.flexDiscover) return p.tcpHost + ":4992";
    if (!p.flexLastIP.empty()) return "flex discovery (last known " + p.flexLastIP + ")";
    return "flex discovery";
  }
  return p.port;
}

// Looks for known phrases in the error text, so it depends on the exact, case-sensitive wording of
// the layers below. Flex and Omni-Rig errors pass unchanged and Icom network errors have their own
// translation. The rest is tried from the most specific phrase to the general one at the end.
std::string FriendlyRadioError(std::string_view text, const config::RadioConfig& p) {
  const std::string& t = p.transportType;
  if (t == "flex" || t == "omnirig") return std::string(text);
  if (t == "icomlan") return radio::IcomLANFriendlyError(util::Error(std::string(text)));
  const bool network = t == "flrig" || t == "k4tcp" || t == "rigctld";
  const std::string host = (t == "flrig" || t == "rigctld") ? HostOr(p, "localhost") : p.tcpHost;
  const std::int64_t port = PortOr(p, t == "flrig" ? 12345 : t == "k4tcp" ? 9200 : 4532);
  // Each side looks only for phrases that fit it. A text that matches none falls through to the
  // checks after this block, which serve serial and network alike.
  if (!network) {
    if (Contains(text, "no such file or directory")) {
      return fmt::format("Serial port {} not found — check cable and port setting", p.port);
    }
    if (Contains(text, "permission denied")) return fmt::format("Permission denied on {} — check port permissions", p.port);
    if (Contains(text, "already in use") || Contains(text, "device or resource busy")) {
      return fmt::format("Serial port {} is in use by another program", p.port);
    }
  } else {
    if (Contains(text, "connection refused")) {
      return fmt::format("Connection refused at {}:{} — is the service running?", host, port);
    }
    if (Contains(text, "no route to host") || Contains(text, "network is unreachable")) {
      return fmt::format("Cannot reach {} — check network and host address", host);
    }
  }
  if (Contains(text, "timed out")) return std::string(text) + " — check cable, network, and radio power";
  if (Contains(text, "unknown radio model")) return std::string(text);
  // The last resort names the model, or the profile when no model is set, and keeps the original
  // text.
  return fmt::format("Could not connect to {}: {}", p.model.empty() ? p.name : p.model, text);
}

// Takes the error itself, so that its kind can be tested before its wording. Callers that hold a
// util::Error should use this overload; the text one loses the kind.
std::string FriendlyRadioError(const util::Error& err, const config::RadioConfig& p) {
  if (p.transportType == "icomlan") return radio::IcomLANFriendlyError(err);
  // A port another program holds (its lock refused, or the device busy) is
  // known by the port layer's kind, whatever the system's wording.
  if (TransportOf(p) == "serial" && err.is(platform::serial::kPortBusy)) {
    return fmt::format("Serial port {} is in use by another program", p.port);
  }
  return FriendlyRadioError(err.message(), p);
}

// Picks the profile to connect at start-up, or none. A profile marked for auto-connect comes
// first, then the one connected last. With `e2e` set the marks are ignored and only the last
// connected one counts.
std::optional<config::RadioConfig> ChooseStartupProfile(const config::Config& cfg, bool e2e) {
  const config::RadioConfig* firstAuto = nullptr;
  for (const auto& p : cfg.RadioProfiles()) {
    if (p.autoConnect) {
      firstAuto = &p;
      break;
    }
  }
  if (!e2e && firstAuto) {
    // The active profile wins only when it names a model; otherwise the
    // profile the user marked for auto-connect.
    for (const auto& p : cfg.RadioProfiles()) {
      // The active profile need not be marked itself. If "a" is active and names a model while "b"
      // is marked, "a" is chosen; if "a" names no model, "b" is.
      if (p.id == cfg.activeRadioConfig && !p.model.empty()) return p;
    }
    return *firstAuto;
  }
  // Reached when no profile is marked or `e2e` is set. An id whose profile was deleted matches
  // nothing and leads to no connect.
  if (!cfg.lastConnectedConfigId.empty()) {
    for (const auto& p : cfg.RadioProfiles()) {
      if (p.id == cfg.lastConnectedConfigId && Connectable(p)) return p;
    }
  }
  return std::nullopt;
}

// draft_ is built from env_.dataDir after `env` was moved into env_, so env_ has to be declared
// before draft_ in the class: members are initialised in the order of declaration.
RadioService::RadioService(RadioEnv env) : env_(std::move(env)), draft_(env_.dataDir) {
  // A backend factory already present in the environment is kept; the default is filled in only
  // when there is none.
  if (!env_.makeBackend) {
    // A discovered FlexRadio address is remembered in its profile.
    env_.makeBackend = [this](const config::RadioConfig& p) {
      return BuildBackend(
          p,
          [this](const std::string& id, const std::string& ip) {
            (void)env_.settings.UpdateConfig([&](config::Config& cfg) -> util::Status {
              // A profile deleted in the meantime is passed over, since the discovery may report
              // long after the connect began.
              if (config::RadioConfig* c = FindProfile(cfg, id); c && c->flexLastIP != ip) c->flexLastIP = ip;
              return {};
            });
          },
          [this]() { return password().load(); });
    };
  }
  radio::Manager::Options o;
  o.onStatus = env_.onStatus;
  o.onLog = env_.onLog;
  // The manager gets a pointer and not a copy, so the task runner in env_ must outlive it.
  o.tasks = &env_.tasks;
  o.closeLimit = env_.closeLimit;
  manager_ = std::make_unique<radio::Manager>(std::move(o));
}

// The module's shutdown may have run before this, so Manager::Shutdown has to bear a second call.
RadioService::~RadioService() { manager_->Shutdown(); }

void RadioService::shutdown() { manager_->Shutdown(); }

// The list is passed on as stored: absent when there never was one, empty when all its profiles
// were deleted.
RadioService::Configs RadioService::configs() const {
  auto cfg = env_.settings.LoadConfig();
  return {cfg->radioConfigs, cfg->activeRadioConfig};
}

// An id sent by the caller is replaced by a new one. Empty names and transport types are filled in
// before storing, so the stored profile says "serial" outright. `outcome` is set only on failure.
util::Result<config::RadioConfig> RadioService::createConfig(config::RadioConfig c, RadioOutcome& outcome) {
  c.id = config::NewID();
  if (c.name.empty()) c.name = "New Config";
  if (c.transportType.empty()) c.transportType = "serial";
  auto st = env_.settings.UpdateConfig([&c](config::Config& cfg) -> util::Status {
    if (!cfg.radioConfigs) cfg.radioConfigs.emplace();
    auto& list = *cfg.radioConfigs;
    // Tested in the same settings change that adds the profile, and before push_back, so a refused
    // profile leaves the list as it was.
    if (c.transportType == "icomlan") {
      for (const auto& p : list) {
        if (p.transportType == "icomlan") return util::fail(kSecondIcom);
      }
    }
    list.push_back(c);
    // The first profile becomes the active one, so that a choice exists without a further request.
    if (list.size() == 1) cfg.activeRadioConfig = c.id;
    return {};
  });
  if (!st) {
    if (st.error().is(kSecondIcom)) {
      outcome = {409, st.error().message()};
    } else {
      outcome = {500, "failed to save radio config: " + st.error().message()};
    }
    return util::fail(st.error());
  }
  return c;
}

// Replaces the whole stored profile, so a field the caller leaves at its default is stored that
// way and not merged with the old value.
util::Result<config::RadioConfig> RadioService::updateConfig(const std::string& id, config::RadioConfig c,
                                                             RadioOutcome& outcome) {
  c.id = id;
  auto st = env_.settings.UpdateConfig([&c](config::Config& cfg) -> util::Status {
    config::RadioConfig* stored = FindProfile(cfg, c.id);
    if (stored == nullptr) return util::fail(kConfigNotFound);
    if (c.transportType == "icomlan") {
      // The profile being updated is left out of the search; otherwise the one Icom profile could
      // not be saved again.
      for (const auto& p : cfg.RadioProfiles()) {
        if (p.id != c.id && p.transportType == "icomlan") return util::fail(kSecondIcom);
      }
    }
    *stored = c;
    // At most one profile keeps the mark after such an update: setting it here takes it from the
    // others.
    if (c.autoConnect) {
      for (auto& p : *cfg.radioConfigs) {
        if (p.id != c.id) p.autoConnect = false;
      }
    }
    return {};
  });
  if (!st) {
    if (st.error().is(kConfigNotFound)) {
      outcome = {404, st.error().message()};
    } else if (st.error().is(kSecondIcom)) {
      outcome = {409, st.error().message()};
    } else {
      outcome = {500, "failed to save radio config: " + st.error().message()};
    }
    return util::fail(st.error());
  }
  // As stored (the settings' repair may have touched it).
  auto cfg = env_.settings.LoadConfig();
  for (const auto& p : cfg->RadioProfiles()) {
    if (p.id == id) return p;
  }
  // Reached when the profile is gone again by the time the settings are read back; the caller then
  // gets what it sent.
  return c;
}

RadioOutcome RadioService::deleteConfig(const std::string& id) {
  bool wasIcom = false;
  auto st = env_.settings.UpdateConfig([&](config::Config& cfg) -> util::Status {
    if (!cfg.radioConfigs) return util::fail(kConfigNotFound);
    // Emptied, the list stays a list: there were profiles, and they were deleted.
    auto& list = *cfg.radioConfigs;
    // The iterator is used for both the transport type and the erase, so the type has to be read
    // first.
    auto it = std::find_if(list.begin(), list.end(), [&](const config::RadioConfig& p) { return p.id == id; });
    if (it == list.end()) return util::fail(kConfigNotFound);
    wasIcom = it->transportType == "icomlan";
    list.erase(it);
    // No other profile takes its place as the active one. lastConnectedConfigId may still name the
    // deleted profile; ChooseStartupProfile then finds no match.
    if (cfg.activeRadioConfig == id) cfg.activeRadioConfig.clear();
    return {};
  });
  if (!st) {
    if (st.error().is(kConfigNotFound)) return {404, st.error().message()};
    return {500, "failed to save radio config: " + st.error().message()};
  }
  // There is one password and one Icom profile at most, so the password goes with it. The profile
  // is already deleted here, so a failure is only logged and the delete still succeeds.
  if (wasIcom) {
    if (auto f = forgetNetworkPassword(); !f) {
      env_.logLine(fmt::format("Icom network password not removed: {}", f.error().message()));
    }
  }
  return {};
}

// Puts the named profiles first, in the order given, and the rest behind them in their old order.
// With a, b, c stored, the ids c, x, c, a give c, a, b: the unknown x and the second c are passed
// over, and nothing is lost.
RadioOutcome RadioService::reorderConfigs(const std::vector<std::string>& ids) {
  auto st = env_.settings.UpdateConfig([&ids](config::Config& cfg) -> util::Status {
    // Without a list there is nothing to order.
    if (!cfg.radioConfigs) return {};
    std::vector<config::RadioConfig> out;
    std::unordered_set<std::string> placed;
    for (const auto& id : ids) {
      if (placed.contains(id)) continue;
      if (config::RadioConfig* p = FindProfile(cfg, id)) {
        // Copied and not moved, as the loop below still reads the ids of the old list.
        out.push_back(*p);
        placed.insert(id);
      }
    }
    for (const auto& p : *cfg.radioConfigs) {
      if (!placed.contains(p.id)) out.push_back(p);
    }
    cfg.radioConfigs = std::move(out);
    return {};
  });
  if (!st) return {500, "failed to save radio config: " + st.error().message()};
  return {};
}

RadioOutcome RadioService::setActiveConfig(const std::string& id) {
  auto st = env_.settings.UpdateConfig([&id](config::Config& cfg) -> util::Status {
    // The id is stored as given, without looking for its profile. It does not connect or
    // disconnect anything.
    cfg.activeRadioConfig = id;
    return {};
  });
  if (!st) return {500, "failed to save radio config: " + st.error().message()};
  return {};
}

bool RadioService::networkPasswordSaved() { return password().saved(); }
util::Status RadioService::saveNetworkPassword(std::string_view pw) { return password().save(pw); }
util::Status RadioService::forgetNetworkPassword() { return password().forget(); }

// The common path of user connects and auto-connect. It blocks until the manager answers, so it is
// run on a task. A poll interval of zero or less becomes 500 ms.
util::Status RadioService::connectFromConfig(const config::RadioConfig& p) {
  auto backend = env_.makeBackend(p);
  if (!backend) return util::fail(backend.error());
  const std::int64_t poll = p.pollMs > 0 ? p.pollMs : 500;
  env_.logLine(fmt::format("Radio connect: config {} transport {} model {} target {} poll {}ms", util::Quote(p.name),
                           util::Quote(p.transportType), util::Quote(p.model), util::Quote(ConnectTarget(p)), poll));
  return manager_->Connect(*backend, poll);
}

// Drops the present connection, settles the profile, connects on a worker and waits for at most
// connectLimit. Success is reported only if the connect was not overtaken meanwhile.
RadioOutcome RadioService::connect(const ConnectRequest& req) {
  // Every later connect or disconnect of the user overtakes this one.
  const std::uint64_t gen = ++userGen_;
  (void)manager_->Disconnect();
  config::RadioConfig profile;
  if (!req.configId.empty()) {
    auto st = env_.settings.UpdateConfig([&](config::Config& cfg) -> util::Status {
      config::RadioConfig* p = FindProfile(cfg, req.configId);
      if (p == nullptr) return util::fail(kConfigNotFound);
      // Copied out, because `p` points into the settings and the worker uses the profile after
      // this change has ended.
      profile = *p;
      // The choice is kept even when the connect fails afterwards.
      cfg.activeRadioConfig = req.configId;
      return {};
    });
    if (!st) {
      if (st.error().is(kConfigNotFound)) return {404, st.error().message()};
      return {500, "failed to save active radio: " + st.error().message()};
    }
  } else {
    // Without a configId the request itself describes a serial radio. This profile has no id, so
    // it is not remembered as the last connected one.
    profile.transportType = "serial";
    profile.model = req.model;
    profile.port = req.port;
    profile.baud = req.baud;
    profile.civAddr = req.civAddr;
    profile.dtr = req.dtr;
    profile.rts = req.rts;
    profile.pollMs = req.pollMs > 0 ? req.pollMs : 500;
  }
  // Shared by this thread and the worker. After a timeout the worker may still put its result, so
  // the slot must live as long as whichever of the two finishes last.
  auto slot = std::make_shared<util::Slot<util::Status>>();
  util::Task worker = env_.tasks.start("radio-connect", [this, slot, profile](std::stop_token) {
    // An exception is turned into a result; without one in the slot the request would wait out the
    // whole limit and report a timeout.
    try {
      slot->put(connectFromConfig(profile));
    } catch (...) {
      slot->put(util::fail("radio connect panicked: " + ExceptionText(std::current_exception())));
    }
  });
  if (!worker) return {500, FriendlyRadioError("radio control is shut down", profile)};
  auto result = slot->waitFor(env_.connectLimit);
  // The worker may still be inside the connect. The Disconnect below is there so that a late
  // success does not leave a connection the user was told had failed.
  if (!result) {
    env_.logLine(fmt::format("Radio connect timed out after {} (config {}, transport {}, target {})",
                             util::FormatDuration(env_.connectLimit), util::Quote(profile.name),
                             util::Quote(profile.transportType), util::Quote(ConnectTarget(profile))));
    (void)manager_->Disconnect();
    return {504, "connection timed out — check port and radio power"};
  }
  auto cancelled = [&] {
    env_.logLine(fmt::format("Radio connect cancelled (config {}, transport {})", util::Quote(profile.name),
                             util::Quote(profile.transportType)));
    return RadioOutcome{409, std::string(radio::kConnectCancelled.text)};
  };
  // Tested before the general failure, so that an overtaken connect answers 409 and not 500.
  if (!*result && result->error().is(radio::kConnectCancelled)) return cancelled();
  if (!*result) {
    env_.logLine(fmt::format("Radio connect failed (config {}, transport {}): {}", util::Quote(profile.name),
                             util::Quote(profile.transportType), result->error().message()));
    return {500, FriendlyRadioError(result->error(), profile)};
  }
  // Only a connect that still holds is remembered for the next start: one
  // that a disconnect or another connect overtook meanwhile is not. The
  // check runs inside the settings change, so that a disconnect's clearing
  // of the choice always comes after it.
  std::optional<bool> holds;
  // Both parts are needed: the counter shows a later request even before it has reached the
  // manager, and Connected() shows a link that has already dropped. If `gen` is 5 and a disconnect
  // has made the counter 6, the connect no longer holds.
  auto holdsNow = [&] { return userGen_.load() == gen && manager_->Connected(); };
  if (!profile.id.empty()) {
    (void)env_.settings.UpdateConfig([&](config::Config& cfg) -> util::Status {
      // Setting `holds` also records that this function ran; it stays empty when the change fails
      // before getting here, or when the profile has no id.
      holds = holdsNow();
      if (*holds) cfg.lastConnectedConfigId = profile.id;
      return {};
    });
  }
  // Settings that take no change at all still let the connect answer.
  if (!holds) holds = holdsNow();
  if (!*holds) return cancelled();
  return {};
}

// Clears the choice for the next start, then disconnects on a worker with a time limit. The choice
// is cleared first and stays cleared even if the disconnect fails or times out.
RadioOutcome RadioService::disconnect() {
  // Overtakes a connect still under way, before its choice is cleared below.
  ++userGen_;
  (void)env_.settings.UpdateConfig([](config::Config& cfg) -> util::Status {
    cfg.lastConnectedConfigId.clear();
    return {};
  });
  auto slot = std::make_shared<util::Slot<util::Status>>();
  util::Task worker = env_.tasks.start("radio-disconnect", [this, slot](std::stop_token) {
    try {
      slot->put(manager_->Disconnect());
    } catch (...) {
      slot->put(util::fail("radio disconnect panicked: " + ExceptionText(std::current_exception())));
    }
  });
  // When no task can be started the disconnect runs on the calling thread, without a time limit.
  // connect() gives up in the same case, but a disconnect should still be carried out.
  if (!worker) {
    auto st = manager_->Disconnect();
    if (!st) return {500, st.error().message()};
    return {};
  }
  auto result = slot->waitFor(env_.disconnectLimit);
  if (!result) return {504, "disconnect timed out — try restarting the application"};
  if (!*result) return {500, result->error().message()};
  return {};
}

// Connects the start-up profile and, for Icom network radios only, tries again while the error is
// one that may pass. It gives way to the user as soon as the counter moves on. Nobody waits for
// the result, so it goes to the log.
void RadioService::autoConnect(const config::RadioConfig& profile, std::stop_token stop) {
  if (TransportOf(profile) == "serial" && profile.model.empty()) {
    env_.logLine(fmt::format("Auto-connect: no model specified in config {}", util::Quote(profile.name)));
    return;
  }
  (void)env_.settings.UpdateConfig([&profile](config::Config& cfg) -> util::Status {
    cfg.activeRadioConfig = profile.id;
    return {};
  });
  // Read before the first attempt, so that a user request made during that attempt is noticed in
  // the loop.
  const std::uint64_t gen = userGen_.load();
  util::Status st = connectFromConfig(profile);
  // The two minutes start when the first attempt has ended.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  int attempt = 1;
  while (!st && profile.transportType == "icomlan" && radio::Retryable(st.error())) {
    const auto wait = radio::ReconnectDelay(st.error(), attempt);
    // Ends before a wait that would pass the deadline: with 110 s gone and a wait of 15 s there is
    // no further attempt.
    if (std::chrono::steady_clock::now() + wait > deadline) break;
    env_.logLine(fmt::format("Auto-connect to {}: {}; trying again in {}", util::Quote(profile.name),
                             st.error().message(), util::FormatDuration(wait)));
    // Set before the wait, so that the status can show a retry while nothing is connecting. Each
    // way out of the loop must clear it again.
    manager_->SetRetrying(st.error());
    // Gives up on a stop, on a newer user request or when something else has connected; another
    // attempt would then disturb a state the user chose.
    if (env_.sleep(stop, wait) || userGen_.load() != gen || manager_->Connected()) {
      manager_->SetRetrying(std::nullopt);
      return;
    }
    st = connectFromConfig(profile);
    ++attempt;
  }
  manager_->SetRetrying(std::nullopt);
  if (!st) {
    env_.logLine(fmt::format("Auto-connect failed for {}: {}", util::Quote(profile.name), st.error().message()));
  } else {
    env_.logLine(fmt::format("Auto-connected to {} ({})", profile.name, manager_->Status().model));
  }
}

void RadioService::startAutoConnect(bool e2e) {
  // The chosen profile is a copy and moves into the task, so it does not depend on the settings
  // snapshot, which is gone after this line.
  auto profile = ChooseStartupProfile(*env_.settings.LoadConfig(), e2e);
  if (!profile) return;
  env_.tasks.start("radio-auto-connect",
                   [this, p = std::move(*profile)](std::stop_token stop) { autoConnect(p, stop); });
}

}  // namespace vorq::app
