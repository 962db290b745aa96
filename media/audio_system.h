// The operating system's sound endpoints as the audio recorder needs them:
// the default playback device, the list of playback devices, switching the
// default, and one loopback recording of the default device with its
// volume and mute. Core Audio stands behind it on Windows
// (audio_system_win.cpp); tests drive the recorder through a fake.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvex {

enum class AudioSampleType { kFloat, kInteger, kOther };

// A device's mix format, flattened from WAVEFORMATEX(TENSIBLE).
struct AudioFormat {
  std::uint16_t wFormatTag = 0;  // as the device reports it, for the log
  int nChannels = 0;
  int nSamplesPerSec = 0;
  int nAvgBytesPerSec = 0;
  int nBlockAlign = 0;
  int wBitsPerSample = 0;
  int cbSize = 0;
  AudioSampleType sampleType = AudioSampleType::kOther;
  // Speaker positions of the channels (SPEAKER_* bits); 0 when unknown.
  std::uint32_t dwChannelMask = 0;
};

struct AudioEndpoint {
  std::u16string id;
  std::u16string friendlyName;
  // False when the device's properties could not be opened.
  bool bNameRead = false;
};

// The flags of one captured packet (the AUDCLNT_BUFFERFLAGS_* values).
enum AudioPacketFlags : std::uint32_t {
  AUDIO_PACKET_DISCONTINUITY = 0x1,
  AUDIO_PACKET_SILENT = 0x2,
  AUDIO_PACKET_TIMESTAMP_ERROR = 0x4,
};

class IAudioVolumeListener {
 public:
  virtual void OnVolumeNotify(float fMasterVolume, bool bMute) = 0;

 protected:
  ~IAudioVolumeListener() = default;
};

enum class TickWait { kTick, kLate, kFailed };

// One shared-mode loopback recording of the default playback device. Lives
// on the recording thread from open to close.
class IAudioLoopback {
 public:
  virtual ~IAudioLoopback() = default;

  virtual bool GetFriendlyName(std::u16string* pName) = 0;
  // The endpoint id of the playback device whose volume and mute these are.
  virtual bool GetId(std::u16string* pId) = 0;
  virtual bool GetMute(bool* pMute) = 0;
  virtual bool SetMute(bool bMute) = 0;
  virtual bool GetMasterVolume(float* pVolume) = 0;
  // Volume and mute changes of the endpoint, on a thread of the system's.
  virtual bool RegisterVolumeListener(IAudioVolumeListener* pListener) = 0;
  virtual void UnregisterVolumeListener() = 0;

  virtual bool GetMixFormat(AudioFormat* pFormat) = 0;
  virtual bool GetDevicePeriod(std::int64_t* pHns) = 0;
  // Shared mode, loopback, hidden session, the mix format, a buffer of the
  // given length in 100-ns units.
  virtual bool Initialize(std::int64_t hnsBuffer) = 0;
  // Resets and starts the stream, raises the thread to the "Capture" class
  // and arms a timer every tickMs milliseconds, the first one at once.
  virtual bool Start(int tickMs) = 0;
  virtual void Stop() = 0;
  // Waits for the next timer tick, at most 2 s: a loaded machine can hold a
  // tick back that long, which is no failure of the device.
  virtual TickWait WaitTick() = 0;

  virtual bool GetNextPacketSize(std::uint32_t* pFrames) = 0;
  // The next packet in the mix format; valid until ReleaseBuffer.
  virtual bool GetBuffer(const std::uint8_t** ppData, std::uint32_t* pFrames, std::uint32_t* pFlags) = 0;
  virtual bool ReleaseBuffer(std::uint32_t nFrames) = 0;
};

class IAudioSystem {
 public:
  virtual ~IAudioSystem() = default;

  // Endpoint id of the default playback device for the console role.
  virtual bool GetDefaultRenderId(std::u16string* pId) = 0;
  // The active playback devices in the system's order. A device whose
  // properties cannot be opened comes last, with bNameRead false.
  virtual bool ListRenderEndpoints(std::vector<AudioEndpoint>* pEndpoints) = 0;
  // Makes the device the default playback device for the console role.
  virtual bool SetDefaultEndpoint(const std::u16string& id) = 0;
  // Sets the mute of a playback device from any thread, through an endpoint
  // of the caller's own.
  virtual bool SetEndpointMute(const std::u16string& id, bool bMute) = 0;
  // Called on the recording thread; null when the default playback device
  // cannot be opened. (Tests under Wine may have it record a capture
  // endpoint instead: the test switch in audio_system_win.cpp.)
  virtual std::unique_ptr<IAudioLoopback> OpenDefaultLoopback() = 0;
};

// Core Audio on Windows; null elsewhere (no system sound to record).
std::unique_ptr<IAudioSystem> CreatePlatformAudioSystem();

}  // namespace quorvex
