// Linux layer: the security calls of advapi32 that the installer makes for the folder it
// runs the downloaded installer in. It asks its process token who runs it and whether the
// token is elevated, writes the folder's security descriptor in SDDL and has it converted,
// and gives that descriptor to CreateDirectoryW.
//
// Linux has users, not SIDs. The user with uid N is the SID S-1-22-1-N (the "Unix User"
// SIDs that Samba and wine's own mapping use). A token is elevated when the effective uid
// is 0; for such a token Administrators (S-1-5-32-544) and SYSTEM (S-1-5-18) stand for
// root, as the accounts an elevated Windows program shares its objects with.
//
// Security descriptors are the self-relative binary form Windows uses (a SECURITY_DESCRIPTOR
// header with offsets to the owner and group SIDs and to the DACL, an ACL of ACEs each
// holding its SID), so sizes and offsets mean what they mean on Windows.
#pragma once

#include "platform/linux/wintypes.h"

typedef void* PSID;
typedef void* PSECURITY_DESCRIPTOR;

#define TOKEN_QUERY 0x0008

// The classes of GetTokenInformation the layer answers.
enum TOKEN_INFORMATION_CLASS {
  TokenUser = 1,
  TokenElevation = 20,
};

struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};
struct TOKEN_USER {
  SID_AND_ATTRIBUTES User;
};
struct TOKEN_ELEVATION {
  DWORD TokenIsElevated;
};

#define SDDL_REVISION_1 1

// Security descriptor control bits and ACE flags, with their Windows values.
#define SE_DACL_PRESENT 0x0004
#define SE_DACL_AUTO_INHERIT_REQ 0x0100
#define SE_DACL_AUTO_INHERITED 0x0400
#define SE_DACL_PROTECTED 0x1000
#define SE_SELF_RELATIVE 0x8000
#define OBJECT_INHERIT_ACE 0x01
#define CONTAINER_INHERIT_ACE 0x02
#define NO_PROPAGATE_INHERIT_ACE 0x04
#define INHERIT_ONLY_ACE 0x08
#define INHERITED_ACE 0x10
#define ACCESS_ALLOWED_ACE_TYPE 0
#define ACCESS_DENIED_ACE_TYPE 1
#define FILE_LIST_DIRECTORY 0x0001
#define FILE_ADD_FILE 0x0002
#define FILE_TRAVERSE 0x0020
#define FILE_ALL_ACCESS 0x001F01FF
#define FILE_GENERIC_READ 0x00120089
#define FILE_GENERIC_WRITE 0x00120116
#define FILE_GENERIC_EXECUTE 0x001200A0
#define GENERIC_ALL 0x10000000u
#define GENERIC_EXECUTE 0x20000000u

#define ERROR_INVALID_OWNER 1307L
#define ERROR_INVALID_SID 1337L
#define ERROR_INVALID_ACL 1336L
#define ERROR_INVALID_SECURITY_DESCR 1338L

// The pseudo handle of the calling process (no need to close it).
HANDLE GetCurrentProcess();

// Opens the token of `process`, which must be GetCurrentProcess() (ERROR_INVALID_HANDLE
// otherwise). Only TOKEN_QUERY access is granted (ERROR_ACCESS_DENIED for more). The
// token keeps the effective uid it was opened with. The handle is closed with CloseHandle.
BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token);

// Fills `information` with TOKEN_USER (the SID of the effective uid, which follows the
// structure in the same buffer) or TOKEN_ELEVATION. *returnLength receives the size the
// class needs; a buffer smaller than that gives ERROR_INSUFFICIENT_BUFFER (nothing is
// written). Another class gives ERROR_INVALID_PARAMETER, a handle that is no token
// ERROR_INVALID_HANDLE, a token opened without TOKEN_QUERY ERROR_ACCESS_DENIED.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass, LPVOID information,
                         DWORD informationLength, LPDWORD returnLength);

// The SID as text, "S-1-22-1-1000"; *stringSid is freed with LocalFree. An invalid SID
// (a null one included) gives ERROR_INVALID_SID.
BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* stringSid);

// Converts SDDL text into a self-relative security descriptor, freed with LocalFree;
// *size (when given) receives its size in bytes. Understood, in this order and each at
// most once: "O:" and "G:" with a SID, "D:" with any of the flags "P" (protected), "AI",
// "AR" and then access-allowed ("A") and access-denied ("D") ACEs "(type;flags;rights;;;sid)",
// where flags are any of OI CI NP IO ID, rights any of FA FR FW FX GA GR GW GX or one
// number ("0x1f01ff", octal "0777", decimal), and a SID is "S-1-..." (one to fifteen
// sub-authorities) or one of the aliases BA SY WD BU AU CO OW. A revision other than
// SDDL_REVISION_1 gives ERROR_UNKNOWN_REVISION; malformed text ERROR_INVALID_PARAMETER;
// more ACEs than an ACL's 16-bit size can hold ERROR_INVALID_ACL.
#define ERROR_UNKNOWN_REVISION 1305L
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR stringSecurityDescriptor, DWORD stringSDRevision,
                                                          PSECURITY_DESCRIPTOR* securityDescriptor, PULONG size);
