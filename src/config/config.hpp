#pragma once
// The settings record: every user setting with its JSON key, default and
// writing rule. Members are declared in the order the settings file lists
// them; keys marked "if set" are left out of the file while they are zero.
//
// A published record is never changed; a change works on a copy (see
// store.hpp). Copies are deep: every list, map and nested record is a value.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/describe.hpp>

#include "util/json.hpp"

namespace vorq::config {

inline constexpr std::string_view kProgramName = "VORQLogger";
// Where the release manifest is published; the setting updateManifestURL
// names another address (a test host, a mirror).
inline constexpr std::string_view kDefaultUpdateManifestURL =
    "https://vorq-telegraph-society.github.io/vorqlogger-releases/latest.json";
// The largest upload and open limit the setting maxUploadMb takes, in MB.
inline constexpr std::int64_t kMaxUploadMbCeiling = 500;
// The notice at the top of the file, restored at every load.
std::string DefaultComment();

// The place, size and zoom of one window type.
struct WindowGeometry {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  double cssZoom = 0;  // 0: no zoom of its own; otherwise 0.5 to 3.0

  bool operator==(const WindowGeometry&) const = default;
};
BOOST_DESCRIBE_STRUCT(WindowGeometry, (), (x, y, width, height, cssZoom))
VORQ_JSON_OMIT_EMPTY(WindowGeometry, "cssZoom")

// One stored radio profile.
struct RadioConfig {
  std::string id;
  std::string name;
  std::string transportType;  // serial, icomlan, rigctld, flrig, flex, omnirig
  std::string model;
  std::string port;
  std::int64_t baud = 0;
  std::string civAddr;
  bool dtr = false;
  bool rts = false;
  std::string parity;
  std::string stopBits;
  std::string tcpHost;
  std::int64_t tcpPort = 0;
  std::string icomLanUser;
  std::string vfo;
  bool flexDiscover = false;
  std::string flexSlice;
  std::string flexLastIP;
  std::int64_t pollMs = 0;
  bool autoConnect = false;

  bool operator==(const RadioConfig&) const = default;
};
BOOST_DESCRIBE_STRUCT(RadioConfig, (),
                      (id, name, transportType, model, port, baud, civAddr, dtr, rts, parity, stopBits, tcpHost,
                       tcpPort, icomLanUser, vfo, flexDiscover, flexSlice, flexLastIP, pollMs, autoConnect))
VORQ_JSON_OMIT_EMPTY(RadioConfig, "parity", "stopBits", "tcpHost", "tcpPort", "icomLanUser", "vfo", "flexDiscover",
                     "flexSlice", "flexLastIP")

struct HighWPMSettings {
  std::string action;
  std::int64_t threshold = 0;
  bool operator==(const HighWPMSettings&) const = default;
};
BOOST_DESCRIBE_STRUCT(HighWPMSettings, (), (action, threshold))
VORQ_JSON_OMIT_EMPTY(HighWPMSettings, "action", "threshold")

struct OffFreqSettings {
  std::string action;
  std::int64_t tolerance = 0;
  bool operator==(const OffFreqSettings&) const = default;
};
BOOST_DESCRIBE_STRUCT(OffFreqSettings, (), (action, tolerance))
VORQ_JSON_OMIT_EMPTY(OffFreqSettings, "action", "tolerance")

struct NotifySettings {
  bool enabled = false;
  std::vector<std::string> condition;
  std::int64_t renotificationDelaySeconds = 0;
  std::string sound;
  bool muted = false;
  bool operator==(const NotifySettings&) const = default;
};
BOOST_DESCRIBE_STRUCT(NotifySettings, (), (enabled, condition, renotificationDelaySeconds, sound, muted))
VORQ_JSON_OMIT_EMPTY(NotifySettings, "condition", "renotificationDelaySeconds", "sound", "muted")

struct SpotWindowSettings {
  bool enabled = false;
  std::int64_t seconds = 0;
  bool operator==(const SpotWindowSettings&) const = default;
};
BOOST_DESCRIBE_STRUCT(SpotWindowSettings, (), (enabled, seconds))
VORQ_JSON_OMIT_EMPTY(SpotWindowSettings, "seconds")

struct SkedSettings {
  bool enabled = false;
  std::int64_t checkSeconds = 0;  // 0, or 15 to 600
  bool operator==(const SkedSettings&) const = default;
};
BOOST_DESCRIBE_STRUCT(SkedSettings, (), (enabled, checkSeconds))
VORQ_JSON_OMIT_EMPTY(SkedSettings, "checkSeconds")

// The skimmer's settings.
struct SkimmerConfig {
  std::int64_t spotterRadius = 0;
  std::vector<std::int64_t> bands;
  bool monitorCurrentBand = false;
  std::vector<std::string> exclusions;
  std::vector<std::string> friends;
  std::string distanceUnits;  // "km" (any case) means kilometres, else miles
  std::int64_t spotPersistenceMinutes = 0;
  HighWPMSettings highWPM;
  OffFreqSettings offFrequency;
  NotifySettings notification;
  SpotWindowSettings spotWindow;
  SkedSettings sked;
  std::vector<std::string> hiddenColumns;
  bool importedFromCfg = false;
  std::string mode;  // "integrated" or "standalone"
  std::string watchLogPath;

  bool operator==(const SkimmerConfig&) const = default;

  // The spotter radius in miles, converted from kilometres when the units
  // say so (rounded half away from zero).
  std::int64_t SpotterRadiusInMiles() const;
  // Repairs mode and the sked interval in place.
  void Normalize();
};
BOOST_DESCRIBE_STRUCT(SkimmerConfig, (),
                      (spotterRadius, bands, monitorCurrentBand, exclusions, friends, distanceUnits,
                       spotPersistenceMinutes, highWPM, offFrequency, notification, spotWindow, sked, hiddenColumns,
                       importedFromCfg, mode, watchLogPath))
VORQ_JSON_OMIT_EMPTY(SkimmerConfig, "spotterRadius", "bands", "monitorCurrentBand", "exclusions", "friends",
                     "distanceUnits", "spotPersistenceMinutes", "highWPM", "offFrequency", "notification",
                     "spotWindow", "sked", "hiddenColumns", "importedFromCfg", "mode", "watchLogPath")

// The first half of the record (one description holds at most 52 members);
// its keys come first in the file.
struct ConfigHead {
  std::string _comment;
  std::string defaultRSTRcvd;
  std::string defaultRSTSent;
  std::optional<double> defaultTXPwr;  // watts; null means no default power
  std::string myCallsign;
  std::string myGridsquare;
  std::string operatorCall;
  std::string keyType;
  bool checkForUpdates = false;
  bool openLastLogOnStartup = false;
  bool autoLaunchSkimmer = false;
  bool copyVORQToComment = false;
  bool dupeAlertSound = false;
  bool scrollToLastOnResize = false;
  bool immediateSaveQso = false;
  std::int64_t maxRecentLogs = 0;
  std::int64_t maxUploadMb = 0;
  std::string csvDelimiter;
  std::string fontFamily;
  std::int64_t fontSize = 0;
  bool fontBold = false;
  bool darkMode = false;
  double cssZoom = 0;
  std::string dateFormat;
  std::string freqLeadingPad;
  std::int64_t freqTrailingDigits = 0;
  bool showClockSeconds = false;
  bool screensAsTabs = false;
  std::int64_t spcDetailsColumns = 0;
  std::map<std::string, bool> columnVisibility;
  std::vector<std::string> columnOrder;
  std::map<std::string, std::int64_t> columnWidths;
  std::string apMyCallsign;
  std::string apMyVORQ;
  std::string apMyFirstName;
  std::string apMyLastName;
  std::string apMyQTH;
  std::string apMySPC;
  std::string apMbrDate;
  std::string apDovrDate;
  std::string apHX8Date;
  std::int64_t sprintDovrPtsPerBand = 0;
  std::int64_t sprintHalvPtsPerBand = 0;
  std::int64_t sprintJorvPtsPerBand = 0;

  bool operator==(const ConfigHead&) const = default;
};
BOOST_DESCRIBE_STRUCT(ConfigHead, (),
                      (_comment, defaultRSTRcvd, defaultRSTSent, defaultTXPwr, myCallsign, myGridsquare,
                       operatorCall, keyType, checkForUpdates, openLastLogOnStartup, autoLaunchSkimmer,
                       copyVORQToComment, dupeAlertSound, scrollToLastOnResize, immediateSaveQso, maxRecentLogs,
                       maxUploadMb, csvDelimiter, fontFamily, fontSize, fontBold, darkMode, cssZoom, dateFormat,
                       freqLeadingPad, freqTrailingDigits, showClockSeconds, screensAsTabs, spcDetailsColumns,
                       columnVisibility, columnOrder, columnWidths, apMyCallsign, apMyVORQ, apMyFirstName,
                       apMyLastName, apMyQTH, apMySPC, apMbrDate, apDovrDate, apHX8Date, sprintDovrPtsPerBand,
                       sprintHalvPtsPerBand, sprintJorvPtsPerBand))
VORQ_JSON_OMIT_EMPTY(ConfigHead, "autoLaunchSkimmer", "fontSize", "fontBold", "cssZoom", "showClockSeconds",
                     "screensAsTabs", "columnOrder", "columnWidths")

// Every user setting.
struct Config : ConfigHead {
  std::int64_t sprintBonusStationPtsPerBand = 0;
  std::string currentSprintKey;
  std::string leftSprintKey;
  std::vector<std::string> dismissedSprintNotices;
  std::string teamsResumeCode;
  std::string teamsResumeEvent;
  bool teamsChimeMuted = false;
  // The club events the operator tracks. Absent means every event; an
  // empty list means none, so the two are kept apart like the goal lists.
  std::optional<std::vector<std::string>> eventPreferences;
  bool eventRemindersEnabled = false;
  std::vector<std::string> dismissedEventReminders;
  std::int64_t defaultWindowWidth = 0;
  std::int64_t defaultWindowHeight = 0;
  std::map<std::string, WindowGeometry> windows;
  std::int64_t decorationOffsetX = 0;
  std::int64_t decorationOffsetY = 0;
  bool decorationCalibrated = false;
  std::string membershipLastDownloaded;
  // The radio profiles. Absent while the settings never had one; an empty
  // list once the last one was removed, so the two stay apart.
  std::optional<std::vector<RadioConfig>> radioConfigs;
  std::string activeRadioConfig;
  std::string lastConnectedConfigId;
  bool leUsePcTime = false;
  bool leReadVfo = false;
  bool leResetAllFieldsOnLog = false;
  bool leAutoFill = false;
  bool leShowPartialMatches = false;
  bool leAutoLog = false;
  bool leEndTimeWhenLogged = false;
  bool leRunMode = false;
  bool leQsyAutoClear = false;
  bool leEnableNonCwModes = false;
  std::string leLoggingMode;
  bool hideAwardEmailReminder = false;
  std::string snapshotDir;
  std::int64_t sessionExpirationDays = 0;
  // The award goals and targets the skimmer marks. Absent means the spot
  // engine's defaults; an empty list means none, so the two are kept apart
  // through load, save and every answer.
  std::optional<std::vector<std::string>> skimmerGoals;
  std::optional<std::vector<std::string>> skimmerTargets;
  SkimmerConfig skimmerConfig;
  bool skimmerLookupOpen = false;
  bool skimmerSkedPaneOpen = false;
  bool qrzEnabled = false;
  std::string qrzUsername;
  std::string qrzPasswordFile;
  bool diagnosticLogging = false;
  bool dpiNativeMigrated = false;
  // The release manifest's address; empty means kDefaultUpdateManifestURL, so
  // the key reaches the file only when it names another address.
  std::string updateManifestURL;

  bool operator==(const Config&) const = default;

  // The address the release check fetches.
  std::string UpdateManifestURL() const;

  // The radio profiles in the user's order; none when the list is absent.
  const std::vector<RadioConfig>& RadioProfiles() const;

  // Repairs the record in place so that every range and list rule holds.
  void Validate();
  // A copy of the stored window geometry.
  std::map<std::string, WindowGeometry> CloneWindows() const { return windows; }
};
BOOST_DESCRIBE_STRUCT(Config, (ConfigHead),
                      (sprintBonusStationPtsPerBand, currentSprintKey, leftSprintKey, dismissedSprintNotices,
                       teamsResumeCode, teamsResumeEvent, teamsChimeMuted, eventPreferences, eventRemindersEnabled,
                       dismissedEventReminders, defaultWindowWidth, defaultWindowHeight, windows, decorationOffsetX,
                       decorationOffsetY, decorationCalibrated, membershipLastDownloaded, radioConfigs,
                       activeRadioConfig, lastConnectedConfigId, leUsePcTime, leReadVfo, leResetAllFieldsOnLog,
                       leAutoFill, leShowPartialMatches, leAutoLog, leEndTimeWhenLogged, leRunMode, leQsyAutoClear,
                       leEnableNonCwModes, leLoggingMode, hideAwardEmailReminder, snapshotDir, sessionExpirationDays,
                       skimmerGoals, skimmerTargets, skimmerConfig, skimmerLookupOpen, skimmerSkedPaneOpen, qrzEnabled,
                       qrzUsername, qrzPasswordFile, diagnosticLogging, dpiNativeMigrated,
                       updateManifestURL))
VORQ_JSON_OMIT_EMPTY(Config, "currentSprintKey", "leftSprintKey", "dismissedSprintNotices", "teamsResumeCode",
                     "teamsResumeEvent", "teamsChimeMuted", "eventPreferences", "dismissedEventReminders",
                     "defaultWindowWidth", "defaultWindowHeight", "windows", "decorationOffsetX", "decorationOffsetY",
                     "decorationCalibrated", "membershipLastDownloaded", "radioConfigs", "activeRadioConfig",
                     "lastConnectedConfigId", "leLoggingMode", "snapshotDir", "skimmerGoals", "skimmerTargets",
                     "skimmerConfig", "skimmerLookupOpen", "qrzEnabled", "qrzUsername", "qrzPasswordFile",
                     "diagnosticLogging", "dpiNativeMigrated", "updateManifestURL")

// The main table's columns in their default order with their default
// visibility.
const std::vector<std::pair<std::string, bool>>& DefaultColumns();

// Every default of the record. A brand-new install starts with
// dpiNativeMigrated set: its windows have no zoom to reset.
Config DefaultConfig();

// True for an absolute http:// or https:// address with a host.
bool IsHTTPURL(std::string_view text);

// A random version-4 UUID, 36 lower-case characters.
std::string NewID();

// Allowed values that Validate enforces.
inline constexpr std::int64_t kValidFontSizes[] = {12, 14, 16, 18};
inline constexpr std::string_view kFontFamilies[] = {"IBM Plex Mono", "JetBrains Mono", "Source Code Pro",
                                                     "Fira Mono",     "Roboto Mono",    "Inconsolata",
                                                     "Ubuntu Mono",   "Red Hat Mono"};
inline constexpr std::string_view kFreqLeadingPads[] = {"none", "zero", "space"};

// Window tables.
struct WindowSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const WindowSize&) const = default;
};
struct ScreenFraction {
  double width = 0;
  double height = 0;
};
// The default size of the window types that have one.
const std::map<std::string, WindowSize, std::less<>>& windowDefaultSizes();
// The share of the screen's work area each window type may take.
const std::map<std::string, ScreenFraction, std::less<>>& windowScreenFractions();
// The size of a type outside windowDefaultSizes.
inline constexpr WindowSize kFallbackWindowSize{750, 600};
// The default size of a window type (the fallback for unknown types).
WindowSize DefaultWindowSize(std::string_view windowType);

// The size a window of the type gets on a work area of the given size: at
// least its default size unless the screen is smaller, never larger than the
// screen.
WindowSize FittedSize(std::string_view windowType, std::int64_t availWidth, std::int64_t availHeight);
// Every window type of either table at x 0, y 0, zoom 0 and its fitted size.
std::map<std::string, WindowGeometry> FittedWindows(std::int64_t availWidth, std::int64_t availHeight);

}  // namespace vorq::config
