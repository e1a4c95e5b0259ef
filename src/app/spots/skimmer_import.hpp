#pragma once
// Carrying the older skimmer program's settings file over into the settings:
// finding "vorq_skimmer.cfg" in the home folder and importing a file.
#include "web/http.hpp"

namespace vorq::config {
class Store;
}

namespace vorq::app {

web::Handler handleDetectSkimmerCfg();
web::Handler handleImportSkimmerCfg(config::Store& settings);

}  // namespace vorq::app
