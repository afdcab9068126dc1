// The wine road's eyes: run beside the installer in the same wine session, it writes to
// its stderr, as UTF-8 and one write a line, what the installer's Linux build writes to
// its own stderr, so one reader serves both:
//   - each debug-output string of any process, as it was sent ("Kivrel Peskor Installer
//     [INFO] ...\n");
//   - each message box of another process, as "MessageBox [<caption>] <text>\n", which
//     it then answers with OK, as a user would (the boxes are modal and hold the run).
// "monitor ready" comes first, once the debug-output objects are its own. It runs until
// it is killed.
//
// kp_road_monitor --trust-root <file.pem> instead adds that certificate to the machine's
// trusted roots, as an administrator would (certutil -addstore Root), and exits: 0 when
// it is there.
//
// kp_road_monitor --unelevated <program> [arguments...] runs the program with the limited
// token linked to the monitor's own elevated one, as Windows starts a program of an
// administrator's that asks for no elevation, waits for it and exits with its exit code
// (250 when the program could not be started so).
#include <windows.h>
#include <wincrypt.h>

#include <set>
#include <string>

#include "tests/windows/debug_monitor.h"

namespace {

CRITICAL_SECTION writeLock;

void WriteLine(const std::wstring& text) {
  std::string bytes;
  if (!text.empty()) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    bytes.resize(static_cast<size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                        nullptr);
  }
  if (bytes.empty() || bytes.back() != '\n') bytes.push_back('\n');
  EnterCriticalSection(&writeLock);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  LeaveCriticalSection(&writeLock);
}

std::wstring WindowText(HWND window) {
  wchar_t text[4096] = {};
  GetWindowTextW(window, text, static_cast<int>(sizeof text / sizeof text[0]));
  return text;
}

struct Search {
  DWORD ownProcess;
  std::set<HWND>* answered;
};

// A message box is a dialog (class "#32770") whose text is the static control 0xFFFF.
BOOL CALLBACK AnswerBox(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  wchar_t className[64] = {};
  GetClassNameW(window, className, 64);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (std::wstring(className) != L"#32770" || process == search->ownProcess || !IsWindowVisible(window) ||
      search->answered->count(window))
    return TRUE;
  HWND textControl = GetDlgItem(window, 0xFFFF);
  if (!textControl) return TRUE;  // not filled in yet: the next round sees it
  search->answered->insert(window);
  WriteLine(L"MessageBox [" + WindowText(window) + L"] " + WindowText(textControl));
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return TRUE;
}

int TrustRoot(const wchar_t* pemPath) {
  HANDLE file = CreateFileW(pemPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  std::string pem(65536, '\0');
  DWORD got = 0;
  const BOOL read = ReadFile(file, pem.data(), static_cast<DWORD>(pem.size()), &got, nullptr);
  CloseHandle(file);
  if (!read) return 2;
  BYTE der[16384];
  DWORD derSize = sizeof der;
  if (!CryptStringToBinaryA(pem.data(), got, CRYPT_STRING_BASE64HEADER, der, &derSize, nullptr, nullptr)) return 3;
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (!store) return 4;
  const BOOL added =
      CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, derSize, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(store, 0);
  return added ? 0 : 5;
}

// The command line for `arguments`, each quoted so that CommandLineToArgvW gives it back.
std::wstring QuotedCommandLine(int count, wchar_t** arguments) {
  std::wstring line;
  for (int i = 0; i < count; ++i) {
    if (i) line += L' ';
    line += L'"';
    size_t backslashes = 0;
    for (const wchar_t* c = arguments[i]; *c; ++c) {
      if (*c == L'\\') {
        ++backslashes;
        continue;
      }
      line.append(*c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
      backslashes = 0;
      line += *c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
  }
  return line;
}

int RunUnelevated(int count, wchar_t** arguments) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return 250;
  TOKEN_LINKED_TOKEN linked = {};
  DWORD size = 0;
  const BOOL haveLinked = GetTokenInformation(token, TokenLinkedToken, &linked, sizeof linked, &size);
  CloseHandle(token);
  if (!haveLinked) return 250;
  std::wstring line = QuotedCommandLine(count, arguments);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  const BOOL started = CreateProcessAsUserW(linked.LinkedToken, arguments[0], line.data(), nullptr, nullptr, FALSE, 0,
                                            nullptr, nullptr, &startup, &process);
  CloseHandle(linked.LinkedToken);
  if (!started) return 250;
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 250;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wstring(argv[1]) == L"--trust-root") return TrustRoot(argv[2]);
  if (argc >= 3 && std::wstring(argv[1]) == L"--unelevated") return RunUnelevated(argc - 2, argv + 2);
  InitializeCriticalSection(&writeLock);
  kp_testing::DebugMonitor monitor([](const kp_testing::DebugMonitor::Message& message) {
    if (!message.text.empty()) WriteLine(message.text);
  });
  if (!monitor.Ready()) {
    WriteLine(L"monitor failed: error " + std::to_wstring(GetLastError()));
    return 1;
  }
  WriteLine(L"monitor ready");
  std::set<HWND> answered;
  Search search{GetCurrentProcessId(), &answered};
  for (;;) {
    EnumWindows(AnswerBox, reinterpret_cast<LPARAM>(&search));
    Sleep(100);
  }
}
