#pragma once
// Beast's TLS stream and its WebSocket teardown, for the relay's wss://.
// Include it before any other Boost.Beast header.
//
// Boost before 1.83 declares ssl_stream's async_teardown friend with a
// constrained template parameter and defines it with a default argument
// added; clang takes the two for different templates and finds every
// teardown call inside websocket::stream ambiguous (g++ takes them as one).
// With plain template parameters in Beast's asynchronous signatures clang
// sees one template; the constraints only ever sharpened error messages.
#include <boost/version.hpp>
#if defined(__clang__) && BOOST_VERSION < 108300 && !defined(BOOST_BEAST_ASYNC_TPARAM1)
#define BOOST_BEAST_ASYNC_TPARAM1 typename
#endif

#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
