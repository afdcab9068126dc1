// The install road's tables, shared by the two suites that run the program: the Linux
// end-to-end suite (tests/e2e, the Linux program run directly) and the wine road
// (tests/wine, the linked KivrelPeskorSetup.exe under wine with a debug-output monitor).
// Each row holds what is served, the arguments, and what the user and the log are told;
// a row that does not apply to one build names the reason, and that suite does not
// instantiate it. How a suite runs the program and where its temporary files go are the
// suite's side of `Road`.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/log_matchers.h"
#include "tests/e2e/tls_release_server.h"

namespace e2e {

enum class Build { Linux, Wine };

// Where a row runs: on both builds, unless a reason says why not on one of them.
struct Builds {
  const char* notOnLinux = nullptr;
  const char* notOnWine = nullptr;
};
inline constexpr Builds Both{};
inline constexpr Builds NotOnWine(const char* reason) { return Builds{nullptr, reason}; }
inline constexpr Builds NotOnLinux(const char* reason) { return Builds{reason, nullptr}; }

// The rows of `rows` that apply to `build`.
template <typename Row>
std::vector<Row> RowsFor(Build build, const std::vector<Row>& rows) {
  std::vector<Row> kept;
  for (const Row& row : rows)
    if ((build == Build::Linux ? row.builds.notOnLinux : row.builds.notOnWine) == nullptr) kept.push_back(row);
  return kept;
}

template <typename Row>
std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  return info.param.name;
}

// One run of the program to its end.
struct RoadRun {
  int code = -1;  // -1: it hung and was killed
  std::vector<LogLine> log;
  std::vector<Box> boxes;
  std::string output;  // all the run wrote, for failure messages
};

// What a suite gives the shared rows.
class Road {
 public:
  virtual ~Road() = default;
  // The built-in release hosts' servers; Production() is null once stopped.
  virtual ReleaseServer* Production() = 0;
  virtual ReleaseServer& Staging() = 0;
  virtual void StopProduction() = 0;
  // Runs the program with `args`; when `fileName` is not empty, a copy of it by that
  // name, in a folder of its own.
  virtual RoadRun RunProgram(const std::vector<std::string>& args, const std::string& fileName) = 0;
  // Runs the program whose release hosts are https:// on TlsPort(); `testCaTrusted`: with
  // the test CA among the roots the system trusts.
  virtual RoadRun RunTlsProgram(bool testCaTrusted) = 0;
  virtual int TlsPort() = 0;
  virtual const TempFolder& Folder() = 0;
  // The fixture programs' record files.
  virtual std::string InstallerRecord() = 0;
  virtual std::string AppRecord() = 0;
  // What the runs left in the program's temporary folder.
  virtual std::vector<std::string> LeftInTemp() = 0;
  // The Windows path of the folder the installer is downloaded to and run in, as a
  // regular expression.
  virtual std::string InstallerFolderPattern() = 0;
  // The Program Files folder of the Wine prefix the program installs in.
  virtual std::string ProgramFilesPath() = 0;
};

inline std::string InstalledAppIn(const std::string& programFiles) {
  return programFiles + "/Kivrel Peskor/Kivrel Peskor.exe";
}

// Both servers offer the manifest and the installer file `installer` (a fixture's
// name, or a path).
inline void ServeRelease(ReleaseServer* production, ReleaseServer& staging, const std::string& installer,
                         uint64_t bytesPerSecond = 0) {
  for (ReleaseServer* server : {production, &staging}) {
    server->Serve(ManifestPath, Body(200, Manifest(InstallerName)));
    Reply file;
    file.file = installer.find('/') == std::string::npos ? FixturePath(installer) : installer;
    file.bytesPerSecond = bytesPerSecond;
    server->Serve(InstallerPath, file);
  }
}

// The log of a run that installed and started the application.
inline const std::vector<std::string> InstalledLines = {
    "starting download thread",    "sending http request for version info", "sending http request for installer",
    "installer download complete", "attempting to launch app",              "finished"};

// The whole road: the manifest, the installer downloaded, checked and run silently in
// the run's folder inside the temporary folder, removed, and the application started.
inline void ExpectWholeRoad(Road& road) {
  ServeRelease(road.Production(), road.Staging(), "kp_e2e_installer");
  const RoadRun run = road.RunProgram({}, "");
  EXPECT_EQ(run.code, 1) << run.output;

  EXPECT_THAT(LogTexts(run.log), ::testing::ElementsAreArray(InstalledLines)) << run.output;
  EXPECT_THAT(run.boxes, ::testing::IsEmpty()) << run.output;
  EXPECT_THAT(road.Production()->RequestedPaths(), ::testing::ElementsAre(ManifestPath, InstallerPath));
  EXPECT_THAT(road.Staging().RequestedPaths(), ::testing::IsEmpty());

  // The installer ran once with "/S", from its folder in the temporary folder and in that
  // folder; the program left the temporary folder as it was.
  const std::string record = ReadFile(road.InstallerRecord());
  const auto installerRuns = RecordedArguments(road.InstallerRecord());
  ASSERT_EQ(installerRuns.size(), 1u) << record;
  EXPECT_THAT(installerRuns[0], ::testing::ElementsAre("/S"));
  const std::string folder = road.InstallerFolderPattern();
  EXPECT_THAT(record, ::testing::ContainsRegex("command_line=\"" + folder + "\\\\[^\\\\]+\\.exe\""));
  EXPECT_THAT(record, ::testing::ContainsRegex("working_folder=" + folder + "\r?\n"));
  EXPECT_THAT(road.LeftInTemp(), ::testing::IsEmpty());

  EXPECT_EQ(ReadFile(InstalledAppIn(road.ProgramFilesPath())), ReadFile(FixturePath("kp_e2e_app")));
  ASSERT_TRUE(WaitForFile(road.AppRecord(), std::chrono::seconds(60))) << "the installed application was not started";
  EXPECT_THAT(ReadFile(road.AppRecord()), ::testing::HasSubstr("working_folder=C:\\Program Files\\Kivrel Peskor"));
}

// The options and the file-name rule choose the host and the installer's arguments.
struct OptionRow {
  const char* name;
  std::vector<std::string> args;
  const char* fileName;  // the program copied under this name first; nullptr: as built
  bool staging;
  bool silent;
  Builds builds;
};

inline std::ostream& operator<<(std::ostream& out, const OptionRow& row) { return out << row.name; }

// The two options, whole and case-sensitive, in any position; and the name.
inline std::vector<OptionRow> OptionRows() {
  return {
      OptionRow{"None", {}, nullptr, false, true, Both},
      OptionRow{"NotSilent", {"--not-silent"}, nullptr, false, false, Both},
      OptionRow{"Staging", {"--staging"}, nullptr, true, true, Both},
      OptionRow{"BothOptions", {"--staging", "--not-silent"}, nullptr, true, false, Both},
      OptionRow{"BothReversed", {"--not-silent", "--staging"}, nullptr, true, false, Both},
      OptionRow{"AmongOtherArguments", {"first", "--staging", "two words", "--not-silent"}, nullptr, true, false, Both},
      // Quotes, blanks and backslashes reach the program unchanged: a quoted
      // "--not-silent" is not the option, and a trailing backslash does not swallow the
      // "--staging" after it.
      OptionRow{"QuotedAndEscaped",
                {"first", "say \"hi\"", "C:\\path with\\", "\"--not-silent\"", "--staging"},
                nullptr,
                true,
                true,
                Both},
      OptionRow{"OtherCase", {"--Staging", "--Not-Silent"}, nullptr, false, true, Both},
      OptionRow{"WithValue", {"--staging=1", "--not-silent=yes"}, nullptr, false, true, Both},
      OptionRow{"SlashForm", {"/staging", "-staging", "staging"}, nullptr, false, true, Both},
      OptionRow{"StagingInTheFileName", {}, "StagingSetup.exe", true, true, Both},
  };
}

inline void ExpectOptionRow(Road& road, const OptionRow& row) {
  ServeRelease(road.Production(), road.Staging(), "kp_e2e_installer");
  const RoadRun run = road.RunProgram(row.args, row.fileName ? row.fileName : "");
  EXPECT_EQ(run.code, 1) << run.output;

  ReleaseServer& asked = row.staging ? road.Staging() : *road.Production();
  ReleaseServer& other = row.staging ? *road.Production() : road.Staging();
  EXPECT_THAT(asked.RequestedPaths(), ::testing::ElementsAre(ManifestPath, InstallerPath));
  EXPECT_THAT(other.RequestedPaths(), ::testing::IsEmpty());
  const auto installerRuns = RecordedArguments(road.InstallerRecord());
  ASSERT_EQ(installerRuns.size(), 1u) << run.output;
  if (row.silent) {
    EXPECT_THAT(installerRuns[0], ::testing::ElementsAre("/S"));
  } else {
    EXPECT_THAT(installerRuns[0], ::testing::IsEmpty());
  }
  EXPECT_TRUE(WaitForFile(road.AppRecord(), std::chrono::seconds(60))) << "the installed application was not started";
}

// Every way a run can fail, with what the user and the log are told.
struct FailureRow {
  const char* name;
  enum { ManifestOk, ManifestNotFound, NoServer, ManifestWithoutPath, ManifestEndlessHeaders } manifest;
  // The fixture served as the installer; "tampered": the signed one with a byte of its
  // code changed; nullptr: 404.
  const char* installer;
  bool hideProgramFiles;  // the prefix's Program Files folder moved away for the run
  int exitCode;
  std::vector<std::string> logLines;  // the worker's lines after "sending http request for version info"
  std::string errorLine;              // the start of the one ERROR line; empty: none
  std::string box;                    // the start of the one box, before the support page; empty: no box
  bool installerRuns;
  Builds builds;
};

inline std::ostream& operator<<(std::ostream& out, const FailureRow& row) { return out << row.name; }

// The signed test installer with one byte of its code changed, in `folder`.
inline std::string TamperedInstaller(const TempFolder& folder) {
  const std::string path = folder.Path() + "/tampered.exe";
  std::string bytes = ReadFile(FixturePath("kp_e2e_installer_plain"));
  if (bytes.size() > 0x410) bytes[0x410] = static_cast<char>(bytes[0x410] ^ 0x5A);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

inline const std::string BadSignature = "VerifyInstallerSignature: WinVerifyTrust call failed - result is ";

// An installer the signature check refuses with `result` (as "0x800B0100").
inline FailureRow RefusedSignature(const char* name, const char* installer, const std::string& result,
                                   Builds builds) {
  const std::string line = BadSignature + result + " for file: ";
  return FailureRow{name, FailureRow::ManifestOk, installer, false, 3,
                    {"sending http request for installer", "installer download complete", line}, line,
                    "Unable to verify the downloaded installer (code: " + result + "), please contact ", false, builds};
}

// A validly signed installer whose subject's common name `signer` is not the one pinned
// publisher: the program's own pin (CertGetNameStringW, CryptDecodeObjectEx) refuses it
// with 0x800B0004.
inline FailureRow OtherSigner(const char* name, const char* installer, const std::string& signer) {
  const std::string line = "VerifyInstallerSignature: installer signed by " + signer +
                           ", not by the expected publisher, file: ";
  return FailureRow{name, FailureRow::ManifestOk, installer, false, 3,
                    {"sending http request for installer", "installer download complete", line}, line,
                    "Unable to verify the downloaded installer (code: 0x800B0004), please contact ", false, Both};
}

// Wine 8's WinVerifyTrust refuses a bad digest and a missing signature as Windows does,
// but does not build the signer's chain as Windows does: its trace says "Couldn't find
// issuer" and still "SoftpubAuthenticode returning 1". The Linux layer's verifier keeps
// testing these verdicts.
inline constexpr const char* WineAcceptsTheChain =
    "wine 8's WinVerifyTrust accepts a signer whose chain ends at an untrusted root, an expired signer and a signer "
    "without code-signing usage, and the installer runs";
inline constexpr const char* WineNestsNoUsages =
    "wine 8's WinVerifyTrust does not nest usages along the chain: a code-signing leaf under an intermediate CA for "
    "servers only is accepted and the installer runs (exit 1)";

inline std::vector<FailureRow> FailureRows() {
  return {
      FailureRow{"ManifestNotFound", FailureRow::ManifestNotFound, nullptr, false, 3,
                 {"YAML web request error - http result code 404"}, "YAML web request error - http result code 404",
                 "Unable to find the latest version (code: 404). Check your internet connection or contact ", false,
                 Both},
      FailureRow{"ManifestNoResponse", FailureRow::NoServer, nullptr, false, 3,
                 {"YAML web request error - http result code 0"}, "YAML web request error - http result code 0",
                 "Unable to find the latest version (code: 0). Check your internet connection or contact ", false,
                 Both},
      // Response headers without end (from the server or from anyone on the path to a
      // plain-HTTP host): refused once they pass libcurl's limit, nothing of the stream
      // read as the manifest; the installer is there but not fetched.
      FailureRow{"ManifestWithEndlessHeaders", FailureRow::ManifestEndlessHeaders, "kp_e2e_installer", false, 3,
                 {"YAML web request error - transfer ended early: Failure when receiving data from the peer"},
                 "YAML web request error - transfer ended early: Failure when receiving data from the peer",
                 "Unable to find the latest version (code: 200). Check your internet connection or contact ", false,
                 Both},
      // The manifest reader names the missing key in its own ERROR line.
      FailureRow{"NoDownloadUrl", FailureRow::ManifestWithoutPath, nullptr, false, 3,
                 {"YAML parser exception: ", "download url is empty"}, "YAML parser exception: ",
                 "Unable to find the latest version. Check your internet connection or contact ", false, Both},
      FailureRow{"InstallerNotFound", FailureRow::ManifestOk, nullptr, false, 3,
                 {"sending http request for installer", "web request error - http result code 404"},
                 "web request error - http result code 404",
                 "Error downloading installation files (code: 404), please contact ", false, Both},
      FailureRow{"InstallerExitsWithOne", FailureRow::ManifestOk, "kp_e2e_installer_fails", false, 3,
                 {"sending http request for installer", "installer download complete",
                  "RunProcess: process finished with exit code 1"},
                 "RunProcess: process finished with exit code 1",
                 "Installation failed with error (code: 1), please contact ", true, Both},
      // The installer runs and installs nothing where the application would be: no
      // application to start, no box, and the run counts as installed.
      FailureRow{"ProgramFilesMissing", FailureRow::ManifestOk, "kp_e2e_installer_plain", true, 1,
                 {"sending http request for installer", "installer download complete"}, "", "", true, Both},
      RefusedSignature("TamperedInstaller", "tampered", "0x80096010", Both),
      RefusedSignature("UnsignedInstaller", "kp_e2e_installer_unsigned", "0x800B0100", Both),
      RefusedSignature("UntrustedRoot", "kp_road_installer_untrusted", "0x800B0109", NotOnWine(WineAcceptsTheChain)),
      RefusedSignature("ExpiredSigner", "kp_road_installer_expired", "0x800B0101", NotOnWine(WineAcceptsTheChain)),
      RefusedSignature("SignerWithoutCodeSigningUsage", "kp_road_installer_nousage", "0x800B0110",
                       NotOnWine(WineAcceptsTheChain)),
      // Its digest is the signed one, but the certificate table lies inside the last
      // section, whose bytes the loader would run.
      RefusedSignature("CertificateTableInsideTheImage", "kp_e2e_installer_moved_table", "0x800B0100", Both),
      // The signer's intermediate CA may only vouch for servers.
      RefusedSignature("IntermediateForServersOnly", "kp_e2e_installer_server_intermediate", "0x800B0110",
                       NotOnWine(WineNestsNoUsages)),
      // The pinned name in the subject, but not as its one common name.
      OtherSigner("PinAsOrganisation", "kp_e2e_installer_subject_o", ""),
      OtherSigner("PinAsOrganisationalUnit", "kp_e2e_installer_subject_ou", ""),
      OtherSigner("PinAsEmailAddress", "kp_e2e_installer_subject_email", ""),
      OtherSigner("PinAsTitle", "kp_e2e_installer_subject_title", ""),
      OtherSigner("PinAsFirstOfTwoCommonNames", "kp_e2e_installer_subject_two_cn_first", "Kivrel Peskor Test Signer"),
      OtherSigner("PinAsLastOfTwoCommonNames", "kp_e2e_installer_subject_two_cn_last", "Kivrel Peskor Other Publisher"),
      // Validly signed under the trusted root by another publisher: only the pin refuses it.
      OtherSigner("OtherPublisher", "kp_e2e_installer_other_publisher", "Kivrel Peskor Other Publisher"),
  };
}

inline void ExpectFailureRow(Road& road, const FailureRow& row) {
  if (row.manifest == FailureRow::NoServer) {
    road.StopProduction();
  } else if (row.manifest == FailureRow::ManifestEndlessHeaders) {
    Reply endless;
    endless.endlessHeaders = true;
    road.Production()->Serve(ManifestPath, endless);
  } else if (row.manifest != FailureRow::ManifestNotFound) {  // not found: the server's 404 with an HTML page
    road.Production()->Serve(
        ManifestPath, Body(200, row.manifest == FailureRow::ManifestOk ? Manifest(InstallerName) : "version: 2.0.0\n"));
  }
  if (road.Production() && row.installer) {
    Reply file;
    const bool tampered = std::string(row.installer) == "tampered";
    file.file = tampered ? TamperedInstaller(road.Folder()) : FixturePath(row.installer);
    road.Production()->Serve(InstallerPath, file);
  }
  const std::string programFiles = road.ProgramFilesPath();
  const std::string hidden = programFiles + ".hidden";
  if (row.hideProgramFiles) {
    ASSERT_EQ(Shell("mv '" + programFiles + "' '" + hidden + "'"), 0);
  }

  const RoadRun run = road.RunProgram({}, "");
  if (row.hideProgramFiles) {
    Shell("rm -rf '" + programFiles + "'");
    Shell("mv '" + hidden + "' '" + programFiles + "'");
  }
  EXPECT_EQ(run.code, row.exitCode) << run.output;

  std::vector<std::string> expected = {"starting download thread", "sending http request for version info"};
  expected.insert(expected.end(), row.logLines.begin(), row.logLines.end());
  expected.push_back("finished");
  EXPECT_THAT(LogTexts(run.log), LinesAre(expected)) << run.output;
  const auto errors = Texts(run.log, "ERROR");
  if (row.errorLine.empty()) {
    EXPECT_THAT(errors, ::testing::IsEmpty());
  } else {
    ASSERT_EQ(errors.size(), 1u) << run.output;
    EXPECT_THAT(errors[0], ::testing::StartsWith(row.errorLine));
  }
  if (row.box.empty()) {
    EXPECT_THAT(run.boxes, ::testing::IsEmpty());
  } else {
    ASSERT_EQ(run.boxes.size(), 1u) << run.output;
    EXPECT_EQ(run.boxes[0].caption, "Kivrel Peskor Installer");
    EXPECT_THAT(run.boxes[0].text, ::testing::StartsWith(row.box));
    EXPECT_THAT(run.boxes[0].text, ::testing::EndsWith(SupportPage()));
  }
  EXPECT_THAT(road.LeftInTemp(), ::testing::IsEmpty());
  EXPECT_EQ(FileExists(road.InstallerRecord()), row.installerRuns);
  EXPECT_FALSE(FileExists(road.AppRecord()));

  // The installer is asked for only once the manifest has named it; staging never.
  if (road.Production()) {
    bool installerAsked = false;
    for (const std::string& line : row.logLines) installerAsked |= line == "sending http request for installer";
    const std::vector<std::string> asked =
        installerAsked ? std::vector<std::string>{ManifestPath, InstallerPath} : std::vector<std::string>{ManifestPath};
    EXPECT_EQ(road.Production()->RequestedPaths(), asked);
  }
  EXPECT_THAT(road.Staging().RequestedPaths(), ::testing::IsEmpty());
  if (row.manifest == FailureRow::ManifestEndlessHeaders) {
    // The program hung up: the stream did not run to the server's own end.
    Transfer transfer;
    ASSERT_TRUE(road.Production()->WaitTransferEnd(ManifestPath, std::chrono::seconds(10), &transfer));
    EXPECT_FALSE(transfer.complete);
  }
}

// The road over HTTPS (libcurl over the system's TLS: OpenSSL on Linux, Schannel on
// Windows), one server for both hosts with the certificate `certificate`.
struct TlsRow {
  const char* name;
  const char* certificate;  // tests/fixtures/make_pki.sh: "tls-server" is for 127.0.0.1
  bool testCaTrusted;       // the test CA among the roots the system trusts
  bool verified;            // the server proves it is the release host
  Builds builds;
};

inline std::ostream& operator<<(std::ostream& out, const TlsRow& row) { return out << row.name; }

inline std::vector<TlsRow> TlsRows() {
  return {
      // The server's certificate issued for 127.0.0.1 by a trusted root.
      TlsRow{"VerifiedServer", "tls-server", true, true, Both},
      // A server that cannot prove it is the release host gets no request.
      TlsRow{"CertificateForAnotherHostName", "tls-other", true, false,
             NotOnWine("wine 8's Schannel (secur32 over GnuTLS) does not verify the server's certificate when "
                       "libcurl leaves that to the system, as it does by default: a certificate for another host "
                       "name is accepted and the install goes on, where Windows refuses the connection (libcurl "
                       "error 60, code 0)")},
      TlsRow{"IssuerNotTrustedByTheSystem", "tls-server", false, false,
             NotOnWine("the road trusts the test CA for its whole wine session (its monitor adds it to the "
                       "machine's roots before the first row); and wine 8's Schannel accepts an untrusted issuer "
                       "as it accepts another host name")},
  };
}

inline void ExpectTlsRow(Road& road, const TlsRow& row) {
  TlsReleaseServer server(row.certificate, road.TlsPort(), FixturePath("kp_e2e_installer"));
  ASSERT_TRUE(server.Listening()) << "port " << road.TlsPort() << " is taken";
  const RoadRun run = road.RunTlsProgram(row.testCaTrusted);
  EXPECT_THAT(road.LeftInTemp(), ::testing::IsEmpty());
  if (row.verified) {
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_THAT(LogTexts(run.log), ::testing::ElementsAreArray(InstalledLines)) << run.output;
    EXPECT_THAT(run.boxes, ::testing::IsEmpty()) << run.output;
    EXPECT_THAT(server.RequestedPaths(), ::testing::ElementsAre(ManifestPath, InstallerPath));
    EXPECT_THAT(RecordedArguments(road.InstallerRecord()), ::testing::ElementsAre(::testing::ElementsAre("/S")));
    EXPECT_EQ(ReadFile(InstalledAppIn(road.ProgramFilesPath())), ReadFile(FixturePath("kp_e2e_app")));
    EXPECT_TRUE(WaitForFile(road.AppRecord(), std::chrono::seconds(60))) << "the installed application was not started";
    return;
  }
  // No response: the manifest fails with code 0.
  EXPECT_EQ(run.code, 3) << run.output;
  EXPECT_THAT(LogTexts(run.log),
              ::testing::ElementsAre("starting download thread", "sending http request for version info",
                                     "YAML web request error - http result code 0", "finished"))
      << run.output;
  EXPECT_THAT(Texts(run.log, "ERROR"), ::testing::ElementsAre("YAML web request error - http result code 0"));
  ASSERT_EQ(run.boxes.size(), 1u) << run.output;
  EXPECT_EQ(run.boxes[0].caption, "Kivrel Peskor Installer");
  EXPECT_EQ(run.boxes[0].text,
            "Unable to find the latest version (code: 0). Check your internet connection or contact " + SupportPage());
  EXPECT_THAT(server.RequestedPaths(), ::testing::IsEmpty());
  EXPECT_FALSE(FileExists(road.InstallerRecord()));
}

}  // namespace e2e
