#pragma once
// The club site's 18 roster pages on a stand-in, for tests: each page
// answers what the test set for its award; a page with a Last-Modified
// answers 304 to an If-Modified-Since not before it, as a web server does.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fetch/http_date.hpp"
#include "http_standin.hpp"
#include "roster/roster.hpp"

namespace vorq::roster::testing {

// A page: the header line, then the rows.
inline std::string page(const std::vector<std::string>& rows) {
  std::string out = "LEVEL|CALL|VORQ|NAME|QTH|SPC|DATE|ENDORSEMENTS\n";
  for (const std::string& r : rows) out += r + "\n";
  return out;
}

class RosterSite {
 public:
  struct Page {
    int status = 200;
    std::string body;
    std::optional<util::SysTime> lastModified;
  };

  // Every page answers a header and one holder, "1" or "QX1AB", without a
  // Last-Modified.
  RosterSite()
      : state_(std::make_shared<State>()),
        site_({vorq::testing::Route{.respond = [s = state_](const vorq::testing::Request& r) { return s->answer(r); }}}) {
    for (const RosterDef& d : rosterDefs) set(std::string(d.Award), {.body = page({"1|QX1AB|1|Name"})});
  }

  void set(const std::string& award, Page p) {
    std::lock_guard lock(state_->mu);
    state_->pages[path(award)] = std::move(p);
  }
  void setAll(const Page& p) {
    for (const RosterDef& d : rosterDefs) set(std::string(d.Award), p);
  }

  std::string url() const { return site_.url(); }
  vorq::testing::HttpStandIn& standIn() { return site_; }
  // The requests for one award's page, in order.
  std::vector<vorq::testing::Request> requestsFor(const std::string& award) const {
    std::vector<vorq::testing::Request> out;
    for (auto& r : site_.requests()) {
      if (r.target == path(award)) out.push_back(r);
    }
    return out;
  }

  static std::string path(const std::string& award) {
    const RosterDef* d = findRosterDef(award);
    return d ? "/" + std::string(d->URL) : "/unknown/" + award;
  }

 private:
  struct State {
    std::mutex mu;
    std::map<std::string, Page> pages;

    vorq::testing::Answer answer(const vorq::testing::Request& r) {
      std::lock_guard lock(mu);
      auto it = pages.find(r.target);
      if (it == pages.end()) return {.status = 404};
      const Page& p = it->second;
      vorq::testing::Answer a{.status = p.status, .body = p.body};
      if (p.lastModified) {
        a.headers.emplace_back("Last-Modified", fetch::FormatHTTPDate(*p.lastModified));
        if (auto since = fetch::ParseHTTPDate(r.header("If-Modified-Since"));
            since && p.status == 200 && *since >= std::chrono::floor<std::chrono::seconds>(*p.lastModified)) {
          return {.status = 304};
        }
      }
      return a;
    }
  };

  std::shared_ptr<State> state_;
  vorq::testing::HttpStandIn site_;
};

}  // namespace vorq::roster::testing
