// InternetGetConnectedState here and in a network namespace of its own.
#include <sched.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"
#include "tests/platform/system_test_support.h"

namespace {

using platform_test::InChild;

TEST(ConnectionState, ConnectedWithAnInterfaceOrRouteAndNotInAnEmptyNetworkNamespace) {
  DWORD flags = 0xFFFF;
  const BOOL here = InternetGetConnectedState(&flags, 0);
  // This machine's own state decides the first answer; it must be a consistent one.
  if (here) {
    EXPECT_EQ(flags, static_cast<DWORD>(INTERNET_CONNECTION_LAN));
  } else {
    EXPECT_EQ(flags, 0u);
  }

  // A new network namespace has only a loopback interface, which does not count.
  const int offline = InChild([] {
    if (::unshare(CLONE_NEWNET) != 0) return 77;
    DWORD f = 0xFFFF;
    const BOOL connected = InternetGetConnectedState(&f, 0);
    return !connected && f == 0 ? 0 : 1;
  });
  if (offline == 77) GTEST_SKIP() << "no network namespaces here (unshare needs root or user namespaces)";
  EXPECT_EQ(offline, 0);
}

}  // namespace
