/*
 * Builds CI-V frames, sends them over a Transport and picks the answers out of whatever bytes come
 * back. Reading and setting the frequency each send one frame, then collect chunks in a buffer
 * that is searched again after every read, because an answer may arrive in pieces or behind other
 * bytes. Both loops are bounded by a deadline and by a buffer size. The two safety commands make a
 * single read and ignore what it brings.
 */
#include "radio/icom.hpp"

#include <fmt/format.h>

#include <chrono>

namespace vorq::radio {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Bytes FreqToBCD(std::int64_t hz, int n) {
  // The sign is dropped and the text is padded or cut on the left to exactly 2n digits. With n =
  // 5, 14060000 becomes "0014060000" and leaves as 00 00 06 14 00.
  std::string digits = std::to_string(hz < 0 ? -hz : hz);
  std::size_t width = static_cast<std::size_t>(2 * n);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  if (digits.size() > width) digits.erase(0, digits.size() - width);
  Bytes out(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    std::size_t end = width - 2 * static_cast<std::size_t>(i);  // the pair ends here
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(((digits[end - 2] - '0') << 4) | (digits[end - 1] - '0'));
  }
  return out;
}

std::int64_t BCDToFreq(std::span<const std::uint8_t> bcd) {
  std::int64_t v = 0;
  // Going backwards meets the highest pair first: 00 00 06 14 00 builds up 0, 14, 1406, 140600,
  // 14060000.
  for (auto it = bcd.rbegin(); it != bcd.rend(); ++it) v = v * 100 + (*it >> 4) * 10 + (*it & 0x0F);
  return v;
}

util::Result<std::int64_t> ParseCIVResponse(std::span<const std::uint8_t> buf, std::uint8_t addr, int freqBytes) {
  const std::size_t n = static_cast<std::size_t>(freqBytes);
  // A whole frame is n + 6 bytes, 11 when n is 5, and this bound keeps the end mark's index inside
  // the buffer.
  for (std::size_t i = 0; i + n + 6 <= buf.size(); ++i) {
    // Asking for E0 as receiver passes over an echo of the computer's own command, where the
    // radio's address stands in that place.
    if (buf[i] != 0xFE || buf[i + 1] != 0xFE || buf[i + 2] != kControllerAddr || buf[i + 4] != 0x03) continue;
    if (buf[i + 3] != addr) {
      return util::fail(fmt::format("CI-V address mismatch: expected 0x{:02X}, radio responded with 0x{:02X} "
                                    "(change CI-V address in radio settings)",
                                    addr, buf[i + 3]),
                        &kCIVAddressMismatch);
    }
    // Without the end mark in its place, the search moves on by one byte instead of giving up.
    if (buf[i + 5 + n] == 0xFD) return BCDToFreq(buf.subspan(i + 5, n));
  }
  return util::fail(fmt::format("no valid CI-V response frame found in {} bytes", buf.size()));
}

std::string IcomProtocol::Name() const { return fmt::format("icom_civ_{:02X}", CIVAddr); }

Bytes IcomProtocol::Frame(std::initializer_list<std::uint8_t> body) const {
  // Sized once for the whole frame: preamble, addresses, body, end mark.
  Bytes f;
  f.reserve(body.size() + 5);
  f.push_back(0xFE);
  f.push_back(0xFE);
  f.push_back(CIVAddr);
  f.push_back(kControllerAddr);
  f.insert(f.end(), body.begin(), body.end());
  f.push_back(0xFD);
  return f;
}

FreqRead IcomProtocol::ReadFrequency(Transport& t) {
  // Bytes left from an earlier exchange must go first: the parser takes the first frame that fits
  // and cannot tell how old it is.
  DrainPending(t);
  Bytes cmd = Frame({0x03});
  if (auto w = t.Write(cmd); !w) return {0, cmd, w.error().wrap("write CI-V read cmd")};
  (void)t.SetReadTimeout(500ms);
  const auto deadline = Clock::now() + 2s;
  constexpr std::size_t kMax = 256;
  Bytes buf;
  buf.reserve(kMax);
  std::uint8_t chunk[kMax];
  while (buf.size() < kMax && Clock::now() < deadline) {
    // The span shrinks by what is already held, so the buffer never grows past kMax.
    auto r = t.Read(std::span(chunk, kMax - buf.size()));
    if (r) buf.insert(buf.end(), chunk, chunk + *r);
    auto freq = ParseCIVResponse(buf, CIVAddr, FreqBytes);
    if (freq) return {*freq, buf, std::nullopt};
    // A foreign answer stays first in the buffer: nothing later can change
    // the outcome.
    if (freq.error().is(kCIVAddressMismatch)) return {0, buf, freq.error()};
    // With nothing received, the read's own error says more; with some bytes, the parser's message
    // and their count do.
    if (!r) {
      if (buf.empty()) return {0, buf, r.error().wrap("read CI-V response")};
      break;
    }
  }
  auto freq = ParseCIVResponse(buf, CIVAddr, FreqBytes);
  if (!freq) return {0, buf, freq.error()};
  return {*freq, buf, std::nullopt};
}

FreqWrite IcomProtocol::WriteFrequency(Transport& t, std::int64_t hz) {
  // Frame takes an initializer list, which cannot hold a number of bytes known only at run time,
  // so this frame is put together here.
  Bytes cmd{0xFE, 0xFE, CIVAddr, kControllerAddr, 0x05};
  Bytes bcd = FreqToBCD(hz, FreqBytes);
  cmd.insert(cmd.end(), bcd.begin(), bcd.end());
  cmd.push_back(0xFD);
  if (auto w = t.Write(cmd); !w) return {cmd, w.error().wrap("write CI-V set freq")};
  (void)t.SetReadTimeout(50ms);
  const auto deadline = Clock::now() + 500ms;
  constexpr std::size_t kMax = 32;
  Bytes buf;
  std::uint8_t chunk[kMax];
  for (;;) {
    // Silence counts as accepted: many radios do not acknowledge.
    if (Clock::now() >= deadline || buf.size() >= kMax) return {cmd, std::nullopt};
    // A failed read is passed over and tried again until the deadline; once the command is out,
    // only an explicit FA makes the write fail.
    if (auto r = t.Read(std::span(chunk, kMax - buf.size())); r) buf.insert(buf.end(), chunk, chunk + *r);
    // An answer is six bytes, with FB for accepted or FA for rejected before the end mark. An echo
    // has the two addresses the other way round and does not match.
    for (std::size_t i = 0; i + 5 < buf.size(); ++i) {
      if (buf[i] != 0xFE || buf[i + 1] != 0xFE || buf[i + 2] != kControllerAddr || buf[i + 3] != CIVAddr ||
          buf[i + 5] != 0xFD) {
        continue;
      }
      if (buf[i + 4] == 0xFB) return {cmd, std::nullopt};
      if (buf[i + 4] == 0xFA) return {cmd, util::Error("radio rejected frequency change (CI-V NAK)")};
    }
  }
}

// Sends a command whose answer is only read and dropped: only a failed write
// is an error.
FreqWrite IcomProtocol::SendAndDrop(Transport& t, Bytes cmd, std::string_view what, std::chrono::milliseconds wait,
                                    std::size_t answerRoom) {
  if (auto w = t.Write(cmd); !w) return {cmd, w.error().wrap(fmt::format("write CI-V {}", what))};
  (void)t.SetReadTimeout(wait);
  Bytes answer(answerRoom);
  (void)t.Read(answer);
  return {cmd, std::nullopt};
}

FreqWrite IcomProtocol::SendPTTOff(Transport& t) { return SendAndDrop(t, Frame({0x1C, 0x00, 0x00}), "PTT off", 200ms, 16); }

FreqWrite IcomProtocol::SendScopeDataOff(Transport& t) {
  return SendAndDrop(t, Frame({0x27, 0x11, 0x00}), "scope data off", 500ms, 256);
}

}  // namespace vorq::radio
