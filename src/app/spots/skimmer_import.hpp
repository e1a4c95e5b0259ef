#pragma once
// Carrying the older skimmer program's settings file over into the settings:
// finding "vorq_skimmer.cfg" in the home folder and importing a file.
#include "web/http.hpp"

namespace vorq::app {

class App;

web::Handler handleDetectSkimmerCfg();
web::Handler handleImportSkimmerCfg(App& app);

}  // namespace vorq::app
