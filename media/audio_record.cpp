/*
 * Captures what the default playback device plays through loopback and feeds it as float PCM
 * frames to the output queue. The worker first selects an endpoint when the stream config enables
 * switching. It saves the current default render device, and if an endpoint whose name contains
 * the virtual or USB device name is listed, it makes that endpoint default after a wait. Record
 * then mutes the speakers unless sound already goes to such a device or the meeting device is in
 * use. On each tick it converts captured packets with CPcmConverter, scaled by master volume and
 * gain. Stop and UndoSystemChanges put back the default device and mute state. m_csDevices guards
 * the device and mute fields that the switch, mute and undo steps share across threads.
 */
#include "media/audio_record.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "media/audio_pcm.h"
#include "media/stream_config.h"

namespace quorvex {

namespace {

bool Contains(const std::u16string& text, const char16_t* part) { return text.find(part) != std::u16string::npos; }

// Folds ASCII letters only, which is enough for hex digits.
char16_t FoldCase(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Endpoint ids differ at most in the case of their hex digits.
bool SameId(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

CAudioRecord::CAudioRecord(std::unique_ptr<IAudioSystem> pSystem) : m_pSystem(std::move(pSystem)) {}

CAudioRecord::~CAudioRecord() {
  // Run must not outlive the members it uses, and a switched default device
  // goes back even when the owner never called Stop.
  CAudioRecord::Stop();
}

int CAudioRecord::Start() {
  // The setting is read again on each Start, so a change applies from the next share.
  m_bSwitchDefaultDevice.store(CStreamConfig::Instance().GetValue(STREAM_CFG_SWITCH_AUDIO_DEVICE));
  {
    // Device and mute state is reset before the worker starts, so nothing from a previous share
    // gets restored.
    std::lock_guard<std::mutex> lock(m_csDevices);
    m_bVirtualFound = false;
    m_bUsbFound = false;
    m_bSwitchPending = false;
    m_bRestoreSaved = false;
    m_szRestoreDeviceId.clear();
    m_bSwitched = false;
    m_bUndone = false;
    m_muteState = MuteState::kNone;
    m_szMutedId.clear();
  }
  m_bStopping.store(0);
  m_bCaptureStarted.store(0);
  return CMediaStream::Start();
}

int CAudioRecord::Stop() {
  // Setting this before the base Stop makes any selection or wait in progress see the stop:
  // consider ignores endpoints and WaitBeforeSwitch returns false.
  m_bStopping.store(1);
  CMediaStream::Stop();
  const std::u16string restore = TakeRestoreId();
  if (!restore.empty() && m_pSystem && !m_pSystem->SetDefaultEndpoint(restore)) {
    LogPrint(LOG_AUDIO, "Audio Record restoring the default playback device failed");
  }
  // Always returns 1, even when restoring the device failed.
  return 1;
}

std::u16string CAudioRecord::TakeRestoreId() {
  // Only a device this share made default is replaced: a switch the user
  // made during the share stays.
  std::lock_guard<std::mutex> lock(m_csDevices);
  std::u16string restore;
  if (m_bSwitchDefaultDevice.load() == 1 && m_bSwitched && m_bRestoreSaved && !m_szRestoreDeviceId.empty()) {
    restore = m_szRestoreDeviceId;
  }
  // Clearing m_bSwitched makes later calls return empty. After UndoSystemChanges, a Stop, or the
  // destructor after Stop, does not restore the device a second time.
  m_bSwitched = false;
  return restore;
}

void CAudioRecord::UndoSystemChanges() {
  std::u16string unmuteId;
  bool savedMute = false;
  {
    std::lock_guard<std::mutex> lock(m_csDevices);
    // Setting this first lets a SwitchTo or MuteSpeakers call already in progress see the undo and
    // take back its own change.
    m_bUndone = true;
    if (m_muteState == MuteState::kMuted && !m_szMutedId.empty()) {
      unmuteId = m_szMutedId;
      savedMute = m_bSavedMute;
      m_muteState = MuteState::kNone;
    }
  }
  const std::u16string restore = TakeRestoreId();
  // System calls are made outside the lock.
  const bool restored = !restore.empty() && m_pSystem && m_pSystem->SetDefaultEndpoint(restore);
  const bool unmuted = !unmuteId.empty() && m_pSystem && m_pSystem->SetEndpointMute(unmuteId, savedMute);
  LogPrint(LOG_AUDIO, "Audio Record undone: default device %s, mute %s",
           restore.empty() ? "unchanged" : (restored ? "restored" : "restore failed"),
           unmuteId.empty() ? "unchanged" : (unmuted ? "restored" : "restore failed"));
}

std::u16string CAudioRecord::GetRestoreDeviceId() const {
  std::lock_guard<std::mutex> lock(m_csDevices);
  return m_szRestoreDeviceId;
}

void CAudioRecord::OnVolumeNotify(float fMasterVolume, bool bMute) {
  // Called by the volume listener. When sound goes to the own device, Record forwards packets only
  // while m_bMute is 0.
  m_fMasterVolume.store(fMasterVolume);
  m_bMute.store(bMute ? 1 : 0);
  LogPrint(LOG_AUDIO, "Audio Record Notify Volume = %f,Mute = %d", static_cast<double>(fMasterVolume), bMute ? 1 : 0);
}

bool CAudioRecord::SwitchTo(const std::u16string& id) {
  {
    std::lock_guard<std::mutex> lock(m_csDevices);
    // No switch is made after an undo.
    if (m_bUndone) return false;
  }
  if (!m_pSystem || !m_pSystem->SetDefaultEndpoint(id)) {
    LogPrint(LOG_AUDIO, "Audio Record switching the default playback device failed");
    return false;
  }
  std::u16string back;
  {
    std::lock_guard<std::mutex> lock(m_csDevices);
    // If the undo ran while SetDefaultEndpoint was in progress, it saw m_bSwitched false and
    // restored nothing, so this call switches back itself.
    if (!m_bUndone) {
      m_bSwitched = true;
      return true;
    }
    // The undo ran during the switch and found nothing switched yet.
    if (m_bRestoreSaved) back = m_szRestoreDeviceId;
  }
  if (!back.empty()) m_pSystem->SetDefaultEndpoint(back);
  return false;
}

int CAudioRecord::SelectAudioEndpoint(std::u16string* pSavedDefaultId, bool bSwitchNow) {
  // Returns 0 when switching is off, and -1 when the default or the endpoint list cannot be read.
  if (m_bSwitchDefaultDevice.load() != 1 || !m_pSystem) return 0;

  std::u16string defaultId;
  if (!m_pSystem->GetDefaultRenderId(&defaultId)) return -1;
  std::vector<AudioEndpoint> endpoints;
  const bool listed = m_pSystem->ListRenderEndpoints(&endpoints);

  std::u16string switchNowId;
  {
    std::lock_guard<std::mutex> lock(m_csDevices);
    if (pSavedDefaultId != nullptr) *pSavedDefaultId = defaultId;
    // Only the first default seen is saved, so a later selection made after the switch never
    // records the switched device as the one to restore.
    if (!m_bRestoreSaved) {
      m_szRestoreDeviceId = defaultId;
      m_bRestoreSaved = true;
    }
    // Ignores the current default and any endpoint seen after a stop. It switches at once only
    // when the caller asks and capture has already started; otherwise the switch is left pending
    // for Run.
    auto consider = [&](const std::u16string& id) {
      if (SameId(id, defaultId) || m_bStopping.load() != 0) return;
      m_bSwitchPending = true;
      m_szPendingDeviceId = id;
      if (bSwitchNow && m_bCaptureStarted.load() != 0 && m_bSwitchDefaultDevice.load() == 1) switchNowId = id;
    };
    for (const AudioEndpoint& endpoint : endpoints) {
      // Stops at the first endpoint whose name was not read.
      if (!endpoint.bNameRead) break;
      if (Contains(endpoint.friendlyName, kVirtualDeviceName)) {
        m_bVirtualFound = true;
        consider(endpoint.id);
      } else if (Contains(endpoint.friendlyName, kUsbDeviceName)) {
        m_bUsbFound = true;
        m_szUsbDeviceId = endpoint.id;
      }
    }
    // A virtual endpoint wins; the USB endpoint is considered only when no virtual one was listed.
    // With several virtual endpoints, the last one becomes pending.
    if (!m_bVirtualFound && m_bUsbFound) consider(m_szUsbDeviceId);
  }
  if (!switchNowId.empty()) SwitchTo(switchNowId);
  return listed ? 0 : -1;
}

bool CAudioRecord::WaitBeforeSwitch() {
  // Sleeps in 20 ms steps so a stop ends the wait within one step.
  for (int waited = 0; waited < kSwitchWaitMs; waited += 20) {
    if (m_bStopping.load() != 0) return false;
    SleepMs(20);
  }
  return m_bStopping.load() == 0;
}

bool CAudioRecord::SoundGoesToOwnDevice() const {
  std::lock_guard<std::mutex> lock(m_csDevices);
  return m_bVirtualFound || m_bUsbFound;
}

unsigned CAudioRecord::Run() {
  {
    std::u16string savedDefault;
    // The default saved here is kept in m_szDefaultDeviceId. The switch itself waits for the
    // pending check below.
    SelectAudioEndpoint(&savedDefault, false);
    std::lock_guard<std::mutex> lock(m_csDevices);
    m_szDefaultDeviceId = savedDefault;
  }
  LogPrint(LOG_AUDIO, "enter audio record Thread!");

  std::u16string pending;
  {
    std::lock_guard<std::mutex> lock(m_csDevices);
    if (m_bSwitchPending) pending = m_szPendingDeviceId;
  }
  if (!pending.empty()) {
    if (!WaitBeforeSwitch()) {
      LogPrint(LOG_AUDIO, "Exit Audio Record Thread");
      return 0;
    }
    if (m_bSwitchDefaultDevice.load() == 1) SwitchTo(pending);
  }
  // From here on, a selection with bSwitchNow switches immediately instead of leaving the switch
  // pending.
  m_bCaptureStarted.store(1);

  // A stop that came before or during the selection opens nothing: its
  // check of the devices left no switch to wait for.
  if (!m_pSystem || m_bStopping.load() != 0) return 0;
  std::unique_ptr<IAudioLoopback> loopback = m_pSystem->OpenDefaultLoopback();
  if (!loopback) {
    LogPrint(LOG_AUDIO, "Audio Record no default playback device");
    return 0;
  }
  Record(*loopback);
  loopback.reset();
  LogPrint(LOG_AUDIO, "Exit Audio Record Thread");
  return 0;
}

void CAudioRecord::MuteSpeakers(IAudioLoopback& loopback, bool savedMute) {
  // The state from before the share is kept apart from m_bMute, which our
  // own mute overwrites through the notification.
  std::u16string id;
  // An unknown id stays empty, so UndoSystemChanges will not unmute it, while UnmuteSpeakers still
  // does.
  if (!loopback.GetId(&id)) id.clear();
  {
    std::lock_guard<std::mutex> lock(m_csDevices);
    if (m_bUndone) return;
    // kMuting marks a mute in progress. The undo restores only kMuted, so the code after the call
    // handles an undo that came meanwhile.
    m_muteState = MuteState::kMuting;
    m_szMutedId = id;
    m_bSavedMute = savedMute;
  }
  const bool muted = loopback.SetMute(true);
  if (!muted) LogPrint(LOG_AUDIO, "Audio Record muting the playback device failed");
  bool undoNow = false;
  {
    std::lock_guard<std::mutex> lock(m_csDevices);
    // An undo during the call found no mute to take back: it is ours.
    undoNow = muted && m_bUndone;
    m_muteState = muted && !m_bUndone ? MuteState::kMuted : MuteState::kNone;
  }
  if (undoNow) loopback.SetMute(savedMute);
}

void CAudioRecord::UnmuteSpeakers(IAudioLoopback& loopback) {
  bool savedMute = false;
  {
    std::lock_guard<std::mutex> lock(m_csDevices);
    // Puts back the mute state from before the share rather than simply unmuting.
    if (m_muteState != MuteState::kMuted) return;
    m_muteState = MuteState::kNone;
    savedMute = m_bSavedMute;
  }
  loopback.SetMute(savedMute);
}

void CAudioRecord::Record(IAudioLoopback& loopback) {
  bool meetingDevice = false;
  if (m_micPresent && m_micPresent()) {
    std::u16string name;
    meetingDevice = loopback.GetFriendlyName(&name) && Contains(name, kMeetingDeviceName);
  }

  bool mute = false;
  float volume = 1.0f;
  if (!loopback.GetMute(&mute) || !loopback.GetMasterVolume(&volume)) {
    LogPrint(LOG_AUDIO, "Audio Record endpoint volume unavailable");
    return;
  }
  // Initial values; if the listener fails to register, they stay as read here.
  m_bMute.store(mute ? 1 : 0);
  m_fMasterVolume.store(volume);
  const bool ownDevice = SoundGoesToOwnDevice();
  // The speakers are muted only when the default endpoint is neither the own device nor the
  // meeting device.
  if (!ownDevice && !meetingDevice) MuteSpeakers(loopback, mute);
  const bool listening = loopback.RegisterVolumeListener(this);

  // Everything after the mute ends here, so the mute is always undone.
  auto cleanUp = [&] {
    if (listening) loopback.UnregisterVolumeListener();
    UnmuteSpeakers(loopback);
  };

  AudioFormat format;
  std::int64_t period = 0;
  if (!loopback.GetDevicePeriod(&period) || !loopback.GetMixFormat(&format)) {
    cleanUp();
    return;
  }
  LogPrint(LOG_CONFIG,
           "wFormatTag  = %d,nChannels = %d,nSamplesPerSec = %d,nAvgBytesPerSec = %d,nBlockAlign = %d,"
           "wBitsPerSample = %d,cbSize = %d",
           format.wFormatTag, format.nChannels, format.nSamplesPerSec, format.nAvgBytesPerSec, format.nBlockAlign,
           format.wBitsPerSample, format.cbSize);
  CPcmConverter converter;
  std::string why;
  if (!converter.Setup(format, &why)) {
    LogPrint(LOG_AUDIO, "Audio Record mix format refused: %s", why.c_str());
    cleanUp();
    return;
  }
  if (!loopback.Initialize(10000000)) {
    cleanUp();
    return;
  }
  // Half the device period, at least one millisecond.
  const int tickMs = period >= 20000 ? static_cast<int>(period / 20000) : 1;
  if (!loopback.Start(tickMs)) {
    cleanUp();
    return;
  }

  for (;;) {
    if (m_bStop.load() != 0) break;
    if (m_paused && m_paused()) {
      // While paused, nothing is read. The loop sleeps in 20 ms steps, watching for a stop.
      for (int slept = 0; slept < kPauseSleepMs && m_bStop.load() == 0; slept += 20) SleepMs(20);
      continue;
    }
    const TickWait tick = loopback.WaitTick();
    // A failed wait ends capture.
    if (tick == TickWait::kFailed) break;
    // A late tick only looks at the stop again: ending here would leave the
    // rest of the share without sound.
    if (tick == TickWait::kLate) continue;
    std::uint32_t packet = 0;
    if (!loopback.GetNextPacketSize(&packet)) break;
    bool failed = false;
    while (packet != 0 && m_bStop.load() == 0) {
      const std::uint8_t* data = nullptr;
      std::uint32_t frames = 0;
      std::uint32_t flags = 0;
      if (!loopback.GetBuffer(&data, &frames, &flags)) {
        failed = true;
        break;
      }
      bool queueClosed = false;
      // Empty packets are skipped. With the own device, packets are dropped while its endpoint is
      // muted.
      if (frames != 0 && (!ownDevice || m_bMute.load() == 0)) {
        if ((flags & AUDIO_PACKET_SILENT) != 0) {
          LogPrint(LOG_AUDIO, "Audio Record flag AUDCLNT_BUFFERFLAGS_SILENT");
        } else if ((flags & (AUDIO_PACKET_DISCONTINUITY | AUDIO_PACKET_TIMESTAMP_ERROR)) == 0) {
          LogPrint(LOG_AUDIO, "Audio Record flag ok");
        }
        CFrameData* frame = nullptr;
        if (m_pOutQueue == nullptr || !m_pOutQueue->GetWriteFrame(&frame) || frame == nullptr) {
          queueClosed = true;
        } else {
          // For example, 480 frames in stereo make 480 × 8 = 3840 bytes.
          const int bytes = static_cast<int>(frames) * converter.OutBlockAlign();
          // If the frame cannot grow, the packet is dropped but still released from the device
          // below.
          if (frame->Grow(bytes) == 0) {
            m_pOutQueue->CancelWriteFrame();
          } else {
            auto* samples = reinterpret_cast<float*>(frame->m_pData);
            if ((flags & AUDIO_PACKET_SILENT) != 0) {
              // The system marks the buffer as silence; its bytes mean nothing.
              std::fill(samples, samples + static_cast<std::size_t>(frames) * static_cast<std::size_t>(converter.OutChannels()), 0.0f);
            } else {
              // Master volume and gain scale the samples, so the share follows the endpoint's
              // volume.
              converter.Convert(data, frames, samples, m_fMasterVolume.load() * m_fVolumeGain.load());
            }
            frame->m_nDataLen = bytes;
            frame->m_nTimeStamp = GetElapsedMs();
            frame->m_nWidth = static_cast<int>(frames);
            // The encoder reads m_nHeight as the sample rate and m_nWidth as the frame count.
            frame->m_nHeight = format.nSamplesPerSec;
            frame->m_nChannels = converter.OutChannels();
            frame->m_byFrameType = FRAME_TYPE_PLAIN;
            frame->m_byNalType = NAL_BYTE_NONE;
            m_pOutQueue->CommitWriteFrame();
          }
        }
      }
      // Every packet is released, whether it was forwarded, dropped or silent.
      if (!loopback.ReleaseBuffer(frames)) {
        failed = true;
        break;
      }
      // Without a free slot the rest waits in the device buffer until the next tick.
      if (queueClosed) break;
      if (!loopback.GetNextPacketSize(&packet)) {
        failed = true;
        break;
      }
    }
    if (failed) break;
  }
  // The device is stopped before the listener is removed and the mute is undone.
  loopback.Stop();
  cleanUp();
}

}  // namespace quorvex
