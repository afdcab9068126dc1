# The pinned publisher: KP_PUBLISHER names the subject common name of the certificate
# that must sign the installer, several names separated by ";" (a renewed certificate
# under a new name is rolled in beside the old one). It has no default: every build
# says whom it trusts. Gives KP_PUBLISHER_NAMES, the names as wide C string literals
# separated by commas, for kp_config.h.
if(KP_PUBLISHER STREQUAL "")
  message(FATAL_ERROR
          "KP_PUBLISHER is not set. Give the subject common name of the certificate that signs the installer "
          "(several names separated by \";\"), for example -DKP_PUBLISHER=\"Kivrel Peskor Test Signer\" for a test build.")
endif()
set(KP_PUBLISHER_NAMES "")
foreach(name IN LISTS KP_PUBLISHER)
  if(name STREQUAL "")
    message(FATAL_ERROR "KP_PUBLISHER holds an empty name: \"${KP_PUBLISHER}\"")
  endif()
  if(name MATCHES "[\"\\\\]")
    message(FATAL_ERROR "KP_PUBLISHER: a name may not hold a double quote or a backslash: ${name}")
  endif()
  if(KP_PUBLISHER_NAMES)
    string(APPEND KP_PUBLISHER_NAMES ", ")
  endif()
  string(APPEND KP_PUBLISHER_NAMES "L\"${name}\"")
endforeach()
