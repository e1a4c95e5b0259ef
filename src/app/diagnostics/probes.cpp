/*
 * Makes the real probes for the diagnostics checks: a TCP connection attempt, a listing of the
 * machine's IPv4 networks and a spotter lookup. SystemProbes wraps the three as the functions of a
 * DiagProbes, which the checks call without knowing what is behind them. DialTCP runs its
 * asynchronous steps on an io_context of its own in the calling thread, so calls share no state.
 */
#include "app/diagnostics/probes.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "skimmer/spotters.hpp"

namespace vorq::app {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Turns a Boost error into a standard one, keeping the number only where it means the same in
// both.
std::error_code toStd(const boost::system::error_code& ec) {
  // The socket errors carry the system's errno values.
  if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category())
    return {ec.value(), std::system_category()};
  // Other categories, such as the resolver's own errors, number their errors differently; taken as
  // errno values they would name the wrong fault. The readable message travels separately in the
  // caller's text.
  return std::make_error_code(std::errc::io_error);
}

// The mask's length, or -1 when it is not a run of leading ones.
int prefixOf(std::uint32_t mask) {
  // 0xFFFFFF00 has 24 leading ones and nothing left after the shift, so 24. 0xFF00FF00 has 8, but
  // the shift leaves 0x00FF0000, so -1. The test for 32 comes first because shifting a 32-bit
  // value by 32 is undefined.
  const int n = std::countl_one(mask);
  return (n == 32 || (mask << n) == 0) ? n : -1;
}

}  // namespace

std::optional<DiagDialError> DialTCP(const std::string& host, int port, std::chrono::milliseconds limit) {
  // A stored port out of range would otherwise be taken modulo 65536 by the
  // resolver and reach some other service.
  if (port < 1 || port > 65535)
    return DiagDialError{std::make_error_code(std::errc::invalid_argument), "invalid port " + std::to_string(port)};
  asio::io_context io;
  tcp::resolver resolver(io);
  tcp::socket socket(io);
  boost::system::error_code result = asio::error::would_block;
  // Tells a finished attempt, good or bad, from one the limit cut off; result alone is a
  // placeholder until this is true.
  bool done = false;
  resolver.async_resolve(host, std::to_string(port),
                         [&](const boost::system::error_code& ec, const tcp::resolver::results_type& endpoints) {
                           // A failed lookup starts no connection, so the context runs out of work
                           // and run_for returns early.
                           if (ec) {
                             result = ec;
                             done = true;
                             return;
                           }
                           // Tries the resolved addresses one after another until one accepts; the
                           // handler runs once, with the final outcome.
                           asio::async_connect(socket, endpoints,
                                               [&](const boost::system::error_code& cec, const tcp::endpoint&) {
                                                 result = cec;
                                                 done = true;
                                               });
                         });
  // Runs both handlers on this thread. One call covers lookup and connection together, so they
  // share the limit instead of getting it twice.
  io.run_for(limit);
  // Handlers still pending here are dropped with io and not invoked, so the locals they refer to
  // are not touched later.
  if (!done) {
    return DiagDialError{std::make_error_code(std::errc::timed_out),
                         "no answer within " + std::to_string(limit.count() / 1000) + " seconds (timed out)"};
  }
  if (result) return DiagDialError{toStd(result), result.message()};
  // The connection has already proved the point, so an error on closing does not matter.
  boost::system::error_code ignored;
  socket.close(ignored);
  return std::nullopt;
}

util::Result<std::vector<DiagNetwork>> ListLocalNetworks() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return util::fail(std::string("getifaddrs: ") + std::strerror(errno));
  std::vector<DiagNetwork> out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // The system also lists interfaces without an address or a mask, which give nothing to show.
    if (!a->ifa_addr || !a->ifa_netmask) continue;
    if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
    std::uint32_t addr = 0, mask = 0;
    if (a->ifa_addr->sa_family == AF_INET) {
      // Converted to host order, so that the first number of the address is the top byte, as
      // FormatNetwork expects.
      addr = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
      mask = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      const auto* a6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      // Other IPv6 addresses are left out; a mapped one (::ffff:a.b.c.d) carries its IPv4 address
      // in the last four of its 16 bytes.
      if (!IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr)) continue;
      std::memcpy(&addr, a6->sin6_addr.s6_addr + 12, 4);
      addr = ntohl(addr);
      // The mask's last 32 bits are the IPv4 part.
      const auto* m6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_netmask);
      std::memcpy(&mask, m6->sin6_addr.s6_addr + 12, 4);
      mask = ntohl(mask);
    } else {
      continue;
    }
    // One entry per address, so an interface with two addresses appears twice;
    // NetworkInterfacesCheck joins them.
    out.push_back({a->ifa_name ? a->ifa_name : "", addr, prefixOf(mask)});
  }
  // Unwanted entries are passed over with continue, not return, so that control still arrives here
  // to free the list.
  freeifaddrs(list);
  return out;
}

DiagProbes SystemProbes(rbn::SpotterListSource spotters) {
  DiagProbes p;
  p.dial = [](const std::string& host, int port) { return DialTCP(host, port, kDiagDialLimit); };
  p.networks = [] { return ListLocalNetworks(); };
  // Holds its own copy of the source, since the parameter is gone by the time the probe is called.
  p.discoverSpotters = [spotters](const std::string& grid, long radius) -> util::Result<DiagSpotterNumbers> {
    auto found = skimmer::ExportedDiscoverSpottersDetailed(grid, radius, spotters);
    if (!found) return util::fail(found.error());
    return DiagSpotterNumbers{static_cast<int>(found->nearby.size()), found->total, std::move(found->miles)};
  };
  return p;
}

}  // namespace vorq::app
