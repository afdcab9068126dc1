// Shell services of the Linux layer: command-line splitting, and (from the entry point's
// layer) known folders and opening files.
#pragma once

#include "platform/linux/wintypes.h"

// Splits a command line by the Windows rules. The result is one block, freed with
// LocalFree; *count receives the number of elements. An empty line gives one element,
// the executable's full path.
LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* count);
