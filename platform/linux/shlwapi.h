// Shell lightweight utilities of the Linux layer: URL escaping.
#pragma once

#include "platform/linux/wintypes.h"

#define URL_ESCAPE_SEGMENT_ONLY 0x00002000

// Escapes `url` as one URL path segment. Only URL_ESCAPE_SEGMENT_ONLY is supported (other
// flags give E_INVALIDARG). Every byte 0x00 to 0x20, 0x7F and above, and each of
//   " # & / < > ? [ \ ] ^ ` { | }
// becomes "%" and two upper-case hexadecimal digits; every other printable ASCII
// character, "%" included, passes unchanged.
// *escapedLength gives the size of `escaped` in characters, terminator included. On
// success the escaped text and a terminator are written, *escapedLength receives the
// text's length (terminator not counted) and the result is S_OK. When the text and its
// terminator do not fit, nothing is written, *escapedLength receives the size needed
// (terminator included) and the result is E_POINTER.
HRESULT UrlEscapeA(LPCSTR url, LPSTR escaped, DWORD* escapedLength, DWORD flags);
