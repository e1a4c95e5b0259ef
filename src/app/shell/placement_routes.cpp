// HTTP handlers of the windows' placement: zoom, default and fitted sizes,
// the factory reset of one window, and the folder picker.
#include "app/shell/shell_routes.hpp"

#include <charconv>

#include "web/api.hpp"
#include "app/shell/shell_service.hpp"
#include "config/config.hpp"
#include "platform/desktop.hpp"
#include "util/json.hpp"

namespace vorq::app {

namespace json = boost::json;

namespace {

// Empty when the key is absent; callers treat an empty value separately where it matters.
std::optional<std::string> firstQueryValue(const web::Request& r, std::string_view key) {
  return web::firstQueryValue(r.query, key);
}

// A whole decimal number; anything else ("1920abc", a word, a number too
// large) counts as 0.
std::int64_t queryIntOrZero(const web::Request& r, std::string_view key) {
  auto text = firstQueryValue(r, key);
  if (!text) return 0;
  std::string_view digits = *text;
  // from_chars takes a minus sign but no plus, so the plus is removed by hand. Without the second
  // check "+-5" would then read as -5; a plain "-5" still gives -5.
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('-')) return 0;
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // from_chars stops at the first character it cannot use, so "1920abc" parses as 1920 with the
  // end short of the text, and only the comparison with the end refuses it. A number too large
  // shows in ec.
  if (ec != std::errc{} || end != digits.data() + digits.size() || digits.empty()) return 0;
  return v;
}

struct ZoomInput {
  std::string window;
  double cssZoom = 0;
};
// The member names double as the JSON keys, and a member missing from this list is invisible to
// code that works from the description.
BOOST_DESCRIBE_STRUCT(ZoomInput, (), (window, cssZoom))

struct FactoryResetInput {
  std::string window;
  std::int64_t width = 0;
  std::int64_t height = 0;
};
BOOST_DESCRIBE_STRUCT(FactoryResetInput, (), (window, width, height))

struct DirectoryDialogInput {
  std::string title;
};
BOOST_DESCRIBE_STRUCT(DirectoryDialogInput, (), (title))

}  // namespace

// Answers the zoom of one window together with the font settings, which belong to the whole
// program. A missing or unknown window is no error and gets a zoom of 1.
web::Handler handleGetZoom(ShellService& shell) {
  return [&shell](web::Request& r, web::Response& w) {
    auto cfg = shell.kernel().settings.LoadConfig();
    double zoom = 1;
    if (auto type = firstQueryValue(r, "window"); type && !type->empty()) {
      // A stored zoom of 0 means none was set, as in an entry that holds only a position and size,
      // so it must not reach the page as a scale.
      if (auto it = cfg->windows.find(*type); it != cfg->windows.end() && it->second.cssZoom > 0) {
        zoom = it->second.cssZoom;
      }
    }
    json::object o;
    o["cssZoom"] = zoom;
    o["fontSize"] = cfg->fontSize;
    o["fontBold"] = cfg->fontBold;
    web::jsonResponse(w, json::value(std::move(o)));
  };
}

web::Handler handlePatchZoom(ShellService& shell) {
  return [&shell](web::Request& r, web::Response& w) {
    auto in = web::decodeJSON<ZoomInput>(r, w);
    if (!in) return;
    // The answer carries the stored value rather than the one asked for, as the service limits it:
    // 4 comes back as 3.
    auto stored = shell.SetWindowZoom(in->window, in->cssZoom);
    if (!stored) {
      web::textError(w, 500, "Failed to save zoom: " + stored.error().message());
      return;
    }
    json::object o;
    o["cssZoom"] = *stored;
    web::jsonResponse(w, json::value(std::move(o)));
  };
}

// Collects what is known of a window type. A type without a row in a table simply lacks those keys
// in the answer, so the page must be ready for their absence.
web::Handler handleGetWindowDefaults(ShellService& shell) {
  return [&shell](web::Request& r, web::Response& w) {
    auto type = firstQueryValue(r, "window");
    if (!type || type->empty()) {
      web::textError(w, 400, "window query param required");
      return;
    }
    json::object o;
    o["window"] = *type;
    const auto& fractions = config::windowScreenFractions();
    if (auto it = fractions.find(*type); it != fractions.end()) {
      o["widthPct"] = it->second.width;
      o["heightPct"] = it->second.height;
    }
    const auto& sizes = config::windowDefaultSizes();
    if (auto it = sizes.find(*type); it != sizes.end()) {
      o["defaultWidth"] = it->second.width;
      o["defaultHeight"] = it->second.height;
    }
    // A missing or unreadable screen size goes in as 0, and the fitted size is answered in every
    // case.
    const auto fitted = config::FittedSize(*type, queryIntOrZero(r, "availWidth"), queryIntOrZero(r, "availHeight"));
    o["fittedWidth"] = fitted.width;
    o["fittedHeight"] = fitted.height;
    auto cfg = shell.kernel().settings.LoadConfig();
    // Present only when the settings hold an entry for this window.
    if (auto it = cfg->windows.find(*type); it != cfg->windows.end()) o["saved"] = util::json::toValue(it->second);
    web::jsonResponse(w, json::value(std::move(o)));
  };
}

web::Handler handleWindowFactoryReset(ShellService& shell) {
  return [&shell](web::Request& r, web::Response& w) {
    auto in = web::decodeJSON<FactoryResetInput>(r, w);
    if (!in) return;
    if (in->window.empty()) {
      web::textError(w, 400, "window is required");
      return;
    }
    // Width and height are replaced as a pair: a request for 800 by 0 gets both default values and
    // the 800 is dropped, so the two never come from different sources.
    if (in->width <= 0 || in->height <= 0) {
      const auto size = config::DefaultWindowSize(in->window);
      in->width = size.width;
      in->height = size.height;
    }
    if (auto st = shell.FactoryResetWindow(in->window, in->width, in->height); !st) {
      web::textError(w, 500, "Failed to save: " + st.error().message());
      return;
    }
    json::object o;
    o["success"] = true;
    // The size really used, which the page cannot know when it sent none.
    o["width"] = in->width;
    o["height"] = in->height;
    web::jsonResponse(w, json::value(std::move(o)));
  };
}

web::Handler handleDirectoryDialog(ShellService&) {
  return [](web::Request& r, web::Response& w) {
    auto in = web::decodeJSON<DirectoryDialogInput>(r, w);
    if (!in) return;
    const std::string title = in->title.empty() ? "Select Directory" : in->title;
    auto chosen = platform::Dialogs().openDirectory(title);
    json::object o;
    // A failed dialog gives success false with an error text. A dialog that returns an empty path
    // gives success false without one, so a page can tell the two apart by the error key.
    if (!chosen) {
      o["success"] = false;
      o["path"] = "";
      o["error"] = chosen.error().message();
    } else {
      o["success"] = !chosen->empty();
      o["path"] = *chosen;
    }
    web::jsonResponse(w, json::value(std::move(o)));
  };
}

}  // namespace vorq::app
