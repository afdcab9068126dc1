// The program's requests where the network or the server misbehaves: bodies cut short
// after a 200, a manifest far beyond any real one, redirects to other protocols and out
// of TLS, and the one-instance lock when runs differ in TMPDIR. (Response headers without
// end and the server's verification over TLS are rows of the tables both builds run:
// tests/e2e/road_rows.h.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/tls_release_server.h"

namespace e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

constexpr size_t ManifestLimit = 32 * 1024;

class TransferRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder.Path().empty());
    production = std::make_unique<ReleaseServer>(ProductionPort());
    ASSERT_TRUE(production->Listening()) << "port " << ProductionPort() << " is taken";
    Shell("rm -rf '" + ProgramFilesFolder() + "/Kivrel Peskor'");
  }

  // Runs `argv` to its end with `environment`; its exit code (-1 when it hung).
  int Run(std::unique_ptr<ProgramRun>& run, const std::vector<std::string>& argv,
          std::vector<std::string> environment = {}) {
    if (environment.empty()) environment = setup.Environment();
    run = std::make_unique<ProgramRun>(argv, environment);
    if (!run->Started()) return -1;
    const auto code = run->Wait(RunTimeout);
    return code ? *code : -1;
  }

  // The one ERROR line and the one box of a failed run, the box without the support page.
  static void ExpectFailure(ProgramRun& run, const ::testing::Matcher<std::string>& error,
                            const std::string& boxStart) {
    EXPECT_THAT(Texts(run.Log(), "ERROR"), ElementsAre(error)) << run.Stderr();
    const auto boxes = run.Boxes();
    ASSERT_EQ(boxes.size(), 1u) << run.Stderr();
    EXPECT_EQ(boxes[0].caption, "Kivrel Peskor Installer");
    EXPECT_EQ(boxes[0].text, boxStart + SupportPage());
  }

  TempFolder folder;
  RunSetup setup{folder};
  std::unique_ptr<ReleaseServer> production;
};

// A manifest that loses its rollout keys to a dropped connection must not hand the
// held-back build out: the cut manifest is a failed request and no build is fetched.
TEST_F(TransferRun, ManifestCutShortAfterA200IsAFailedRequest) {
  const std::string manifest = Manifest(InstallerName, "rolloutPercentage: 0\npreviousBuild:\n path: P\n");
  const size_t keptBytes = manifest.find("rolloutPercentage");  // "path" and "version" arrive
  Reply cut = Body(200, manifest);
  cut.cutAfter = static_cast<int64_t>(keptBytes);
  production->Serve(ManifestPath, cut);
  Reply installer;
  installer.file = FixturePath("kp_e2e_installer");
  production->Serve(InstallerPath, installer);

  std::unique_ptr<ProgramRun> run;
  EXPECT_EQ(Run(run, {ProgramPath()}), 3) << run->Stderr();
  ExpectFailure(*run, "YAML web request error - transfer ended early: Transferred a partial file",
                "Unable to find the latest version (code: 200). Check your internet connection or contact ");
  EXPECT_THAT(production->RequestedPaths(), ElementsAre(ManifestPath));
  Transfer transfer;
  ASSERT_TRUE(production->WaitTransferEnd(ManifestPath, 10s, &transfer));
  EXPECT_FALSE(transfer.complete);
  EXPECT_EQ(transfer.bytesSent, keptBytes);
  EXPECT_THAT(InstallerFiles(setup.tmpDir), IsEmpty());
}

// Half an installer is a failed download: never handed to the signature check, and
// removed.
TEST_F(TransferRun, InstallerCutShortAfterA200IsAFailedDownload) {
  production->Serve(ManifestPath, Body(200, Manifest(InstallerName)));
  Reply cut;
  cut.file = FixturePath("kp_e2e_installer");
  cut.cutAfter = 20000;
  production->Serve(InstallerPath, cut);

  std::unique_ptr<ProgramRun> run;
  EXPECT_EQ(Run(run, {ProgramPath()}), 3) << run->Stderr();
  ExpectFailure(*run, "web request error - transfer ended early: Transferred a partial file",
                "Error downloading installation files (code: 200), please contact ");
  EXPECT_THAT(run->LogTexts(), Not(::testing::Contains("installer download complete")));
  EXPECT_THAT(run->LogTexts(), Not(::testing::Contains(StartsWith("VerifyInstallerSignature"))));
  EXPECT_THAT(production->RequestedPaths(), ElementsAre(ManifestPath, InstallerPath));
  EXPECT_THAT(InstallerFiles(setup.tmpDir), IsEmpty());
  EXPECT_FALSE(FileExists(setup.installerRecord));
}

// The manifest is held in memory, so its size is bounded: just under the limit it is
// read as usual (here its installer is missing, which shows a URL was chosen); past the
// limit the transfer is stopped and no build is chosen.
TEST_F(TransferRun, ManifestBeyondTheLimitIsRefused) {
  struct Case {
    const char* name;
    size_t size;
    std::string error;
    std::string box;
    std::vector<std::string> requests;
  };
  const std::vector<Case> cases = {
      {"just under the limit", ManifestLimit - 1, "web request error - http result code 404",
       "Error downloading installation files (code: 404), please contact ", {ManifestPath, InstallerPath}},
      {"exactly the limit", ManifestLimit, "web request error - http result code 404",
       "Error downloading installation files (code: 404), please contact ", {ManifestPath, InstallerPath}},
      {"one byte over", ManifestLimit + 1, "YAML web request error - manifest too large (more than 32768 bytes)",
       "Unable to find the latest version (code: 200). Check your internet connection or contact ", {ManifestPath}},
      {"1 MiB", 1024 * 1024, "YAML web request error - manifest too large (more than 32768 bytes)",
       "Unable to find the latest version (code: 200). Check your internet connection or contact ", {ManifestPath}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A valid manifest padded with a comment to the size wanted.
    std::string manifest = Manifest(InstallerName) + "#";
    manifest += std::string(c.size - manifest.size() - 1, 'x') + "\n";
    ASSERT_EQ(manifest.size(), c.size);
    production = std::make_unique<ReleaseServer>(ProductionPort());
    ASSERT_TRUE(production->Listening());
    production->Serve(ManifestPath, Body(200, manifest));

    std::unique_ptr<ProgramRun> run;
    EXPECT_EQ(Run(run, {ProgramPath()}), 3) << run->Stderr();
    ExpectFailure(*run, c.error, c.box);
    EXPECT_EQ(production->RequestedPaths(), c.requests);
    production.reset();
  }
}

// Bodies within the limit that make the YAML parser build a node for almost every byte,
// or nest as deep as they can: the run ends as for any manifest that names no build
// (their memory is measured by bench/manifest_memory.sh, not here).
TEST_F(TransferRun, HostileManifestWithinTheLimitNamesNoBuild) {
  // `unit` repeated between `head` and `tail` up to the limit.
  const auto filled = [](const std::string& head, const std::string& unit, const std::string& tail) {
    std::string body = head;
    while (body.size() + unit.size() + tail.size() <= ManifestLimit) body += unit;
    return body + tail;
  };
  std::string laughs = "a0: &a0 lol\n";
  for (int level = 1; level <= 9; ++level) {
    std::string aliases;
    for (int i = 0; i < 10; ++i) aliases += (i ? ",*a" : "*a") + std::to_string(level - 1);
    laughs += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [" + aliases + "]\n";
  }
  struct Case {
    const char* name;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"flow mapping of empty entries", filled("x: {", ",", "}\n")},
      {"flow sequence of empty items", filled("x: [", ",", "]\n")},
      {"flow sequence of empty pairs", filled("x: [", ":,", ":]\n")},
      {"nested flow sequences, unclosed", std::string(ManifestLimit, '[')},
      {"nested flow mappings", std::string(ManifestLimit / 2, '{') + std::string(ManifestLimit / 2, '}')},
      {"nested block sequences", filled("", "- ", "x\n")},
      {"aliases of aliases", filled(laughs + "z: [", "*a9,", "*a9]\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.body.size(), ManifestLimit);
    ASSERT_GT(c.body.size(), ManifestLimit - 16);
    production = std::make_unique<ReleaseServer>(ProductionPort());
    ASSERT_TRUE(production->Listening());
    production->Serve(ManifestPath, Body(200, c.body));

    std::unique_ptr<ProgramRun> run;
    EXPECT_EQ(Run(run, {ProgramPath()}), 3) << run->Stderr();
    EXPECT_THAT(Texts(run->Log(), "INFO"),
                ElementsAre("starting download thread", "sending http request for version info", "download url is empty",
                            "finished"))
        << run->Stderr();
    const auto boxes = run->Boxes();
    ASSERT_EQ(boxes.size(), 1u) << run->Stderr();
    EXPECT_EQ(boxes[0].text, "Unable to find the latest version. Check your internet connection or contact " + SupportPage());
    EXPECT_THAT(production->RequestedPaths(), ElementsAre(ManifestPath));
    production.reset();
  }
}

// Requests stay on HTTP and HTTPS: a redirect elsewhere is not followed, and the request
// fails with the redirect's own code.
TEST_F(TransferRun, RedirectToAnotherProtocolIsAFailedRequest) {
  const std::string local = folder.Path() + "/local-installer.exe";
  ASSERT_TRUE(CopyFile(FixturePath("kp_e2e_installer"), local));
  struct Case {
    const char* name;
    std::string redirected;  // the path answered with the redirect
    std::string location;
    std::string error;
    std::string box;
  };
  const std::vector<Case> cases = {
      {"manifest to ftp", ManifestPath, "ftp://127.0.0.1:21/latest.yml",
       "YAML web request error - http result code 302",
       "Unable to find the latest version (code: 302). Check your internet connection or contact "},
      {"manifest to file", ManifestPath, "file://" + folder.Path() + "/latest.yml",
       "YAML web request error - http result code 302",
       "Unable to find the latest version (code: 302). Check your internet connection or contact "},
      {"installer to ftp", InstallerPath, "ftp://127.0.0.1:21/" + InstallerName,
       "web request error - http result code 302", "Error downloading installation files (code: 302), please contact "},
      {"installer to file", InstallerPath, "file://" + local, "web request error - http result code 302",
       "Error downloading installation files (code: 302), please contact "},
  };
  // What the file URLs would give, were they followed.
  ASSERT_EQ(Shell("printf 'path: " + InstallerName + "\\n' > '" + folder.Path() + "/latest.yml'"), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    production = std::make_unique<ReleaseServer>(ProductionPort());
    ASSERT_TRUE(production->Listening());
    production->Serve(ManifestPath, Body(200, Manifest(InstallerName)));
    Reply redirect = Body(302, "moved");
    redirect.location = c.location;
    production->Serve(c.redirected, redirect);

    std::unique_ptr<ProgramRun> run;
    EXPECT_EQ(Run(run, {ProgramPath()}), 3) << run->Stderr();
    ExpectFailure(*run, c.error, c.box);
    EXPECT_THAT(InstallerFiles(setup.tmpDir), IsEmpty());
    EXPECT_FALSE(FileExists(setup.installerRecord));
    production.reset();
  }
}

// Without XDG_RUNTIME_DIR the lock does not follow TMPDIR: a second run with another
// temporary folder still finds the first one and ends at once. The lock then lives in
// the machine's /tmp, in /tmp/kp-mutex-<uid>, so both runs get a lock folder of their own:
// the first in a new mount namespace with an empty one mounted over that folder, the
// second in the first's namespace. (Only the lock folder is covered: the build, and the
// runs' temporary folders, may themselves be under /tmp.)
TEST_F(TransferRun, SecondInstanceWithAnotherTmpdirEndsAtOnce) {
  if (Shell("unshare -m --propagation private true 2>/dev/null") != 0)
    GTEST_SKIP() << "unshare -m is not available here (it needs root or user namespaces)";
  Reply hanging;
  hanging.hang = true;
  hanging.status = 404;
  production->Serve(ManifestPath, hanging);
  std::vector<std::string> firstEnv = setup.Environment();
  firstEnv.push_back("XDG_RUNTIME_DIR");
  ProgramRun first({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                    "lock=/tmp/kp-mutex-$(id -u) && mkdir -p -m 0700 \"$lock\" && "
                    "mount -t tmpfs -o mode=0700 kp-lock \"$lock\" || exit 97; exec \"$0\"",
                    ProgramPath()},
                   firstEnv);
  ASSERT_TRUE(production->WaitRequest(ManifestPath, 60s)) << first.Stderr();

  std::vector<std::string> secondEnv = firstEnv;
  secondEnv.push_back("TMPDIR=" + folder.Sub("other-tmp"));
  std::unique_ptr<ProgramRun> second;
  EXPECT_EQ(Run(second, {"/usr/bin/nsenter", "--mount=/proc/" + std::to_string(first.Pid()) + "/ns/mnt", "--",
                         ProgramPath()},
                secondEnv),
            1);
  EXPECT_EQ(second->Stderr(), "");
  EXPECT_TRUE(first.Running());
  EXPECT_THAT(production->RequestedPaths(), ElementsAre(ManifestPath));

  production->ReleaseHangs();
  const auto firstCode = first.Wait(RunTimeout);
  ASSERT_TRUE(firstCode.has_value());
  EXPECT_EQ(*firstCode, 3);
}

class TlsRun : public TransferRun {
 protected:
  void SetUp() override {
    TransferRun::SetUp();
    if (Shell("unshare -m --propagation private true 2>/dev/null") != 0)
      GTEST_SKIP() << "unshare -m is not available here (it needs root or user namespaces)";
  }
};

// An https release host stays on https: a redirect of the manifest or of the installer
// to plain http is not followed (the plain server here would serve the whole release),
// and the request fails with the redirect's code.
TEST_F(TlsRun, RedirectToPlainHttpIsAFailedRequest) {
  production->Serve(ManifestPath, Body(200, Manifest(InstallerName)));
  Reply installer;
  installer.file = FixturePath("kp_e2e_installer");
  production->Serve(InstallerPath, installer);
  struct Case {
    const char* name;
    std::string redirected;
    std::string error;
    std::string box;
    std::vector<std::string> tlsRequests;
  };
  const std::vector<Case> cases = {
      {"manifest", ManifestPath, "YAML web request error - http result code 302",
       "Unable to find the latest version (code: 302). Check your internet connection or contact ", {ManifestPath}},
      {"installer", InstallerPath, "web request error - http result code 302",
       "Error downloading installation files (code: 302), please contact ", {ManifestPath, InstallerPath}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsReleaseServer server("tls-server", KP_E2E_TLS_PORT, FixturePath("kp_e2e_installer"));
    ASSERT_TRUE(server.Listening()) << "port " << KP_E2E_TLS_PORT << " is taken";
    server.RedirectNext(c.redirected, "http://" + production->Host() + c.redirected);

    std::unique_ptr<ProgramRun> run;
    EXPECT_EQ(Run(run, WithTestCaTrusted(KP_E2E_TLS_PROGRAM)), 3) << run->Stderr();
    ExpectFailure(*run, c.error, c.box);
    EXPECT_EQ(server.RequestedPaths(), c.tlsRequests);
    EXPECT_THAT(production->RequestedPaths(), IsEmpty());
    EXPECT_THAT(InstallerFiles(setup.tmpDir), IsEmpty());
    EXPECT_FALSE(FileExists(setup.installerRecord));
  }
}

TEST_F(TlsRun, RedirectsWithinHttpsAreFollowed) {
  TlsReleaseServer server("tls-server", KP_E2E_TLS_PORT, FixturePath("kp_e2e_installer"));
  ASSERT_TRUE(server.Listening()) << "port " << KP_E2E_TLS_PORT << " is taken";
  const std::string host = "https://127.0.0.1:" + std::to_string(KP_E2E_TLS_PORT);
  server.RedirectNext(ManifestPath, host + ManifestPath);
  server.RedirectNext(InstallerPath, host + InstallerPath);
  std::unique_ptr<ProgramRun> run;
  EXPECT_EQ(Run(run, WithTestCaTrusted(KP_E2E_TLS_PROGRAM)), 1) << run->Stderr();
  EXPECT_THAT(run->LogTexts(), ::testing::Contains("installer download complete")) << run->Stderr();
  EXPECT_THAT(run->Boxes(), IsEmpty()) << run->Stderr();
  EXPECT_THAT(server.RequestedPaths(), ElementsAre(ManifestPath, ManifestPath, InstallerPath, InstallerPath));
  EXPECT_TRUE(ReadFile(InstalledAppPath()) == ReadFile(FixturePath("kp_e2e_app"))) << "the application was not installed";
}

}  // namespace
}  // namespace e2e
