#pragma once
// A log service with a copy of the sample log of a size in a folder of its
// own, for the benchmarks of operations on the open log: the settings a
// logging operator has (an own call, no save after each contact) and the
// open as the Open command does it. The copy is changed by saves, never the
// sample itself.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/log/log_service.hpp"
#include "app/log/testing.hpp"
#include "config/config.hpp"
#include "sample_log.hpp"

namespace vorq::bench {

struct SampleLogService {
  TempFolder dir;
  std::string path = dir.path() + "/log.adi";
  app::LogKernel kernel;
  std::shared_ptr<app::LogService> log;

  explicit SampleLogService(std::size_t contacts = kContacts) {
    std::filesystem::copy_file(sampleLogPath(contacts), path);
    std::filesystem::create_directories(dir.path() + "/data");
    kernel.dataDir = dir.path() + "/data";
    kernel.journalDir = dir.path() + "/journal";
    log = kernel.makeLog();
    auto cfg = config::DefaultConfig();
    cfg.myCallsign = "QX0ME";
    cfg.immediateSaveQso = false;
    // The 500,000-contact log (177 MB) is over the default limit of a log
    // file (50 MB); its operator raises the limit, as here.
    cfg.maxUploadMb = 500;
    kernel.publish(cfg);
  }
  ~SampleLogService() { log->stopFileWatcher(); }
  SampleLogService(const SampleLogService&) = delete;
  SampleLogService& operator=(const SampleLogService&) = delete;

  // Opens the copy as the Open command does.
  void load() {
    if (auto r = log->loadADIFFile(path, false); !r.success) {
      std::fprintf(stderr, "open %s: %s\n", path.c_str(), r.message.c_str());
      std::abort();
    }
  }
};

}  // namespace vorq::bench
