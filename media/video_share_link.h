// What the capture and encode threads read from the device manager: the
// base unit's model and size limit, the extended screen and the pause.
// The device manager writes these; the workers read them once per tick or
// frame without a lock, each value whole.
#pragma once

#include <atomic>

namespace quorvex {

class CShareLinkState {
 public:
  static CShareLinkState& Instance();

  CShareLinkState() = default;
  CShareLinkState(const CShareLinkState&) = delete;
  CShareLinkState& operator=(const CShareLinkState&) = delete;

  void SetModel2Receiver(bool b) { m_bModel2Receiver.store(b); }
  bool IsModel2Receiver() const { return m_bModel2Receiver.load(); }

  void SetExtendedScreen(bool b) { m_bExtendedScreen.store(b); }
  bool IsExtendedScreen() const { return m_bExtendedScreen.load(); }

  void SetPauseShare(bool b) { m_bPauseShare.store(b); }
  bool IsSharePaused() const { return m_bPauseShare.load(); }

  // The base unit's largest picture; 0 while it announced none.
  void SetReceiverMaxSize(int nWidth, int nHeight) { m_nRecvMaxSize.store(Pack(nWidth, nHeight)); }
  void GetReceiverMaxSize(int* pWidth, int* pHeight) const {
    const long long v = m_nRecvMaxSize.load();
    *pWidth = static_cast<int>(v >> 32);
    *pHeight = static_cast<int>(static_cast<unsigned>(v & 0xFFFFFFFFLL));
  }

 private:
  // Both sides in one atomic, so a reader never sees a new width with an
  // old height.
  static long long Pack(int w, int h) {
    return static_cast<long long>(static_cast<unsigned long long>(static_cast<unsigned>(w)) << 32 |
                                  static_cast<unsigned>(h));
  }

  std::atomic<bool> m_bModel2Receiver{false};
  std::atomic<bool> m_bExtendedScreen{false};
  std::atomic<bool> m_bPauseShare{false};
  std::atomic<long long> m_nRecvMaxSize{0};
};

// The frame rate both threads use: with a second-model base unit the
// configured rate, otherwise 25 with the high-rate setting and 15 without.
int WantedFrameRate(const CShareLinkState& link);

}  // namespace quorvex
