#pragma once
// A list of processed contacts with value semantics whose copies share the
// records: a processed contact is large, and one engine run puts most of its
// contacts into several award lists, so the lists refer to the run's records
// instead of copying them. A record is copied only when it is changed
// through a list while another list still shares it.
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

#include <boost/iterator/indirect_iterator.hpp>

namespace vorq::skimmer {

template <class Record>
class SharedList {
  using Slot = std::shared_ptr<Record>;

 public:
  using value_type = Record;
  using const_iterator = boost::indirect_iterator<typename std::vector<Slot>::const_iterator, const Record>;
  using iterator = const_iterator;

  SharedList() = default;
  SharedList(std::initializer_list<Record> records) {
    slots_.reserve(records.size());
    for (const Record& r : records) slots_.push_back(std::make_shared<Record>(r));
  }
  // Makes the records of a new list where they stay, in blocks of a few
  // hundred: one allocation per block rather than one per record, and no
  // single huge block (which the allocator takes as fresh pages from the
  // system every time, each one slow to touch first).
  class Builder {
   public:
    explicit Builder(std::size_t blockSize = 512) : blockSize_(blockSize < 1 ? 1 : blockSize) {}
    void reserve(std::size_t n) { list_.reserve(n); }
    std::size_t size() const { return list_.size(); }
    // A new default record at the end.
    Record& add() {
      if (!block_ || block_->size() == block_->capacity()) {
        block_ = std::make_shared<std::vector<Record>>();
        block_->reserve(blockSize_);
      }
      Record& r = block_->emplace_back();
      list_.slots_.emplace_back(block_, &r);
      return r;
    }
    SharedList finish() && {
      block_.reset();
      return std::move(list_);
    }

   private:
    std::size_t blockSize_;
    std::shared_ptr<std::vector<Record>> block_;
    SharedList list_;
  };

  std::size_t size() const noexcept { return slots_.size(); }
  bool empty() const noexcept { return slots_.empty(); }
  void reserve(std::size_t n) { slots_.reserve(n); }
  void clear() noexcept { slots_.clear(); }

  // Reading never copies a record; iteration is read-only.
  const_iterator begin() const { return const_iterator(slots_.begin()); }
  const_iterator end() const { return const_iterator(slots_.end()); }
  const Record& operator[](std::size_t i) const { return *slots_[i]; }
  const Record& at(std::size_t i) const { return *slots_.at(i); }
  const Record& front() const { return *slots_.front(); }
  const Record& back() const { return *slots_.back(); }

  // Writable access to one record: a record shared with another list is
  // copied first, so the change is seen through this list alone.
  Record& operator[](std::size_t i) { return own(slots_[i]); }
  Record& at(std::size_t i) { return own(slots_.at(i)); }
  Record& front() { return own(slots_.front()); }
  Record& back() { return own(slots_.back()); }

  // Moves the records of `other` to the end of this list.
  void append(SharedList&& other) {
    slots_.insert(slots_.end(), std::make_move_iterator(other.slots_.begin()),
                  std::make_move_iterator(other.slots_.end()));
    other.slots_.clear();
  }
  void push_back(Record r) { slots_.push_back(std::make_shared<Record>(std::move(r))); }
  // Appends the i-th record of `from`, shared with it.
  void pushShared(const SharedList& from, std::size_t i) { slots_.push_back(from.slots_[i]); }

 private:
  static Record& own(Slot& slot) {
    // A count of one cannot rise while this list is being changed: only
    // another list holding the record could copy it.
    if (slot.use_count() != 1) slot = std::make_shared<Record>(*slot);
    return *slot;
  }

  std::vector<Slot> slots_;
};

}  // namespace vorq::skimmer
