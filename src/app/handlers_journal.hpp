#pragma once
// Handlers of the journal routes: sessions, missing contacts, recovery,
// restore, space and deletion.
#include "app/http.hpp"

namespace vorq::app {

class App;

Handler handleListSessions(App& app);
Handler handleGetMissingQSOs(App& app);
Handler handleRecoverFromSession(App& app);
Handler handleRestoreMissingQSOs(App& app);
Handler handleGetSessionsStats(App& app);
Handler handleDeleteSession(App& app);
Handler handleDeleteAllSessions(App& app);
Handler handleDeleteSessionsBatch(App& app);
Handler handleCountSessionsOlder(App& app);
Handler handleDeleteSessionsOlder(App& app);

}  // namespace vorq::app
