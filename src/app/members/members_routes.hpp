#pragma once
// The thin HTTP handlers of the members room: each decodes its request,
// calls one method of the service and answers.
#include <optional>
#include <string_view>

#include "membership/membership.hpp"
#include "web/http.hpp"

namespace vorq::app {

class MemberService;

// A YYYY-MM-DD date of a query; anything else (also 2024-13-45) is no date.
std::optional<membership::Date> parseQueryDate(std::string_view text);

web::Handler handleMembershipStatus(MemberService& members);
web::Handler handleMembershipLoad(MemberService& members);
web::Handler handleMembershipFileStatus(MemberService& members);
web::Handler handleMembershipDownload(MemberService& members);
web::Handler handleMembershipSearch(MemberService& members);
web::Handler handleMemberLookupByCall(MemberService& members);
web::Handler handleMemberLookupByVORQ(MemberService& members);
web::Handler handleGetOperatorInfo(MemberService& members);

}  // namespace vorq::app
