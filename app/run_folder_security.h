// Who may reach the folder that the downloaded installer is saved in and run from.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32.h"

// The security descriptor, in SDDL, of the run's folder for a program running with
// `token` (opened with TOKEN_QUERY): a protected DACL, so nothing comes from the temporary
// folder above, whose entries (full access, inherited by what is made inside) are for
// Administrators and SYSTEM when the token is elevated, else for the token's user alone.
// The owner is named too, Administrators or the user: an owner may always change the DACL,
// so an elevated run's folder must not belong to the user, whose other programs run
// unelevated.
//   elevated:     O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)
//   not elevated: O:<user>D:P(A;OICI;FA;;;<user>)
struct RunFolderSecurity {
  std::wstring sddl;                  // empty when a call failed
  const wchar_t* failedCall = nullptr;
  uint32_t error = 0;                 // that call's last error code
};
RunFolderSecurity RunFolderSecurityFor(HANDLE token);
