#pragma once
// The thin HTTP handlers of the radio room under /api/radio.
#include "web/route_table.hpp"

namespace vorq::app {

class RadioService;

void addRadioRoutes(web::RouteTable& t, RadioService& radio);

// The first three numbers of the first private IPv4 address of this machine,
// each followed by a dot ("192.168.1."); empty when there is none.
std::string LocalSubnetPrefix();

}  // namespace vorq::app
