// One CI-V frequency read of an IC-7300 at 19,200 baud over a pseudo-terminal
// pair (socat), answered at once by a scripted radio: the whole exchange as
// the poll loop sees it (draining stale input, the command, the echo, the
// answer and its parsing).
//
// One frequency read from Hamlib's rigctld serving its dummy rig on
// 127.0.0.1: wall time per read, and the CPU time of this process alone per
// read (the daemon runs in its own process and is not counted), which is
// our own cost of a poll beyond the daemon's answer.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "radio/icom.hpp"
#include "radio/rigctld_backend.hpp"
#include "radio/serial_backend.hpp"
#include "radio/serial_transport.hpp"
#include "radio/testing.hpp"

namespace {

using vorq::radio::Bytes;

Bytes CivAnswer(Bytes& in) {
  Bytes out;
  for (;;) {
    auto end = std::find(in.begin(), in.end(), 0xFD);
    if (end == in.end()) return out;
    Bytes frame(in.begin(), end + 1);
    in.erase(in.begin(), end + 1);
    out.insert(out.end(), frame.begin(), frame.end());  // the bus echo
    if (frame.size() == 6 && frame[4] == 0x03) {
      out.insert(out.end(), {0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x00, 0x06, 0x14, 0x00, 0xFD});
    }
  }
}

void BM_CIVReadOverPty(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / ("vorq-radio-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    vorq::radio::testing::SocatPair pair(dir);
    vorq::radio::testing::ScriptedRadio radio(pair.radio(), CivAnswer);
    auto model = *vorq::radio::FindModel("Icom IC-7300");
    vorq::radio::SerialBackend backend(
        model, vorq::radio::NewSerialTransport(pair.program(), model, 19200, "", "", false, false),
        std::make_unique<vorq::radio::IcomProtocol>(0x94, 5));
    if (!backend.Connect()) {
      state.SkipWithError("connect failed");
      return;
    }
    for (auto _ : state) {
      auto r = backend.ReadFrequency();
      if (r.error || r.hz != 14060000) {
        state.SkipWithError("read failed");
        break;
      }
    }
    (void)backend.Close();
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CIVReadOverPty)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RigctldRead(benchmark::State& state) {
  vorq::radio::testing::DummyRigctld daemon;
  vorq::radio::RigctldBackend backend("127.0.0.1", daemon.port());
  if (!backend.Connect()) {
    state.SkipWithError("connect failed");
    return;
  }
  if (backend.WriteFrequency(14060000).error) {
    state.SkipWithError("set failed");
    return;
  }
  for (auto _ : state) {
    auto r = backend.ReadFrequency();
    if (r.error || r.hz != 14060000) {
      state.SkipWithError("read failed");
      break;
    }
  }
  (void)backend.Close();
}
BENCHMARK(BM_RigctldRead)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
