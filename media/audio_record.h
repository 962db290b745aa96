// The share's system-sound recorder: records the default playback device
// by loopback into float PCM frames for the MP3 encoder. While it records
// it mutes the PC's own speakers (the sound plays in the room), unless the
// sound goes to the system's virtual audio device or the dongle's USB audio
// device; with the switch setting on it makes one of those the default
// playback device for the time of the share. Whatever it changed it puts
// back when it stops.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "media/audio_system.h"
#include "media/media_stream.h"

namespace quorvex {

class CAudioRecord : public CMediaStream, public IAudioVolumeListener {
 public:
  // Friendly-name parts by which the devices are recognised.
  static constexpr const char16_t* kVirtualDeviceName = u"Quorvex Audio";
  static constexpr const char16_t* kUsbDeviceName = u"USB Audio Device";
  static constexpr const char16_t* kMeetingDeviceName = u"Confab Voice";
  // Between finding the device to switch to and switching.
  static constexpr int kSwitchWaitMs = 1000;
  static constexpr int kPauseSleepMs = 500;

  explicit CAudioRecord(std::unique_ptr<IAudioSystem> pSystem = CreatePlatformAudioSystem());
  ~CAudioRecord() override;

  // Takes the switch setting of the stream settings, then starts the thread.
  int Start() override;
  // Stops and joins the thread, then gives back the default playback device
  // that this share replaced.
  int Stop() override;
  // Any thread, while the recording may still run: puts the speakers' mute
  // and the default playback device back now, and changes neither again in
  // this share, so that a later step of an exit that hangs cannot leave
  // them changed.
  void UndoSystemChanges();

  // Finds the virtual or USB audio device to switch to. Writes the current
  // default's id to *pSavedDefaultId; with bSwitchNow (the share thread, in
  // dongle mode) and the recording under way, switches at once. Returns 0,
  // or -1 when the devices could not be read.
  int SelectAudioEndpoint(std::u16string* pSavedDefaultId, bool bSwitchNow);

  // The user's volume, 0 to 1.
  void SetVolumeGain(float fGain) { m_fVolumeGain.store(fGain); }
  // Whether the base unit reports a microphone (the meeting device is then
  // never muted), and whether the share is paused. Read on the thread.
  void SetMicPresentQuery(std::function<bool()> query) { m_micPresent = std::move(query); }
  void SetPauseQuery(std::function<bool()> query) { m_paused = std::move(query); }

  // The default playback device from before the share: what Stop restores,
  // and what the share thread restores in dongle mode.
  std::u16string GetRestoreDeviceId() const;
  int GetSwitchDefaultDevice() const { return m_bSwitchDefaultDevice.load(); }

  // The endpoint's volume or mute changed.
  void OnVolumeNotify(float fMasterVolume, bool bMute) override;

  float GetMasterVolume() const { return m_fMasterVolume.load(); }
  bool IsMuted() const { return m_bMute.load() != 0; }

 protected:
  unsigned Run() override;

 private:
  bool SwitchTo(const std::u16string& id);
  // The default device from before the share, when this share replaced it
  // (taken once: the caller puts it back).
  std::u16string TakeRestoreId();
  // The recording thread's mute of the speakers, and its undo.
  void MuteSpeakers(IAudioLoopback& loopback, bool savedMute);
  void UnmuteSpeakers(IAudioLoopback& loopback);
  // Waits out the switch delay; false when the share stops meanwhile.
  bool WaitBeforeSwitch();
  void Record(IAudioLoopback& loopback);
  bool SoundGoesToOwnDevice() const;

  std::unique_ptr<IAudioSystem> m_pSystem;
  std::function<bool()> m_micPresent;
  std::function<bool()> m_paused;

  // Written by the volume notifications, read per packet.
  std::atomic<float> m_fMasterVolume{1.0f};
  std::atomic<int> m_bMute{0};
  std::atomic<float> m_fVolumeGain{1.0f};

  // The device fields: written by the recording thread and the share thread.
  mutable std::mutex m_csDevices;
  std::u16string m_szDefaultDeviceId;
  bool m_bVirtualFound = false;
  bool m_bUsbFound = false;
  bool m_bSwitchPending = false;
  std::u16string m_szPendingDeviceId;
  std::u16string m_szUsbDeviceId;
  // Saved once per share, before any switch, and written by nothing else.
  bool m_bRestoreSaved = false;
  std::u16string m_szRestoreDeviceId;
  bool m_bSwitched = false;
  // UndoSystemChanges ran: no switch or mute from now on in this share.
  bool m_bUndone = false;
  // The speakers' mute: set by the recording thread, put back by it or by
  // UndoSystemChanges, whichever comes first. kMuting while the thread's
  // call is under way, which then looks at m_bUndone again.
  enum class MuteState { kNone, kMuting, kMuted };
  MuteState m_muteState = MuteState::kNone;
  std::u16string m_szMutedId;
  bool m_bSavedMute = false;  // the mute state from before the share

  std::atomic<int> m_bStopping{0};
  std::atomic<int> m_bCaptureStarted{0};
  std::atomic<int> m_bSwitchDefaultDevice{0};
};

}  // namespace quorvex
