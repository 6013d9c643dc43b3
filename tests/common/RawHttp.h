// Raw HTTP over a plain socket, for tests that must send what a client library would not (a
// malformed header, a body that never ends) or read what it would hide.
//
//   int fd = testing_support::ConnectLoopback(port);
//   std::string answer = testing_support::ExchangeRaw(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
//   ::close(fd);
#pragma once

#include <string>

namespace testing_support {

// A client socket connected to 127.0.0.1:port, or -1.
int ConnectLoopback(int port);

// Sends request on fd (as far as the server takes it) and reads one answer: until its headers
// and a Content-Length body have arrived, or the connection ends. What arrived, possibly nothing.
std::string ExchangeRaw(int fd, const std::string& request);

}  // namespace testing_support
