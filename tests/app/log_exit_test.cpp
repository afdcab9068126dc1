// The log stream's flush at exit, in a program that keeps its debug-output listener until
// it ends: the listener gets the (empty) flush and the program ends cleanly, also under
// AddressSanitizer, whatever order the program's static objects are destroyed in.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

TEST(DebugLogAtExit, TheListenerStillReceivesTheStreamsLastFlushAndTheProgramEndsCleanly) {
  // Only stderr is read; a sanitizer's report goes there too.
  FILE* pipe = popen(KP_LISTENER_AT_EXIT " 2>&1", "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 4096> block{};
  size_t n = 0;
  while ((n = fread(block.data(), 1, block.size(), pipe)) > 0) output.append(block.data(), n);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_EQ(output,
            " listener got 53 characters: \"Kivrel Peskor Installer [INFO] last line before exit\n\"\n"
            " listener got 0 characters: \"\"\n");
}

}  // namespace
