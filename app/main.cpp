// The program's entry: start-up checks, the splash window and its message loop, the
// install worker thread, and shut-down in reverse order of start-up.
#include <boost/filesystem/path.hpp>
#include <atomic>
#include <cstdint>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/debug_log.h"
#include "app/error_box.h"
#include "app/install_worker.h"
#include "kp_config.h"
#include "platform/win32.h"
#include "resources/resource.h"
#include "splash/images.h"
#include "splash/splash.h"
#include "splash/window.h"

namespace {

constexpr int ConnectionPolls = 120;
constexpr DWORD ConnectionPollMs = 500;

bool WaitForConnection() {
  DWORD flags = 0;
  if (InternetGetConnectedState(&flags, 0)) return true;
  if (flags & INTERNET_CONNECTION_OFFLINE) return false;
  for (int poll = 0; poll < ConnectionPolls; ++poll) {
    Sleep(ConnectionPollMs);
    DWORD later = 0;
    if (InternetGetConnectedState(&later, 0)) return true;
  }
  return false;
}

std::vector<std::wstring> SplitArguments(LPWSTR commandLine) {
  std::vector<std::wstring> arguments;
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(commandLine, &count);
  if (!list) return arguments;
  for (int i = 0; i < count; ++i) arguments.emplace_back(list[i]);
  LocalFree(list);
  return arguments;
}

bool HasOption(const std::vector<std::wstring>& arguments, const std::wstring& option) {
  for (const std::wstring& argument : arguments)
    if (argument == option) return true;
  return false;
}

// True when this executable's file name begins with "Staging".
bool NamedForStaging() {
  wchar_t buffer[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  if (length == 0) return false;
  const std::wstring fileName = boost::filesystem::path(std::wstring(buffer)).filename().wstring();
  return fileName.find(L"Staging") == 0;
}

void ShowStartFailure(const std::wstring& logLine) {
  LogError(logLine);
  ShowErrorBox(std::wstring(L"Unable to start the installer, please contact ") + SupportPageAddress());
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int) {
  // The program runs elevated from the folder it was downloaded to, where other programs
  // and web pages drop files. Before any DLL outside the KnownDLLs is loaded (the
  // delay-loaded system DLLs, and whatever we or libcurl load later), the DLL search is
  // limited to System32, so none comes from the program's own folder. Without that limit
  // the program does not run.
  if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    ShowStartFailure(L"wWinMain: the DLL search could not be limited to System32 (code: system:" +
                     std::to_wstring(GetLastError()) + L")");
    return InstallOutcomeFailed;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Gdiplus::GdiplusStartupInput startupInput;
  ULONG_PTR gdiplusToken = 0;
  const Gdiplus::Status gdiplusStatus = Gdiplus::GdiplusStartup(&gdiplusToken, &startupInput, nullptr);
  int exitCode = 0;

  // The mutex is never closed: it guards this logon until the process ends.
  CreateMutexW(nullptr, TRUE, L"PeskorTandor");
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    exitCode = 1;
  } else if (!WaitForConnection()) {
    LogError(L"no internet connection");
    ShowErrorBox(std::wstring(L"Unable to find the latest version. Check your internet connection or go to ") +
                 SupportPageAddress());
    exitCode = 0;
  } else {
    std::vector<std::wstring> arguments = SplitArguments(commandLine);
    bool silent = !HasOption(arguments, L"--not-silent");
    const bool staging = HasOption(arguments, L"--staging") || NamedForStaging();
    std::string hostName = staging ? KP_STAGING_HOST : KP_PRODUCTION_HOST;
    std::string channel = "latest";

    Gdiplus::Image* logoImage = LoadImageFromResource(L"PNG", MAKEINTRESOURCEW(IDR_LOGO_PNG));
    AnimatedImage downloadAnim{LoadImageFromResource(L"GIF", MAKEINTRESOURCEW(IDR_DOWNLOAD_GIF)), 0, 0};
    TryLoadAnimation(downloadAnim);
    AnimatedImage installAnim{LoadImageFromResource(L"GIF", MAKEINTRESOURCEW(IDR_INSTALL_GIF)), 0, 0};
    TryLoadAnimation(installAnim);

    POINT logoPos{};
    POINT animPos{};
    ComputeSplashLayout(logoImage, downloadAnim, logoPos, animPos);

    RegisterSplashClass(instance);
    Window window;
    CreateSplashWindow(window, instance);

    std::atomic<bool> cancelRequested(false);
    std::atomic<double> progressPercent(0.0);
    std::atomic<double> speedKiBps(0.0);
    std::atomic<int32_t> phase(0);
    std::wstring speedText;

    if (!window.hwnd) {
      // No window: nothing could end a message loop, so the run ends here as failed.
      ShowStartFailure(L"wWinMain: the splash window could not be created");
      exitCode = InstallOutcomeFailed;
    } else {
      RegisterSplashHandlers(window, progressPercent, phase, speedKiBps, downloadAnim, installAnim, logoImage, logoPos,
                             animPos, speedText);
      ShapeAndShowWindow(window);
      StartSplashTimer(window);

      LogInfo(L"starting download thread");
      std::thread worker;
      try {
        worker = std::thread([&hostName, &channel, &window, &cancelRequested, &progressPercent, &speedKiBps, &phase,
                              &silent] {
          InstallWorker(hostName, channel, window, cancelRequested, progressPercent, speedKiBps, phase, silent);
        });
      } catch (const std::system_error& error) {
        ShowStartFailure(L"wWinMain: the download thread could not be started - " +
                         Utf8ToWide(error.what(), L"(invalid string)"));
        exitCode = InstallOutcomeFailed;
      }

      if (worker.joinable()) {
        MSG message{};
        BOOL result;
        while ((result = GetMessageW(&message, nullptr, 0, 0)) != 0) {
          if (result == -1) {
            // Cannot happen with a valid record and no filter; never spin on it.
            LogError(L"wWinMain: GetMessage failed");
            message.wParam = InstallOutcomeFailed;
            break;
          }
          TranslateMessage(&message);
          DispatchMessageW(&message);
        }

        cancelRequested.store(true);
        worker.join();
        LogInfo(L"finished");
        exitCode = static_cast<int32_t>(static_cast<uint32_t>(message.wParam & 0xFFFFFFFFu));
      }
    }

    speedText.clear();
    speedText.shrink_to_fit();
    TearDownWindow(window);
    delete installAnim.image;
    installAnim.image = nullptr;
    delete downloadAnim.image;
    downloadAnim.image = nullptr;
    delete logoImage;
    logoImage = nullptr;
  }

  if (gdiplusStatus == Gdiplus::Ok) Gdiplus::GdiplusShutdown(gdiplusToken);
  CoUninitialize();
  return exitCode;
}
