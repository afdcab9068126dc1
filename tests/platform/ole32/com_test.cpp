// COM start and stop.
#include <gtest/gtest.h>

#include "platform/win32.h"

namespace {

TEST(Com, StartsAndStopsWithSuccess) {
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  CoUninitialize();
}

}  // namespace
