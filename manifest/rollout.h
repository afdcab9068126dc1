// The staged-rollout rule: a machine's fixed place in 0..4294967295, taken from the SHA-1
// digest of its machine GUID and the latest release's major and minor version, against the
// share of that range that the manifest's percentage gives the latest build.
#pragma once

#include <cstdint>
#include <string>

struct ReleaseVersion {
  int32_t major = 0;
  int32_t minor = 0;
};

// Reads "major<sep>minor..." (white space allowed around each part; the separator is any
// one character; anything after minor is ignored). Each number is a signed decimal that
// fits 32 bits. Raises std::invalid_argument("Invalid semver format!") otherwise.
ReleaseVersion ReadReleaseVersion(const std::string& versionText);

// The machine's "MachineGuid" registry value as UTF-8. Raises std::runtime_error when the
// key cannot be opened or the value cannot be read (absent, or more than 259 characters).
std::string ReadMachineGuid();

// guidText, then the decimal text of major, then that of minor, nothing between them.
std::string RolloutDigestInput(const std::string& guidText, const ReleaseVersion& version);

// Digest word H0 of the SHA-1 of `digestInput`.
uint32_t RolloutValue(const std::string& digestInput);

// True when the machine takes the latest build: (percentage / 100) * 4294967295 is greater
// than its rollout value. Not-a-number takes the previous build.
bool TakesLatestBuild(double percentage, uint32_t rolloutValue);
