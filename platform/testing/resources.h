// Test seam: resources added to the executable's table by a test (for example bytes
// that no decoder accepts), found by FindResourceW like the built-in ones.
#pragma once

#include <string>

#include "platform/win32.h"

namespace platform::testing {

// `type` is a text type such as L"GIF"; the bytes are kept for the life of the process.
// A type and id that the table already holds keep their first entry.
void AddResource(const std::wstring& type, WORD id, const std::string& bytes);

}  // namespace platform::testing
