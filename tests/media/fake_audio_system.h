// A scripted sound system for the recorder's tests: playback devices with
// ids, names and mute states, a default device, and a loopback recording
// that hands out the same packet at every tick. Muting notifies the
// registered listener at once, as Core Audio does.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/audio_system.h"

namespace quorvex::test {

// A scripted sound system for tests, built from one `FakeAudioState` that a `FakeAudioSystem` and
// every `FakeLoopback` it opens share through a `shared_ptr`, so each change a test makes is seen
// by both at once. The maps, vectors and listener pointer are guarded by `lock`, while the
// counters and tick switches are atomics read without it. A test adds devices, picks `defaultId`,
// and lets the code under test open a loopback on that default. The loopback then readies one copy
// of `packet` per successful tick. Every mute change goes through `SetMute`, which calls the
// listener outside the lock.
struct FakeAudioState {
  std::mutex lock;
  std::u16string defaultId;
  std::vector<AudioEndpoint> endpoints;
  std::map<std::u16string, bool> mute;
  std::map<std::u16string, float> volume;
  std::vector<std::u16string> setDefaultCalls;
  AudioFormat format;
  // One packet: its bytes in the mix format and its frame count.
  std::vector<std::uint8_t> packet;
  std::uint32_t packetFrames = 0;
  std::uint32_t packetFlags = 0;
  bool failInitialize = false;
  IAudioVolumeListener* listener = nullptr;
  // Set when a mute change finds no listener. The next `RegisterVolumeListener` clears it and
  // replays the current volume and mute once, so a listener registered just after a mute still
  // hears it.
  bool undelivered = false;
  std::atomic<int> opened{0};
  std::atomic<int> packetsTaken{0};
  // Ticks the timer holds back before the next one comes; a wait that fails.
  std::atomic<int> lateTicks{0};
  std::atomic<bool> failTick{false};
  // Runs on the recorder's thread before each listing of the devices;
  // `listed` counts the listings done.
  std::function<void()> beforeList;
  std::atomic<int> listed{0};
  std::u16string recordedId;
  // Every mute set ("id 1" or "id 0"); beforeMute runs first, on the caller's thread.
  std::vector<std::u16string> muteCalls;
  std::function<void(const std::u16string&, bool)> beforeMute;

  // The default mix format is 32-bit float stereo at 48 kHz. Block align is 2 channels × 4 bytes =
  // 8, so the average rate is 48000 × 8 = 384000 bytes a second.
  FakeAudioState() {
    format.wFormatTag = 3;
    format.nChannels = 2;
    format.nSamplesPerSec = 48000;
    format.nBlockAlign = 8;
    format.nAvgBytesPerSec = 48000 * 8;
    format.wBitsPerSample = 32;
    format.sampleType = AudioSampleType::kFloat;
  }

  // A new device starts unmuted at volume 1.0. Adding an id a second time appends another
  // endpoint, but both share the one mute and volume entry.
  void AddDevice(const std::u16string& id, const std::u16string& name, bool nameRead = true) {
    std::lock_guard<std::mutex> guard(lock);
    endpoints.push_back({id, name, nameRead});
    mute[id] = false;
    volume[id] = 1.0f;
  }
  // `operator[]` inserts `false` for an id never added, so an unknown device reads as unmuted.
  bool Muted(const std::u16string& id) {
    std::lock_guard<std::mutex> guard(lock);
    return mute[id];
  }
  std::u16string Default() {
    std::lock_guard<std::mutex> guard(lock);
    return defaultId;
  }
  std::vector<std::u16string> SetDefaultCalls() {
    std::lock_guard<std::mutex> guard(lock);
    return setDefaultCalls;
  }
  // A volume or mute change made by the user.
  void UserChange(float newVolume, bool newMute) {
    // The target is taken under the lock but called after it is released. A listener that reads
    // back through the loopback locks the same non-recursive mutex, so calling it under the lock
    // would deadlock.
    IAudioVolumeListener* target = nullptr;
    {
      std::lock_guard<std::mutex> guard(lock);
      volume[defaultId] = newVolume;
      mute[defaultId] = newMute;
      target = listener;
    }
    if (target != nullptr) target->OnVolumeNotify(newVolume, newMute);
  }
  // Any endpoint's mute, as the recording's endpoint and the system set it.
  bool SetMute(const std::u16string& id, bool newMute) {
    // The hook runs before the lock is taken, so it may read or change the state itself.
    if (beforeMute) beforeMute(id, newMute);
    IAudioVolumeListener* target = nullptr;
    float level = 0.0f;
    {
      std::lock_guard<std::mutex> guard(lock);
      mute[id] = newMute;
      // Records, for example, "spk 1" for muting "spk" and "spk 0" for unmuting it.
      muteCalls.push_back(id + (newMute ? u" 1" : u" 0"));
      target = listener;
      level = volume[id];
      // Core Audio notifies on its own thread, often after the change
      // returned: a listener registered just after still hears it.
      if (target == nullptr) undelivered = true;
    }
    if (target != nullptr) target->OnVolumeNotify(level, newMute);
    return true;
  }
  std::vector<std::u16string> MuteCalls() {
    std::lock_guard<std::mutex> guard(lock);
    return muteCalls;
  }
  // Float samples, all of one value.
  void SetFloatPacket(std::uint32_t frames, float value) {
    std::lock_guard<std::mutex> guard(lock);
    // The channel count is read from `format` at call time, so change the format first. For
    // example, 480 frames in stereo give 960 floats, which is 3840 bytes.
    const std::size_t n = static_cast<std::size_t>(frames) * static_cast<std::size_t>(format.nChannels);
    std::vector<float> samples(n, value);
    packet.resize(n * sizeof(float));
    std::memcpy(packet.data(), samples.data(), packet.size());
    packetFrames = frames;
  }
};

// Bound to the id that was default when it was opened. Later default changes do not move it, but
// it shares mute, volume and packet with every other loopback.
class FakeLoopback final : public IAudioLoopback {
 public:
  FakeLoopback(std::shared_ptr<FakeAudioState> state, std::u16string id) : m_state(std::move(state)), m_id(std::move(id)) {}

  bool GetFriendlyName(std::u16string* pName) override {
    std::lock_guard<std::mutex> guard(m_state->lock);
    for (const AudioEndpoint& e : m_state->endpoints) {
      // With no matching id the name is left untouched and true is still returned. With duplicate
      // ids the last match wins.
      if (e.id == m_id) *pName = e.friendlyName;
    }
    return true;
  }
  bool GetId(std::u16string* pId) override {
    *pId = m_id;
    return true;
  }
  bool GetMute(bool* pMute) override {
    std::lock_guard<std::mutex> guard(m_state->lock);
    *pMute = m_state->mute[m_id];
    return true;
  }
  bool SetMute(bool bMute) override { return m_state->SetMute(m_id, bMute); }
  bool GetMasterVolume(float* pVolume) override {
    std::lock_guard<std::mutex> guard(m_state->lock);
    *pVolume = m_state->volume[m_id];
    return true;
  }
  bool RegisterVolumeListener(IAudioVolumeListener* pListener) override {
    bool deliver = false;
    float level = 0.0f;
    bool muted = false;
    {
      std::lock_guard<std::mutex> guard(m_state->lock);
      m_state->listener = pListener;
      deliver = m_state->undelivered;
      m_state->undelivered = false;
      level = m_state->volume[m_id];
      muted = m_state->mute[m_id];
    }
    if (deliver) pListener->OnVolumeNotify(level, muted);
    return true;
  }
  void UnregisterVolumeListener() override {
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->listener = nullptr;
  }
  bool GetMixFormat(AudioFormat* pFormat) override {
    std::lock_guard<std::mutex> guard(m_state->lock);
    *pFormat = m_state->format;
    return true;
  }
  bool GetDevicePeriod(std::int64_t* pHns) override {
    *pHns = 100000;  // 10 ms
    return true;
  }
  bool Initialize(std::int64_t) override { return !m_state->failInitialize; }
  bool Start(int) override { return true; }
  void Stop() override {}
  // Every wait first sleeps 2 ms. `failTick` takes precedence over `lateTicks`. Each late tick
  // uses up one count without readying a packet, and only `kTick` makes the next packet available.
  TickWait WaitTick() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (m_state->failTick.load()) return TickWait::kFailed;
    if (m_state->lateTicks.load() > 0) {
      m_state->lateTicks.fetch_sub(1);
      return TickWait::kLate;
    }
    m_bPacketReady = true;
    return TickWait::kTick;
  }
  bool GetNextPacketSize(std::uint32_t* pFrames) override {
    std::lock_guard<std::mutex> guard(m_state->lock);
    *pFrames = m_bPacketReady ? m_state->packetFrames : 0;
    return true;
  }
  bool GetBuffer(const std::uint8_t** ppData, std::uint32_t* pFrames, std::uint32_t* pFlags) override {
    std::lock_guard<std::mutex> guard(m_state->lock);
    // The packet is copied into `m_copy` so the returned pointer stays valid after the lock is
    // released, even if the test replaces `packet`. It holds until the next `GetBuffer`.
    m_copy = m_state->packet;
    *ppData = m_copy.data();
    *pFrames = m_state->packetFrames;
    *pFlags = m_state->packetFlags;
    return true;
  }
  // The frame count is ignored. Releasing disarms the packet until the next tick and counts it in
  // `packetsTaken`.
  bool ReleaseBuffer(std::uint32_t) override {
    m_bPacketReady = false;
    ++m_state->packetsTaken;
    return true;
  }

 private:
  std::shared_ptr<FakeAudioState> m_state;
  std::u16string m_id;
  std::vector<std::uint8_t> m_copy;
  bool m_bPacketReady = false;
};

class FakeAudioSystem final : public IAudioSystem {
 public:
  explicit FakeAudioSystem(std::shared_ptr<FakeAudioState> state) : m_state(std::move(state)) {}

  bool GetDefaultRenderId(std::u16string* pId) override {
    std::lock_guard<std::mutex> guard(m_state->lock);
    *pId = m_state->defaultId;
    // With no default set, the empty id is still written out and false is returned.
    return !m_state->defaultId.empty();
  }
  bool ListRenderEndpoints(std::vector<AudioEndpoint>* pEndpoints) override {
    // The hook runs on the caller's thread, outside the lock. `listed` is raised only after the
    // copy, so waiting on it means a whole listing finished.
    if (m_state->beforeList) m_state->beforeList();
    {
      std::lock_guard<std::mutex> guard(m_state->lock);
      *pEndpoints = m_state->endpoints;
    }
    ++m_state->listed;
    return true;
  }
  bool SetDefaultEndpoint(const std::u16string& id) override {
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->setDefaultCalls.push_back(id);
    m_state->defaultId = id;
    return true;
  }
  bool SetEndpointMute(const std::u16string& id, bool bMute) override { return m_state->SetMute(id, bMute); }
  std::unique_ptr<IAudioLoopback> OpenDefaultLoopback() override {
    std::u16string id;
    {
      std::lock_guard<std::mutex> guard(m_state->lock);
      // With no default device, nothing is opened and `opened` stays unchanged. Otherwise
      // `recordedId` keeps the id the recording was opened on.
      if (m_state->defaultId.empty()) return nullptr;
      id = m_state->defaultId;
      m_state->recordedId = id;
    }
    ++m_state->opened;
    return std::make_unique<FakeLoopback>(m_state, id);
  }

 private:
  std::shared_ptr<FakeAudioState> m_state;
};

}  // namespace quorvex::test
