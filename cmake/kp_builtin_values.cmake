# Built-in values of the program, one definition for the Linux build (the root
# CMakeLists.txt) and the Windows build (windows/CMakeLists.txt). Release builds set them
# at configure time; tests and the demo point the release hosts at servers on the loopback
# address. Gives KP_PUBLISHER_NAMES too (kp_publisher.cmake), for kp_config.h.
set(KP_PRODUCTION_HOST "releases.kivrel-peskor.example" CACHE STRING
    "Production release host: a host name with optional port, optionally with an https:// prefix")
set(KP_STAGING_HOST "staging-releases.kivrel-peskor.example" CACHE STRING
    "Staging release host: a host name with optional port, optionally with an https:// prefix")
set(KP_SUPPORT_URL "https://support.kivrel-peskor.example/installer" CACHE STRING
    "Support page named in every error text")
set(KP_PUBLISHER "" CACHE STRING "Subject common name of the installer's signer; several separated by \";\" (required)")
include(${CMAKE_CURRENT_LIST_DIR}/kp_publisher.cmake)
