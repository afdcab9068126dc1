#include "app/install_worker.h"

#include <algorithm>
#include <boost/algorithm/string/join.hpp>
#include <boost/filesystem.hpp>
#include <boost/format.hpp>
#include <boost/system/error_code.hpp>
#include <exception>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "app/debug_log.h"
#include "app/error_box.h"
#include "app/installer.h"
#include "download/download_progress.h"
#include "download/http_client.h"
#include "manifest/select_download_url.h"
#include "platform/win32.h"

namespace {

// A real manifest is a few hundred bytes; a body beyond this is refused as it arrives.
// The YAML parser spends up to about a kilobyte of memory on each byte of a hostile body
// (a flow mapping of empty entries, "{,,,}", is two nodes a byte): this size keeps the
// whole program, with any body, below 50 MB.
constexpr uint64_t kManifestLimitBytes = 32 * 1024;

// libcurl's text for how the last transfer ended, for a log line.
std::wstring TransferErrorText(const HttpClient& client) {
  return Utf8ToWide(client.LastTransfer().error, L"(invalid string)");
}

void PostOutcome(const Window& window, InstallOutcome outcome) {
  PostMessageW(window.hwnd, WM_COMMAND, static_cast<WPARAM>(outcome), 0);
}

void ShowSupportBox(const std::wstring& text) { ShowErrorBox(text + SupportPageAddress()); }

std::wstring DownloadErrorText(int32_t responseCode) {
  return (boost::wformat(L"Error downloading installation files (code: %1%), please contact ") % responseCode).str();
}

// A download that did not end in a complete installer leaves nothing behind.
void RemovePartialInstaller(const boost::filesystem::path& installerPath) {
  boost::system::error_code error;
  boost::filesystem::remove(installerPath, error);
  if (error) LogInfo((boost::wformat(L"couldn't remove partial installer file (code: %1%)") % error).str());
}

// The download's way into the installer file: every block the stream takes goes straight
// to the file's handle with WriteFile, so the bytes land in the file that was made new
// for them, never in one opened again by its name. A write that fails leaves the stream
// failed (it takes no more).
class InstallerFileBuffer : public std::streambuf {
 public:
  explicit InstallerFileBuffer(HANDLE file) : file_(file) {}

 protected:
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    std::streamsize done = 0;
    while (done < count) {
      const DWORD block = static_cast<DWORD>(std::min<std::streamsize>(count - done, 1 << 30));
      DWORD written = 0;
      if (!WriteFile(file_, data + done, block, &written, nullptr) || written != block)
        return done + static_cast<std::streamsize>(written);
      done += block;
    }
    return done;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }

 private:
  HANDLE file_;
};

// The temporary installer and the folder made for it go on every way out of the run, an
// exception included. The handle that holds the file from its check to the end of its
// run is closed first: a file still held cannot be removed.
class TemporaryInstaller {
 public:
  explicit TemporaryInstaller(const boost::filesystem::path& file) : file_(file) {}
  TemporaryInstaller(const TemporaryInstaller&) = delete;
  TemporaryInstaller& operator=(const TemporaryInstaller&) = delete;
  ~TemporaryInstaller() {
    if (removed_) return;
    Release();
    if (made_) RemovePartialInstaller(file_);
    RemoveFolder();
  }

  // Makes the file for the download, new: nothing may be at its path yet (whatever is
  // there, a link included, is neither opened, followed nor truncated). Its handle for
  // writing, held by the guard until CloseMadeFile, or INVALID_HANDLE_VALUE (GetLastError
  // says why).
  HANDLE MakeFile() {
    const std::wstring path = file_.wstring();
    writing_ = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    made_ = writing_ != INVALID_HANDLE_VALUE;
    return writing_;
  }

  // Closes the handle that MakeFile gave; false when closing it failed.
  bool CloseMadeFile() {
    const bool closed = writing_ == INVALID_HANDLE_VALUE || CloseHandle(writing_);
    writing_ = INVALID_HANDLE_VALUE;
    return closed;
  }

  // The open handle of the checked file; the guard closes it.
  HANDLE held = INVALID_HANDLE_VALUE;

  // The removal after the check and the run.
  void RemoveAfterInstall() {
    removed_ = true;
    Release();
    const boost::system::error_code removeError = RemoveSoon(file_);
    if (removeError) LogInfo((boost::wformat(L"post-install couldn't remove file (code: %1%)") % removeError).str());
    RemoveFolder();
  }

 private:
  void Release() {
    CloseMadeFile();
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    held = INVALID_HANDLE_VALUE;
  }
  // The run's folder; only an empty folder goes: whatever the installer left in it stays.
  void RemoveFolder() {
    const boost::system::error_code error = RemoveSoon(file_.parent_path());
    if (error)
      LogInfo((boost::wformat(L"couldn't remove temporary installer folder (code: %1%)") % error).str());
  }
  // Removes a file or an empty folder. Just after the installer has ended Windows may still
  // hold its file or its folder for a moment (the image of a process that is going, a
  // deletion waiting for a handle to close, a virus scanner), so a removal that may yet pass
  // is tried again for a short while; the last failure, if any, is the result.
  static boost::system::error_code RemoveSoon(const boost::filesystem::path& path) {
    namespace errc = boost::system::errc;
    boost::system::error_code error;
    for (int attempt = 0;; ++attempt) {
      error.clear();
      boost::filesystem::remove(path, error);
      const bool mayPassLater = error == errc::directory_not_empty || error == errc::permission_denied ||
                                error == errc::device_or_resource_busy;
      if (!error || !mayPassLater || attempt == kRemovalRetries) return error;
      Sleep(kRemovalRetryMs);
    }
  }
  static constexpr int kRemovalRetries = 20;
  static constexpr DWORD kRemovalRetryMs = 100;

  boost::filesystem::path file_;
  HANDLE writing_ = INVALID_HANDLE_VALUE;
  bool made_ = false;  // the file at file_ is this run's
  bool removed_ = false;
};

void StartInstalledApplication() {
  PWSTR folder = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_ProgramFilesX64, 0, nullptr, &folder))) {
    // The call may still have handed out a buffer; it is ours to free either way.
    CoTaskMemFree(folder);
    return;
  }
  const std::wstring programFiles(folder);
  CoTaskMemFree(folder);

  LogInfo(L"attempting to launch app");
  const boost::filesystem::path application =
      boost::filesystem::path(programFiles) / L"Kivrel Peskor" / L"Kivrel Peskor.exe";
  const std::wstring file = application.wstring();
  const std::wstring directory = application.parent_path().wstring();
  ShellExecuteW(nullptr, L"open", file.c_str(), L"", directory.c_str(), SW_SHOWNORMAL);
}

InstallOutcome RunInstall(const std::string& hostName, const std::string& channel, std::atomic<bool>& cancelRequested,
                          std::atomic<double>& progressPercent, std::atomic<double>& speedKiBps,
                          std::atomic<int32_t>& phase, const bool& silent) {
  HttpClient client;

  const boost::filesystem::path installerPath = MakeTempInstallerPath();
  if (installerPath.empty()) return InstallOutcomeFailed;
  TemporaryInstaller temporaryInstaller(installerPath);

  int64_t lastTimeNs = SteadyClockNs();
  int64_t lastBytes = 0;

  // The manifest request: nothing is shown of its progress, but a cancel ends it at the
  // next report, so a server that never answers cannot hold the run.
  LogInfo(L"sending http request for version info");
  client.SetProgressCallback([&cancelRequested](int64_t, int64_t) -> int32_t { return cancelRequested.load() ? 1 : 0; });
  std::stringstream manifestStream;
  int32_t responseCode =
      client.Get((boost::format("%1%/%2%.yml") % hostName % channel).str(), manifestStream, kManifestLimitBytes);
  if (cancelRequested.load()) {
    LogInfo(L"web request cancelled by user");
    return InstallOutcomeCancelled;
  }
  if (responseCode != 200) {
    LogError((boost::wformat(L"YAML web request error - http result code %1%") % responseCode).str());
    ShowSupportBox((boost::wformat(L"Unable to find the latest version (code: %1%). Check your internet connection "
                                   L"or contact ") %
                    responseCode)
                       .str());
    return InstallOutcomeFailed;
  }
  // A manifest that is cut short or too large may have lost the keys that hold a
  // machine back, so no build is chosen from it.
  if (client.LastTransfer().bodyTooLarge || !client.LastTransfer().complete) {
    if (client.LastTransfer().bodyTooLarge) {
      LogError((boost::wformat(L"YAML web request error - manifest too large (more than %1% bytes)") %
                kManifestLimitBytes)
                   .str());
    } else {
      LogError(
          (boost::wformat(L"YAML web request error - transfer ended early: %1%") % TransferErrorText(client)).str());
    }
    ShowSupportBox((boost::wformat(L"Unable to find the latest version (code: %1%). Check your internet connection "
                                   L"or contact ") %
                    responseCode)
                       .str());
    return InstallOutcomeFailed;
  }

  const std::string downloadUrl = SelectDownloadUrl(manifestStream, hostName);
  if (downloadUrl.empty()) {
    LogInfo(L"download url is empty");
    ShowSupportBox(L"Unable to find the latest version. Check your internet connection or contact ");
    return InstallOutcomeFailed;
  }

  const HANDLE installerHandle = temporaryInstaller.MakeFile();
  if (installerHandle == INVALID_HANDLE_VALUE) {
    // Downloading into a file that does not take the bytes would only fail later, after
    // the whole transfer, as an unverifiable installer. Whatever stood at the path is
    // not this run's and stays.
    LogError((boost::wformat(L"web request error - installer file %1% could not be opened") %
              installerPath.wstring())
                 .str());
    ShowSupportBox(DownloadErrorText(0));
    return InstallOutcomeFailed;
  }

  LogInfo(L"sending http request for installer");
  client.SetProgressCallback(DownloadProgress(cancelRequested, progressPercent, speedKiBps, lastBytes, lastTimeNs));
  phase.store(0);
  bool fileComplete = false;
  {
    InstallerFileBuffer installerBuffer(installerHandle);
    std::ostream installerFile(&installerBuffer);
    responseCode = client.Get(downloadUrl, installerFile);
    // A write that failed (a full disk) leaves the stream failed. Nothing is buffered:
    // the file is closed as soon as the request returns.
    fileComplete = !installerFile.fail();
  }
  fileComplete = temporaryInstaller.CloseMadeFile() && fileComplete;

  if (cancelRequested.load()) {
    LogInfo(L"web request cancelled by user");
    RemovePartialInstaller(installerPath);
    return InstallOutcomeCancelled;
  }
  if (responseCode != 200) {
    LogError((boost::wformat(L"web request error - http result code %1%") % responseCode).str());
    ShowSupportBox(DownloadErrorText(responseCode));
    RemovePartialInstaller(installerPath);
    return InstallOutcomeFailed;
  }
  if (!client.LastTransfer().complete) {
    // Half an installer is a failed download, never one for the signature check.
    LogError((boost::wformat(L"web request error - transfer ended early: %1%") % TransferErrorText(client)).str());
    ShowSupportBox(DownloadErrorText(responseCode));
    RemovePartialInstaller(installerPath);
    return InstallOutcomeFailed;
  }
  if (!fileComplete) {
    LogError((boost::wformat(L"web request error - installer file %1% could not be written in full") %
              installerPath.wstring())
                 .str());
    ShowSupportBox(DownloadErrorText(responseCode));
    RemovePartialInstaller(installerPath);
    return InstallOutcomeFailed;
  }
  LogInfo(L"installer download complete");

  std::vector<std::wstring> installerArgs;
  if (silent) installerArgs.push_back(L"/S");

  phase.store(1);
  bool installOk = false;
  if (VerifyInstallerSignature(installerPath, temporaryInstaller.held)) {
    installOk = RunProcess(installerPath, boost::algorithm::join(installerArgs, L" "));
  }

  temporaryInstaller.RemoveAfterInstall();

  if (installOk) StartInstalledApplication();
  return installOk ? InstallOutcomeInstalled : InstallOutcomeFailed;
}

}  // namespace

void InstallWorker(const std::string& hostName, const std::string& channel, const Window& window,
                   std::atomic<bool>& cancelRequested, std::atomic<double>& progressPercent,
                   std::atomic<double>& speedKiBps, std::atomic<int32_t>& phase, const bool& silent) {
  InstallOutcome outcome = InstallOutcomeFailed;
  try {
    outcome = RunInstall(hostName, channel, cancelRequested, progressPercent, speedKiBps, phase, silent);
  } catch (const std::exception& error) {
    // Nothing may leave the thread: the window still needs its one outcome.
    LogError(L"InstallWorker: " + Utf8ToWide(error.what(), L"(invalid string)"));
    ShowSupportBox(L"Unable to install Kivrel Peskor, please contact ");
  }
  PostOutcome(window, outcome);
}
