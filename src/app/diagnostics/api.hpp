#pragma once
// What the wiring uses of the diagnostics room: its module, over the
// system's probes.
#include "app/diagnostics/diagnostics_module.hpp"
#include "app/diagnostics/probes.hpp"
