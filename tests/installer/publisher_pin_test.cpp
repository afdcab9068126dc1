// The publisher pin of the installer check, built with the pinned names that this
// program's build gives (KP_PUBLISHER), against the two test publishers' real signed
// installers: the ones named in KP_TEST_ACCEPTS pass, the others are refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/filesystem/path.hpp>
#include <cstdlib>
#include <string>

#include "app/error_box.h"
#include "app/installer.h"
#include "platform/src/kernel32/layer_util.h"
#include "platform/win32.h"
#include "tests/installer/capture.h"
#include "tests/support/test_files.h"

namespace {

using kp_test::Capture;
using kp_test::Fixture;
using kp_test::TempFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

bool Accepts(const std::string& signer) {
  const std::string list = std::string(",") + KP_TEST_ACCEPTS + ",";
  return list.find("," + signer + ",") != std::string::npos;
}

// What a refused publisher leaves: the one line naming the signer, and the box.
void ExpectRefusedAsAnotherPublisher(const Capture& capture, const std::wstring& name,
                                     const boost::filesystem::path& file) {
  EXPECT_THAT(capture.Lines(),
              ElementsAre(L"Kivrel Peskor Installer [ERROR] VerifyInstallerSignature: installer signed by " + name +
                          L", not by the expected publisher, file: " + platform::detail::FromUtf8(file.string()) +
                          L"\n"));
  const auto boxes = capture.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            std::wstring(L"Unable to verify the downloaded installer (code: 0x800B0004), please contact ") +
                SupportPageAddress());
}

TEST(PublisherPin, TakesExactlyThePinnedNames) {
  TempFolder folder;
  setenv("SSL_CERT_FILE", KP_CA_BUNDLE, 1);
  setenv("SSL_CERT_DIR", (folder.path() / "no-certs").c_str(), 1);
  struct Case {
    const char* signer;
    const char* fixture;
    const wchar_t* name;
  } cases[] = {
      {"leaf", "kp_installer_signed_sha256", L"Kivrel Peskor Test Signer"},
      {"other", "kp_installer_signed_other", L"Kivrel Peskor Other Publisher"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const auto file = Fixture(c.fixture);
    Capture capture;
    HANDLE held = INVALID_HANDLE_VALUE;
    const bool passed = VerifyInstallerSignature(file, held);
    EXPECT_EQ(passed, Accepts(c.signer));
    if (passed) {
      EXPECT_THAT(capture.Lines(), IsEmpty());
      EXPECT_THAT(capture.Boxes(), IsEmpty());
      EXPECT_TRUE(CloseHandle(held));
    } else {
      EXPECT_EQ(held, INVALID_HANDLE_VALUE);
      ExpectRefusedAsAnotherPublisher(capture, c.name, file);
    }
  }
}

// Certificates under the trusted root whose subject holds a pinned name, but not as its
// one common name: another attribute in its place (no CN at all), or a second CN beside
// it. Every pin refuses them, naming the subject's (first) common name.
TEST(PublisherPin, IsTheSubjectsOneCommonNameAndNoOtherAttribute) {
  TempFolder folder;
  setenv("SSL_CERT_FILE", KP_CA_BUNDLE, 1);
  setenv("SSL_CERT_DIR", (folder.path() / "no-certs").c_str(), 1);
  struct Case {
    const char* fixture;
    const wchar_t* name;
  } cases[] = {
      {"kp_installer_signed_subject_o", L""},
      {"kp_installer_signed_subject_ou", L""},
      {"kp_installer_signed_subject_email", L""},
      {"kp_installer_signed_subject_title", L""},
      {"kp_installer_signed_subject_two_cn_first", L"Kivrel Peskor Test Signer"},
      {"kp_installer_signed_subject_two_cn_last", L"Kivrel Peskor Other Publisher"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const auto file = Fixture(c.fixture);
    Capture capture;
    HANDLE held = INVALID_HANDLE_VALUE;
    EXPECT_FALSE(VerifyInstallerSignature(file, held));
    EXPECT_EQ(held, INVALID_HANDLE_VALUE);
    ExpectRefusedAsAnotherPublisher(capture, c.name, file);
  }
}

}  // namespace
