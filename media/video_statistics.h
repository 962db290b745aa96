// The per-second statistics of the capture and encode threads: samples of
// the last 1000 ms, their count and the integer average of each measured
// time.
#pragma once

#include <array>
#include <cstdint>
#include <deque>

namespace quorvex {

template <int N>
class CWindowedStatistics {
 public:
  struct Result {
    int nFrames = 0;
    std::array<int, N> aAverages{};
  };

  // Adds a sample taken at nTimeMs and drops the samples more than 1000 ms
  // older than it.
  Result Add(std::uint32_t nTimeMs, const std::array<int, N>& values) {
    m_samples.push_back(Sample{nTimeMs, values});
    for (int i = 0; i < N; ++i) m_aSums[i] += values[i];
    // Unsigned difference: the share clock's wrap still orders samples.
    while (!m_samples.empty() && static_cast<std::uint32_t>(nTimeMs - m_samples.front().nTimeMs) > 1000U) {
      for (int i = 0; i < N; ++i) m_aSums[i] -= m_samples.front().values[i];
      m_samples.pop_front();
    }
    Result r;
    r.nFrames = static_cast<int>(m_samples.size());
    for (int i = 0; i < N; ++i) {
      r.aAverages[i] = r.nFrames > 0 ? static_cast<int>(m_aSums[i] / r.nFrames) : 0;
    }
    m_last = r;
    return r;
  }

  const Result& Last() const { return m_last; }
  void Clear() {
    m_samples.clear();
    m_aSums.fill(0);
    m_last = Result{};
  }

 private:
  struct Sample {
    std::uint32_t nTimeMs;
    std::array<int, N> values;
  };
  std::deque<Sample> m_samples;
  std::array<long long, N> m_aSums{};
  Result m_last;
};

}  // namespace quorvex
