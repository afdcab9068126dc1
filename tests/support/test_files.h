// Helpers of the installer tests: temporary folders, files and fixture paths.
#pragma once

#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

namespace kp_test {

// A new folder under the system's temporary directory, removed with its content at
// scope end. `prefix` may hold blanks.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "kp-installer-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const boost::filesystem::path& path() const { return path_; }

 private:
  boost::filesystem::path path_;
};

std::string ReadBytes(const boost::filesystem::path& file);
void WriteBytes(const boost::filesystem::path& file, const std::string& bytes);
// ${KP_FIXTURES_DIR}/<name>.exe
boost::filesystem::path Fixture(const std::string& name);

}  // namespace kp_test
