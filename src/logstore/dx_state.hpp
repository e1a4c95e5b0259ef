#pragma once
// A contact's STATE may hold the club's SPC code of a DX entity ("GER" for
// a station in Germany) where only a US state or Canadian province belongs.
// These move such a code to the SPC, so that no log is loaded, kept from an
// entry, saved or exported with it in STATE.
#include <string_view>
#include <vector>

#include "model/qso.hpp"

namespace vorq::logstore {

// The SPC code of the contact's entity when its STATE holds it (and it is
// not also a US or Canadian code); empty otherwise.
std::string_view dxCountryStateCode(const model::QSO& q);

// Moves the code out of STATE: STATE is emptied, and the SPC takes the code
// when it was empty, the code already or the country's name. Answers
// whether anything changed.
bool clearDXCountryState(model::QSO& q);

// The same for every contact of the list (on several threads for a long
// one: an open does it to every contact read).
void clearDXCountryStates(std::vector<model::QSO>& qsos);

// The log to write for `log`: `log` itself when no contact holds such a
// code, else `scratch` filled with a copy whose contacts are corrected.
// `log` is never changed.
const model::LogFile& logFileForWrite(const model::LogFile& log, model::LogFile& scratch);

}  // namespace vorq::logstore
