// Core Audio behind the recorder's audio-system interface: the endpoint
// enumerator, the undocumented policy-configuration object that sets the
// default device, endpoint volume with its notifications, and the
// loopback capture client with its MMCSS class and wake-up timer.
//
// Test switch: Wine accepts the loopback flag and then opens no capture
// stream, so tests under Wine set QV_TEST_CAPTURE_ENDPOINT to part of the name
// of a capture endpoint that carries the playback mix (a sound server's
// monitor of its playback device). The recording then comes from the first
// such endpoint, opened without the loopback flag; volume, mute and the
// device name still come from the default playback device. Without the
// variable (a user's machine) nothing changes.
#include "media/audio_system.h"

#include <windows.h>
#include <audioclient.h>
#include <avrt.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include <objbase.h>

#include <atomic>

#include "core/log.h"

namespace quorvex {

namespace {

// COM interfaces are released, never deleted through a base pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The policy-configuration object (no SDK header declares it). Only slot
// 13 is called; the ten before it keep the table's layout.
const CLSID kClsidPolicyConfig = {0x870AF99C, 0x171D, 0x4F9E, {0xAF, 0x0D, 0xE6, 0x3D, 0xF4, 0x0C, 0x2B, 0xC9}};
const IID kIidPolicyConfig = {0xF8679F50, 0x850A, 0x41CF, {0x9C, 0x72, 0x43, 0x0F, 0x29, 0x02, 0x90, 0xC8}};

struct IPolicyConfigSlots : public IUnknown {
  // Never called. IUnknown's three methods plus these ten placeholders put SetDefaultEndpoint at
  // index 13, and the call goes through the table by position alone, so dropping or reordering a
  // placeholder would call a different method of the object.
  virtual HRESULT STDMETHODCALLTYPE Slot3() = 0;
  virtual HRESULT STDMETHODCALLTYPE Slot4() = 0;
  virtual HRESULT STDMETHODCALLTYPE Slot5() = 0;
  virtual HRESULT STDMETHODCALLTYPE Slot6() = 0;
  virtual HRESULT STDMETHODCALLTYPE Slot7() = 0;
  virtual HRESULT STDMETHODCALLTYPE Slot8() = 0;
  virtual HRESULT STDMETHODCALLTYPE Slot9() = 0;
  virtual HRESULT STDMETHODCALLTYPE Slot10() = 0;
  virtual HRESULT STDMETHODCALLTYPE Slot11() = 0;
  virtual HRESULT STDMETHODCALLTYPE Slot12() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDefaultEndpoint(LPCWSTR pszDeviceId, ERole role) = 0;
};

// Passed by CreateEnumerator to CoCreateInstance together with IMMDeviceEnumerator's interface id.
const CLSID kClsidDeviceEnumerator = {0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
// Read by TestCaptureEndpointText on every CCoreAudioLoopback::Open, so a change to the variable
// applies from the next recording opened.
const wchar_t kTestCaptureVariable[] = L"QV_TEST_CAPTURE_ENDPOINT";

// The key handed to IPropertyStore::GetValue in ReadFriendlyName, which accepts only a wide-string
// value for it.
const PROPERTYKEY kFriendlyName = {{0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};
// KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT differ only in their first field.
const GUID kSubtypeBase = {0x00000000, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Takes the pointer by reference and nulls it after Release, so a second call or a call on a
// pointer never set does nothing; destructors and failure paths can therefore release every member
// without checks.
template <typename T>
void SafeRelease(T*& p) {
  if (p != nullptr) {
    p->Release();
    p = nullptr;
  }
}

// COM for the calling thread, multithreaded, for one scope.
class CComScope {
 public:
  // The result is kept so the destructor undoes only an initialisation that succeeded; S_FALSE
  // (already initialised this way on the thread) counts as success and also needs its
  // CoUninitialize, while RPC_E_CHANGED_MODE is left alone.
  CComScope() : m_hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~CComScope() {
    if (SUCCEEDED(m_hr)) CoUninitialize();
  }
  // A copy would call CoUninitialize a second time for a single initialisation.
  CComScope(const CComScope&) = delete;
  CComScope& operator=(const CComScope&) = delete;

 private:
  HRESULT m_hr;
};

// Copies code unit by code unit: wchar_t is 16 bits on Windows, so UTF-16 text, surrogates
// included, passes through unchanged. A null pointer gives an empty string.
std::u16string FromWide(const wchar_t* text) {
  std::u16string out;
  if (text == nullptr) return out;
  for (; *text != 0; ++text) out.push_back(static_cast<char16_t>(*text));
  return out;
}

std::wstring ToWide(const std::u16string& text) {
  std::wstring out;
  out.reserve(text.size());
  for (char16_t c : text) out.push_back(static_cast<wchar_t>(c));
  return out;
}

// Returns a reference the caller must release, or null. Needs COM on the calling thread, which
// each caller provides through a CComScope of its own or the loopback's m_com.
IMMDeviceEnumerator* CreateEnumerator() {
  IMMDeviceEnumerator* enumerator = nullptr;
  if (FAILED(CoCreateInstance(kClsidDeviceEnumerator, nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                              reinterpret_cast<void**>(&enumerator)))) {
    return nullptr;
  }
  return enumerator;
}

bool ReadDeviceId(IMMDevice* device, std::u16string* pId) {
  LPWSTR id = nullptr;
  // GetId allocates the string with the COM task allocator, hence CoTaskMemFree after the copy; on
  // failure *pId keeps its old value.
  if (FAILED(device->GetId(&id))) return false;
  *pId = FromWide(id);
  CoTaskMemFree(id);
  return true;
}

bool ReadFriendlyName(IMMDevice* device, std::u16string* pName) {
  IPropertyStore* store = nullptr;
  if (FAILED(device->OpenPropertyStore(STGM_READ, &store))) return false;
  PROPVARIANT value;
  PropVariantInit(&value);
  // ok reflects GetValue alone: a value of another type still returns true and leaves *pName as it
  // was, so a caller that starts from an empty string gets an empty name.
  const bool ok = SUCCEEDED(store->GetValue(kFriendlyName, &value));
  if (ok && value.vt == VT_LPWSTR) *pName = FromWide(value.pwszVal);
  // Runs on both paths: a value GetValue did not fill is still the VT_EMPTY from PropVariantInit,
  // and clearing it frees nothing.
  PropVariantClear(&value);
  store->Release();
  return ok;
}

// The test switch's name part; empty when the variable is not set.
std::u16string TestCaptureEndpointText() {
  wchar_t text[256] = {};
  // Returns 0 when unset or empty, and the needed size including the terminator when the value
  // does not fit; so only values of 1 to 255 characters are taken, and a 256-character value (n =
  // 257) counts as unset.
  const DWORD n = GetEnvironmentVariableW(kTestCaptureVariable, text, 256);
  return n > 0 && n < 256 ? FromWide(text) : std::u16string();
}

// The first active capture endpoint whose friendly name contains `part`.
IMMDevice* FindCaptureEndpoint(IMMDeviceEnumerator* enumerator, const std::u16string& part) {
  IMMDeviceCollection* collection = nullptr;
  UINT count = 0;
  IMMDevice* found = nullptr;
  if (SUCCEEDED(enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, &collection)) &&
      SUCCEEDED(collection->GetCount(&count))) {
    // Stops at the first match; the matching device is returned with its reference held, every
    // other one is released. The match is case-sensitive, and Open never passes an empty part.
    for (UINT i = 0; i < count && found == nullptr; ++i) {
      IMMDevice* device = nullptr;
      // found is still null here, so a failing Item ends the search with a null result.
      if (FAILED(collection->Item(i, &device))) break;
      std::u16string name;
      if (ReadFriendlyName(device, &name) && name.find(part) != std::u16string::npos) {
        found = device;
      } else {
        SafeRelease(device);
      }
    }
  }
  SafeRelease(collection);
  return found;
}

// The COM face of the recorder towards IAudioEndpointVolume.
class CVolumeCallback final : public IAudioEndpointVolumeCallback {
 public:
  // m_nRef starts at 1, the reference held by CCoreAudioLoopback::m_pCallback and given up through
  // SafeRelease after Detach. The listener is not owned.
  explicit CVolumeCallback(IAudioVolumeListener* pListener) : m_pListener(pListener) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(IAudioEndpointVolumeCallback))) {
      *ppv = static_cast<IAudioEndpointVolumeCallback*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_nRef); }
  // Deletes at zero, and the private destructor leaves Release as the only way to destroy the
  // object.
  ULONG STDMETHODCALLTYPE Release() override {
    // Returns the value of the atomic decrement instead of rereading m_nRef, because after delete
    // this the member no longer exists.
    const long n = --m_nRef;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  HRESULT STDMETHODCALLTYPE OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA pNotify) override {
    // Runs on a system thread; loading the pointer once means a concurrent Detach yields either
    // the old listener or null for this whole call.
    IAudioVolumeListener* listener = m_pListener.load();
    if (pNotify != nullptr && listener != nullptr) {
      listener->OnVolumeNotify(pNotify->fMasterVolume, pNotify->bMuted != FALSE);
    }
    return S_OK;
  }
  // A notification already under way may still arrive after unregistering.
  void Detach() { m_pListener.store(nullptr); }

 private:
  ~CVolumeCallback() = default;
  std::atomic<long> m_nRef{1};
  std::atomic<IAudioVolumeListener*> m_pListener;
};

#pragma GCC diagnostic pop

class CCoreAudioLoopback final : public IAudioLoopback {
 public:
  CCoreAudioLoopback() = default;
  // The callback is unregistered before m_pVolume, which it was registered with, is released. All
  // interfaces are released in the body, before m_com (destroyed after the body, as the first
  // member) calls CoUninitialize.
  ~CCoreAudioLoopback() override {
    Stop();
    UnregisterVolumeListener();
    if (m_pMixFormat != nullptr) CoTaskMemFree(m_pMixFormat);
    SafeRelease(m_pCapture);
    SafeRelease(m_pClient);
    SafeRelease(m_pVolume);
    SafeRelease(m_pSource);
    SafeRelease(m_pDevice);
    SafeRelease(m_pEnumerator);
  }

  bool Open() {
    // Any early false leaves the members filled so far; OpenDefaultLoopback then destroys the
    // object, and the destructor releases them.
    m_pEnumerator = CreateEnumerator();
    if (m_pEnumerator == nullptr) return false;
    if (FAILED(m_pEnumerator->GetDefaultAudioEndpoint(eRender, eConsole, &m_pDevice))) return false;
    if (FAILED(m_pDevice->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr,
                                   reinterpret_cast<void**>(&m_pVolume)))) {
      return false;
    }
    const std::u16string testSource = TestCaptureEndpointText();
    if (testSource.empty()) {
      // The extra reference lets the destructor release m_pSource and m_pDevice independently.
      m_pSource = m_pDevice;
      m_pSource->AddRef();
      return true;
    }
    m_pSource = FindCaptureEndpoint(m_pEnumerator, testSource);
    if (m_pSource == nullptr) {
      LogPrint(LOG_AUDIO, "Audio Record no capture endpoint named like the test switch");
      return false;
    }
    // The capture endpoint is recorded directly; the loopback flag applies to playback devices
    // only.
    m_bLoopback = false;
    return true;
  }

  bool GetFriendlyName(std::u16string* pName) override { return ReadFriendlyName(m_pDevice, pName); }
  bool GetId(std::u16string* pId) override { return ReadDeviceId(m_pDevice, pId); }
  bool GetMute(bool* pMute) override {
    BOOL mute = FALSE;
    if (FAILED(m_pVolume->GetMute(&mute))) return false;
    *pMute = mute != FALSE;
    return true;
  }
  bool SetMute(bool bMute) override { return SUCCEEDED(m_pVolume->SetMute(bMute ? TRUE : FALSE, nullptr)); }
  bool GetMasterVolume(float* pVolume) override { return SUCCEEDED(m_pVolume->GetMasterVolumeLevelScalar(pVolume)); }

  bool RegisterVolumeListener(IAudioVolumeListener* pListener) override {
    // Drops any earlier registration, so each loopback has at most one callback. On failure the
    // callback is detached before its release, so no notification reaches the listener through it.
    UnregisterVolumeListener();
    m_pCallback = new CVolumeCallback(pListener);
    if (FAILED(m_pVolume->RegisterControlChangeNotify(m_pCallback))) {
      m_pCallback->Detach();
      SafeRelease(m_pCallback);
      return false;
    }
    return true;
  }
  void UnregisterVolumeListener() override {
    if (m_pCallback == nullptr) return;
    m_pVolume->UnregisterControlChangeNotify(m_pCallback);
    m_pCallback->Detach();
    SafeRelease(m_pCallback);
  }

  bool GetMixFormat(AudioFormat* pFormat) override {
    // The IAudioClient is activated on first need, shared with GetDevicePeriod. The mix format is
    // fetched once and kept until destruction, because Initialize passes the same pointer.
    if (m_pClient == nullptr && FAILED(m_pSource->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                                           reinterpret_cast<void**>(&m_pClient)))) {
      return false;
    }
    if (m_pMixFormat == nullptr && FAILED(m_pClient->GetMixFormat(&m_pMixFormat))) return false;
    const WAVEFORMATEX& wf = *m_pMixFormat;
    pFormat->wFormatTag = wf.wFormatTag;
    pFormat->nChannels = wf.nChannels;
    pFormat->nSamplesPerSec = static_cast<int>(wf.nSamplesPerSec);
    pFormat->nAvgBytesPerSec = static_cast<int>(wf.nAvgBytesPerSec);
    pFormat->nBlockAlign = wf.nBlockAlign;
    pFormat->wBitsPerSample = wf.wBitsPerSample;
    pFormat->cbSize = wf.cbSize;
    pFormat->dwChannelMask = 0;
    pFormat->sampleType = AudioSampleType::kOther;
    if (wf.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
      pFormat->sampleType = AudioSampleType::kFloat;
    } else if (wf.wFormatTag == WAVE_FORMAT_PCM) {
      pFormat->sampleType = AudioSampleType::kInteger;
    } else if (wf.wFormatTag == WAVE_FORMAT_EXTENSIBLE && wf.cbSize >= 22) {
      const auto& ext = *reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(m_pMixFormat);
      pFormat->dwChannelMask = ext.dwChannelMask;
      // The subformat's first field carries the format tag: zeroing it and comparing with
      // kSubtypeBase checks the rest. A float device's subformat then gives kind 3
      // (WAVE_FORMAT_IEEE_FLOAT) and kFloat, a PCM one kind 1 and kInteger; any other subformat
      // stays kOther.
      GUID base = ext.SubFormat;
      const unsigned long kind = base.Data1;
      base.Data1 = 0;
      if (IsEqualGUID(base, kSubtypeBase)) {
        if (kind == WAVE_FORMAT_IEEE_FLOAT) pFormat->sampleType = AudioSampleType::kFloat;
        if (kind == WAVE_FORMAT_PCM) pFormat->sampleType = AudioSampleType::kInteger;
      }
    }
    return true;
  }

  bool GetDevicePeriod(std::int64_t* pHns) override {
    if (m_pClient == nullptr && FAILED(m_pSource->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                                           reinterpret_cast<void**>(&m_pClient)))) {
      return false;
    }
    REFERENCE_TIME defaultPeriod = 0;
    // Only the default period is read, in 100-ns units: 100000 means 10 ms.
    if (FAILED(m_pClient->GetDevicePeriod(&defaultPeriod, nullptr))) return false;
    *pHns = defaultPeriod;
    return true;
  }

  bool Initialize(std::int64_t hnsBuffer) override {
    // Needs GetMixFormat to have run first, since that call creates m_pClient and m_pMixFormat.
    if (m_pClient == nullptr || m_pMixFormat == nullptr) return false;
    // DISPLAY_HIDE keeps the session out of the volume mixer. Periodicity is 0, as shared mode
    // requires.
    const DWORD flags = (m_bLoopback ? AUDCLNT_STREAMFLAGS_LOOPBACK : 0) | AUDCLNT_SESSIONFLAGS_DISPLAY_HIDE;
    if (FAILED(m_pClient->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, hnsBuffer, 0, m_pMixFormat, nullptr))) {
      return false;
    }
    UINT32 frames = 0;
    if (FAILED(m_pClient->GetBufferSize(&frames))) return false;
    return SUCCEEDED(m_pClient->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&m_pCapture)));
  }

  bool Start(int tickMs) override {
    if (m_pCapture == nullptr) return false;
    DWORD taskIndex = 0;
    // A failed MMCSS registration is only logged; recording goes on at the normal priority.
    m_hTask = AvSetMmThreadCharacteristicsW(L"Capture", &taskIndex);
    if (m_hTask == nullptr) LogPrint(LOG_AUDIO, "Audio Record MMCSS registration failed");
    // Auto-reset (FALSE), so each wait consumes exactly one tick.
    m_hTimer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    if (m_hTimer == nullptr) return false;
    LARGE_INTEGER due;
    // Negative due times are relative, in 100-ns units; -1 fires after 100 ns, then every tickMs.
    due.QuadPart = -1;  // at once
    if (!SetWaitableTimer(m_hTimer, &due, tickMs, nullptr, nullptr, FALSE)) return false;
    // Reset discards stale data before Start. m_bStarted is set last, so Stop stops only a stream
    // that really started. A failure above leaves the timer and task handle for Stop to clean up.
    if (FAILED(m_pClient->Reset()) || FAILED(m_pClient->Start())) return false;
    m_bStarted = true;
    return true;
  }

  // Each handle is nulled after release, so the destructor's second call finds nothing left to do.
  void Stop() override {
    if (m_hTimer != nullptr) {
      CancelWaitableTimer(m_hTimer);
      CloseHandle(m_hTimer);
      m_hTimer = nullptr;
    }
    if (m_hTask != nullptr) {
      AvRevertMmThreadCharacteristics(m_hTask);
      m_hTask = nullptr;
    }
    if (m_bStarted) {
      m_pClient->Stop();
      m_bStarted = false;
    }
  }

  TickWait WaitTick() override {
    if (m_hTimer == nullptr) return TickWait::kFailed;
    // WAIT_FAILED or any other result gives kFailed.
    switch (WaitForSingleObject(m_hTimer, 2000)) {
      case WAIT_OBJECT_0:
        return TickWait::kTick;
      case WAIT_TIMEOUT:
        return TickWait::kLate;
      default:
        return TickWait::kFailed;
    }
  }

  bool GetNextPacketSize(std::uint32_t* pFrames) override {
    UINT32 frames = 0;
    if (FAILED(m_pCapture->GetNextPacketSize(&frames))) return false;
    *pFrames = frames;
    return true;
  }
  // Hands out the system's buffer itself. The device position and performance-counter time are not
  // requested.
  bool GetBuffer(const std::uint8_t** ppData, std::uint32_t* pFrames, std::uint32_t* pFlags) override {
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    if (FAILED(m_pCapture->GetBuffer(&data, &frames, &flags, nullptr, nullptr))) return false;
    *ppData = data;
    *pFrames = frames;
    *pFlags = flags;
    return true;
  }
  bool ReleaseBuffer(std::uint32_t nFrames) override { return SUCCEEDED(m_pCapture->ReleaseBuffer(nFrames)); }

 private:
  // Declared first, so COM is initialised before, and uninitialised after, every interface pointer
  // below.
  CComScope m_com;
  IMMDeviceEnumerator* m_pEnumerator = nullptr;
  // The default playback device: name, volume and mute.
  IMMDevice* m_pDevice = nullptr;
  // What is recorded: the default playback device by loopback, or the test
  // switch's capture endpoint.
  IMMDevice* m_pSource = nullptr;
  bool m_bLoopback = true;
  IAudioEndpointVolume* m_pVolume = nullptr;
  IAudioClient* m_pClient = nullptr;
  IAudioCaptureClient* m_pCapture = nullptr;
  WAVEFORMATEX* m_pMixFormat = nullptr;
  CVolumeCallback* m_pCallback = nullptr;
  HANDLE m_hTask = nullptr;
  HANDLE m_hTimer = nullptr;
  bool m_bStarted = false;
};

// Each method opens its own CComScope and enumerator, so the methods work from any thread,
// independently of the recording thread's loopback.
class CCoreAudioSystem final : public IAudioSystem {
 public:
  bool GetDefaultRenderId(std::u16string* pId) override {
    CComScope com;
    IMMDeviceEnumerator* enumerator = CreateEnumerator();
    if (enumerator == nullptr) return false;
    IMMDevice* device = nullptr;
    bool ok = SUCCEEDED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device));
    if (ok) ok = ReadDeviceId(device, pId);
    SafeRelease(device);
    SafeRelease(enumerator);
    return ok;
  }

  bool ListRenderEndpoints(std::vector<AudioEndpoint>* pEndpoints) override {
    // Cleared first: after a failure the vector holds the endpoints read up to that point.
    pEndpoints->clear();
    CComScope com;
    IMMDeviceEnumerator* enumerator = CreateEnumerator();
    if (enumerator == nullptr) return false;
    IMMDeviceCollection* collection = nullptr;
    UINT count = 0;
    bool ok = SUCCEEDED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &collection)) &&
              SUCCEEDED(collection->GetCount(&count));
    for (UINT i = 0; ok && i < count; ++i) {
      IMMDevice* device = nullptr;
      if (FAILED(collection->Item(i, &device))) {
        ok = false;
        break;
      }
      AudioEndpoint endpoint;
      const bool idRead = ReadDeviceId(device, &endpoint.id);
      endpoint.bNameRead = idRead && ReadFriendlyName(device, &endpoint.friendlyName);
      SafeRelease(device);
      pEndpoints->push_back(endpoint);
      // Ending here keeps a device with an unreadable id or name as the last entry while ok stays
      // true. With three devices where the second's store fails, the result holds two entries, the
      // second with bNameRead false.
      if (!endpoint.bNameRead) break;
    }
    SafeRelease(collection);
    SafeRelease(enumerator);
    return ok;
  }

  bool SetDefaultEndpoint(const std::u16string& id) override {
    CComScope com;
    IPolicyConfigSlots* policy = nullptr;
    if (FAILED(CoCreateInstance(kClsidPolicyConfig, nullptr, CLSCTX_ALL, kIidPolicyConfig,
                                reinterpret_cast<void**>(&policy)))) {
      return false;
    }
    const std::wstring wide = ToWide(id);
    // Only the console role is set; the multimedia and communications roles keep their own
    // defaults.
    const HRESULT hr = policy->SetDefaultEndpoint(wide.c_str(), eConsole);
    SafeRelease(policy);
    return SUCCEEDED(hr);
  }

  bool SetEndpointMute(const std::u16string& id, bool bMute) override {
    CComScope com;
    IMMDeviceEnumerator* enumerator = CreateEnumerator();
    if (enumerator == nullptr) return false;
    IMMDevice* device = nullptr;
    IAudioEndpointVolume* volume = nullptr;
    const std::wstring wide = ToWide(id);
    // An id that no longer names a device fails at GetDevice, and false comes back.
    bool ok = SUCCEEDED(enumerator->GetDevice(wide.c_str(), &device)) &&
              SUCCEEDED(device->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr,
                                         reinterpret_cast<void**>(&volume)));
    if (ok) ok = SUCCEEDED(volume->SetMute(bMute ? TRUE : FALSE, nullptr));
    SafeRelease(volume);
    SafeRelease(device);
    SafeRelease(enumerator);
    return ok;
  }

  std::unique_ptr<IAudioLoopback> OpenDefaultLoopback() override {
    auto loopback = std::make_unique<CCoreAudioLoopback>();
    // A failed Open returns null, and the unique_ptr releases whatever Open had already acquired.
    if (!loopback->Open()) return nullptr;
    return loopback;
  }
};

}  // namespace

// Never null on Windows; the POSIX build returns null instead.
std::unique_ptr<IAudioSystem> CreatePlatformAudioSystem() { return std::make_unique<CCoreAudioSystem>(); }

}  // namespace quorvex
