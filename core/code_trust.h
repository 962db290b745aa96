// Whether a program file may be loaded or started: downloaded and
// dongle-carried code must carry a valid signature of our publisher. Windows
// asks the system (code_trust_win.cpp); tests give a fake.
#pragma once

#include <memory>
#include <string>


namespace quorvex {

enum class TrustVerdict {
  kTrusted,         // valid signature, signer is the expected publisher
  kUnsigned,        // no signature at all
  kBadSignature,    // signature present but invalid (altered file, bad chain)
  kWrongPublisher,  // valid signature of someone else
  kUnreadable,      // file missing or cannot be opened
};

const char* TrustVerdictName(TrustVerdict verdict);

class ICodeTrust {
 public:
  virtual ~ICodeTrust() = default;
  virtual TrustVerdict Check(const std::u16string& path) = 0;
};

#if defined(_WIN32)
// The system's verification (WinVerifyTrust) plus a comparison of the signer's
// simple display name with `publisher` (the CODE_PUBLISHER build setting).
std::unique_ptr<ICodeTrust> MakeSystemCodeTrust(const std::u16string& publisher);
#endif

}  // namespace quorvex
