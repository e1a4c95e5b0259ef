#pragma once
// Reading session folders back: replaying a session (snapshot plus journal)
// into contacts, finding the contacts an open log lacks, and rebuilding a
// whole log from one session.
#include <functional>
#include <string>
#include <vector>

#include "logstore/sessions.hpp"
#include "model/qso.hpp"
#include "util/error.hpp"

namespace vorq::logstore {

using LogLineFn = std::function<void(const std::string&)>;

// Reads an ADIF file without notes; a file that does not exist gives an
// empty log. Text after the last end-of-record tag (a record cut short by a
// crash) is left out and reported through logLine.
util::Result<model::LogFile> ParseADIFLogFile(const std::string& path, const LogLineFn& logLine = {});

// Stable sort by the journal sequence number; records without a readable
// number count as 0 and come first in file order.
void SortJournalBySeq(std::vector<model::QSO>& records);

struct MissingEntry {
  model::QSO qso;
  std::string removed;  // display stamp of the session whose journal deleted it
};

struct MissingResult {
  std::vector<MissingEntry> entries;
  bool matched = false;  // at least one session was examined
};

// The replayed contacts that the open log (path and contacts, copied by the
// caller under the log's read lock) lacks. With an empty session name, every
// session that belongs to that log is replayed, oldest first.
util::Result<MissingResult> MissingQSOs(const std::string& sessionsDir, const std::string& session,
                                        const std::string& logPath, const std::vector<model::QSO>& logQSOs,
                                        const LogLineFn& logLine = {});

struct RebuiltLog {
  model::LogFile log;        // contacts sorted by date, OriginalIndex as read (may repeat)
  std::string originalPath;  // from metadata.json, empty when unknown
};
util::Result<RebuiltLog> ReconstructSession(const std::string& sessionsDir, const std::string& session,
                                            const LogLineFn& logLine = {});

}  // namespace vorq::logstore
