#pragma once
// The DXCC entity table (the current entities of the published DXCC list)
// and the club's SPC code of each DX entity. Both are compiled in, never
// change and are read from any thread without a lock.
#include <cstdint>
#include <span>
#include <string_view>

namespace vorq::dxcc {

struct Entity {
  int code;                    // 1 to 522, with gaps
  std::string_view name;       // as the list prints it ("W. Kiribati (Gilbert Is. )")
  std::string_view continent;  // "EU", or two codes as one text: "EU,AS"
  std::string_view prefix;     // the list's prefix column, a display text only
};

// The entity of a code; nullptr for 0, negative and unknown codes (deleted
// entities are not in the table).
const Entity* EntityByCode(std::int64_t code);

// The entity's name, or empty text when the code has no entity.
std::string_view EntityName(std::int64_t code);

// The entity whose table name is `name` (letter case and surrounding blanks
// aside); nullptr for any other text.
const Entity* EntityByName(std::string_view name);

// The entity's continent text, or empty text when the code has no entity.
std::string_view EntityContinent(std::int64_t code);

// All 340 entities (in code order, though callers must not rely on it).
std::span<const Entity> Entities();

// The club's SPC for a DX entity code ("AFG", "AK", "U89"); empty when it has
// none, which is always so for Canada (1) and the USA (291), whose SPC is the
// state or province itself.
std::string_view SPCCodeByDXCC(std::int64_t code);

}  // namespace vorq::dxcc
