/*
 * Finds contacts whose STATE holds the SPC code of their own DX entity and moves the code to the
 * SPC. dxCountryStateCode alone decides and changes nothing; the functions that correct a contact,
 * a list or a copy for writing rest on its answer, so they agree on what needs correcting.
 */
#include "logstore/dx_state.hpp"

#include <algorithm>

#include "dxcc/entity.hpp"
#include "util/parallel.hpp"
#include "util/spc.hpp"
#include "util/text.hpp"

namespace vorq::logstore {

std::string_view dxCountryStateCode(const model::QSO& q) {
  if (q.DXCC <= 0) return {};
  const std::string state = util::Normalize(q.State.view());
  // A code that is also a valid state stays: AK with entity 6 is left as it is.
  if (state.empty() || util::IsValidUSCAState(state)) return {};
  const std::string_view code = dxcc::SPCCodeByDXCC(q.DXCC);
  // The view comes from the lookup by entity number, not from the contact, so it remains usable
  // while the contact's fields are overwritten.
  return !code.empty() && state == code ? code : std::string_view();
}

bool clearDXCountryState(model::QSO& q) {
  const std::string_view code = dxCountryStateCode(q);
  if (code.empty()) return false;
  const std::string spc = util::Normalize(q.SPC.view());
  // An SPC that says something else is kept: with STATE "GER" and SPC "DL", STATE is emptied and
  // "DL" stays.
  if (spc.empty() || spc == code || util::EqualFoldASCII(spc, util::TrimSpace(q.Country.view()))) q.SPC = code;
  q.State = std::string_view();
  return true;
}

void clearDXCountryStates(std::vector<model::QSO>& qsos) {
  util::ParallelBlocks(qsos.size(), 4096, [&](std::size_t first, std::size_t last) {
    // Each call changes only contacts in its own range, so the blocks need no lock.
    for (std::size_t i = first; i < last; ++i) clearDXCountryState(qsos[i]);
  });
}

// The result refers to one of the two arguments, so both must live as long as it is used.
const model::LogFile& logFileForWrite(const model::LogFile& log, model::LogFile& scratch) {
  const bool any = std::any_of(log.QSOs.begin(), log.QSOs.end(),
                               [](const model::QSO& q) { return !dxCountryStateCode(q).empty(); });
  if (!any) return log;
  scratch = log;
  for (model::QSO& q : scratch.QSOs) clearDXCountryState(q);
  return scratch;
}

}  // namespace vorq::logstore
