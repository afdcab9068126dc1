#include "tests/support/test_files.h"

#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>


namespace kp_test {

TempFolder::TempFolder(const std::string& prefix) {
  path_ = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path(prefix + " %%%%%%%%");
  boost::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  boost::system::error_code ignored;
  boost::filesystem::remove_all(path_, ignored);
}

std::string ReadBytes(const boost::filesystem::path& file) {
  std::ifstream in(file.string(), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const boost::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

boost::filesystem::path Fixture(const std::string& name) {
  return boost::filesystem::path(KP_FIXTURES_DIR) / (name + ".exe");
}

}  // namespace kp_test
