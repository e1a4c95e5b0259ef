/*
 * Declares one factory per endpoint, each turning a reference to a lookup, grid or fill service
 * into a web::Handler. The services are merely forward-declared, so a file that includes this
 * header does not pull in their definitions.
 */
#pragma once
// The thin HTTP handlers of the station lookups and grid squares.
#include "web/http.hpp"

namespace vorq::app {

class LookupService;
class GridService;
class ActiveSprintScope;
class FillService;

web::Handler handleQRZLookup(LookupService& lookups);
web::Handler handleQRZStatus(LookupService& lookups);
web::Handler handleQRZAuthenticate(LookupService& lookups);
web::Handler handleQRZTestCredentials(LookupService& lookups);
web::Handler handleResolveGrid(GridService& grids);
web::Handler handleGetGridSquares(GridService& grids, const ActiveSprintScope& sprint);
web::Handler handleGetGridBearing(GridService& grids);
web::Handler handleQRZFillStart(FillService& fill);
web::Handler handleQRZFillCancel(FillService& fill);
web::Handler handleQRZFillStatus(FillService& fill);

}  // namespace vorq::app
