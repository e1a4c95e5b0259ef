#include "platform/windows.hpp"

#include <png.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace vorq::platform {

namespace {

// A session without a graphical desktop the program can reach.
class NoWindows final : public WindowSystem {
 public:
  bool available() const override { return false; }
  std::vector<TopWindow> topLevelWindows() override { return {}; }
  bool isMinimized(std::uint64_t) override { return false; }
  void restore(std::uint64_t) override {}
  void activate(std::uint64_t) override {}
  std::uint64_t activeWindow() override { return 0; }
  void setIcons(std::uint64_t) override {}
  bool applyIdentity(std::uint64_t) override { return false; }
};

// Bounds the decode buffer: 1024 x 1024 pixels at 4 bytes each is 4 MiB.
constexpr std::uint32_t kMaxIconSide = 1024;

}  // namespace

util::Result<IconImage> decodePNG(std::string_view bytes) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) {
    return util::fail(std::string("not a readable PNG image: ") + img.message);
  }
  // Checked on the header alone, before the pixel buffer is allocated; leaving here skips the
  // finishing read, so the image must be freed by hand.
  if (img.width == 0 || img.height == 0 || img.width > kMaxIconSide || img.height > kMaxIconSide) {
    png_image_free(&img);
    return util::fail("icon image is " + std::to_string(img.width) + "x" + std::to_string(img.height) +
                      " pixels; at most " + std::to_string(kMaxIconSide) + " on a side is accepted");
  }
  // Must precede PNG_IMAGE_SIZE, which derives the buffer size from the format.
  img.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> rgba(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, rgba.data(), 0, nullptr)) {
    return util::fail(std::string("PNG image could not be decoded: ") + img.message);
  }
  IconImage out{img.width, img.height, {}};
  out.argb.reserve(static_cast<std::size_t>(img.width) * img.height);
  // Bytes 11 22 33 80 (R, G, B, A) become 0x80112233.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    out.argb.push_back(std::uint32_t{rgba[i + 3]} << 24 | std::uint32_t{rgba[i]} << 16 |
                       std::uint32_t{rgba[i + 1]} << 8 | rgba[i + 2]);
  }
  return out;
}

std::unique_ptr<WindowSystem> openWindowSystem(std::vector<IconImage> icons) {
  // Without an X display (none at all, or a Wayland-only session) there is no
  // window the program can find, raise or stamp.
  const char* display = std::getenv("DISPLAY");
  if (display && *display) {
    // A failed open drops its error and falls through to the empty desktop.
    if (auto ws = openX11WindowSystem(display, std::move(icons))) return std::move(*ws);
  }
  return std::make_unique<NoWindows>();
}

std::uint64_t findVisibleTopWindow(WindowSystem& ws, std::uint32_t pid) {
  for (const auto& w : ws.topLevelWindows()) {
    if (w.pid == pid && w.visible && !w.owned) return w.id;
  }
  return 0;
}

bool raiseWindow(WindowSystem& ws, std::uint64_t window) {
  if (ws.isMinimized(window)) ws.restore(window);
  ws.activate(window);
  // Activation may take effect late, so the focus is polled; false comes after about 200 ms.
  for (int i = 0; i < 10; ++i) {
    if (ws.activeWindow() == window) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace vorq::platform
