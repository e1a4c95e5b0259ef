/*
 * Turns the Backend calls into work for two parts: the protocol builds and parses the commands,
 * and the transport carries them. Connect opens the transport and must come before the reads and
 * writes; Close gives the output a limited time to leave and then closes, after which Connect may
 * open the same transport again. Reads and writes pass on the raw bytes as hex text together with
 * the error, so a failed exchange still shows its traffic.
 */
#include "radio/serial_backend.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <thread>

#include "radio/icom.hpp"
#include "radio/kenwood.hpp"
#include "util/mutex.hpp"

namespace vorq::radio {

using namespace std::chrono_literals;

namespace {

// The FT-847 answers CAT only between its CAT ON and CAT OFF commands.
bool NeedsCatOnOff(const RadioModel& m) { return m.Name == "Yaesu FT-847"; }
const Bytes kCatOn{0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes kCatOff{0x00, 0x00, 0x00, 0x00, 0x80};

}  // namespace

SerialBackend::SerialBackend(RadioModel model, std::shared_ptr<Transport> transport,
                             std::unique_ptr<Protocol> protocol, std::chrono::milliseconds drainLimit)
    : model_(std::move(model)),
      transport_(std::move(transport)),
      protocol_(std::move(protocol)),
      drainLimit_(drainLimit) {}

SerialBackend::~SerialBackend() = default;

util::Status SerialBackend::Connect() {
  if (auto st = transport_->Open(); !st) return util::fail(st.error().wrap("failed to open transport"));
  // Sent once the port is open; a failed write is ignored and does not fail the connect.
  if (NeedsCatOnOff(model_)) (void)transport_->Write(kCatOn);
  return {};
}

BackendRead SerialBackend::ReadFrequency() {
  FreqRead r = protocol_->ReadFrequency(*transport_);
  return {r.hz, HexText(r.raw), r.error};
}

BackendWrite SerialBackend::WriteFrequency(std::int64_t hz) {
  FreqWrite w = protocol_->WriteFrequency(*transport_, hz);
  return {HexText(w.raw), w.error};
}

util::Status SerialBackend::Close() {
  // Goes out ahead of the drain, so that the wait below covers these bytes too.
  if (NeedsCatOnOff(model_)) (void)transport_->Write(kCatOff);
  if (auto* drainer = dynamic_cast<Drainer*>(transport_.get())) {
    // A port held by flow control may never drain; give it a moment, then
    // close anyway (closing also ends the drain).
    struct Done {
      util::Mutex mu;
      std::condition_variable_any cv;
      bool done GUARDED_BY(mu) = false;
    };
    // The detached thread may outlive this call when the limit runs out, so it shares ownership of
    // this state and of the transport; the copy of `transport_` also keeps the raw `drainer`
    // pointer valid.
    auto done = std::make_shared<Done>();
    std::thread([transport = transport_, drainer, done] {
      (void)drainer->Drain();
      util::MutexLock lock(done->mu);
      done->done = true;
      done->cv.notify_all();
    }).detach();
    util::MutexLock lock(done->mu);
    done->cv.wait_for(done->mu, drainLimit_, [&]() REQUIRES(done->mu) { return done->done; });
  }
  return transport_->Close();
}

SafetyResult SerialBackend::IcomSafety() {
  auto* icom = dynamic_cast<IcomProtocol*>(protocol_.get());
  // Another command set sends nothing, and its empty frames tell the caller so.
  if (icom == nullptr) return {};
  FreqWrite ptt = icom->SendPTTOff(*transport_);
  // Sent even when the command before it failed; each frame carries its own error.
  FreqWrite scope = icom->SendScopeDataOff(*transport_);
  DrainPendingAggressive(*transport_, 200ms, 20ms);
  return {{ptt.raw, "PTT Off (safety)", ptt.error}, {scope.raw, "Scope data OFF", scope.error}};
}

std::string SerialBackend::VFOLabel() const {
  if (auto* k = dynamic_cast<const KenwoodProtocol*>(protocol_.get())) return k->VFOLabel();
  return "";
}

ProbeOutcome SerialBackend::Probe() {
  FreqRead r = protocol_->ReadFrequency(*transport_);
  if (r.error) return {0, r.raw, std::string(kProbeNoResponse), r.error};
  // Asked after the read, because a read can change which VFO is followed.
  std::string label = VFOLabel();
  if (label.empty()) label = "VFO A";
  return {r.hz, r.raw, fmt::format("Probe OK: {} {:.6f} MHz", label, static_cast<double>(r.hz) / 1e6), std::nullopt};
}

}  // namespace vorq::radio
