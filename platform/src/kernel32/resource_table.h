// The executable's resource table. The build compiles the files of resources/ into one
// array of entries (resources/CMakeLists.txt) that registers itself at start-up.
#pragma once

#include <cstddef>

#include "platform/linux/wintypes.h"

namespace platform::detail {

struct ResourceEntry {
  const wchar_t* typeName;  // null when the type is numeric
  WORD typeId;
  const wchar_t* name;  // null when the name is numeric
  WORD nameId;
  const unsigned char* data;
  size_t size;
};

// Adds `count` entries that live as long as the process. Later entries never hide
// earlier ones with the same type and name.
void RegisterResources(const ResourceEntry* entries, size_t count);

}  // namespace platform::detail
