/*
 * Answers lookups by DXCC code and by name from two constant tables. Both code lookups share one
 * binary search, which relies on rows in strictly ascending code order; compile-time checks next
 * to it hold the tables to that. The name lookup uses a hash map built on its first call, whose
 * values point back into the entity table. Callers get pointers and views into static storage, so
 * they may keep them for the life of the program and never free them.
 */
#include "dxcc/entity.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <utility>

#include "util/text.hpp"

namespace vorq::dxcc {

namespace {

// The include supplies the initializer rows and the array takes its size from them. A row added
// out of code order, or with a code already present, stops the build at the static_assert below.
constexpr Entity kEntities[] = {
#include "dxcc_entities.inc"
};

// The club's SPC codes of the DX entities, by DXCC code. They follow no rule
// that could derive them from an entity's name or prefix. Code 134 keeps its
// row although its entity was deleted from the list.
constexpr std::pair<int, std::string_view> kSPCByDXCC[] = {
    {3, "AFG"}, {4, "AGA"}, {5, "OAL"}, {6, "AK"}, {7, "ALB"}, {9, "AS"}, {10, "FTZ"}, {11, "ANN"}, {12, "AGL"}, {13, "AAR"},
    {14, "ARM"}, {15, "ARS"}, {16, "ACI"}, {17, "AVI"}, {18, "AZE"}, {20, "U81"}, {21, "BLI"}, {22, "PAL"}, {24, "BOU"}, {27, "BLR"},
    {29, "ECI"}, {31, "T31"}, {32, "ECM"}, {33, "CGI"}, {34, "CTI"}, {35, "CRI"}, {36, "CPI"}, {37, "COI"}, {38, "COC"}, {40, "CRT"},
    {41, "FTW"}, {43, "KP5"}, {45, "DOD"}, {46, "EMA"}, {47, "ESI"}, {48, "T32"}, {49, "GBE"}, {50, "MEX"}, {51, "ERI"}, {52, "EST"},
    {53, "ETH"}, {54, "ERS"}, {56, "FNN"}, {60, "BAH"}, {61, "FJL"}, {62, "BAR"}, {63, "FGU"}, {64, "BER"}, {65, "IVB"}, {66, "BIZ"},
    {69, "CAY"}, {70, "CUB"}, {71, "GAL"}, {72, "DOM"}, {74, "ESA"}, {75, "GEO"}, {76, "GUA"}, {77, "GRN"}, {78, "HAI"}, {79, "GUD"},
    {80, "HON"}, {82, "JAM"}, {84, "MRQ"}, {86, "NCA"}, {88, "PAN"}, {89, "TKS"}, {90, "TRI"}, {91, "ARU"}, {94, "ATB"}, {95, "DMA"},
    {96, "VPM"}, {97, "SLU"}, {98, "STV"}, {99, "GLI"}, {100, "ARG"}, {103, "GU"}, {104, "BOL"}, {105, "KG4"}, {106, "GUE"}, {107, "GUS"},
    {108, "BRA"}, {109, "GBS"}, {110, "HI"}, {111, "HRI"}, {112, "CHI"}, {114, "IOM"}, {116, "COL"}, {117, "ITU"}, {118, "JNM"}, {120, "ECU"},
    {122, "JER"}, {123, "U67"}, {124, "FTE"}, {125, "JUA"}, {126, "KAL"}, {129, "GUY"}, {130, "KAZ"}, {131, "FTX"}, {132, "PAR"}, {133, "ZL8"},
    {134, "U89"}, {135, "KGZ"}, {136, "PER"}, {137, "KOR"}, {138, "HI7"}, {140, "SUR"}, {141, "FLK"}, {142, "VU7"}, {143, "LAO"}, {144, "URU"},
    {145, "LAT"}, {146, "LTU"}, {147, "LHI"}, {148, "VEN"}, {149, "AZO"}, {150, "AUS"}, {152, "MAC"}, {153, "VK0"}, {157, "NRU"}, {158, "VAN"},
    {159, "MDV"}, {160, "TGA"}, {161, "HK0"}, {162, "NCL"}, {163, "PNG"}, {165, "MRI"}, {166, "CM"}, {167, "OJ0"}, {168, "MSH"}, {169, "MAY"},
    {170, "NZL"}, {171, "MEL"}, {172, "VPP"}, {173, "FSM"}, {174, "U71"}, {175, "FPY"}, {176, "FIJ"}, {177, "MIN"}, {179, "MDA"}, {180, "SVA"},
    {181, "MOZ"}, {182, "KP1"}, {185, "SOI"}, {187, "NIG"}, {188, "NIU"}, {189, "VKN"}, {190, "SAM"}, {191, "NCK"}, {192, "OGA"}, {195, "ANI"},
    {197, "U95"}, {199, "PTR"}, {201, "ZS8"}, {202, "PR"}, {203, "AND"}, {204, "MXR"}, {205, "ASC"}, {206, "AUT"}, {207, "ROD"}, {209, "BEL"},
    {211, "SBI"}, {212, "BUL"}, {213, "SMN"}, {214, "CSA"}, {215, "CYP"}, {216, "ADP"}, {217, "SFI"}, {219, "STP"}, {221, "DEN"}, {222, "FAR"},
    {223, "ENG"}, {224, "FIN"}, {225, "SAR"}, {227, "FRA"}, {230, "GER"}, {232, "SOM"}, {233, "GIB"}, {234, "SCK"}, {235, "VPG"}, {236, "GRE"},
    {237, "GRL"}, {238, "VPO"}, {239, "HUN"}, {240, "VPS"}, {241, "SSI"}, {242, "ISL"}, {245, "IRL"}, {246, "MLS"}, {247, "SYI"}, {248, "ITA"},
    {249, "SKN"}, {250, "STH"}, {251, "LIE"}, {252, "SPI"}, {253, "SPP"}, {254, "LUX"}, {256, "MDI"}, {257, "MLT"}, {259, "SVB"}, {260, "MON"},
    {262, "TJK"}, {263, "NED"}, {265, "NIR"}, {266, "NOR"}, {269, "POL"}, {270, "TOK"}, {272, "POR"}, {273, "TRM"}, {274, "TCG"}, {275, "ROM"},
    {276, "TRO"}, {277, "SPM"}, {278, "SMR"}, {279, "SCO"}, {280, "TKM"}, {281, "ESP"}, {282, "TUV"}, {283, "ZC4"}, {284, "SWE"}, {285, "VI"},
    {286, "UGA"}, {287, "SUI"}, {288, "UKR"}, {289, "UNH"}, {292, "UZB"}, {293, "VIE"}, {294, "WAL"}, {295, "VAT"}, {296, "SER"}, {297, "U79"},
    {298, "WAF"}, {299, "WMA"}, {301, "T30"}, {302, "WSH"}, {303, "WLI"}, {304, "BRN"}, {305, "BGH"}, {306, "BHU"}, {308, "CRC"}, {309, "MYA"},
    {312, "CAM"}, {315, "SRI"}, {318, "CHN"}, {321, "HKG"}, {324, "IND"}, {327, "INA"}, {330, "IRI"}, {333, "IRQ"}, {336, "ISR"}, {339, "JPN"},
    {342, "JOR"}, {344, "PRK"}, {345, "BRU"}, {348, "KUW"}, {354, "LIB"}, {363, "MGL"}, {369, "NEP"}, {370, "OMN"}, {372, "PAK"}, {375, "PHI"},
    {376, "QAT"}, {378, "SAU"}, {379, "SEY"}, {381, "SIN"}, {382, "DJI"}, {384, "SYR"}, {386, "TPE"}, {387, "THA"}, {390, "TUR"}, {391, "UAE"},
    {400, "ALG"}, {401, "ANG"}, {402, "BOT"}, {404, "BDI"}, {406, "CMR"}, {408, "CAF"}, {409, "CPV"}, {410, "CHA"}, {411, "COM"}, {412, "CG1"},
    {414, "DGO"}, {416, "BEN"}, {420, "GAB"}, {422, "GAM"}, {424, "GHA"}, {428, "CTD"}, {430, "KEN"}, {432, "LES"}, {434, "LBR"}, {436, "LBA"},
    {438, "MAD"}, {440, "MAW"}, {442, "MLI"}, {444, "MTN"}, {446, "MAR"}, {450, "NGR"}, {452, "ZIM"}, {453, "RNI"}, {454, "RWA"}, {456, "SEN"},
    {458, "SLE"}, {460, "ROT"}, {462, "RSA"}, {464, "NAM"}, {466, "SUD"}, {468, "SWZ"}, {470, "TAN"}, {474, "TUN"}, {478, "EGY"}, {480, "BUR"},
    {482, "ZAM"}, {483, "TOG"}, {489, "CNR"}, {490, "BNI"}, {492, "YEM"}, {497, "CRO"}, {499, "SLO"}, {501, "BIH"}, {502, "MKD"}, {503, "CZE"},
    {504, "SVK"}, {505, "CHP"}, {506, "SBR"}, {507, "TEM"}, {508, "AUI"}, {509, "MQI"}, {510, "PLE"}, {511, "TIM"}, {512, "CFI"}, {513, "VPD"},
    {514, "MNE"}, {515, "MES"}, {516, "SBT"}, {517, "PJC"}, {518, "MAA"}, {519, "PJ5"}, {520, "PJB"}, {521, "SSD"}, {522, "RKS"},
};

// Binary search over a table sorted by key(row). It returns a pointer to the table's own row, or
// nullptr when no row has exactly this code. N is deduced from the array, so a table that grows
// needs no change here.
template <typename Row, std::size_t N, typename Key>
const Row* FindByCode(const Row (&rows)[N], std::int64_t code, Key key) {
  // Finds the first row whose code is not below the wanted one, which need not be a match: SPC
  // code 2 lands on the row of 3. The int keys are widened to 64 bits for the comparison, so a
  // code beyond the range of int is not cut down to a valid one.
  auto it = std::lower_bound(std::begin(rows), std::end(rows), code,
                             [&](const Row& r, std::int64_t c) { return key(r) < c; });
  // The end test has to come first, because a code above the last row (523) leaves the iterator at
  // the end, where it must not be dereferenced.
  if (it == std::end(rows) || key(*it) != code) return nullptr;
  return &*it;
}

// Comparing neighbours is enough to prove the whole order. The >= also turns down equal codes, so
// a lookup can have just one answer.
constexpr bool SortedUnique(auto const& rows, auto key) {
  for (std::size_t i = 1; i < std::size(rows); ++i) {
    if (key(rows[i - 1]) >= key(rows[i])) return false;
  }
  return true;
}
// The same key objects serve the static_asserts and the lookups, so the order that is proven is
// the order that is searched.
constexpr auto kEntityCode = [](const Entity& e) { return e.code; };
constexpr auto kSPCCode = [](const std::pair<int, std::string_view>& r) { return r.first; };
static_assert(SortedUnique(kEntities, kEntityCode), "entity rows must be sorted by code");
static_assert(SortedUnique(kSPCByDXCC, kSPCCode), "SPC rows must be sorted by code");

}  // namespace

const Entity* EntityByCode(std::int64_t code) { return FindByCode(kEntities, code, kEntityCode); }

// For a code without an entity the view is default-constructed: its size is 0 and its data() is
// null, so use it by size and not as a C string.
std::string_view EntityName(std::int64_t code) {
  const Entity* e = EntityByCode(code);
  return e ? e->name : std::string_view{};
}

// Both sides are compared in upper case, but only the argument is trimmed; the table names go into
// the map with their blanks as they stand.
const Entity* EntityByName(std::string_view name) {
  // Built once, on the first call; C++ makes other threads wait for that, and afterwards the map
  // is only read.
  static const auto byName = [] {
    std::unordered_map<std::string, const Entity*> m;
    // If two names were equal in upper case, emplace would keep the first, the one with the lower
    // code. The stored addresses stay valid because the table is a static array.
    for (const Entity& e : kEntities) m.emplace(util::ToUpper(e.name), &e);
    return m;
  }();
  const auto it = byName.find(util::ToUpper(util::TrimSpace(name)));
  return it == byName.end() ? nullptr : it->second;
}

std::string_view EntityContinent(std::int64_t code) {
  const Entity* e = EntityByCode(code);
  return e ? e->continent : std::string_view{};
}

std::span<const Entity> Entities() { return kEntities; }

// Asks the SPC table alone and not whether the code is a current entity: 134 gives "U89" here
// while EntityByCode(134) gives nullptr.
std::string_view SPCCodeByDXCC(std::int64_t code) {
  const auto* row = FindByCode(kSPCByDXCC, code, kSPCCode);
  return row ? row->second : std::string_view{};
}

}  // namespace vorq::dxcc
