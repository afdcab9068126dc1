// The downloaded installer as a file and as a process: its temporary path, its
// signature check and its run. Each operation reports its own failure (one log line,
// one error box) and tells the caller by its result alone.
#pragma once

#include <boost/filesystem/path.hpp>
#include <string>

// A new path in the temporary directory named like 3f0a-9c21-07be-d4e5.exe (16 random
// lower-case hex digits). No file is created. Empty after a failure.
boost::filesystem::path MakeTempInstallerPath();

// True when the file carries a valid Authenticode signature that the system trusts.
bool VerifyInstallerSignature(const boost::filesystem::path& installerPath);

// Runs "<quoted installer path> <arguments>" in the installer's folder, waits for it
// without a time limit; true only when it started and exited with code 0.
bool RunProcess(boost::filesystem::path installerPath, std::wstring arguments);
