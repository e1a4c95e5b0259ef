// The open log through App: load, save, stale and changed-log refusals, the
// watcher, upload parsing, recovery and restore.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "adif/writer.hpp"
#include "app/app.hpp"
#include "app/handlers_journal.hpp"
#include "app/handlers_log.hpp"
#include "web/ws_hub.hpp"
#include "logstore/files.hpp"
#include "util/byte_sink.hpp"

namespace fs = std::filesystem;

namespace vorq::logstore {
// Holds the open log's lock from outside, to stop a save between its steps.
class OpenLogTestPeer {
 public:
  static std::shared_mutex& Mutex(OpenLog& o) { return o.mu_; }
  // The generation is raised without the write lock, which could not be had while the test itself
  // holds a read lock.
  static void BumpGeneration(OpenLog& o) { o.gen_.fetch_add(1); }
};
}  // namespace vorq::logstore

namespace vorq::app {
namespace {

using namespace std::chrono_literals;

// Time, band and mode are fixed, so contacts differ by call and day, and the day alone decides
// their place in a log sorted by date.
model::QSO Contact(const std::string& call, unsigned day) {
  model::QSO q;
  q.Call = call;
  q.Date = model::MakeDate(2026, 3, day);
  q.TimeOn = model::TimeOfDay::FromHMS(12, 0, 0);
  q.Band = "20m";
  q.Mode = "CW";
  return q;
}

std::string AdifText(const std::vector<model::QSO>& qsos) {
  model::LogFile log;
  log.QSOs = qsos;
  std::string text;
  util::StringSink sink(text);
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(adif::WriteADIF(sink, log));
  return text;
}

// Collects what the hub pushes to one "main" window.
struct Listener {
  web::WSClientPtr client = std::make_shared<web::WSClient>("ws-test", [] {}, [] {});
  explicit Listener(web::WSHub& hub) {
    hub.Register(client);
    hub.SetWindowTypeIfUnique(client, "main");
  }
  // Empties the client's queue and drops messages of other types, so each call reports what
  // arrived since the one before.
  std::vector<boost::json::value> Take(std::string_view type) {
    std::deque<web::WSBytes> q;
    client->takeAll(q);
    std::vector<boost::json::value> out;
    for (auto& m : q) {
      auto v = boost::json::parse(*m);
      if (v.at("type").as_string() == type) out.push_back(v);
    }
    return out;
  }
};

class AppLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into its argument, so this has to be a writable array.
    char tmpl[] = "/tmp/vorq-applog-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    fs::create_directories(dir_ + "/data");
    // Data, settings and journal are placed under the temporary folder, which keeps the tests
    // apart from a user's own files and from each other.
    auto ps = std::make_shared<PathState>();
    ps->dataDir = dir_ + "/data";
    ps->configPath = dir_ + "/data/vorqlogger-settings.json";
    app_.paths.store(ps);
    app_.journalDir = dir_ + "/journal";
  }
  void TearDown() override {
    // The watcher reads app_ and the log's file from its own task, so it is stopped before the
    // folder goes.
    app_.stopFileWatcher();
    std::error_code ec;
    // Gives back the rights that the unwritable-folder test takes away; without them the folder's
    // content could not be deleted. The error code absorbs the case where no such folder exists.
    fs::permissions(dir_ + "/ro", fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  std::string Write(const std::string& name, const std::string& text) {
    std::string p = dir_ + "/" + name;
    // The stream is a temporary that is closed at the end of this statement, so the text is on
    // disk before a test loads the file.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    return p;
  }
  static std::string Read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> Calls() {
    return app_.logArea.openLog.Read([](const auto& v) {
      std::vector<std::string> out;
      for (const auto& q : v.qsos()) out.push_back(q.Call);
      return out;
    });
  }
  // Adds a contact the way the contacts area does: inside a change, then
  // the journal record after it.
  void AddContact(const model::QSO& q) {
    const std::uint64_t seq = app_.logArea.openLog.Change([&](auto& v) {
      // The size before push_back is the index the new contact is about to get, so the mark must
      // come first.
      v.changes().MarkAdded(v.qsos().size());
      model::QSO added = q;
      added.Modified = true;
      v.qsos().push_back(added);
      v.log().Modified = true;
      v.Resort();
      // The number is drawn inside the change and the record written after it, so the journal can
      // tell the order of changes without being written under the lock.
      return v.ReserveJournalSeq();
    });
    ASSERT_TRUE(app_.appendToJournal("add", seq, q));
  }
  logstore::ChangeCounts Counts() {
    return app_.logArea.openLog.Read([](const auto& v) { return v.changes().Counts(); });
  }
  bool Modified() {
    return app_.logArea.openLog.Read([](const auto& v) { return v.log().Modified; });
  }
  void TouchLater(const std::string& p) {
    // Moving the time forward by two seconds makes the change visible even where file times are
    // coarse, and saves the test a wait.
    auto t = fs::last_write_time(p);
    fs::last_write_time(p, t + 2s);
  }

  std::string dir_;
  App app_;
};

TEST_F(AppLogTest, LoadSortsByDateAndCountsGenerations) {
  // The contacts are written out of order, so the sorted result below must come from the load.
  auto path = Write("log.adi", AdifText({Contact("C", 3), Contact("A", 1), Contact("B", 2)}));
  auto before = app_.logArea.openLog.Generation();
  auto r = app_.loadADIFFile(path, false);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.message, "Loaded successfully");
  EXPECT_EQ(r.qsoCount, 3);
  EXPECT_EQ(r.logGen, before + 1);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(app_.openLogPath(), path);
  // Opening the same file again is a new install and raises the generation, but the recent list
  // holds the path once.
  app_.loadADIFFile(path, false);
  EXPECT_EQ(app_.logArea.openLog.Generation(), before + 2);
  EXPECT_EQ(app_.logArea.recent.Load(), (std::vector<std::string>{path}));
  EXPECT_EQ(app_.ResolveStartupLog().path, path);
}

// The list of an opened log has room for new contacts: the first adds of a
// session do not move every contact of a large log.
TEST_F(AppLogTest, OpenedLogTakesNewContactsWithoutMovingTheOthers) {
  std::vector<model::QSO> qsos;
  // Days run from 1 to 28 and repeat, so many contacts share a date.
  for (unsigned i = 0; i < 64; ++i) qsos.push_back(Contact("A" + std::to_string(i), 1 + i % 28));
  ASSERT_TRUE(app_.loadADIFFile(Write("log.adi", AdifText(qsos)), false).success);
  // The address of the first contact is compared and not followed, so using it after the read has
  // ended does no harm.
  auto where = [&] { return app_.logArea.openLog.Read([](const auto& v) { return v.qsos().data(); }); };
  const model::QSO* before = where();
  for (unsigned i = 0; i < 4; ++i) AddContact(Contact("B" + std::to_string(i), 28));
  // An unchanged address means the vector did not reallocate. Together with the count of 64 + 4 =
  // 68 it shows that the four contacts went into spare room.
  EXPECT_EQ(where(), before);
  EXPECT_EQ(Calls().size(), 68u);
}

TEST_F(AppLogTest, FailedLoadLeavesTheOpenLog) {
  auto path = Write("log.adi", AdifText({Contact("A", 1)}));
  ASSERT_TRUE(app_.loadADIFFile(path, false).success);
  auto gen = app_.logArea.openLog.Generation();
  auto missing = app_.loadADIFFile(dir_ + "/absent.adi", false);
  EXPECT_FALSE(missing.success);
  EXPECT_EQ(missing.message, "Failed to open file: no such file or directory");
  // A folder may fail at opening or at reading, depending on the platform, so the message is not
  // compared.
  auto folder = app_.loadADIFFile(dir_, false);
  EXPECT_FALSE(folder.success);
  // Neither failure reached the install: generation, path and contacts are those of the first
  // load.
  EXPECT_EQ(app_.logArea.openLog.Generation(), gen);
  EXPECT_EQ(app_.openLogPath(), path);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"A"}));
  // Fixes the JSON of a failed load: the station call and self-contact fields are left out when
  // they are not set.
  auto text = util::json::write(missing);
  EXPECT_EQ(text, R"({"success":false,"message":"Failed to open file: no such file or directory","qsoCount":0,"filePath":"","logGen":0})");
}

TEST_F(AppLogTest, SaveRoundTripStaleForceAndDeleted) {
  auto path = Write("log.adi", AdifText({Contact("A", 1)}));
  ASSERT_TRUE(app_.loadADIFFile(path, false).success);
  AddContact(Contact("B", 2));
  auto saved = app_.SaveADIFFile(false);
  ASSERT_TRUE(saved.success) << saved.message;
  EXPECT_EQ(saved.qsoCount, 2);
  // A save clears the change counts and the modified flag together, and the temporary copy must be
  // gone from the folder.
  EXPECT_EQ(Counts().total(), 0);
  EXPECT_FALSE(Modified());
  EXPECT_NE(Read(path).find("<CALL:1>B"), std::string::npos);
  for (const auto& e : fs::directory_iterator(dir_)) EXPECT_FALSE(e.path().string().ends_with(".tmp"));

  // The file's time now differs from the recorded one, so the plain save refuses and the forced
  // one goes through.
  TouchLater(path);
  auto stale = app_.SaveADIFFile(false);
  EXPECT_FALSE(stale.success);
  EXPECT_TRUE(stale.staleFile);
  EXPECT_EQ(stale.message, "File has been modified outside VORQLogger v2 since it was last loaded or saved.");
  EXPECT_TRUE(app_.SaveADIFFile(true).success);

  fs::remove(path);
  // A plain save does not quietly create a deleted file again.
  auto gone = app_.SaveADIFFile(false);
  EXPECT_TRUE(gone.staleFile);
  EXPECT_TRUE(gone.message.starts_with("File no longer exists on disk"));
  auto other = dir_ + "/other.adi";
  // The new path is not the recorded file, so the stale check does not apply even though the old
  // file is gone.
  ASSERT_TRUE(app_.saveToPath(other, false, false).success);
  EXPECT_EQ(app_.openLogPath(), other);
  // Passes because the Save As recorded the path and time of other.adi.
  EXPECT_TRUE(app_.SaveADIFFile(false).success);
}

// A save keeps the rights others were given on the log; a new file gets the
// usual rights of the user's umask.
TEST_F(AppLogTest, SaveKeepsTheModeOfTheFileItReplaces) {
  auto mode = [](const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
  };
  auto path = Write("log.adi", AdifText({Contact("A", 1)}));
  ASSERT_TRUE(app_.loadADIFFile(path, false).success);
  // 0664 has a group write bit that a umask of 022 would remove, so a mode merely built from the
  // umask would not pass there.
  for (unsigned want : {0640u, 0664u, 0604u, 0600u}) {
    ASSERT_EQ(::chmod(path.c_str(), want), 0);
    AddContact(Contact("B", 2));
    auto r = app_.SaveADIFFile(true);
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(mode(path), want) << std::oct << want;
  }
  // The umask applies to the whole process. It is put back before the first assertion that could
  // leave the test early.
  const mode_t old = ::umask(027);
  auto fresh = app_.saveToPath(dir_ + "/new.adi", false, false);
  ::umask(022);
  auto fresh2 = app_.saveToPath(dir_ + "/new2.adi", false, false);
  ::umask(old);
  ASSERT_TRUE(fresh.success && fresh2.success);
  // A new file starts from 0666: without the bits of 027 that gives 0640, and without those of 022
  // it gives 0644.
  EXPECT_EQ(mode(dir_ + "/new.adi"), 0640u);
  EXPECT_EQ(mode(dir_ + "/new2.adi"), 0644u);
}

// Opening a log clears the copies that saves killed in an earlier run left
// beside it; a copy newer than this process may belong to a save under way.
TEST_F(AppLogTest, LoadRemovesStaleSaveCopies) {
  auto path = Write("log.adi", AdifText({Contact("A", 1)}));
  auto stale = Write("log.adi.1234.tmp", "<CALL:1>A");
  // One hour back puts the copy before the start of this test process, which is the limit the load
  // uses. The other copy is written now and must survive.
  fs::last_write_time(stale, fs::file_time_type::clock::now() - 1h);
  auto current = Write("log.adi.5678.tmp", "<CALL:1>A");
  ASSERT_TRUE(app_.loadADIFFile(path, false).success);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(current));
}

TEST_F(AppLogTest, UnwritableFolderKeepsOldFileAndModifiedLog) {
  fs::create_directories(dir_ + "/ro");
  auto path = dir_ + "/ro/log.adi";
  std::ofstream(path) << AdifText({Contact("A", 1)});
  ASSERT_TRUE(app_.loadADIFFile(path, false).success);
  AddContact(Contact("B", 2));
  // The rights are taken away after the load, so the save is the first step to fail: creating the
  // temporary copy needs write access to the folder.
  fs::permissions(dir_ + "/ro", fs::perms::owner_read | fs::perms::owner_exec);
  // A user such as root can write regardless of the mode, and the save would then succeed.
  if (::access((dir_ + "/ro").c_str(), W_OK) == 0) GTEST_SKIP() << "running with rights that ignore permissions";
  std::string before = Read(path);
  auto r = app_.SaveADIFFile(false);
  EXPECT_FALSE(r.success);
  EXPECT_TRUE(r.message.starts_with("Failed to create temp file: ")) << r.message;
  EXPECT_NE(r.message.find("permission denied"), std::string::npos) << r.message;
  // The old file is unchanged and the new contact still counts as added, so the save can be tried
  // again elsewhere.
  EXPECT_EQ(Read(path), before);
  EXPECT_EQ(Counts().added, 1);
}

TEST_F(AppLogTest, SaveRefusesWhenAnotherLogWasInstalled) {
  auto a = Write("a.adi", AdifText({Contact("A", 1)}));
  ASSERT_TRUE(app_.loadADIFFile(a, false).success);
  std::string target = dir_ + "/copy.adi";
  // Declared outside the block because the saver thread fills it; it is read only after the join.
  SaveResult r;
  {
    // Hold a read lock: the save passes its first check, then waits for the
    // write lock; another log is installed meanwhile.
    std::shared_lock lock(logstore::OpenLogTestPeer::Mutex(app_.logArea.openLog));
    std::thread saver([&] { r = app_.saveToPath(target, false, false); });
    // The pause lets the saver note the generation first. If the number were raised before that,
    // the save would see no difference and go through.
    std::this_thread::sleep_for(100ms);
    logstore::OpenLogTestPeer::BumpGeneration(app_.logArea.openLog);  // what an install does
    // The lock must be released before the join, or the saver would wait for it forever.
    lock.unlock();
    saver.join();
  }
  EXPECT_FALSE(r.success);
  EXPECT_TRUE(r.logChanged);
  EXPECT_EQ(r.message, "The open log changed while saving; nothing was written.");
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(AppLogTest, NewCloseAndUploadDetach) {
  auto path = Write("log.adi", AdifText({Contact("A", 1)}));
  ASSERT_TRUE(app_.loadADIFFile(path, false).success);
  // An empty log is installed like any other, so the generation rises by one.
  auto gen = app_.logArea.openLog.Generation();
  app_.resetToEmptyLog();
  EXPECT_EQ(app_.logArea.openLog.Generation(), gen + 1);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(app_.SaveADIFFile(false).message, "No file path set. Use Save As.");

  web::Request req;
  req.msg.set(web::http::field::content_type, "multipart/form-data; boundary=XyZ");
  // The form carries another field ahead of the file, so the handler has to pick the part by its
  // name.
  req.msg.body() = "--XyZ\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\nx\r\n"
                   "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"u.adi\"\r\n"
                   "Content-Type: application/octet-stream\r\n\r\n" +
                   AdifText({Contact("U", 1)}) + "\r\n--XyZ--\r\n";
  web::Response w;
  handleFileUpload(app_)(req, w);
  ASSERT_EQ(w.status, 200u) << w.body;
  auto v = boost::json::parse(w.body);
  EXPECT_TRUE(v.at("success").as_bool());
  std::string tmp(v.at("filePath").as_string());
  EXPECT_TRUE(fs::path(tmp).filename().string().starts_with("vorq-upload-"));
  // The answer still names the temporary file, but it has been deleted and the open log detached
  // from it. The path is therefore empty while the uploaded contact stays open.
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(app_.openLogPath(), "");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"U"}));
  // The upload leaves no trace in the recent list; just the log opened from disk remains.
  EXPECT_EQ(app_.logArea.recent.Load(), (std::vector<std::string>{path}));

  web::Request bad;
  bad.msg.set(web::http::field::content_type, "multipart/form-data; boundary=XyZ");
  bad.msg.body() = "--XyZ\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\nx\r\n--XyZ--\r\n";
  web::Response bw;
  handleFileUpload(app_)(bad, bw);
  // A form without a part named "file" is refused with status 400.
  EXPECT_EQ(bw.status, 400u);
  EXPECT_EQ(bw.body, "Failed to read file: http: no such file\n");
  web::Request big;
  // Stands for a body the server could not read in full; the handler passes the reason on.
  big.bodyError = "http: request body too large";
  web::Response gw;
  handleFileUpload(app_)(big, gw);
  EXPECT_EQ(gw.body, "Failed to read file: http: request body too large\n");
  // Neither refused upload replaced the contacts of the first one.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"U"}));
}

TEST_F(AppLogTest, WatcherReportsEachOutsideChangeOnceAndNotOurOwnSave) {
  Listener main(app_.wsHub);
  // Set before the load, because the load starts the watcher and its first sleep already uses this
  // period.
  app_.logArea.watchPeriod = std::chrono::milliseconds(20);
  auto path = Write("log.adi", AdifText({Contact("A", 1)}));
  ASSERT_TRUE(app_.loadADIFFile(path, false).success);
  // At 20 ms a round this covers about seven checks, in which an untouched file must stay quiet.
  std::this_thread::sleep_for(150ms);
  EXPECT_TRUE(main.Take("file-changed-on-disk").empty());
  TouchLater(path);
  std::vector<boost::json::value> msgs;
  // Waits for the first message for up to 300 times 10 ms, about three seconds, and stops as soon
  // as one arrives.
  for (int i = 0; i < 300 && msgs.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    msgs = main.Take("file-changed-on-disk");
  }
  std::this_thread::sleep_for(150ms);  // later ticks must stay quiet
  auto more = main.Take("file-changed-on-disk");
  // Late messages are added to the first, so a repeated announcement would make the count two.
  msgs.insert(msgs.end(), more.begin(), more.end());
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].at("data").at("filePath").as_string(), path);
  std::time_t mt = std::chrono::system_clock::to_time_t(*logstore::StatModTime(path));
  std::tm tm{};
  gmtime_r(&mt, &tm);
  char want[32];
  std::strftime(want, sizeof want, "%Y-%m-%dT%H:%M:%SZ", &tm);
  EXPECT_EQ(std::string(msgs[0].at("data").at("modTime").as_string()), want);
  // The save has to be forced because the file's time was moved. It records the new time, so the
  // following checks find nothing to report.
  ASSERT_TRUE(app_.SaveADIFFile(true).success);
  std::this_thread::sleep_for(150ms);
  EXPECT_TRUE(main.Take("file-changed-on-disk").empty());
  app_.resetToEmptyLog();
  // The reset stops the watcher and leaves an empty handle.
  EXPECT_FALSE(app_.logArea.watcher);
}

TEST_F(AppLogTest, RecoveryStaysModifiedAndRestoreAddsOnce) {
  auto path = Write("log.adi", AdifText({Contact("A", 1)}));
  ASSERT_TRUE(app_.loadADIFFile(path, false).success);
  AddContact(Contact("B", 2));
  AddContact(Contact("C", 3));
  // The session's name is kept now, because the reload below clears the current session.
  std::string session = fs::path(app_.logArea.journal.SessionDir()).filename().string();
  ASSERT_FALSE(session.empty());

  // The open log lost its unsaved contacts (as after a crash and restart).
  ASSERT_TRUE(app_.loadADIFFile(path, false).success);
  // No session is named here, so the journal has to find the one that belongs to the open log; it
  // holds B and C, which the file lacks.
  auto missing = app_.missingQSOs("");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->matched);
  ASSERT_EQ(missing->entries.size(), 2u);
  auto key = logstore::QsoKey(missing->entries[0].qso);
  // The same key given twice adds one contact, and an unknown key is passed over without failing
  // the request.
  auto restored = app_.RestoreMissingQSOs({key, key, "nope"}, "");
  EXPECT_TRUE(restored.success);
  EXPECT_EQ(restored.restored, 1);
  EXPECT_EQ(Counts().added, 1);
  // The contact is in the log again, so a second request finds nothing to add.
  EXPECT_EQ(app_.RestoreMissingQSOs({key}, "").restored, 0);

  EXPECT_EQ(app_.RecoverFromSession("").message, "No session specified");
  // A name that would lead out of the journal directory is refused before recovery begins.
  EXPECT_EQ(app_.RecoverFromSession("../x").message, "invalid session name: \"../x\"");
  auto gen = app_.logArea.openLog.Generation();
  auto r = app_.RecoverFromSession(session);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.message, "Recovered from session");
  // Recovery installs the session's log in place of the one open, which held A and one restored
  // contact, and so the generation rises by one.
  EXPECT_EQ(r.qsoCount, 3);
  EXPECT_EQ(r.filePath, path);
  EXPECT_EQ(r.logGen, gen + 1);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"A", "B", "C"}));
  // Every recovered contact counts as added, A included, so the log stays marked as unsaved until
  // it is written.
  EXPECT_EQ(Counts().added, 3);
  EXPECT_TRUE(Modified());
  // A new session began for the recovered log.
  EXPECT_NE(fs::path(app_.logArea.journal.SessionDir()).filename().string(), session);
}

}  // namespace
}  // namespace vorq::app

namespace vorq::app {
namespace {

// Calls a handler directly, without a server, and returns the body alone; the status is not looked
// at.
std::string Call(web::Handler h, const std::string& body = "", std::string query = "") {
  web::Request req;
  req.msg.body() = body;
  req.query = std::move(query);
  web::Response w;
  h(req, w);
  return w.body;
}

TEST_F(AppLogTest, JournalRoutesAnswerTheirRefusals) {
  // With no journal yet this is a success with an empty list. The failure further down answers
  // null instead, and a client can tell the two apart.
  EXPECT_EQ(Call(handleGetMissingQSOs(app_)), "{\"success\":true,\"message\":\"\",\"missing\":[],\"count\":0,\"matched\":false}\n");
  EXPECT_EQ(Call(handleListSessions(app_)), "{\"success\":true,\"message\":\"\",\"sessions\":null}\n");
  EXPECT_EQ(Call(handleCountSessionsOlder(app_), "{\"days\":0}"), "{\"count\":0}\n");
  EXPECT_EQ(Call(handleDeleteSessionsBatch(app_), "{\"dirNames\":[]}"),
            "{\"success\":false,\"message\":\"No sessions specified\"}\n");
  // The slash makes the session name invalid, and nothing is restored.
  EXPECT_EQ(Call(handleRestoreMissingQSOs(app_), "{\"keys\":[\"x\"],\"session\":\"a/b\"}"),
            "{\"success\":false,\"message\":\"invalid session name: \\\"a/b\\\"\",\"restored\":0}\n");
  // The test has no snapshot directory configured, so clearing this one leaves the journal without
  // a place, and the routes say so.
  app_.journalDir.clear();
  EXPECT_EQ(Call(handleGetSessionsStats(app_)), "{\"error\":\"journal directory not configured\"}\n");
  EXPECT_EQ(Call(handleGetMissingQSOs(app_), "", "session=x&session=y"),
            "{\"success\":false,\"message\":\"journal directory not configured\",\"missing\":null,\"count\":0,"
            "\"matched\":false}\n");
}

}  // namespace
}  // namespace vorq::app
