// Authenticode check through WinVerifyTrust, then the signer's name against
// the expected publisher. No revocation check: the PCs this runs on may have
// no route to a revocation server, and the check would stall for its time-out.
#include "core/code_trust.h"

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <vector>

#include "core/log.h"
#include "core/win_util.h"

namespace quorvex {
namespace {

// Returns the simple display name of the first certificate in the first signer's chain recorded in
// the verify state, or an empty string when any step finds nothing. CertGetNameStringW is called
// once for the length, which includes the terminator (so 1 means an empty name), and once to fill
// the buffer.
std::wstring SignerName(HANDLE stateData) {
  CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(stateData);
  if (provider == nullptr) return {};
  CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
  if (signer == nullptr || signer->csCertChain == 0) return {};
  CRYPT_PROVIDER_CERT* cert = WTHelperGetProvCertFromChain(signer, 0);
  if (cert == nullptr || cert->pCert == nullptr) return {};
  const DWORD chars = CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
  if (chars <= 1) return {};
  std::vector<wchar_t> name(chars);
  CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), chars);
  return std::wstring(name.data());
}

class SystemCodeTrust final : public ICodeTrust {
 public:
  explicit SystemCodeTrust(std::wstring publisher) : publisher_(std::move(publisher)) {}

  TrustVerdict Check(const std::u16string& path) override {
    const std::wstring file = ToWString(path);
    // A path whose attributes cannot be read is reported as unreadable without asking
    // WinVerifyTrust.
    if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) return TrustVerdict::kUnreadable;

    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof(fileInfo);
    fileInfo.pcwszFilePath = file.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    // VERIFY keeps the state data open so SignerName can read the signer from it; the CLOSE call
    // below must follow to release it. Only cached URL data may be used, so verification fetches
    // nothing over the network.
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    // Any failure status other than the three meaning no signature or no provider for the file
    // type counts as a bad signature. A valid signature whose signer name differs from the
    // publisher in an exact comparison counts as wrong publisher.
    TrustVerdict verdict = TrustVerdict::kBadSignature;
    if (status == ERROR_SUCCESS) {
      verdict = SignerName(data.hWVTStateData) == publisher_ ? TrustVerdict::kTrusted : TrustVerdict::kWrongPublisher;
    } else if (status == TRUST_E_NOSIGNATURE || status == TRUST_E_SUBJECT_FORM_UNKNOWN ||
               status == TRUST_E_PROVIDER_UNKNOWN) {
      verdict = TrustVerdict::kUnsigned;
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    // Only rejections are logged, with the raw status; a wrong publisher logs 0 because
    // verification itself succeeded.
    if (verdict != TrustVerdict::kTrusted) {
      LogPrint(LOG_GENERAL, "code trust: %s (0x%08lx)", TrustVerdictName(verdict), static_cast<unsigned long>(status));
    }
    return verdict;
  }

 private:
  std::wstring publisher_;
};

}  // namespace

// The publisher is converted to a wide string once here, and Check compares against that copy on
// every call.
std::unique_ptr<ICodeTrust> MakeSystemCodeTrust(const std::u16string& publisher) {
  return std::make_unique<SystemCodeTrust>(ToWString(publisher));
}

}  // namespace quorvex
