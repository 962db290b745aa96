// A user's application that makes sound: plays a sine tone through the
// default playback device in shared mode, the way any program's sound reaches
// the system mix. The main job and the sound tests play it while sharing and
// look for the tone in what the base unit received.
//
// Usage: tone_player.exe [--hz 440] [--level 0.5] [--seconds 60]
//                        [--ready-event NAME] [--stop-event NAME]
// Prints "tone playing hz=... rate=... channels=..." and sets the ready event
// once the stream runs; ends when the stop event is set or the seconds are up.
// Exit code 0, or 1 with a line on stderr when no sound could be played.
#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <objbase.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

const CLSID kClsidDeviceEnumerator = {0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
// KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT differ only in their first field.
const GUID kSubtypeBase = {0x00000000, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr double kPi = 3.14159265358979323846;
// A second of sound ahead: on a loaded machine this process may wait far
// longer than 200 ms for its turn, and a buffer that runs dry leaves a gap in
// the tone that the recording then holds.
constexpr REFERENCE_TIME kBufferHns = 10000000;
constexpr DWORD kFillEveryMs = 10;

enum class Samples { kFloat32, kInt16, kOther };

Samples SampleKind(const WAVEFORMATEX& wf) {
  WORD tag = wf.wFormatTag;
  if (tag == WAVE_FORMAT_EXTENSIBLE && wf.cbSize >= 22) {
    GUID base = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(wf).SubFormat;
    tag = static_cast<WORD>(base.Data1);
    base.Data1 = 0;
    if (!IsEqualGUID(base, kSubtypeBase)) return Samples::kOther;
  }
  if (tag == WAVE_FORMAT_IEEE_FLOAT && wf.wBitsPerSample == 32) return Samples::kFloat32;
  if (tag == WAVE_FORMAT_PCM && wf.wBitsPerSample == 16) return Samples::kInt16;
  return Samples::kOther;
}

template <typename T>
void Release(T*& p) {
  if (p != nullptr) {
    p->Release();
    p = nullptr;
  }
}

int Fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "tone_player: %s (0x%08lx)\n", what, static_cast<unsigned long>(hr));
  return 1;
}

// A name opens the parent's event (or makes it); without one, an event of our own nobody sets.
HANDLE Event(const std::string& name) {
  return CreateEventA(nullptr, TRUE, FALSE, name.empty() ? nullptr : name.c_str());
}

class Player {
 public:
  ~Player() {
    if (m_pFormat != nullptr) CoTaskMemFree(m_pFormat);
    Release(m_pRender);
    Release(m_pClient);
    Release(m_pDevice);
    Release(m_pEnumerator);
  }

  int Open() {
    HRESULT hr = CoCreateInstance(kClsidDeviceEnumerator, nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                  reinterpret_cast<void**>(&m_pEnumerator));
    if (FAILED(hr)) return Fail("no device enumerator", hr);
    if (FAILED(hr = m_pEnumerator->GetDefaultAudioEndpoint(eRender, eConsole, &m_pDevice)))
      return Fail("no default playback device", hr);
    if (FAILED(hr = m_pDevice->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                        reinterpret_cast<void**>(&m_pClient))))
      return Fail("no audio client", hr);
    if (FAILED(hr = m_pClient->GetMixFormat(&m_pFormat))) return Fail("no mix format", hr);
    m_kind = SampleKind(*m_pFormat);
    if (m_kind == Samples::kOther) return Fail("mix format neither 32-bit float nor 16-bit", E_FAIL);
    if (FAILED(hr = m_pClient->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, kBufferHns, 0, m_pFormat, nullptr)))
      return Fail("Initialize", hr);
    if (FAILED(hr = m_pClient->GetBufferSize(&m_nBufferFrames))) return Fail("GetBufferSize", hr);
    if (FAILED(hr = m_pClient->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&m_pRender))))
      return Fail("no render client", hr);
    return 0;
  }

  // Tops the device buffer up with the tone.
  bool Fill() {
    UINT32 padding = 0;
    if (FAILED(m_pClient->GetCurrentPadding(&padding))) return false;
    if (padding == 0 && m_started) ++m_dry;
    const UINT32 frames = m_nBufferFrames - padding;
    if (frames == 0) return true;
    BYTE* data = nullptr;
    if (FAILED(m_pRender->GetBuffer(frames, &data))) return false;
    const int channels = m_pFormat->nChannels;
    const double step = 2.0 * kPi * m_hz / m_pFormat->nSamplesPerSec;
    for (UINT32 i = 0; i < frames; ++i) {
      const double value = m_level * std::sin(m_phase);
      m_phase += step;
      if (m_phase >= 2.0 * kPi) m_phase -= 2.0 * kPi;
      for (int c = 0; c < channels; ++c) {
        const std::size_t at = static_cast<std::size_t>(i) * channels + c;
        if (m_kind == Samples::kFloat32) {
          reinterpret_cast<float*>(data)[at] = static_cast<float>(value);
        } else {
          reinterpret_cast<short*>(data)[at] = static_cast<short>(std::lround(value * 32767.0));
        }
      }
    }
    return SUCCEEDED(m_pRender->ReleaseBuffer(frames, 0));
  }

  int Play(double hz, double level, DWORD ms, HANDLE ready, HANDLE stop) {
    m_hz = hz;
    m_level = level;
    if (!Fill()) return Fail("first fill", E_FAIL);
    const HRESULT hr = m_pClient->Start();
    if (FAILED(hr)) return Fail("Start", hr);
    m_started = true;
    std::printf("tone playing hz=%g rate=%lu channels=%u\n", hz, static_cast<unsigned long>(m_pFormat->nSamplesPerSec),
                static_cast<unsigned>(m_pFormat->nChannels));
    std::fflush(stdout);
    SetEvent(ready);
    const ULONGLONG end = GetTickCount64() + ms;
    bool ok = true;
    while (ok && GetTickCount64() < end && WaitForSingleObject(stop, kFillEveryMs) == WAIT_TIMEOUT) ok = Fill();
    m_pClient->Stop();
    // A gap in the recording then comes from here, not from the recorder.
    if (m_dry > 0) std::fprintf(stderr, "tone_player: the buffer ran dry %d times\n", m_dry);
    return ok ? 0 : Fail("the device stopped taking sound", E_FAIL);
  }

 private:
  IMMDeviceEnumerator* m_pEnumerator = nullptr;
  IMMDevice* m_pDevice = nullptr;
  IAudioClient* m_pClient = nullptr;
  IAudioRenderClient* m_pRender = nullptr;
  WAVEFORMATEX* m_pFormat = nullptr;
  Samples m_kind = Samples::kOther;
  UINT32 m_nBufferFrames = 0;
  double m_hz = 440.0;
  double m_level = 0.5;
  double m_phase = 0.0;
  bool m_started = false;
  int m_dry = 0;  // fills that found the buffer empty
};

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> a = {{"--hz", "440"}, {"--level", "0.5"}, {"--seconds", "60"}};
  for (int i = 1; i + 1 < argc; i += 2) a[argv[i]] = argv[i + 1];
  const double hz = std::atof(a["--hz"].c_str());
  const double level = std::atof(a["--level"].c_str());
  const double seconds = std::atof(a["--seconds"].c_str());
  if (hz <= 0.0 || level <= 0.0 || level > 1.0 || seconds <= 0.0) {
    std::fprintf(stderr, "usage: tone_player [--hz N] [--level 0..1] [--seconds N] [--ready-event NAME] [--stop-event NAME]\n");
    return 2;
  }
  HANDLE ready = Event(a["--ready-event"]);
  HANDLE stop = Event(a["--stop-event"]);
  if (ready == nullptr || stop == nullptr) return Fail("no events", HRESULT_FROM_WIN32(GetLastError()));
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int rc = 0;
  {
    Player player;
    rc = player.Open();
    if (rc == 0) rc = player.Play(hz, level, static_cast<DWORD>(seconds * 1000.0), ready, stop);
  }
  if (SUCCEEDED(com)) CoUninitialize();
  CloseHandle(ready);
  CloseHandle(stop);
  return rc;
}
