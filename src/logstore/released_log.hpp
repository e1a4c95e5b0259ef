#pragma once
// A saved log given up while another file is read in its place, so that the
// two logs never sit in memory together (each can take hundreds of MiB).
// Only a log with nothing unsaved whose file is unchanged on disk is given
// up: everything it held can be read back from that file, and is, should
// the read of the other file fail after all.
#include <cstdint>
#include <optional>
#include <string>

#include "logstore/files.hpp"
#include "logstore/open_log.hpp"

namespace vorq::logstore {

struct ReleasedLog {
  std::string path;
  FileTime modTime;
  std::string sortField;
  int sortOrder = 1;
  std::uint64_t generation = 0;  // of the empty log put in its place
};

// Puts an empty log in force in place of the log in force when nothing in
// it is unsaved and its file is unchanged on disk; answers what reads it
// back. Otherwise keeps it and answers nothing.
std::optional<ReleasedLog> ReleaseSavedLog(OpenLog& open);

// Reads a released log back from its file and puts it in force again, in
// the order that was in force (sorted by date as an open leaves it, then by
// that order), unless another log was put in force since or the file has
// changed. Answers whether it is back.
bool RestoreReleasedLog(OpenLog& open, const ReleasedLog& released);

}  // namespace vorq::logstore
