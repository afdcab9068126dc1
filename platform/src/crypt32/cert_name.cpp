// CertGetNameStringW: the subject's simple display name or one of its attributes.
#include <string>

#include "platform/src/wintrust/authenticode.h"
#include "platform/crypt32.h"

DWORD CertGetNameStringW(PCCERT_CONTEXT certificate, DWORD type, DWORD flags, void* typePara, LPWSTR name,
                         DWORD nameSize) {
  std::wstring text;
  if (certificate && certificate->pbCertEncoded && flags == 0) {
    if (type == CERT_NAME_SIMPLE_DISPLAY_TYPE)
      text = platform::detail::SubjectSimpleDisplayName(certificate->pbCertEncoded, certificate->cbCertEncoded)
                 .value_or(std::wstring());
    else if (type == CERT_NAME_ATTR_TYPE && typePara)
      text = platform::detail::SubjectAttribute(certificate->pbCertEncoded, certificate->cbCertEncoded,
                                                static_cast<const char*>(typePara))
                 .value_or(std::wstring());
  }
  const DWORD needed = static_cast<DWORD>(text.size()) + 1;
  if (!name || nameSize == 0) return needed;
  const DWORD copied = needed <= nameSize ? needed - 1 : nameSize - 1;
  text.copy(name, copied);
  name[copied] = L'\0';
  return copied + 1;
}
