#pragma once
// Handlers of the journal routes: sessions, missing contacts, recovery,
// restore, space and deletion.
#include "web/http.hpp"

namespace vorq::app {

class JournalService;

web::Handler handleListSessions(JournalService& journal);
web::Handler handleGetMissingQSOs(JournalService& journal);
web::Handler handleRecoverFromSession(JournalService& journal);
web::Handler handleRestoreMissingQSOs(JournalService& journal);
web::Handler handleGetSessionsStats(JournalService& journal);
web::Handler handleDeleteSession(JournalService& journal);
web::Handler handleDeleteAllSessions(JournalService& journal);
web::Handler handleDeleteSessionsBatch(JournalService& journal);
web::Handler handleCountSessionsOlder(JournalService& journal);
web::Handler handleDeleteSessionsOlder(JournalService& journal);

}  // namespace vorq::app
