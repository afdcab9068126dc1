// Resource ids of the installer's executable.
#pragma once

#define IDI_APP_ICON 105
#define IDR_DOWNLOAD_GIF 103
#define IDR_INSTALL_GIF 104
#define IDR_LOGO_PNG 107
