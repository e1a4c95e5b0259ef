/*
 * Reads and sets a radio's frequency with short byte commands, one exchange at a time over a
 * Transport. A read goes through Ask, which returns either the wanted number of bytes or an error,
 * so the decoders index the answer without checking its length. A set encodes the hertz value and
 * goes through Send, which waits for no answer.
 */
#include "radio/bytecoded.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>

#include "util/fmt_text.hpp"

namespace vorq::radio {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Writes `cmd`, then reads until `want` bytes are held (2 s at most, 500 ms
// per read). The answer is complete, short (error empty, fewer bytes), or
// cut by a read error ("read <what> response: <err> (got <n> bytes)").
FreqRead Ask(Transport& t, const Bytes& cmd, std::size_t want, std::string_view what) {
  // Answers to set commands are not read here, so old bytes may still be waiting; taken as the
  // start of this answer they would shift every offset the decoders use.
  DrainPending(t);
  if (auto w = t.Write(cmd); !w) return {0, cmd, w.error().wrap(fmt::format("write {} read cmd", what))};
  (void)t.SetReadTimeout(500ms);
  const auto deadline = Clock::now() + 2s;
  Bytes buf;
  Bytes chunk(want);
  while (buf.size() < want && Clock::now() < deadline) {
    // Asks for the missing bytes alone: with 5 wanted and 2 held, at most 3 are read. A read that
    // brings nothing is not an error, and the loop tries again.
    auto r = t.Read(std::span(chunk.data(), want - buf.size()));
    if (!r) {
      return {0, buf,
              util::Error(fmt::format("read {} response: {} (got {} bytes)", what, r.error().message(), buf.size()),
                          r.error().kind())};
    }
    buf.insert(buf.end(), chunk.begin(), chunk.begin() + static_cast<long>(*r));
  }
  // Being short is reported as an error, so a caller that tests only `error` cannot index past the
  // end of `raw`.
  if (buf.size() < want) return {0, buf, util::Error(fmt::format("incomplete {} response: {} bytes", what, buf.size()))};
  return {0, buf, std::nullopt};
}

FreqWrite Send(Transport& t, Bytes cmd, std::string_view what) {
  if (auto w = t.Write(cmd); !w) return {cmd, w.error().wrap(fmt::format("write {} set freq", what))};
  return {cmd, std::nullopt};
}

// hz / 10 as eight decimal digits (the last eight of a longer number) in four
// BCD bytes, the most significant pair first.
Bytes TensOfHzBCD(std::int64_t hz) {
  // The last digit is cut, not rounded: 14025009 gives 1402500, packed as 01 40 25 00.
  std::int64_t v = (hz < 0 ? -hz : hz) / 10 % 100000000;
  Bytes out(4);
  for (int i = 3; i >= 0; --i) {
    int pair = static_cast<int>(v % 100);
    v /= 100;
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(((pair / 10) << 4) | (pair % 10));
  }
  return out;
}

// Needs at + 4 bytes in `b`. Widening before the shift keeps a high first byte out of the sign bit
// of an int.
std::uint32_t BigEndian32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         std::uint32_t{b[at + 3]};
}

}  // namespace

FreqRead YaesuLegacyProtocol::ReadFrequency(Transport& t) {
  FreqRead r = Ask(t, {0x00, 0x00, 0x00, 0x00, 0x03}, 5, "Yaesu");
  if (r.error) return r;
  std::int64_t v = 0;
  // Two decimal digits per byte: 01 40 25 00 gives 1402500, so 14025000 Hz. The fifth byte is not
  // used.
  for (std::size_t i = 0; i < 4; ++i) v = v * 100 + (r.raw[i] >> 4) * 10 + (r.raw[i] & 0x0F);
  r.hz = v * 10;
  return r;
}

FreqWrite YaesuLegacyProtocol::WriteFrequency(Transport& t, std::int64_t hz) {
  Bytes cmd = TensOfHzBCD(hz);
  cmd.push_back(0x01);
  return Send(t, cmd, "Yaesu");
}

FreqRead YaesuMP1Protocol::ReadFrequency(Transport& t) {
  FreqRead r = Ask(t, {0x00, 0x00, 0x00, 0x02, 0x10}, 16, "FT-1000MP");
  if (r.error) return r;
  // The count is in sixteenths of ten hertz: 22440000 / 16 = 1402500, so 14025000 Hz. The division
  // drops any remainder.
  r.hz = static_cast<std::int64_t>(BigEndian32(r.raw, 1) / 16) * 10;
  return r;
}

FreqWrite YaesuMP1Protocol::WriteFrequency(Transport& t, std::int64_t hz) {
  Bytes cmd = TensOfHzBCD(hz);
  // This set takes the least significant pair first, 00 25 40 01 for 14025000 Hz. Reversing after
  // the push would move the command byte to the front.
  std::reverse(cmd.begin(), cmd.end());
  cmd.push_back(0x0A);
  return Send(t, cmd, "FT-1000MP");
}

FreqRead TentecEagleProtocol::ReadFrequency(Transport& t) {
  FreqRead r = Ask(t, ToBytes("?AF\r"), 12, "Ten-Tec Eagle");
  if (r.error) return r;
  std::string text(r.raw.begin(), r.raw.end());
  if (!text.starts_with("@AF")) {
    r.error = util::Error(fmt::format("Ten-Tec Eagle response missing @AF header: {}", util::Quote(text)));
    return r;
  }
  std::string digits = text.substr(3, 8);
  const char* first = digits.data();
  const char* last = first + digits.size();
  // std::from_chars takes a minus sign but no plus, so "+7030000" would fail without this step.
  if (*first == '+') ++first;
  auto [end, ec] = std::from_chars(first, last, r.hz);
  if (ec != std::errc() || end != last) {
    // from_chars may have stored the leading digits before it met a bad character; a failed read
    // must not carry them.
    r.hz = 0;
    r.error = util::Error(fmt::format("Ten-Tec Eagle response parse: {} ({})",
                                      ec == std::errc::result_out_of_range ? "out of range" : "not a whole number",
                                      util::Quote(digits)));
  }
  return r;
}

FreqWrite TentecEagleProtocol::WriteFrequency(Transport& t, std::int64_t hz) {
  // Padded with zeros to eight digits: 7030000 goes out as "*AF07030000".
  return Send(t, ToBytes(fmt::format("*AF{:08d}\r", hz)), "Ten-Tec Eagle");
}

FreqRead TentecPegasusProtocol::ReadFrequency(Transport& t) {
  FreqRead r = Ask(t, ToBytes("?A\r"), 6, "Ten-Tec Pegasus");
  if (r.error) return r;
  r.hz = BigEndian32(r.raw, 1);
  return r;
}

FreqWrite TentecPegasusProtocol::WriteFrequency(Transport& t, std::int64_t hz) {
  // Keeps the low 32 bits, which is why MaxFrequencyHz stops at 4294967295. 14025000 is sent as 00
  // D6 01 28.
  auto v = static_cast<std::uint32_t>(hz);
  Bytes cmd{'*', 'A', static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v), '\r'};
  return Send(t, cmd, "Ten-Tec Pegasus");
}

}  // namespace vorq::radio
