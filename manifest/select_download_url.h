// Choosing the installer this machine downloads: the latest build, or the previous one
// for machines outside the staged rollout.
#pragma once

#include <istream>
#include <string>

// Reads the release manifest from `manifest` (its current position to its end) and returns
// the download URL of the build this machine takes, or the empty text when not even the
// latest build can be named. Raises nothing for any manifest or registry content.
std::string SelectDownloadUrl(std::istream& manifest, const std::string& hostName);
