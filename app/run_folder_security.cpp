#include "app/run_folder_security.h"

#include <vector>

RunFolderSecurity RunFolderSecurityFor(HANDLE token) {
  RunFolderSecurity result;
  const auto fail = [&result](const wchar_t* call) {
    result.failedCall = call;
    result.error = GetLastError();
    return result;
  };

  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size))
    return fail(L"GetTokenInformation");
  if (elevation.TokenIsElevated) {
    result.sddl = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    return result;
  }

  size = 0;
  if (!GetTokenInformation(token, TokenUser, nullptr, 0, &size) && GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return fail(L"GetTokenInformation");
  // TOKEN_USER holds a pointer: the buffer is made of them so that it is aligned for one.
  std::vector<void*> user((size + sizeof(void*) - 1) / sizeof(void*) + 1);
  if (!GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size() * sizeof(void*)), &size))
    return fail(L"GetTokenInformation");
  LPWSTR sidText = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sidText))
    return fail(L"ConvertSidToStringSidW");
  const std::wstring sid(sidText);
  LocalFree(sidText);
  result.sddl = L"O:" + sid + L"D:P(A;OICI;FA;;;" + sid + L")";
  return result;
}
