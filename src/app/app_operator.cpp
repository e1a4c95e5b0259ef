/*
 * Builds the operator's details from the saved settings alone, working on one copy of the
 * configuration, and answers with success left false when neither callsign setting holds anything.
 */
#include <string>

#include "app/app.hpp"
#include "membership/dates.hpp"
#include "util/text.hpp"

namespace vorq::app {

OperatorInfoResult App::GetOperatorInfo() {
  const config::Config c = GetConfig();
  OperatorInfoResult r;
  std::string call = util::ToUpper(util::TrimSpace(c.apMyCallsign));
  // The apMyCallsign setting wins, and myCallsign stands in only when the first is blank after
  // trimming; " n0call " comes out as "N0CALL".
  if (call.empty()) call = util::ToUpper(util::TrimSpace(c.myCallsign));
  if (call.empty()) {
    r.message = "No callsign configured. Set 'My Station Callsign' in Settings.";
    return r;
  }
  r.success = true;
  r.message = "Operator info loaded from settings";
  r.dxcc = 291;
  r.callsign = call;
  r.firstName = c.apMyFirstName;
  r.lastName = c.apMyLastName;
  r.vorqNr = c.apMyVORQ;
  r.qth = c.apMyQTH;
  r.spc = c.apMySPC;
  r.joinedDate = membership::memberDateYMD(c.apMbrDate);
  r.dovraneDate = membership::memberDateYMD(c.apDovrDate);
  r.hx8Date = membership::memberDateYMD(c.apHX8Date);
  // No member list is loaded until the members area exists, so nothing
  // completes the settings' values.
  return r;
}

}  // namespace vorq::app
