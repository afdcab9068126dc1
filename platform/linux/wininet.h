// WinINet services of the Linux layer: the connection state.
#pragma once

#include "platform/linux/wintypes.h"

#define INTERNET_CONNECTION_MODEM 0x01
#define INTERNET_CONNECTION_LAN 0x02
#define INTERNET_CONNECTION_PROXY 0x04
#define INTERNET_CONNECTION_OFFLINE 0x20
#define INTERNET_CONNECTION_CONFIGURED 0x40

// Connected (TRUE, flags INTERNET_CONNECTION_LAN) when a default route exists or a
// non-loopback interface is up with an address; otherwise FALSE with flags 0. Offline
// mode is never reported.
BOOL InternetGetConnectedState(LPDWORD flags, DWORD reserved);
