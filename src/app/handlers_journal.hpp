#pragma once
// Handlers of the journal routes: sessions, missing contacts, recovery,
// restore, space and deletion.
#include "web/http.hpp"

namespace vorq::app {

class App;

web::Handler handleListSessions(App& app);
web::Handler handleGetMissingQSOs(App& app);
web::Handler handleRecoverFromSession(App& app);
web::Handler handleRestoreMissingQSOs(App& app);
web::Handler handleGetSessionsStats(App& app);
web::Handler handleDeleteSession(App& app);
web::Handler handleDeleteAllSessions(App& app);
web::Handler handleDeleteSessionsBatch(App& app);
web::Handler handleCountSessionsOlder(App& app);
web::Handler handleDeleteSessionsOlder(App& app);

}  // namespace vorq::app
