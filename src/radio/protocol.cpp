/*
 * Supplies what the command sets share: hex text for raw bytes, two ways to empty a transport's
 * input, and the factory that picks a command set by a model row's protocol text. Both drains
 * leave their own read timeout set on the transport, so a caller must set the one it needs
 * afterwards.
 */
#include "radio/protocol.hpp"

#include <fmt/format.h>

#include <thread>

#include "radio/bytecoded.hpp"
#include "radio/icom.hpp"
#include "radio/kenwood.hpp"

namespace vorq::radio {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string HexText(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

void DrainPending(Transport& t) {
  (void)t.SetReadTimeout(1ms);
  const auto until = Clock::now() + 50ms;
  std::uint8_t junk[64];
  // Both limits matter with a radio that keeps sending: the count and the clock each end the loop.
  for (int i = 0; i < 100 && Clock::now() < until; ++i) {
    auto r = t.Read(junk);
    if (!r || *r == 0) return;
  }
}

void DrainPendingAggressive(Transport& t, std::chrono::milliseconds window, std::chrono::milliseconds readTimeout) {
  (void)t.SetReadTimeout(readTimeout);
  const auto until = Clock::now() + window;
  std::uint8_t junk[256];
  while (Clock::now() < until) {
    auto r = t.Read(junk);
    // An empty or failed read does not end the window, since late bytes may follow; the pause
    // keeps reads that return at once from spinning.
    if (!r || *r == 0) std::this_thread::sleep_for(5ms);
  }
}

util::Result<std::unique_ptr<Protocol>> NewProtocol(const RadioModel& model, std::string_view vfo) {
  const std::string& p = model.Protocol;
  if (p == "kenwood") return std::make_unique<KenwoodProtocol>(model.FreqDigits, std::string(vfo));
  if (p == "icom_civ") return std::make_unique<IcomProtocol>(model.CIVAddr, model.FreqBytes);
  if (p == "yaesu_legacy") return std::make_unique<YaesuLegacyProtocol>();
  if (p == "yaesu_mp1") return std::make_unique<YaesuMP1Protocol>();
  if (p == "tentec_eagle") return std::make_unique<TentecEagleProtocol>();
  if (p == "tentec_pegasus") return std::make_unique<TentecPegasusProtocol>();
  return util::fail(fmt::format("unsupported protocol: {}", p));
}

}  // namespace vorq::radio
