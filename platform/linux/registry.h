// Registry services of the Linux layer. The only value there is to read is the machine
// identity: HKEY_LOCAL_MACHINE "SOFTWARE\Microsoft\Cryptography" value "MachineGuid",
// made from /etc/machine-id (32 hexadecimal digits) and given as a GUID text in the
// 8-4-4-4-12 form, lower case. A missing or malformed /etc/machine-id means the value is
// absent (ERROR_FILE_NOT_FOUND). Key and value names are matched without regard to case,
// as the registry does. The registry is read-only here.
#pragma once

#include "platform/linux/wintypes.h"

typedef LONG LSTATUS;
typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK REGSAM;

#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))

#define KEY_QUERY_VALUE 0x0001
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define READ_CONTROL 0x00020000L
#define KEY_READ (READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY)

#define REG_NONE 0
#define REG_SZ 1

// Opens `subKey` of `key` for reading. Only HKEY_LOCAL_MACHINE's
// "SOFTWARE\Microsoft\Cryptography" exists (ERROR_FILE_NOT_FOUND for any other); access
// beyond KEY_READ and the two view flags gives ERROR_ACCESS_DENIED. On success *result
// receives a handle to be closed with RegCloseKey.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);

// Reads a value of an open key. The one value, "MachineGuid", is REG_SZ.
// Sizes are in bytes of this layer's WCHAR (4 bytes): the text's size is
// (characters + 1) * sizeof(WCHAR), terminator included, and *dataSize bytes of `data`
// hold *dataSize / sizeof(WCHAR) characters. Code written for Windows that asks the size,
// allocates that many bytes and reads thus never writes past its buffer; a buffer of
// 520 bytes holds 129 characters and the terminator (260 UTF-16 units on Windows).
// - data null: *dataSize receives the size needed, ERROR_SUCCESS.
// - the text and its terminator fit: they are written, *dataSize receives their size.
// - they do not fit: nothing is written, *dataSize receives the size needed, ERROR_MORE_DATA.
// *type, when given, receives REG_SZ. A value the key does not hold, or a machine identity
// that is missing or malformed, gives ERROR_FILE_NOT_FOUND.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);

// Closes a handle from RegOpenKeyExW; ERROR_INVALID_HANDLE for anything else.
LSTATUS RegCloseKey(HKEY key);
