// Outside Windows the dongle's HID link is never found.
#include "link/dongle/hid_port.h"

namespace quorvex {
namespace {

// Every query reports nothing open, and every transfer reports the link closed, so callers see a
// dongle that is never present.
class NoHidPort final : public HidPort {
 public:
  std::vector<HidInterfaceInfo> Enumerate() override { return {}; }
  bool Open(const std::u16string&) override { return false; }
  bool ReadOpen() const override { return false; }
  bool WriteOpen() const override { return false; }
  void CloseRead() override {}
  void CloseWrite() override {}
  bool StartWrite(int, const std::uint8_t*, std::size_t) override { return false; }
  // The count is still set to zero, so a caller reading it after kClosed sees no bytes moved.
  HidIo FinishWrite(int, std::uint32_t, std::size_t* written) override {
    *written = 0;
    return HidIo::kClosed;
  }
  HidIo Read(std::uint8_t*, std::size_t, std::uint32_t, std::size_t* received) override {
    *received = 0;
    return HidIo::kClosed;
  }
};

}  // namespace

std::unique_ptr<HidPort> CreateSystemHidPort() { return std::make_unique<NoHidPort>(); }

}  // namespace quorvex
