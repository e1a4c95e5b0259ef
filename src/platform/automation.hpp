#pragma once
// COM automation, the way Windows programs offer objects to other programs:
// an object made from a ProgID whose properties are read and written and
// whose methods are called by name. Every call must come from the thread that
// initialised automation. Off Windows there is no such service: the object
// cannot be created.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "util/error.hpp"

namespace vorq::platform {

class AutomationObject;

// The value of a property: the integer kinds a property may have, a text, an
// automation object (null when the property holds none), or another kind
// (named by `otherType`).
struct AutomationValue {
  struct Other {
    std::string typeName;
  };
  std::variant<std::monostate, std::int16_t, std::int32_t, std::uint32_t, std::int64_t, std::string,
               std::shared_ptr<AutomationObject>, Other>
      v;
};

// An automation object; released when the last reference goes.
class AutomationObject {
 public:
  virtual ~AutomationObject() = default;
  virtual util::Result<AutomationValue> Get(std::string_view property) = 0;
  virtual util::Status Put(std::string_view property, std::int32_t value) = 0;
  virtual util::Status Call(std::string_view method, std::int32_t arg) = 0;
};

// Automation on the calling thread.
class Automation {
 public:
  virtual ~Automation() = default;
  // Initialises automation on this thread ("already initialised" counts as
  // success); Uninitialize undoes a successful Initialize.
  virtual util::Status Initialize() = 0;
  virtual void Uninitialize() = 0;
  // The automation interface of a new object of `progID`.
  virtual util::Result<std::shared_ptr<AutomationObject>> Create(std::string_view progID) = 0;
};

// The system's automation (off Windows: Create always fails).
std::unique_ptr<Automation> NewAutomation();

}  // namespace vorq::platform
