#pragma once
// Per-station notes: one plain-text file per station in the Notes folder of
// the data directory, named by member number or by the reduced call. Every
// name is made here and checked to stay inside the folder before it is used.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace vorq::logstore {

// The notes file of a station does not exist (the message carries the path).
inline constexpr util::Sentinel kNotesMissing{"no such file or directory"};

// The folder name inside the data directory.
inline constexpr std::string_view kNotesFolderName = "Notes";

// Trimmed and upper-cased; of a call with "/" its longest part (the first
// of equal length).
std::string CleanCallsign(std::string_view call);

// CleanCallsign reduced to the letters A-Z and digits 0-9.
std::string NotesCallName(std::string_view call);

// A member number as notes name: the trimmed text read as a whole decimal
// number above 0, in plain decimal ("0012345" gives "12345"); empty when it
// does not read (a level suffix such as "12345D" does not) or is not above 0.
std::string NotesMemberNumber(std::string_view number);

// The longest name (without ".txt") a station's notes file may have: far
// beyond any call, and short enough for the file system together with the
// temporary name a save writes first.
inline constexpr std::size_t kMaxNotesNameBytes = 100;

// The file name of an identifier: a whole decimal number above 0 (optional
// sign) gives that number plus ".txt"; anything else NotesCallName plus
// ".txt"; nothing when no letter or digit is left or the name would be
// longer than kMaxNotesNameBytes.
std::optional<std::string> NotesFileName(std::string_view identifier);

// An identifier that names no notes file (the request's fault, not the
// store's); the text is the one for an identifier without letters or digits.
inline constexpr util::Sentinel kNotesNameUnusable{"no callsign or VORQ number provided for notes"};
// The error of saving under an identifier that NotesFileName refuses.
util::Error UnusableNotesName(std::string_view identifier);

// Whether `name` is a plain file name whose path stays directly inside
// `dir` (no separators, no "." or "..", not empty).
bool StaysInsideFolder(const std::string& dir, const std::string& name);

// The notes folder of a data directory, created (0755) when missing;
// "failed to create Notes directory: ..." on failure.
util::Result<std::string> EnsureNotesDir(const std::string& dataDir);

// The content of a notes file; kNotesMissing when it does not exist,
// "failed to read notes: ..." on any other failure.
util::Result<std::string> ReadNotesFile(const std::string& dir, const std::string& name);

// Replaces the file's content through a synced temporary file and a rename
// (0644), so a failed write leaves the earlier notes whole;
// "failed to save notes: ..." on failure.
util::Status WriteNotesFile(const std::string& dir, const std::string& name, const std::string& content);

// Removes a notes file; a missing file is no error;
// "failed to delete notes: ..." on other failures.
util::Status DeleteNotesFile(const std::string& dir, const std::string& name);

// Whether the notes file can be examined.
bool NotesFileExists(const std::string& dir, const std::string& name);

// Moves notes kept under a call to the member number's file when the call's
// file exists and the number's does not; answers whether it moved them.
bool MoveNotesToNumber(const std::string& dir, const std::string& fromName, const std::string& toName);

}  // namespace vorq::logstore
