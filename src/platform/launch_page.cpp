/*
 * Writes a small private HTML page that sends the browser on to a URL, and cleans such pages up
 * again. WriteLaunchPage makes sure of the folder, builds the page with ForwardPageHTML and stores
 * it under a random name that carries the port. RemoveLaunchPage deletes one page by path, while
 * RemoveLaunchPages finds a port's pages by that name. FileURL and RedactLaunchSecrets are
 * separate text helpers, for turning a path into a URL and for hiding secrets in one.
 */
#include "platform/launch_page.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <vector>

#include "platform/runtime_dir.hpp"
#include "util/fileio.hpp"
#include "util/syserr.hpp"

namespace vorq::platform {

namespace fs = std::filesystem;

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Text for a double-quoted HTML attribute.
std::string HTMLAttr(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// A JavaScript string literal that is also safe inside a <script> element.
std::string JSString(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c >= 0x7f) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The closing dash keeps ports apart: without it, the prefix for port 80 would also match the
// pages of port 8080.
std::string LaunchPagePrefix(int port) { return "launch-" + std::to_string(port) + "-"; }

}  // namespace

std::string RandomHex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  // Ends the program when the generator fails, so a predictable value is never returned. Asking
  // for 0 bytes skips the call and gives an empty string.
  if (bytes > 0 && RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) std::terminate();
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char c : raw) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// An empty name means nothing is stored before the page moves on.
std::string ForwardPageHTML(std::string_view url) { return ForwardPageHTML(url, {}, {}); }

std::string ForwardPageHTML(std::string_view url, std::string_view name, std::string_view value) {
  // Storage refused (a browser set to keep nothing) must not stop the page
  // from moving on.
  const std::string keep =
      name.empty() ? std::string() : "try{sessionStorage.setItem(" + JSString(name) + "," + JSString(value) + ");}catch(e){}";
  // The storage call stands before location.replace, because the page is left after that. The URL
  // appears twice with different escaping, once as a script string and once as an attribute for
  // browsers without scripts.
  return "<!doctype html>\n<html><head><meta charset=\"utf-8\">\n"
         "<meta name=\"referrer\" content=\"no-referrer\">\n<title>VORQLogger</title>\n"
         "<script>" + keep + "location.replace(" +
         JSString(url) +
         ");</script>\n"
         "<noscript><meta http-equiv=\"refresh\" content=\"0;url=" +
         HTMLAttr(url) + "\"></noscript>\n</head><body></body></html>\n";
}

// Returns the path of the finished page, which the caller needs for RemoveLaunchPage. On a failure
// after the file was created, the file is removed before returning.
util::Result<std::string> WriteLaunchPage(const std::string& dir, int port, std::string_view url) {
  if (auto st = EnsurePrivateDir(dir); !st) return std::unexpected(st.error());
  const std::string page = ForwardPageHTML(url);
  // Attempts 0 to 2 may draw another name; a clash on attempt 3 is returned as an error, so at
  // most four names are tried.
  for (int attempt = 0;; ++attempt) {
    const std::string path = dir + "/" + LaunchPagePrefix(port) + RandomHex(16) + ".html";
    // Through the one write path, in the runtime folder only while it is
    // this user's alone.
    auto opened = util::OpenFileForWrite(path, O_WRONLY | O_CREAT | O_EXCL, 0600, util::WritePlace::kOwn);
    if (!opened) {
      // A name taken by chance is drawn again; anything else is an error.
      if (opened.error().is(util::kNameTaken) && attempt < 3) continue;
      return util::fail(opened.error().wrap("launch page"));
    }
    // Ownership of the descriptor passes to this function, so every exit below has to close it by
    // hand.
    const int fd = opened->release();
    // The mode asked for at creation is narrowed by the umask only; make sure
    // of it whatever the umask was.
    if (::fchmod(fd, 0600) != 0) {
      const int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return util::fail(util::SysError("launch page: chmod", path, err));
    }
    std::size_t done = 0;
    // write may take only part of the data, so the loop goes on from what was accepted. A signal
    // that interrupts it before any byte is written just repeats the call.
    while (done < page.size()) {
      const ssize_t n = ::write(fd, page.data() + done, page.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A return of 0 sets no errno, so EIO stands in for the missing reason.
        const int err = n < 0 ? errno : EIO;
        ::close(fd);
        ::unlink(path.c_str());
        return util::fail(util::SysError("launch page: write", path, err));
      }
      done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
      const int err = errno;
      ::unlink(path.c_str());
      return util::fail(util::SysError("launch page: close", path, err));
    }
    return path;
  }
}

void RemoveLaunchPage(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

// Clears one port's pages and leaves those of other ports alone. A folder that cannot be read ends
// the work silently, as there is no result to report.
void RemoveLaunchPages(const std::string& dir, int port) {
  const std::string prefix = LaunchPagePrefix(port);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(".html")) continue;
    // Only plain files: never follow or remove through a link to elsewhere.
    if (it->symlink_status(ec).type() == fs::file_type::regular) ::unlink(it->path().c_str());
  }
}

std::string FileURL(std::string_view path) {
  std::string out = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += "0123456789ABCDEF"[c >> 4];
      out += "0123456789ABCDEF"[c & 15];
    }
  }
  return out;
}

// Keeps the URL readable while hiding values: "p?token=abc&x=1#top" becomes
// "p?token=(hidden)&x=1#top". Text without a "?" is returned unchanged.
std::string RedactLaunchSecrets(std::string_view url) {
  const auto q = url.find('?');
  if (q == std::string_view::npos) return std::string(url);
  // npos is the largest value, so without a "#" the minimum is the end of the text.
  const auto hash = std::min(url.find('#', q), url.size());
  // "code" is hidden only when the path ends in kLaunchPath; elsewhere it is copied like other
  // parameters.
  const bool launch = url.substr(0, q).ends_with(kLaunchPath);
  std::string out(url.substr(0, q + 1));
  std::string_view query = url.substr(q + 1, hash - q - 1);
  for (bool first = true;; first = false) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // The separators were cut off with the pairs, so they are put back here; empty pairs, as in
    // "a=1&&b=2", come out as they went in.
    if (!first) out += '&';
    const auto eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    if (eq != std::string_view::npos && (key == "token" || key == "pageKey" || (launch && key == "code"))) {
      out += std::string(key) + "=(hidden)";
    } else {
      out += pair;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  out += url.substr(hash);
  return out;
}

}  // namespace vorq::platform
