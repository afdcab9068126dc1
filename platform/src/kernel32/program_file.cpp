// Program files: Windows images, and the PATH search for a program's name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/src/kernel32/layer_util.h"

namespace platform::detail {

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string list = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = list.find(':', start);
    const size_t length = end == std::string::npos ? list.size() - start : end - start;
    // An empty entry means the current folder. (Built by appends: g++ 12 warns wrongly,
    // -Wrestrict, on assigning a literal to a string here at -O2.)
    std::string candidate = length == 0 ? std::string(1, '.') : list.substr(start, length);
    candidate.append(1, '/').append(name);
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::string();
}

bool IsPeImage(const std::string& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char dos[64];
  bool pe = false;
  if (::pread(fd, dos, sizeof dos, 0) == static_cast<ssize_t>(sizeof dos) && dos[0] == 'M' && dos[1] == 'Z') {
    uint32_t offset = static_cast<uint32_t>(dos[60]) | static_cast<uint32_t>(dos[61]) << 8 |
                      static_cast<uint32_t>(dos[62]) << 16 | static_cast<uint32_t>(dos[63]) << 24;
    unsigned char signature[4];
    pe = ::pread(fd, signature, sizeof signature, static_cast<off_t>(offset)) == 4 &&
         std::memcmp(signature, "PE\0\0", 4) == 0;
  }
  ::close(fd);
  return pe;
}

}  // namespace platform::detail
