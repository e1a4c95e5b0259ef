#pragma once
// What the members room asks of the open log, owned here because this room
// is the one asking; the wiring hands it the log room's real one. The Null
// beside it is an empty log.
#include <cstddef>
#include <functional>
#include <vector>

#include "model/qso.hpp"

namespace vorq::app {

class MembersLogAccess {
 public:
  virtual ~MembersLogAccess() = default;
  using Reader = std::function<void(const std::vector<model::QSO>&)>;
  // Books one contact the change function altered: its position and the
  // contact as it was before.
  using EditedFn = std::function<void(std::size_t index, const model::QSO& before)>;
  using Changer = std::function<void(std::vector<model::QSO>&, const EditedFn& edited)>;

  // Runs f on the open log's contacts within one hold of the log's read
  // lock; f must not call back into the log.
  virtual void read(const Reader& f) const = 0;
  // Runs f on the contacts within one hold of the write lock. Each contact
  // f reports through `edited` is booked as a hand edit is: tracked with its
  // earlier copy, marked modified with the log, and recorded in the session
  // journal once the lock is released.
  virtual void change(const Changer& f) = 0;
  // Wakes the statistics task without waiting.
  virtual void signalStats() = 0;
};

class NullMembersLogAccess final : public MembersLogAccess {
 public:
  void read(const Reader& f) const override { f({}); }
  void change(const Changer& f) override {
    std::vector<model::QSO> none;
    f(none, [](std::size_t, const model::QSO&) {});
  }
  void signalStats() override {}
};

}  // namespace vorq::app
