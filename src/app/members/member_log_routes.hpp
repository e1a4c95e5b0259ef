#pragma once
// The thin HTTP handlers of the member list applied to the open log.
#include "web/http.hpp"

namespace vorq::app {

class MemberLogService;

// GET /qsos/previous/{call}?band=&partial=&exclude=&sprintOnly=
web::Handler handlePreviousQSOs(MemberLogService& svc);
// POST /tools/add-vorq-numbers, optional body {scope}
web::Handler handleAddVORQNumbers(MemberLogService& svc);

}  // namespace vorq::app
