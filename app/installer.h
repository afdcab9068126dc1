// The downloaded installer as a file and as a process: its temporary path, its
// signature check and its run. Each operation reports its own failure (one log line,
// one error box) and tells the caller by its result alone.
#pragma once

#include <boost/filesystem/path.hpp>
#include <string>

#include "platform/win32.h"

// A new path named like 3f0a-9c21-07be-d4e5.exe (16 random lower-case hex digits) in a
// folder made here for the run inside the temporary directory (kivrel-peskor-<16 random
// hex digits>), which the caller removes after the file. The folder is made with a
// protected security descriptor that it holds from its creation: when the program's token
// is elevated, owned by Administrators and open to Administrators and SYSTEM alone (no
// unelevated program of the user can put a file beside the installer, which runs
// elevated with the folder as its working folder); else owned by and open to the user
// alone. What is made inside inherits those entries. (On Linux the folder gets mode 0700.)
// The file is not made.
// A temporary directory is refused, before anything is made, when a Windows program could
// not be given its path unchanged or run from it: its path holds a character that Windows
// does not allow in paths (" < > | * ? or a control character), a backslash inside a name,
// a name ending in a dot or a blank, or is not valid Unicode; or the installer's path or
// folder would be too long for Windows (counted as Windows programs see them). On Linux
// the path's links are resolved first and the resolved path is used; a directory that any
// folder on its way lets another user than this one and root rename or replace entries
// in (owned by another user, or writable by group or others without the sticky bit) is
// refused. Empty after a failure (its line and box shown).
boost::filesystem::path MakeTempInstallerPath();

// True when the file carries a valid Authenticode signature that the system trusts, made
// by the expected publisher (the subject common name of the signer's certificate is one
// of KP_PUBLISHER_NAMES). The file is opened for reading with read sharing only and
// checked through that handle; on true, `heldFile` is that handle, still open, so that
// no other process can write, replace, rename or delete the file until the caller
// closes it (after the installer's run). On false it is INVALID_HANDLE_VALUE.
bool VerifyInstallerSignature(const boost::filesystem::path& installerPath, HANDLE& heldFile);

// Runs "<quoted installer path> <arguments>" in the installer's folder, waits for it
// without a time limit; true only when it started and exited with code 0.
bool RunProcess(boost::filesystem::path installerPath, std::wstring arguments);
