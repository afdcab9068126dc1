// The one header through which the installer's code reaches the operating system.
// On Windows it is the SDK's own headers; elsewhere it declares our platform layer,
// which implements the same calls with the same results on Linux.
#pragma once

#ifdef _WIN32
// A Unicode program: the SDK's generic names (IDC_ARROW, ...) are the wide ones.
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objidl.h>
#include <algorithm>
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <wininet.h>
#include <wintrust.h>
#include <softpub.h>
#include <sddl.h>
#else
#include "platform/linux/wintypes.h"
#include "platform/linux/kernel32.h"
#include "platform/linux/process.h"
#include "platform/linux/user32.h"
#include "platform/linux/gdi32.h"
#include "platform/linux/gdiplus.h"
#include "platform/linux/resources.h"
#include "platform/linux/shell.h"
#include "platform/linux/shlwapi.h"
#include "platform/linux/registry.h"
#include "platform/linux/security.h"
#include "platform/linux/wintrust.h"
#include "platform/linux/wininet.h"
#include "platform/linux/ole32.h"
#endif
