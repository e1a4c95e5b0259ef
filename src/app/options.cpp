/*
 * Turns the program's arguments into either a filled Options or a ParseExit, and leaves printing
 * and exiting to the caller. Arguments are first brought to two-dash form, then reversed and
 * handed to CLI11, which writes each value straight into the Options through the references bound
 * to it. The list must hold the arguments without the program's name, as this CLI11 overload
 * expects.
 */
#include "app/options.hpp"

#include <CLI/CLI.hpp>

namespace vorq::app {

namespace {

// Long options may be written with one dash ("-port=9000"); CLI11 wants two.
std::vector<std::string> NormaliseDashes(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  // A bare "--" ends the options, so it and whatever follows pass through unchanged, even with a
  // single dash.
  bool rest = false;
  for (const auto& a : args) {
    if (!rest && a == "--") rest = true;
    // "-port=9000" becomes "--port=9000", while "-h" and a lone "-" are too short to change.
    if (!rest && a.size() > 2 && a[0] == '-' && a[1] != '-') out.push_back("-" + a);
    else out.push_back(a);
  }
  return out;
}

}  // namespace

std::variant<Options, ParseExit> ParseOptions(const std::vector<std::string>& args) {
  // The defaults set here are what capture_default_str copies into the help text, "app" and 8080.
  Options o;
  CLI::App cli{"VORQLogger: a contact logger for CW operators", "vorqlogger"};
  cli.allow_windows_style_options(false);
  cli.add_option("--browser", o.browser, "Browser to use: chrome, edge, chromium, none (or path to executable)");
  cli.add_option("--mode", o.mode, "Browser mode: app (default, no browser chrome) or tab (regular browser tab)")
      ->capture_default_str();
  cli.add_option("--port", o.port, "HTTP server port (tries port through port+10 if busy)")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
  cli.add_flag("--verbose", o.verbose, "Enable verbose logging to console");
  cli.add_option("--sprint-test", o.sprintTest, "Test sprint warning banner: GRM, QDR, QDRE, QDRA, or LPW");
  cli.add_option("--time-anchor", o.timeAnchor,
                 "RFC3339 UTC time to anchor app.now() at startup (dev/testing for sprint workflow)");
  cli.add_flag("--init", o.init, "Show setup wizard (even if settings already exist)");
  cli.add_flag("--no-recents", o.noRecents, "Suppress adding files to the recent files list");
  cli.add_flag("--test-no-browser", o.testNoBrowser, "Simulate no Chromium browser found (for testing)");
  cli.add_flag("--e2e", o.e2e,
               "Internal: enable deterministic e2e smoke-test mode (skips startup network refreshes, update "
               "check, and radio auto-connect; prints machine-readable VORQLOGGER_URL=... to stdout right "
               "after bind). Not intended for end users.");
  cli.add_option("--relay", o.relay,
                 "Teams relay base URL override for development (e.g. http://127.0.0.1:8787); empty uses the "
                 "production relay");

  std::vector<std::string> norm = NormaliseDashes(args);
  // CLI11 parses a reversed list (last argument first).
  std::vector<std::string> rev(norm.rbegin(), norm.rend());
  try {
    cli.parse(rev);
  } catch (const CLI::CallForHelp&) {
    // CallForHelp derives from ParseError, so it must be caught first; otherwise a request for
    // help would end as a bad option with status 2.
    return ParseExit{cli.help(), false, 0};
  } catch (const CLI::ParseError& e) {
    return ParseExit{std::string(e.what()) + "\n" + cli.help(), true, 2};
  }
  return o;
}

}  // namespace vorq::app
