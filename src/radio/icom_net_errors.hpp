#pragma once
// Failures of a radio connection that callers tell apart by identity (also
// when wrapped): the reconnect policy retries a radio that did not answer or
// was busy, and stops on a refused login or a missing network password.
#include "util/error.hpp"

namespace vorq::radio {

inline constexpr util::Sentinel kRadioNoAnswer{
    "the radio did not answer. Check the IP address, that the radio is on, and that Network Control is ON"};
inline constexpr util::Sentinel kRadioRefusedLogin{"the radio refused the network user name or password"};
inline constexpr util::Sentinel kRadioBusy{
    "the radio refused the connection. Close any other program connected to it over the network, or wait a "
    "minute, and try again"};
inline constexpr util::Sentinel kNoNetworkPassword{"no network password is saved for this radio"};
inline constexpr util::Sentinel kLostConnection{"lost the network connection to the radio"};

}  // namespace vorq::radio
