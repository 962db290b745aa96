/*
 * Provides one shared Wi-Fi service whose Open always yields nullptr, so no client opens.
 */
#include "link/wifi/wlan_api.h"

namespace quorvex {
namespace {

class AbsentWlan : public WlanApi {
 public:
  std::unique_ptr<WlanClient> Open() override { return nullptr; }
};

}  // namespace

WlanApi& NoWlanApi() {
  static AbsentWlan absent;
  return absent;
}

}  // namespace quorvex
