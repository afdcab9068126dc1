// Certificate decoding (CryptDecodeObjectEx and its structures) beside platform/win32.h:
// on Windows the SDK's wincrypt.h (which win32.h already brings), elsewhere the layer's.
// Kept out of win32.h because the SDK's X509_NAME constant is a type name in OpenSSL's
// headers, which code of the layer and the tests include together with win32.h.
#pragma once

#include "platform/win32.h"

#ifndef _WIN32
#include "platform/linux/crypt32.h"
#endif
