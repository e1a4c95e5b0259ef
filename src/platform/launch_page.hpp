#pragma once
// The private page a browser window is started on. A session secret on a
// browser's command line can be read by every local user (ps,
// /proc/<pid>/cmdline), so a window is started on a file in the private
// runtime folder instead; the file forwards, once, to the program's address
// with a one-time launch code that the program trades for the session.
#include <cstddef>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace vorq::platform {

// The path of the program's address that trades a launch code (query key
// "code") for the session.
inline constexpr std::string_view kLaunchPath = "/launch";

// `bytes` bytes of the system's cryptographic random source as lower-case
// hex. Ends the process when the source fails: every caller guards a secret
// with it, and a guessable one protects nothing.
std::string RandomHex(std::size_t bytes);

// A page that replaces itself with `url` at once: by script
// (location.replace, so the page leaves no history entry) and, with scripts
// off, by a refresh. Only one of the two ever runs, so a one-time address is
// asked for once.
std::string ForwardPageHTML(std::string_view url);
// The same page, which first keeps `value` under `name` in its origin's
// session storage, where the page it forwards to on the same origin finds
// it (and no other origin can read it).
std::string ForwardPageHTML(std::string_view url, std::string_view name, std::string_view value);

// Writes a forwarding page to `url` into `dir`, which must be a private
// folder of this user (it is checked, and created with mode 0700 when
// missing). The file "launch-<port>-<random>.html" is created new, never over
// an existing file or through a link, with mode 0600. Answers its path.
util::Result<std::string> WriteLaunchPage(const std::string& dir, int port, std::string_view url);

// Removes a launch page; one already gone is fine.
void RemoveLaunchPage(const std::string& path);

// Removes the launch pages an earlier run on `port` left in `dir` (one that
// was killed before it could clean up).
void RemoveLaunchPages(const std::string& dir, int port);

// The file:// URL of an absolute path; every byte but letters, digits,
// "-._~" and "/" is percent-encoded.
std::string FileURL(std::string_view path);

// The address (or request target) for a log line: the value of the launch
// code (key "code" on the launch path) and of any "token" or "pageKey" key
// (the page key a beacon carries) replaced by "(hidden)".
std::string RedactLaunchSecrets(std::string_view url);

}  // namespace vorq::platform
