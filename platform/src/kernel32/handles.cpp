// The releases of handle kinds made outside base and the process area, for CloseHandle.
#include <mutex>
#include <vector>

#include "platform/src/kernel32/layer_util.h"

namespace platform::detail {
namespace {

std::mutex releasesLock;
std::vector<HandleRelease>& Releases() {
  static auto* releases = new std::vector<HandleRelease>();
  return *releases;
}

}  // namespace

void RegisterHandleRelease(HandleRelease release) {
  std::lock_guard<std::mutex> hold(releasesLock);
  Releases().push_back(release);
}

bool CloseRegisteredHandle(HANDLE handle) {
  std::vector<HandleRelease> releases;
  {
    std::lock_guard<std::mutex> hold(releasesLock);
    releases = Releases();
  }
  for (HandleRelease release : releases)
    if (release(handle)) return true;
  return false;
}

}  // namespace platform::detail
