// The resource seam of the Windows test programs. A Windows executable's resources are
// fixed when it is linked, so a test cannot add one: the tests that need this seam are
// left out of the Windows runs (windows/excluded-tests.txt), and a call fails the test
// that makes it.
#include "platform/testing/resources.h"

#include <gtest/gtest.h>

namespace platform::testing {

void AddResource(const std::wstring&, WORD id, const std::string&) {
  ADD_FAILURE() << "AddResource(" << id << "): a Windows executable's resources cannot be added at run time";
}

}  // namespace platform::testing
