// libFuzzer target: any bytes as a would-be signed PE image. The check must give a
// result for every input, never crash or read outside the buffer.
#include <cstddef>
#include <cstdint>

#include "platform/src/wintrust/authenticode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)platform::detail::VerifyAuthenticode(data, size);
  return 0;
}
