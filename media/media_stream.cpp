#include "media/media_stream.h"

#include <chrono>
#include <cmath>
#include <system_error>

namespace quorvex {

int CMediaStream::Start() {
  if (m_hThread.joinable()) return 1;
  m_bStop.store(0);
  try {
    m_hThread = std::thread(&CMediaStream::ThreadProc, this);
  } catch (const std::system_error&) {
    // Reported by nothing but the worker's absence; Stop copes with it.
  }
  return 1;
}

int CMediaStream::Stop() {
  m_bStop.store(1);
  if (m_pInQueue != nullptr) m_pInQueue->Stop();
  if (m_pOutQueue != nullptr) m_pOutQueue->Stop();
  if (m_hThread.joinable()) m_hThread.join();
  return 1;
}

unsigned CMediaStream::ThreadProc(CMediaStream* pStream) {
  return pStream != nullptr ? pStream->Run() : 0;
}

std::int64_t CMediaStream::ClockNow() {
  return static_cast<std::int64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

std::int64_t CMediaStream::ClockFrequency() {
  using Period = std::chrono::steady_clock::period;
  return static_cast<std::int64_t>(Period::den / Period::num);
}

std::uint32_t CMediaStream::GetElapsedMs() const {
  return ElapsedMs(ClockNow(), m_liStartTime, m_liFrequency);
}

std::uint32_t CMediaStream::ElapsedMs(std::int64_t liNow, std::int64_t liStart, std::int64_t liFrequency) {
  if (liNow <= liStart || liFrequency <= 0) return 0;
  // In double: a float quotient loses whole milliseconds after a few hours
  // of sharing and truncates exact values such as 290 ms to 289.
  const double ms = static_cast<double>(liNow - liStart) * 1000.0 / static_cast<double>(liFrequency);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::fmod(ms, 4294967296.0)));
}

}  // namespace quorvex
