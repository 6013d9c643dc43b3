// Raw HTTP over a plain socket.
#include "common/RawHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace testing_support {

// Talks to a loopback port over a plain socket, sending the caller's bytes unchanged.
// ConnectLoopback yields a descriptor for ExchangeRaw, and the caller closes it afterwards.
int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string ExchangeRaw(int fd, const std::string& request) {
  // A server that refuses early closes before it has read everything: its answer is read anyway.
  for (size_t sent = 0; sent < request.size();) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string answer;
  char buffer[4096];
  while (true) {
    auto head = answer.find("\r\n\r\n");
    if (head != std::string::npos) {
      auto at = answer.find("Content-Length: ");
      // Sixteen is the length of "Content-Length: ". With head at 40 and a length of 5, the answer
      // is complete at 49 bytes. Without this header, reading goes on until the connection ends.
      if (at != std::string::npos && at < head && answer.size() >= head + 4 + std::stoul(answer.substr(at + 16))) break;
    }
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  return answer;
}

}  // namespace testing_support
