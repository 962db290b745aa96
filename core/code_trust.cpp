/*
 * Maps each trust verdict to a short lowercase name for log lines; a value outside the five listed
 * ones yields "unknown".
 */
#include "core/code_trust.h"

namespace quorvex {

const char* TrustVerdictName(TrustVerdict verdict) {
  switch (verdict) {
    case TrustVerdict::kTrusted: return "trusted";
    case TrustVerdict::kUnsigned: return "unsigned";
    case TrustVerdict::kBadSignature: return "bad signature";
    case TrustVerdict::kWrongPublisher: return "wrong publisher";
    case TrustVerdict::kUnreadable: return "unreadable";
  }
  return "unknown";
}

}  // namespace quorvex
