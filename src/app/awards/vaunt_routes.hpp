/*
 * Declares factories for the Vaunt handlers, which keep the service by reference and must not
 * outlive it.
 */
#pragma once
#include "web/route_table.hpp"

namespace vorq::app {

class VauntService;

web::Handler handleGetVauntReportDates(const VauntService& vaunt);
web::Handler handleGenerateVauntReport(const VauntService& vaunt);
web::Handler handleGetVauntCounts(const VauntService& vaunt);

}  // namespace vorq::app
