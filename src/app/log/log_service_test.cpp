// The open log through the log service: load, save, stale and changed-log refusals, the
// watcher, upload parsing, recovery and restore.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <map>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "adif/writer.hpp"
#include "app/log/contact_routes.hpp"
#include "app/log/journal_routes.hpp"
#include "app/log/journal_service.hpp"
#include "app/log/testing.hpp"
#include "app/log/log_routes.hpp"
#include "config/config.hpp"
#include "web/ws_hub.hpp"
#include "logstore/files.hpp"
#include "util/byte_sink.hpp"
#include "util/testing.hpp"

namespace fs = std::filesystem;

namespace vorq::logstore {
// Holds the open log's lock from outside, to stop a save between its steps.
class OpenLogTestPeer {
 public:
  static std::shared_mutex& Mutex(OpenLog& o) { return o.mu_; }
  static void BumpGeneration(OpenLog& o) { o.gen_.fetch_add(1); }
};
}  // namespace vorq::logstore

namespace vorq::app {
namespace {

using namespace std::chrono_literals;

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
  std::vector<boost::json::value> Take(std::string_view type) { return TakeAll()[std::string(type)]; }
  // Every message pushed since the last take, by type.
  std::map<std::string, std::vector<boost::json::value>> TakeAll() {
    std::deque<web::WSBytes> q;
    client->takeAll(q);
    std::map<std::string, std::vector<boost::json::value>> out;
    for (auto& m : q) {
      auto v = boost::json::parse(*m);
      out[std::string(v.at("type").as_string())].push_back(v);
    }
    return out;
  }
};

class LogServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vorq-applog-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    fs::create_directories(dir_ + "/data");
    k_.dataDir = dir_ + "/data";
    k_.journalDir = dir_ + "/journal";
    log_ = k_.makeLog();
    journal_ = std::make_unique<JournalService>(*log_);
  }
  void TearDown() override {
    log_->stopFileWatcher();
    std::error_code ec;
    fs::permissions(dir_ + "/ro", fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  std::string Write(const std::string& name, const std::string& text) {
    std::string p = dir_ + "/" + name;
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    return p;
  }
  static std::string Read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> Calls() {
    return log_->openLog().Read([](const auto& v) {
      std::vector<std::string> out;
      for (const auto& q : v.qsos()) out.push_back(q.Call);
      return out;
    });
  }
  // Adds a contact the way the contacts area does: inside a change, then
  // the journal record after it.
  void AddContact(const model::QSO& q) {
    const std::uint64_t seq = log_->openLog().Change([&](auto& v) {
      v.changes().MarkAdded(v.qsos().size());
      model::QSO added = q;
      added.Modified = true;
      v.qsos().push_back(added);
      v.log().Modified = true;
      v.Resort();
      return v.ReserveJournalSeq();
    });
    ASSERT_TRUE(log_->appendToJournal("add", seq, q));
  }
  logstore::ChangeCounts Counts() {
    return log_->openLog().Read([](const auto& v) { return v.changes().Counts(); });
  }
  bool Modified() {
    return log_->openLog().Read([](const auto& v) { return v.log().Modified; });
  }
  void TouchLater(const std::string& p) {
    auto t = fs::last_write_time(p);
    fs::last_write_time(p, t + 2s);
  }

  std::string dir_;
  LogKernel k_;
  std::unique_ptr<LogService> log_;
  std::unique_ptr<JournalService> journal_;
};

TEST_F(LogServiceTest, LoadSortsByDateAndCountsGenerations) {
  auto path = Write("log.adi", AdifText({Contact("C", 3), Contact("A", 1), Contact("B", 2)}));
  auto before = log_->openLog().Generation();
  auto r = log_->loadADIFFile(path, false);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.message, "Loaded successfully");
  EXPECT_EQ(r.qsoCount, 3);
  EXPECT_EQ(r.logGen, before + 1);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(log_->openLogPath(), path);
  log_->loadADIFFile(path, false);
  EXPECT_EQ(log_->openLog().Generation(), before + 2);
  EXPECT_EQ(log_->recent().Load(), (std::vector<std::string>{path}));
  EXPECT_EQ(log_->ResolveStartupLog().path, path);
}

// The award figures kept between requests go by these counts: each write of
// the award-log slot counts (a load, a re-read of its changed file, a
// clear), as does each change of the open log.
TEST_F(LogServiceTest, AwardLogChangesAreCounted) {
  const auto [open0, slot0] = log_->awardLogsChangeCounts();
  const auto path = Write("award.adi", AdifText({Contact("A", 1)}));
  log_->setAwardLog(model::LogFile{.FilePath = path});
  log_->reloadWatchLogIfChanged();
  log_->readAwardLogSlot([](const model::LogFile* l) { ASSERT_TRUE(l && l->QSOs.size() == 1); });
  log_->setAwardLog(std::nullopt);
  AddContact(Contact("B", 2));
  EXPECT_EQ(log_->awardLogsChangeCounts(), std::make_pair(open0 + 1, slot0 + 3));
}

// The list of an opened log has room for new contacts: the first adds of a
// session do not move every contact of a large log.
TEST_F(LogServiceTest, OpenedLogTakesNewContactsWithoutMovingTheOthers) {
  std::vector<model::QSO> qsos;
  for (unsigned i = 0; i < 64; ++i) qsos.push_back(Contact("A" + std::to_string(i), 1 + i % 28));
  ASSERT_TRUE(log_->loadADIFFile(Write("log.adi", AdifText(qsos)), false).success);
  auto where = [&] { return log_->openLog().Read([](const auto& v) { return v.qsos().data(); }); };
  const model::QSO* before = where();
  for (unsigned i = 0; i < 4; ++i) AddContact(Contact("B" + std::to_string(i), 28));
  EXPECT_EQ(where(), before);
  EXPECT_EQ(Calls().size(), 68u);
}

TEST_F(LogServiceTest, FailedLoadLeavesTheOpenLog) {
  auto path = Write("log.adi", AdifText({Contact("A", 1)}));
  ASSERT_TRUE(log_->loadADIFFile(path, false).success);
  auto gen = log_->openLog().Generation();
  auto missing = log_->loadADIFFile(dir_ + "/absent.adi", false);
  EXPECT_FALSE(missing.success);
  EXPECT_EQ(missing.message, "Failed to open file: no such file or directory");
  auto folder = log_->loadADIFFile(dir_, false);
  EXPECT_FALSE(folder.success);
  // A pipe is refused at once (never waited on), a device never read.
  ASSERT_EQ(::mkfifo((dir_ + "/pipe.adi").c_str(), 0600), 0);
  for (const std::string& odd : {dir_ + "/pipe.adi", std::string("/dev/zero")}) {
    auto r = log_->loadADIFFile(odd, false);
    EXPECT_EQ(r.message, "Failed to open file: not a regular file") << odd;
  }
  EXPECT_EQ(log_->openLog().Generation(), gen);
  EXPECT_EQ(log_->openLogPath(), path);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"A"}));
  auto text = util::json::write(missing);
  EXPECT_EQ(text, R"({"success":false,"message":"Failed to open file: no such file or directory","qsoCount":0,"filePath":"","logGen":0})");
}

TEST_F(LogServiceTest, SaveRoundTripStaleForceAndDeleted) {
  auto path = Write("log.adi", AdifText({Contact("A", 1)}));
  ASSERT_TRUE(log_->loadADIFFile(path, false).success);
  AddContact(Contact("B", 2));
  auto saved = log_->SaveADIFFile(false);
  ASSERT_TRUE(saved.success) << saved.message;
  EXPECT_EQ(saved.qsoCount, 2);
  EXPECT_EQ(Counts().total(), 0);
  EXPECT_FALSE(Modified());
  EXPECT_NE(Read(path).find("<CALL:1>B"), std::string::npos);
  for (const auto& e : fs::directory_iterator(dir_)) EXPECT_FALSE(e.path().string().ends_with(".tmp"));

  TouchLater(path);
  auto stale = log_->SaveADIFFile(false);
  EXPECT_FALSE(stale.success);
  EXPECT_TRUE(stale.staleFile);
  EXPECT_EQ(stale.message, "File has been modified outside VORQLogger v2 since it was last loaded or saved.");
  EXPECT_TRUE(log_->SaveADIFFile(true).success);

  fs::remove(path);
  auto gone = log_->SaveADIFFile(false);
  EXPECT_TRUE(gone.staleFile);
  EXPECT_TRUE(gone.message.starts_with("File no longer exists on disk"));
  auto other = dir_ + "/other.adi";
  ASSERT_TRUE(log_->saveToPath(other, false, false).success);
  EXPECT_EQ(log_->openLogPath(), other);
  EXPECT_TRUE(log_->SaveADIFFile(false).success);
}

// A save keeps the rights others were given on the log; a new file gets the
// usual rights of the user's umask.
TEST_F(LogServiceTest, SaveKeepsTheModeOfTheFileItReplaces) {
  auto mode = [](const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
  };
  auto path = Write("log.adi", AdifText({Contact("A", 1)}));
  ASSERT_TRUE(log_->loadADIFFile(path, false).success);
  for (unsigned want : {0640u, 0664u, 0604u, 0600u}) {
    ASSERT_EQ(::chmod(path.c_str(), want), 0);
    AddContact(Contact("B", 2));
    auto r = log_->SaveADIFFile(true);
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(mode(path), want) << std::oct << want;
  }
  const mode_t old = ::umask(027);
  auto fresh = log_->saveToPath(dir_ + "/new.adi", false, false);
  ::umask(022);
  auto fresh2 = log_->saveToPath(dir_ + "/new2.adi", false, false);
  ::umask(old);
  ASSERT_TRUE(fresh.success && fresh2.success);
  EXPECT_EQ(mode(dir_ + "/new.adi"), 0640u);
  EXPECT_EQ(mode(dir_ + "/new2.adi"), 0644u);
}

// Opening a log clears the copies that saves killed in an earlier run left
// beside it; a copy newer than this process may belong to a save under way.
TEST_F(LogServiceTest, LoadRemovesStaleSaveCopies) {
  auto path = Write("log.adi", AdifText({Contact("A", 1)}));
  auto stale = Write("log.adi.1234.tmp", "<CALL:1>A");
  fs::last_write_time(stale, fs::file_time_type::clock::now() - 1h);
  auto current = Write("log.adi.5678.tmp", "<CALL:1>A");
  // A file's time comes from the kernel's coarse clock, which can stand a
  // tick behind the clock the process read at its start: a file written in
  // the first milliseconds of the process would then look older than it.
  fs::last_write_time(current, fs::file_time_type::clock::now() + 1s);
  ASSERT_TRUE(log_->loadADIFFile(path, false).success);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(current));
}

// A log kept as a link (into a synced folder, say) stays one: saves write
// the file it leads to, copies made beside that file, and the check for
// outside changes follows the link too, so plain saves go on succeeding.
TEST_F(LogServiceTest, SaveThroughALinkWritesItsFileAndKeepsTheLink) {
  fs::create_directories(dir_ + "/synced");
  auto real = Write("synced/log.adi", AdifText({Contact("A", 1)}));
  auto link = dir_ + "/log.adi";
  fs::create_symlink("synced/log.adi", link);
  auto stale = Write("synced/log.adi.1234.tmp", "<CALL:1>A");
  fs::last_write_time(stale, fs::file_time_type::clock::now() - 1h);
  ASSERT_TRUE(log_->loadADIFFile(link, false).success);
  EXPECT_FALSE(fs::exists(stale)) << "an interrupted save's copy beside the file is cleared";
  for (std::string call : {"B", "C"}) {
    AddContact(Contact(call, 2));
    auto r = log_->SaveADIFFile(false);
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.filePath, link);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "synced/log.adi");
    EXPECT_NE(Read(real).find("<CALL:1>" + call), std::string::npos);
  }
  EXPECT_EQ(log_->openLogPath(), link);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_ + "/synced")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"log.adi"}) << "no copy left";

  // Save As to a link that leads to nothing makes the file it names.
  fs::create_symlink(dir_ + "/synced/new.adi", dir_ + "/new.adi");
  ASSERT_TRUE(log_->saveToPath(dir_ + "/new.adi", false, false).success);
  EXPECT_TRUE(fs::is_symlink(dir_ + "/new.adi"));
  EXPECT_NE(Read(dir_ + "/synced/new.adi").find("<CALL:1>C"), std::string::npos);
}

// A log over the open limit says how large it is, the limit, and the
// setting that lets it through; one no setting lets through says so.
TEST(FileTooLargeText, NamesTheSizeTheLimitAndTheSetting) {
  char tmpl[] = "/tmp/vorq-toolarge-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string big = dir + "/big.adi";
  constexpr std::uint64_t MB = 1'048'576;
  std::ofstream(big) << "x";
  fs::resize_file(big, 117 * MB + 300 * 1024);  // sparse: takes no room
  EXPECT_EQ(fileTooLargeText(big, 50 * MB),
            "file too large: it is 117.3 MB and the limit is 50 MB; raise Max Upload (MB) in Settings (Logging) to at "
            "least 118 to open it");
  fs::resize_file(big, 600 * MB);
  EXPECT_EQ(fileTooLargeText(big, 500 * MB),
            "file too large: it is 600.0 MB and the limit is 500 MB; Max Upload (MB) in Settings (Logging) goes up to "
            "500 MB, which is still too small for it");
  EXPECT_EQ(fileTooLargeText(dir + "/gone.adi", MB),
            "file too large: over the limit of 1 MB; raise Max Upload (MB) in Settings (Logging) to open it");
  fs::remove_all(dir);
}

TEST_F(LogServiceTest, UnwritableFolderKeepsOldFileAndModifiedLog) {
  fs::create_directories(dir_ + "/ro");
  auto path = dir_ + "/ro/log.adi";
  std::ofstream(path) << AdifText({Contact("A", 1)});
  ASSERT_TRUE(log_->loadADIFFile(path, false).success);
  AddContact(Contact("B", 2));
  std::string before = Read(path);
  SaveResult r;
  {
    util::testing::UnwritableFolder locked(dir_ + "/ro");
    if (!locked.held()) GTEST_SKIP() << "the folder cannot be made unwritable here";
    r = log_->SaveADIFFile(false);
  }
  EXPECT_FALSE(r.success);
  EXPECT_TRUE(r.message.starts_with("Failed to create temp file: open " + dir_ + "/ro/log.adi.")) << r.message;
  EXPECT_TRUE(r.message.ends_with(".tmp: permission denied") || r.message.ends_with(".tmp: operation not permitted"))
      << r.message;
  EXPECT_EQ(Read(path), before);
  EXPECT_EQ(Counts().added, 1);
}

TEST_F(LogServiceTest, SaveRefusesWhenAnotherLogWasInstalled) {
  auto a = Write("a.adi", AdifText({Contact("A", 1)}));
  ASSERT_TRUE(log_->loadADIFFile(a, false).success);
  std::string target = dir_ + "/copy.adi";
  SaveResult r;
  {
    // Hold a read lock: the save passes its first check, then waits for the
    // write lock; another log is installed meanwhile.
    std::shared_lock lock(logstore::OpenLogTestPeer::Mutex(log_->openLog()));
    std::thread saver([&] { r = log_->saveToPath(target, false, false); });
    // Its temporary file shows that the save is past its first check.
    auto started = [&] {
      for (const auto& e : fs::directory_iterator(dir_))
        if (e.path().filename().string().starts_with("copy.adi.")) return true;
      return false;
    };
    while (!started()) std::this_thread::sleep_for(1ms);
    logstore::OpenLogTestPeer::BumpGeneration(log_->openLog());  // what an install does
    lock.unlock();
    saver.join();
  }
  EXPECT_FALSE(r.success);
  EXPECT_TRUE(r.logChanged);
  EXPECT_EQ(r.message, "The open log changed while saving; nothing was written.");
  EXPECT_FALSE(fs::exists(target));
}

// The file is written beside other readers and put in place under the write
// lock: a change that came in between is never marked saved without being in
// the file.
TEST_F(LogServiceTest, SavesBesideChangesNeverMarkAChangeSavedThatTheFileLacks) {
  auto path = Write("log.adi", AdifText({Contact("A", 1)}));
  ASSERT_TRUE(log_->loadADIFFile(path, false).success);
  auto records = [&] {
    const std::string text = Read(path);
    std::size_t n = 0;
    for (std::size_t at = text.find("<EOR>"); at != std::string::npos; at = text.find("<EOR>", at + 1)) ++n;
    return n;
  };
  constexpr unsigned kAdds = 200;
  for (int round = 0; round < 5; ++round) {
    std::atomic<bool> adding{true};
    std::thread adder([&] {
      for (unsigned i = 0; i < kAdds / 5; ++i) AddContact(Contact("B" + std::to_string(round) + "X" + std::to_string(i), 1 + i % 28));
      adding = false;
    });
    int saves = 0;
    while (adding || saves == 0) {
      const SaveResult r = log_->SaveADIFFile(false);
      ASSERT_TRUE(r.success) << r.message;
      ++saves;
    }
    adder.join();
    const std::size_t held = Calls().size();
    if (!Modified()) {
      EXPECT_EQ(records(), held);
    }
    ASSERT_TRUE(log_->SaveADIFFile(false).success);
    EXPECT_FALSE(Modified());
    EXPECT_EQ(records(), held);
  }
  EXPECT_EQ(Calls().size(), 1u + kAdds);
}

TEST_F(LogServiceTest, NewCloseAndUploadDetach) {
  auto path = Write("log.adi", AdifText({Contact("A", 1)}));
  ASSERT_TRUE(log_->loadADIFFile(path, false).success);
  auto gen = log_->openLog().Generation();
  log_->resetToEmptyLog();
  EXPECT_EQ(log_->openLog().Generation(), gen + 1);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(log_->SaveADIFFile(false).message, "No file path set. Use Save As.");

  web::Request req;
  req.msg.set(web::http::field::content_type, "multipart/form-data; boundary=XyZ");
  req.msg.body() = "--XyZ\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\nx\r\n"
                   "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"u.adi\"\r\n"
                   "Content-Type: application/octet-stream\r\n\r\n" +
                   AdifText({Contact("U", 1)}) + "\r\n--XyZ--\r\n";
  web::Response w;
  handleFileUpload(*log_)(req, w);
  ASSERT_EQ(w.status, 200u) << w.body;
  auto v = boost::json::parse(w.body);
  EXPECT_TRUE(v.at("success").as_bool());
  std::string tmp(v.at("filePath").as_string());
  EXPECT_TRUE(fs::path(tmp).filename().string().starts_with("vorq-upload-"));
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(log_->openLogPath(), "");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"U"}));
  EXPECT_EQ(log_->recent().Load(), (std::vector<std::string>{path}));

  web::Request bad;
  bad.msg.set(web::http::field::content_type, "multipart/form-data; boundary=XyZ");
  bad.msg.body() = "--XyZ\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\nx\r\n--XyZ--\r\n";
  web::Response bw;
  handleFileUpload(*log_)(bad, bw);
  EXPECT_EQ(bw.status, 400u);
  EXPECT_EQ(bw.body, "Failed to read file: the request holds no file\n");
  web::Request big;
  big.bodyError = "http: request body too large";
  web::Response gw;
  handleFileUpload(*log_)(big, gw);
  EXPECT_EQ(gw.status, 413u);
  EXPECT_EQ(gw.body, "Invalid request: http: request body too large\n");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"U"}));
}

TEST_F(LogServiceTest, WatcherReportsEachOutsideChangeOnceAndNotOurOwnSave) {
  Listener main(k_.hub);
  log_->setWatchPeriod(std::chrono::milliseconds(20));
  auto path = Write("log.adi", AdifText({Contact("A", 1)}));
  ASSERT_TRUE(log_->loadADIFFile(path, false).success);
  std::this_thread::sleep_for(150ms);
  EXPECT_TRUE(main.Take("file-changed-on-disk").empty());
  TouchLater(path);
  std::vector<boost::json::value> msgs;
  for (int i = 0; i < 300 && msgs.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    msgs = main.Take("file-changed-on-disk");
  }
  std::this_thread::sleep_for(150ms);  // later ticks must stay quiet
  auto more = main.Take("file-changed-on-disk");
  msgs.insert(msgs.end(), more.begin(), more.end());
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].at("data").at("filePath").as_string(), path);
  std::time_t mt = std::chrono::system_clock::to_time_t(*logstore::StatModTime(path));
  std::tm tm{};
  gmtime_r(&mt, &tm);
  char want[32];
  std::strftime(want, sizeof want, "%Y-%m-%dT%H:%M:%SZ", &tm);
  EXPECT_EQ(std::string(msgs[0].at("data").at("modTime").as_string()), want);
  ASSERT_TRUE(log_->SaveADIFFile(true).success);
  std::this_thread::sleep_for(150ms);
  EXPECT_TRUE(main.Take("file-changed-on-disk").empty());
  log_->resetToEmptyLog();
  EXPECT_FALSE(log_->fileWatcherRunning());
}

TEST_F(LogServiceTest, RecoveryStaysModifiedAndRestoreAddsOnce) {
  auto path = Write("log.adi", AdifText({Contact("A", 1)}));
  ASSERT_TRUE(log_->loadADIFFile(path, false).success);
  AddContact(Contact("B", 2));
  AddContact(Contact("C", 3));
  std::string session = fs::path(log_->journal().SessionDir()).filename().string();
  ASSERT_FALSE(session.empty());

  // The open log lost its unsaved contacts (as after a crash and restart).
  ASSERT_TRUE(log_->loadADIFFile(path, false).success);
  auto missing = journal_->missingQSOs("");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->matched);
  ASSERT_EQ(missing->entries.size(), 2u);
  auto key = logstore::QsoKey(missing->entries[0].qso);
  auto restored = journal_->RestoreMissingQSOs({key, key, "nope"}, "");
  EXPECT_TRUE(restored.success);
  EXPECT_EQ(restored.restored, 1);
  EXPECT_EQ(Counts().added, 1);
  EXPECT_EQ(journal_->RestoreMissingQSOs({key}, "").restored, 0);

  EXPECT_EQ(journal_->RecoverFromSession("").message, "No session specified");
  EXPECT_EQ(journal_->RecoverFromSession("../x").message, "invalid session name: \"../x\"");
  auto gen = log_->openLog().Generation();
  auto r = journal_->RecoverFromSession(session);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.message, "Recovered from session");
  EXPECT_EQ(r.qsoCount, 3);
  EXPECT_EQ(r.filePath, path);
  EXPECT_EQ(r.logGen, gen + 1);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(Counts().added, 3);
  EXPECT_TRUE(Modified());
  // A new session began for the recovered log.
  EXPECT_NE(fs::path(log_->journal().SessionDir()).filename().string(), session);
}

}  // namespace
}  // namespace vorq::app

namespace vorq::app {
namespace {

std::string Call(web::Handler h, const std::string& body = "", std::string query = "") {
  web::Request req;
  req.msg.body() = body;
  req.query = std::move(query);
  web::Response w;
  h(req, w);
  return w.body;
}

TEST_F(LogServiceTest, JournalRoutesAnswerTheirRefusals) {
  EXPECT_EQ(Call(handleGetMissingQSOs(*journal_)), "{\"success\":true,\"message\":\"\",\"missing\":[],\"count\":0,\"matched\":false}\n");
  EXPECT_EQ(Call(handleListSessions(*journal_)), "{\"success\":true,\"message\":\"\",\"sessions\":null}\n");
  EXPECT_EQ(Call(handleCountSessionsOlder(*journal_), "{\"days\":0}"), "{\"count\":0}\n");
  EXPECT_EQ(Call(handleDeleteSessionsBatch(*journal_), "{\"dirNames\":[]}"),
            "{\"success\":false,\"message\":\"No sessions specified\"}\n");
  EXPECT_EQ(Call(handleRestoreMissingQSOs(*journal_), "{\"keys\":[\"x\"],\"session\":\"a/b\"}"),
            "{\"success\":false,\"message\":\"invalid session name: \\\"a/b\\\"\",\"restored\":0}\n");
  // Without a journal folder.
  k_.journalDir.clear();
  auto off = k_.makeLog();
  JournalService offJournal(*off);
  EXPECT_EQ(Call(handleGetSessionsStats(offJournal)), "{\"error\":\"journal directory not configured\"}\n");
  EXPECT_EQ(Call(handleGetMissingQSOs(offJournal), "", "session=x&session=y"),
            "{\"success\":false,\"message\":\"journal directory not configured\",\"missing\":null,\"count\":0,"
            "\"matched\":false}\n");
}

}  // namespace
}  // namespace vorq::app

namespace vorq::app {
namespace {

// Delete Row(s) and Undo Change(s) of many contacts: one request names them
// by serial; each is done or refused with its reason (one deleted meanwhile
// is named, and nothing stands in for it); the windows are told once and
// the log is written once, whole.
TEST_F(LogServiceTest, ChosenContactsAreDeletedAndRevertedInOneGo) {
  auto path = Write("log.adi", AdifText({Contact("QX1A", 1), Contact("QX2B", 2), Contact("QX3C", 3),
                                         Contact("QX4D", 4), Contact("QX5E", 5), Contact("QX6F", 6)}));
  ASSERT_TRUE(log_->loadADIFFile(path, false).success);
  auto cfg = config::DefaultConfig();
  cfg.immediateSaveQso = true;
  k_.publish(cfg);
  const auto uids = log_->GetSerials(0, 0).uids;
  ASSERT_EQ(uids.size(), 6u);
  const auto [a, b, c, d, e, f] = std::array{uids[0], uids[1], uids[2], uids[3], uids[4], uids[5]};
  ContactRef gone{3, d};
  ASSERT_TRUE(log_->DeleteQSO(gone).success);  // a teammate's delete, say
  Listener main(k_.hub);

  const auto post = [&](web::Handler h, std::string body) {
    web::Request req;
    req.msg.body() = std::move(body);
    web::Response w;
    h(req, w);
    EXPECT_EQ(w.status, 200u) << w.body;
    return boost::json::parse(w.body);
  };
  // QX2B twice counts once; QX4D is gone and said so.
  auto res = post(handleDeleteChosenQSOs(*log_), fmt::format(R"({{"uids":[{},{},{},{}]}})", f, d, b, b));
  EXPECT_EQ(res.at("success"), true);
  EXPECT_EQ(res.at("done"), (boost::json::array{f, b}));
  EXPECT_EQ(res.at("refused"), (boost::json::array{{{"uid", d}, {"message", kContactGone}}}));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"QX1A", "QX3C", "QX5E"}));
  auto told = main.TakeAll();
  ASSERT_EQ(told["qsos-deleted"].size(), 1u);
  EXPECT_EQ(told["qsos-deleted"][0].at("data").at("uids"), (boost::json::array{f, b}));
  EXPECT_EQ(told["qsos-deleted"][0].at("data").at("qsoCount"), 3);
  EXPECT_EQ(told["log-saved"].size(), 1u);
  // The file holds the rest, whole; no temporary file is left.
  const std::string text = Read(path);
  EXPECT_EQ(text.find("QX2B"), std::string::npos);
  EXPECT_EQ(text.find("QX6F"), std::string::npos);
  std::size_t records = 0;
  for (auto at = text.find("<EOR>"); at != std::string::npos; at = text.find("<EOR>", at + 1)) ++records;
  EXPECT_EQ(records, 3u);
  for (const auto& entry : fs::directory_iterator(dir_)) EXPECT_FALSE(entry.path().string().ends_with(".tmp"));

  // Undo: an edit restored, a new contact removed, a contact without
  // changes and one gone refused, each with its reason.
  cfg.immediateSaveQso = false;
  k_.publish(cfg);
  UpdateQSOInput edit;
  edit.index = 1;
  edit.call = "QX3X";
  edit.date = "2026-03-03";
  edit.timeOn = "12:00";
  edit.band = "20m";
  edit.mode = "CW";
  ContactRef at{1, c};
  ASSERT_TRUE(log_->UpdateQSO(at, edit).success);
  AddQSOInput added = static_cast<const AddQSOInput&>(edit);
  added.call = "QX7G";
  added.date = "2026-03-07";
  const auto g = log_->AddQSO(added).qso.uid;
  ASSERT_NE(g, 0u);
  main.TakeAll();
  res = post(handleRevertChosenQSOs(*log_), fmt::format(R"({{"uids":[{},{},{},{}]}})", g, a, c, d));
  EXPECT_EQ(res.at("done"), (boost::json::array{g, c}));
  EXPECT_EQ(res.at("removed"), (boost::json::array{g}));
  EXPECT_EQ(res.at("refused"), (boost::json::array{{{"uid", a}, {"message", "QSO has no unsaved changes"}},
                                                   {{"uid", d}, {"message", kContactGone}}}));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"QX1A", "QX3C", "QX5E"}));
  EXPECT_EQ(Counts().total(), 0);
  EXPECT_FALSE(Modified());
  told = main.TakeAll();
  ASSERT_EQ(told["qsos-deleted"].size(), 1u);
  EXPECT_EQ(told["qsos-deleted"][0].at("data").at("uids"), (boost::json::array{g}));
  ASSERT_EQ(told["qso-reverted"].size(), 1u);
  EXPECT_EQ(told["qso-reverted"][0].at("data").at("uids"), (boost::json::array{c}));

  // Nothing chosen is refused as such.
  res = post(handleDeleteChosenQSOs(*log_), R"({"uids":[]})");
  EXPECT_EQ(res.at("success"), false);
  EXPECT_EQ(res.at("message"), "No QSOs selected");
}

}  // namespace
}  // namespace vorq::app
