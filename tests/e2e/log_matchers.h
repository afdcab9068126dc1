// Matchers for a run's log texts, shared by the end-to-end suites.
#pragma once

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace e2e {

// Log texts equal to `expected`, line by line; an expected line that ends in a blank
// only has to begin the actual one (the rest names a temporary file).
inline ::testing::Matcher<std::vector<std::string>> LinesAre(const std::vector<std::string>& expected) {
  std::vector<::testing::Matcher<std::string>> lines;
  for (const std::string& line : expected) {
    if (!line.empty() && line.back() == ' ')
      lines.push_back(::testing::StartsWith(line));
    else
      lines.push_back(::testing::Eq(line));
  }
  return ::testing::ElementsAreArray(lines);
}

}  // namespace e2e
