// The open log's contacts as other rooms change them (the members room's
// number fill, the sprint room's tags).
#include "app/wiring/adapters.hpp"

#include "logstore/open_log.hpp"

namespace vorq::app {

void ChangeOpenLogContacts(LogService& log, const ContactChanger& f) {
  std::vector<std::pair<std::uint64_t, model::QSO>> records;
  log.ensureSession();
  log.openLog().Change([&](logstore::OpenLog::View& v) {
    f(v.qsos(), [&](std::size_t i, const model::QSO& before) {
      v.changes().MarkEdited(i, before);
      v.log().Modified = true;
      records.emplace_back(v.ReserveJournalSeq(), v.qsos()[i]);
    });
  });
  // A failure has told every window already; the changes stand.
  for (const auto& [seq, after] : records) (void)log.appendToJournal("update", seq, after);
  if (!records.empty()) log.contactsRefreshed();
}

}  // namespace vorq::app
