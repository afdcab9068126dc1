// The connection state: a default route, or a non-loopback interface that is up and has
// an address.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/win32.h"

namespace {

// /proc/net/route lists IPv4 routes; the default one has destination and mask 0.
bool HasDefaultRoute() {
  std::ifstream routes("/proc/net/route");
  std::string line;
  std::getline(routes, line);  // header
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refCount, use, metric, mask;
    if (!(fields >> iface >> destination >> gateway >> flags >> refCount >> use >> metric >> mask)) continue;
    const unsigned long flagBits = std::stoul(flags, nullptr, 16);
    const bool up = (flagBits & 0x1) != 0;  // RTF_UP
    if (up && destination == "00000000" && mask == "00000000" && iface != "lo") return true;
  }
  return false;
}

bool HasUsableInterface() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
    if (!entry->ifa_addr) continue;
    if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    if (entry->ifa_addr->sa_family == AF_INET) {
      found = true;
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      // A link-local address alone reaches no server.
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      found = !IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr);
    }
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace

BOOL InternetGetConnectedState(LPDWORD flags, DWORD) {
  bool connected = false;
  try {
    connected = HasDefaultRoute() || HasUsableInterface();
  } catch (...) {
    connected = HasUsableInterface();
  }
  if (flags) *flags = connected ? INTERNET_CONNECTION_LAN : 0;
  return connected ? TRUE : FALSE;
}
