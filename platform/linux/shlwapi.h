// Linux layer: shlwapi services (filled in as the installer's code comes to need them).
#pragma once

#include "platform/linux/wintypes.h"
