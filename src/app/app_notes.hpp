#pragma once
// The records of the per-station notes routes.
#include <string>

#include <boost/describe.hpp>

namespace vorq::app {

// The answer of opening one station's notes.
struct NotesOpenResult {
  std::string identifier;  // the member number when known, else the cleaned call
  std::string vorq;        // the member number used; empty when none
  std::string callsign;    // the cleaned call
  std::string content;
  std::string filename;
  bool exists = false;
};
BOOST_DESCRIBE_STRUCT(NotesOpenResult, (), (identifier, vorq, callsign, content, filename, exists))

// One station's notes as read.
struct NotesText {
  std::string content;
  std::string filename;
};

}  // namespace vorq::app
