// The download URL of a build: the release host, a slash and the build's path escaped as
// one path segment.
#pragma once

#include <string>

// host + "/" + escaped path. When the escaped path would need more than 511 characters
// (or the escape fails otherwise) it logs "UrlEscapeA call failed with result 0x..." and
// returns the empty text. Raises nothing.
std::string JoinUrl(const std::string& host, const std::string& path);
