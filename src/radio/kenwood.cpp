/*
 * Reads and sets the frequency with text commands ended by a semicolon. A fixed VFO needs one
 * question and answer through readVFO; otherwise both VFOs are asked, and comparing the answers
 * with the previous ones decides which is active. That choice also steers WriteFrequency, so
 * writes follow what the reads found. stateMu_ is not held during transport traffic, so a slow
 * radio does not block vfoLetter.
 */
#include "radio/kenwood.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <system_error>

#include "util/fmt_text.hpp"

namespace vorq::radio {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

bool Fixed(const std::string& vfo) { return vfo == "A" || vfo == "B"; }

// Most bytes held while waiting for an answer's ";": a frame is at most a
// few dozen, and a radio streaming text without end must not fill memory.
constexpr std::size_t kMaxAnswer = 256;

}  // namespace

std::string KenwoodProtocol::Name() const { return fmt::format("kenwood_{}", Digits); }

std::string KenwoodProtocol::vfoLetter() const {
  if (Fixed(VFO)) return VFO;
  // Before the first read activeVFO_ is empty, which counts as A.
  util::ReadLock lock(stateMu_);
  return activeVFO_ == "B" ? "B" : "A";
}

FreqRead KenwoodProtocol::readVFO(Transport& t, char letter) {
  DrainPending(t);
  Bytes cmd{'F', static_cast<std::uint8_t>(letter), ';'};
  if (auto w = t.Write(cmd); !w) return {0, cmd, w.error().wrap(fmt::format("write F{};", letter))};
  (void)t.SetReadTimeout(500ms);
  const auto deadline = Clock::now() + 2s;
  // Two letters, the digits and ";": 11 digits make 14 bytes, as in "FA00014060000;".
  const std::size_t frameLen = static_cast<std::size_t>(Digits) + 3;
  Bytes buf;
  // Drops every shorter text ended by ";" (an echo of the command, a stray
  // answer) and cuts the buffer at the first full-length one.
  auto findFrame = [&] {
    for (;;) {
      // With 11 digits, an echoed "FA;" has 3 bytes, fewer than 14, so it is dropped and the
      // search goes on behind it.
      auto semi = std::find(buf.begin(), buf.end(), ';');
      if (semi == buf.end()) return false;
      std::size_t len = static_cast<std::size_t>(semi - buf.begin()) + 1;
      if (len < frameLen) {
        buf.erase(buf.begin(), semi + 1);
        continue;
      }
      buf.resize(len);
      return true;
    }
  };
  while (Clock::now() < deadline) {
    if (findFrame()) break;
    if (buf.size() >= kMaxAnswer) {
      buf.resize(kMaxAnswer);
      return {0, buf, util::Error(fmt::format("no answer ended by \";\" within {} bytes", kMaxAnswer))};
    }
    // With 11 digits an empty buffer asks for 22 bytes and one holding 10 asks for 12; the request
    // never falls below 8.
    long want = static_cast<long>(Digits) - static_cast<long>(buf.size()) + 11;
    std::size_t room = static_cast<std::size_t>(std::max(want, 8L));
    Bytes chunk(room);
    auto r = t.Read(chunk);
    if (r) buf.insert(buf.end(), chunk.begin(), chunk.begin() + static_cast<long>(*r));
    if (!r) {
      if (findFrame()) break;
      return {0, buf, r.error().wrap("read response")};
    }
  }
  // Also reached when the 2 s ran out, possibly with only part of an answer, hence the checks of
  // length, prefix and terminator.
  if (buf.size() < 4) return {0, buf, util::Error(fmt::format("response too short: {} bytes", buf.size()))};
  if (buf[0] == 'F' && buf[1] == static_cast<std::uint8_t>(letter)) {
    if (buf.back() != ';') return {0, buf, util::Error("response missing semicolon terminator")};
    std::string digits(buf.begin() + 2, buf.end() - 1);
    std::int64_t hz = 0;
    const char* first = digits.data();
    const char* last = digits.data() + digits.size();
    // std::from_chars accepts a minus sign but no plus.
    if (!digits.empty() && *first == '+') ++first;
    auto [end, ec] = std::from_chars(first, last, hz);
    if (ec != std::errc() || end != last || first == last) {
      std::string why = ec == std::errc::result_out_of_range ? "out of range" : "not a whole number";
      return {0, buf, util::Error(fmt::format("parse frequency {}: {}", util::Quote(digits), why))};
    }
    return {hz, buf, std::nullopt};
  }
  return {0, buf,
          util::Error(fmt::format("unexpected response prefix: {}",
                                  util::Quote(std::string(buf.begin(), buf.begin() + 2))))};
}

FreqRead KenwoodProtocol::ReadFrequency(Transport& t) {
  if (Fixed(VFO)) return readVFO(t, VFO[0]);
  FreqRead a = readVFO(t, 'A');
  if (a.error) return a;
  FreqRead b = readVFO(t, 'B');
  Bytes raw = a.raw;
  raw.insert(raw.end(), b.raw.begin(), b.raw.end());

  util::WriteLock lock(stateMu_);
  if (b.error) {
    // A radio without a second VFO (or one that ignores FB;) is read on A.
    lastFreqA_ = a.hz;
    // B was active and failed only now, so its last known frequency is reported instead of jumping
    // to A.
    if (haveBaseline_ && activeVFO_ == "B") return {lastFreqB_, raw, std::nullopt};
    if (!haveBaseline_) {
      haveBaseline_ = true;
      activeVFO_ = "A";
    }
    return {a.hz, raw, std::nullopt};
  }
  if (haveBaseline_) {
    // If A stays at 14.060 MHz and B goes from 7.030 to 7.031, B becomes active. If both changed,
    // neither branch applies and the active VFO stays.
    if (a.hz != lastFreqA_ || b.hz != lastFreqB_) {
      if (b.hz == lastFreqB_) {
        activeVFO_ = "A";
      } else if (a.hz == lastFreqA_) {
        activeVFO_ = "B";
      }
    }
    lastFreqA_ = a.hz;
    lastFreqB_ = b.hz;
  } else {
    lastFreqA_ = a.hz;
    lastFreqB_ = b.hz;
    haveBaseline_ = true;
    if (activeVFO_.empty()) activeVFO_ = "A";
  }
  return {activeVFO_ == "B" ? b.hz : a.hz, raw, std::nullopt};
}

FreqWrite KenwoodProtocol::WriteFrequency(Transport& t, std::int64_t hz) {
  // 7030000 Hz with 11 digits on A gives "FA00007030000;". The width only pads and never cuts, so
  // hz must not exceed MaxFrequencyHz.
  std::string text = fmt::format("F{}{:0{}d};", vfoLetter(), hz, Digits);
  Bytes cmd = ToBytes(text);
  if (auto w = t.Write(cmd); !w) return {cmd, w.error().wrap("write frequency")};
  DrainPending(t);  // swallows an echo; no answer is awaited
  return {cmd, std::nullopt};
}

}  // namespace vorq::radio
