// No network: in a network namespace that has only a loopback interface the program
// waits its minute for a connection, then says so and ends with 0.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "tests/e2e/e2e_support.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

TEST(NoConnection, WaitsAMinuteThenLogsShowsTheBoxAndEndsWithZero) {
  if (Shell("unshare -n true 2>/dev/null") != 0)
    GTEST_SKIP() << "unshare -n is not available here (it needs root or user namespaces)";
  TempFolder folder;
  RunSetup setup(folder);
  const auto started = std::chrono::steady_clock::now();
  ProgramRun run({"/usr/bin/unshare", "-n", "--", ProgramPath()}, setup.Environment());
  ASSERT_TRUE(run.Started());
  const auto code = run.Wait(300s);
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  ASSERT_TRUE(code.has_value()) << run.Stderr();
  EXPECT_EQ(*code, 0) << run.Stderr();
  std::cout << "waited " << waited.count() << " s for a connection\n";

  EXPECT_THAT(run.Log(), ::testing::SizeIs(1));
  EXPECT_THAT(Texts(run.Log(), "ERROR"), ::testing::ElementsAre("no internet connection"));
  const auto boxes = run.Boxes();
  ASSERT_EQ(boxes.size(), 1u) << run.Stderr();
  EXPECT_EQ(boxes[0].caption, "Kivrel Peskor Installer");
  EXPECT_EQ(boxes[0].text,
            "Unable to find the latest version. Check your internet connection or go to " + SupportPage());
  // The wait is 120 pauses of half a second; well short of it means no wait at all.
  EXPECT_GE(waited, 55s);
}

}  // namespace
}  // namespace e2e
