// The test build of the main program: fakes for the device manager, the
// transmitter ports and the monitor DPI, chosen by environment variables the
// test sets, and the event log the test reads (QV_MAIN_TEST_LOG).
//   QV_TEST_DONGLE      "link": the link object finds the dongle; "probe": only the probe does
//   QV_TEST_HANG_STOP   "1": the device manager's stop never returns
//   QV_TEST_SHARING     "1": the device manager starts a share when it starts (from a
//                       thread of its own)
//   QV_TEST_DPI_STEPS   "1": each DPI query answers 96, 144, 192, ... in turn
//   QV_TEST_DPI         a number: every DPI query answers it
//   QV_TEST_DPI_TICKS   "T1,T2,...": the DPI change rule's clock answers these
//                       milliseconds in turn, then the last one again
//   QV_TEST_VIEWER_DIR  the viewer's folder (its library and program checked
//                       as the program does: signed by CODE_PUBLISHER)
//   QV_TEST_VIEWER_UNIT the connect target's address; with it the messages
//                       "QuorvexTest.OpenViewer" (the toolbar's viewer button)
//                       and "QuorvexTest.ViewerDownload" (the link-up's
//                       background download) posted to the main window act
//   QV_TEST_STATUS      the device status the manager reports (default 3)
//   QV_TEST_BOX_LOOP    "1": the message boxes stay open until closed
//   QV_TEST_BOX_ANSWER  "ok", "cancel" or "wait": how a shown box answers itself; unset,
//                       the exit question is confirmed and the other boxes refused
//   QV_TEST_WIFI_WORLD  the program's own services, with the Wi-Fi manager in a
//                       simulated world (main_test_wifi_world_win.cpp)
//   QV_TEST_DONGLE_WORLD the program's own services with a simulated dongle
//                       (main_test_dongle_world_win.cpp)
//   QV_TEST_LINK_UNIT   a base unit's address: the real device manager, network
//                       client, share device and workers instead of the fakes,
//                       connected to that address at start (as the device list's
//                       connect would)
//   QV_TEST_VDISPLAY    "1": the extended screen's virtual-display driver is a
//                       fake that logs its plug-in and plug-out
//   QV_TEST_WIFI_JOIN   with "world" (and QV_TEST_WIFI_WORLD): these fakes, but
//                       the automatic join goes through the Wi-Fi manager in
//                       the simulated world
//   QV_TEST_WORLD_DRIVE with "world" joins: the world's drives as that variable
//                       says there, scanned by the dongle-volume thread from
//                       the fake device manager's start to its stop
//   QV_TEST_SOCKET_LAYER "fails": the socket layer does not start (WSASYSNOTREADY)
//   QV_TEST_USB_GATE    a file's path: closing our own files on USB disks walks
//                       one file handle on a USB disk whose drive, asked,
//                       answers only while that file does not exist ("usb files
//                       drive stalls", "usb files drive answers", "usb files
//                       closed")
//   QV_TEST_AUDIO       "1": the share records from a simulated sound system
//                       whose one playback device logs its mute and default
//                       changes (Wine has no loopback recording)
//
// Otherwise a share runs the real media workers (GDI capture) against a device manager
// side that reports itself connected and drains the H.264 queue.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/logic/extended_screen_logic.h"
#include "app/main_window/main_dlg.h"
#include "app/main_services.h"
#include "app/panes/message_box_dlg.h"
#include "app/share_workers.h"
#include "app/main_test_event.h"
#include "core/text.h"
#include "core/usb_handles.h"
#include "core/win_util.h"
#include "dongle_sim.h"
#include "link/net/device_cmd.h"
#include "link/device_manager/device_manage.h"
#include "link/net/device_search.h"
#include "link/net/net_client.h"
#include "link/wifi/usb_device.h"
#include "link/wifi/wifi_manager.h"
#include "viewer/viewer_test_util.h"
#include "media/stream_config.h"

namespace quorvex::app {

// A variable of the test's environment, "" when unset; also the worlds'.
std::string TestEnv(const char* name) {
  char value[512] = {};
  const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value) : std::string();
}

namespace {

std::mutex g_logLock;

DeviceInfo ViewerUnit() { return test::UnitAt(TestEnv("QV_TEST_VIEWER_UNIT")); }

// The toolbar is not there to press its viewer button: messages that the
// test posts to the main window stand in, caught before they are dispatched.
CMainDlg* g_mainDlg = nullptr;
HHOOK g_viewerHook = nullptr;

LRESULT CALLBACK ViewerMessageHook(int code, WPARAM removed, LPARAM lParam) {
  static const UINT openViewer = RegisterWindowMessageW(L"QuorvexTest.OpenViewer");
  static const UINT viewerDownload = RegisterWindowMessageW(L"QuorvexTest.ViewerDownload");
  auto* msg = reinterpret_cast<MSG*>(lParam);
  if (code == HC_ACTION && removed == PM_REMOVE && g_mainDlg != nullptr && msg->hwnd == g_mainDlg->Hwnd()) {
    if (msg->message == openViewer) {
      msg->message = WM_NULL;
      g_mainDlg->OpenPeerScopeViewer();
    } else if (msg->message == viewerDownload) {
      msg->message = WM_NULL;
      if (!g_mainDlg->ViewerFilesPresent(0)) g_mainDlg->RequestViewerDownload(ViewerUnit());
    }
  }
  return CallNextHookEx(g_viewerHook, code, removed, lParam);
}

class FakeDeviceManager : public IDeviceManagerControl {
 public:
  void Start(IDeviceHost* host) override {
    MainTestEvent("dm start");
    // The world's drives are scanned by the dongle-volume thread that the
    // real manager starts.
    if (!TestEnv("QV_TEST_WORLD_DRIVE").empty()) {
      CUsbDevice::Instance().StartPresenceThread(CWifiManager::Instance());
    }
    if (TestEnv("QV_TEST_SHARING") == "1" && host != nullptr) {
      // From another thread, as the dispatch thread starts a share; the stop
      // comes on the window's thread.
      std::thread([host] { host->SharingScreenStart(); }).join();
    }
    // On the GUI thread, like the toolbar.
    if (!TestEnv("QV_TEST_VIEWER_UNIT").empty() && g_viewerHook == nullptr) {
      g_mainDlg = dynamic_cast<CMainDlg*>(host);
      g_viewerHook = SetWindowsHookExW(WH_GETMESSAGE, ViewerMessageHook, nullptr, GetCurrentThreadId());
      MainTestEvent("viewer hook ready=%d", g_viewerHook != nullptr ? 1 : 0);
    }
  }
  void Stop() override {
    MainTestEvent("dm stop");
    if (!TestEnv("QV_TEST_WORLD_DRIVE").empty()) CUsbDevice::Instance().StopPresenceThread();
    if (g_viewerHook != nullptr) UnhookWindowsHookEx(g_viewerHook);
    g_viewerHook = nullptr;
    g_mainDlg = nullptr;
    if (TestEnv("QV_TEST_HANG_STOP") == "1") {
      for (;;) Sleep(1000);
    }
  }
  void OnDeviceStatusChange(int status) override { MainTestEvent("dm status %d", status); }
  bool ModeratorLock() const override { return m_lock.load() != 0; }
  void SetModeratorLock(int lock) override {
    m_lock.store(lock);
    MainTestEvent("dm moderator lock %d", lock);
  }
  // QV_TEST_STATUS: the status the manager reports (default 3).
  int DeviceStatus() const override {
    const std::string s = TestEnv("QV_TEST_STATUS");
    return s.empty() ? 3 : std::atoi(s.c_str());
  }
  void SetHdmiDongleState(int value) override { MainTestEvent("dm dongle state %d", value); }
  void SendValue43(int value) override { MainTestEvent("dm value43 %d", value); }
  void SendBasicInfo() override { MainTestEvent("dm basic info"); }

  bool IsConnected() const override { return false; }
  bool ProgramVersionMismatch() const override { return false; }
  bool SecondModelReceiver() const override { return false; }
  // One connect target for the whole run.
  bool MarkVersionNoticeShown() override { return !m_noticeShown.exchange(true); }


 private:
  std::atomic<int> m_lock{0};
  std::atomic<bool> m_noticeShown{false};
};

// The virtual-display driver, present, logging what it is asked.
class LoggingVirtualDisplay : public IVirtualDisplay {
 public:
  bool Open() override {
    m_open = true;
    MainTestEvent("vdisplay open");
    return true;
  }
  bool IsOpen() const override { return m_open; }
  void Close() override {
    if (m_open) MainTestEvent("vdisplay close");
    m_open = false;
  }
  bool Control(std::uint32_t code, const void*, std::size_t length, std::uint32_t* lastError) override {
    const LocalDate today = Today();
    const char* what = code == GetVMonitorIoctlTimeCode(VirtualDisplayRequest::kPlugIn, today)    ? "plug in"
                       : code == GetVMonitorIoctlTimeCode(VirtualDisplayRequest::kPlugOut, today) ? "plug out"
                                                                                                   : "other";
    MainTestEvent("vdisplay %s %zu", what, length);
    *lastError = 0;
    return true;
  }
  LocalDate Today() override {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return LocalDate{now.wYear, now.wMonth, now.wDay};
  }

 private:
  bool m_open = false;
};

// One playback device, "Speakers", recorded in silence; its mute and the
// default device's changes are logged, whoever makes them.
class LoggingAudioSystem : public IAudioSystem {
 public:
  static constexpr const char16_t* kId = u"{0.0.0.00000000}.{test-speakers}";

  class Loopback : public IAudioLoopback {
   public:
    bool GetFriendlyName(std::u16string* pName) override {
      *pName = u"Speakers";
      return true;
    }
    bool GetId(std::u16string* pId) override {
      *pId = kId;
      return true;
    }
    bool GetMute(bool* pMute) override {
      *pMute = s_muted.load();
      return true;
    }
    bool SetMute(bool bMute) override { return SetSpeakersMute(bMute, "recorder"); }
    bool GetMasterVolume(float* pVolume) override {
      *pVolume = 1.0f;
      return true;
    }
    bool RegisterVolumeListener(IAudioVolumeListener*) override { return true; }
    void UnregisterVolumeListener() override {}
    bool GetMixFormat(AudioFormat* pFormat) override {
      pFormat->wFormatTag = 3;
      pFormat->nChannels = 2;
      pFormat->nSamplesPerSec = 48000;
      pFormat->nBlockAlign = 8;
      pFormat->nAvgBytesPerSec = 48000 * 8;
      pFormat->wBitsPerSample = 32;
      pFormat->sampleType = AudioSampleType::kFloat;
      return true;
    }
    bool GetDevicePeriod(std::int64_t* pHns) override {
      *pHns = 100000;
      return true;
    }
    bool Initialize(std::int64_t) override { return true; }
    bool Start(int) override { return true; }
    void Stop() override {}
    TickWait WaitTick() override {
      Sleep(10);
      return TickWait::kTick;
    }
    bool GetNextPacketSize(std::uint32_t* pFrames) override {
      *pFrames = 0;
      return true;
    }
    bool GetBuffer(const std::uint8_t**, std::uint32_t*, std::uint32_t*) override { return false; }
    bool ReleaseBuffer(std::uint32_t) override { return true; }
  };

  bool GetDefaultRenderId(std::u16string* pId) override {
    *pId = kId;
    return true;
  }
  bool ListRenderEndpoints(std::vector<AudioEndpoint>* pEndpoints) override {
    *pEndpoints = {AudioEndpoint{kId, u"Speakers", true}};
    return true;
  }
  bool SetDefaultEndpoint(const std::u16string&) override {
    MainTestEvent("audio default changed");
    return true;
  }
  bool SetEndpointMute(const std::u16string& id, bool bMute) override {
    return id == kId && SetSpeakersMute(bMute, "undo");
  }
  std::unique_ptr<IAudioLoopback> OpenDefaultLoopback() override { return std::make_unique<Loopback>(); }

 private:
  static bool SetSpeakersMute(bool mute, const char* by) {
    s_muted.store(mute);
    MainTestEvent("audio mute %d by %s", mute ? 1 : 0, by);
    return true;
  }
  static inline std::atomic<bool> s_muted{false};
};

// Connected from the start; its share thread takes the encoded frames off
// the queue it was lent, as the device manager's does, and ends before the
// share stop goes on.
class TestShareDevice : public IShareDevice {
 public:
  ~TestShareDevice() override { StopShare(); }
  int DeviceStatus() const override { return DEVICE_STATUS_CONNECTED; }
  void SetAudioQueue(IFrameQueue<CFrameData>* queue) override { m_audio.store(queue); }
  void SetVideoQueue(IFrameQueue<CFrameData>* queue) override {
    m_video.store(queue);
    MainTestEvent("dm video queue %s", queue != nullptr ? "lent" : "taken back");
  }
  int SetDisplaySize(int keepAspect, bool send, int width, int height) override {
    MainTestEvent("dm display size %d %d %dx%d", keepAspect, send ? 1 : 0, width, height);
    return 0;
  }
  void SetSourceSize(int width, int height) override { MainTestEvent("dm source size %dx%d", width, height); }
  void SetScreenRects(const ShareRect&, const ShareRect&) override {}
  int SetTouchEnable(int) override { return 0; }
  int SetCursorMode(int) override { return 0; }
  void StoreCursorMode(int) override {}
  void StartShare() override {
    MainTestEvent("dm share start");
    m_stop.store(false);
    m_thread = std::thread([this] { Drain(); });
  }
  void StopShare() override {
    m_stop.store(true);
    if (m_thread.joinable()) {
      m_thread.join();
      MainTestEvent("dm share frames %d audio %d", m_frames, m_audioFrames);
    }
  }
  bool WaitShareIdle(std::chrono::milliseconds) override { return true; }

 private:
  void Drain() {
    m_frames = m_audioFrames = 0;
    while (!m_stop.load()) {
      CFrameData* frame = nullptr;
      IFrameQueue<CFrameData>* audio = m_audio.load();
      if (audio != nullptr && audio->HasFrame() && audio->GetReadFrame(&frame) && frame != nullptr) {
        ++m_audioFrames;
        audio->ReleaseReadFrame();
      }
      IFrameQueue<CFrameData>* video = m_video.load();
      if (video != nullptr && video->HasFrame() && video->GetReadFrame(&frame) && frame != nullptr) {
        if (m_frames == 0) MainTestEvent("dm first frame %d bytes", frame->m_nDataLen);
        if (++m_frames == kSteadyRecords) MainTestEvent("dm steady %d records", m_frames);
        video->ReleaseReadFrame();
      } else {
        Sleep(2);
      }
    }
  }

  // About a second of pictures at 25 a second, one record or more each.
  static constexpr int kSteadyRecords = 30;
  std::atomic<IFrameQueue<CFrameData>*> m_audio{nullptr}, m_video{nullptr};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  int m_frames = 0, m_audioFrames = 0;
};

// The real device manager, connected at start to QV_TEST_LINK_UNIT the way
// the device list's connect does it: any share stopped, the target set, the
// network client pointed at the address.
class LinkedDeviceManager : public IDeviceManagerControl {
 public:
  explicit LinkedDeviceManager(std::string address)
      : m_real(CreateDeviceManagerControl(false)), m_address(std::move(address)) {}
  void Start(IDeviceHost* host) override {
    m_real->Start(host);
    MainTestEvent("dm start");
    if (host != nullptr && host->IsSharing()) host->SharingScreenStop();
    CDeviceManage::Instance().SetConnectTarget(test::UnitAt(m_address));
    const int result = CDeviceCmdApi::Connect(1, m_address.c_str());
    MainTestEvent("dm connect %s %d", m_address.c_str(), result);
  }
  void Stop() override {
    MainTestEvent("dm stop");
    m_real->Stop();
    MainTestEvent("dm stopped");
  }
  void OnDeviceStatusChange(int status) override { m_real->OnDeviceStatusChange(status); }
  bool ModeratorLock() const override { return m_real->ModeratorLock(); }
  bool IsConnected() const override { return m_real->IsConnected(); }
  bool ProgramVersionMismatch() const override { return m_real->ProgramVersionMismatch(); }
  bool SecondModelReceiver() const override { return m_real->SecondModelReceiver(); }
  bool MarkVersionNoticeShown() override { return m_real->MarkVersionNoticeShown(); }
  void SetModeratorLock(int lock) override { m_real->SetModeratorLock(lock); }
  int DeviceStatus() const override { return m_real->DeviceStatus(); }
  void SetHdmiDongleState(int value) override { m_real->SetHdmiDongleState(value); }
  void SendValue43(int value) override { m_real->SendValue43(value); }
  void SendBasicInfo() override { m_real->SendBasicInfo(); }

 private:
  std::unique_ptr<IDeviceManagerControl> m_real;
  std::string m_address;
};

// A socket layer whose network subsystem is not ready.
class UnreadySocketLayer : public ISocketLayer {
 public:
  static constexpr int kNotReady = 10091;  // WSASYSNOTREADY
  int Start() override { return kNotReady; }
  void End() override { MainTestEvent("socket layer ended without a start"); }
};

// One own file handle on a USB disk E:, whose drive answers the bus query
// only while the gate file is absent (a drive that hangs).
class UsbDiskHandles : public IOwnHandles {
 public:
  explicit UsbDiskHandles(std::string gate) : m_gate(std::move(gate)) {}
  std::vector<HandleValue> List() override { return {kHandle}; }
  std::u16string TypeName(HandleValue) override { return u"File"; }
  int FileType(HandleValue) override { return kFileTypeDisk; }
  std::u16string FinalPath(HandleValue) override { return u"\\\\?\\E:\\slides.pptx"; }
  bool IsUsbVolume(char16_t) override {
    if (Closed()) {
      MainTestEvent("usb files drive stalls");
      while (Closed()) Sleep(20);
      MainTestEvent("usb files drive answers");
    }
    return true;
  }
  void Close(HandleValue handle) override {
    MainTestEvent("usb files closed 0x%llx", static_cast<unsigned long long>(handle));
  }
  bool IsCurrentDirectory(HandleValue) override { return false; }
  bool MoveCurrentDirectoryOff(char16_t) override { return false; }

 private:
  static constexpr HandleValue kHandle = 0x5A4;
  bool Closed() const { return GetFileAttributesA(m_gate.c_str()) != INVALID_FILE_ATTRIBUTES; }
  const std::string m_gate;
};

// Discovery without a network: the units of QV_TEST_UNITS ("name@address;..."
// in UTF-8; a name ending in '*' asks for a password) are found at each start
// and nothing is sent.
class ListedDiscovery : public IUnitDiscovery {
 public:
  void SetSink(IDeviceFoundSink* sink) override { m_sink.store(sink); }
  void Start() override {
    std::vector<DeviceInfo> found;
    const std::string list = TestEnv("QV_TEST_UNITS");
    std::size_t pos = 0;
    while (pos < list.size()) {
      std::size_t end = list.find(';', pos);
      if (end == std::string::npos) end = list.size();
      const std::string item = list.substr(pos, end - pos);
      pos = end + 1;
      const std::size_t at = item.rfind('@');
      if (at == std::string::npos) continue;
      DeviceInfo unit = test::UnitAt(item.substr(at + 1));
      std::string name = item.substr(0, at);
      if (!name.empty() && name.back() == '*') {
        name.pop_back();
        unit.bPasswordRequired = 1;
      }
      CopyStringBounded(unit.szRoomName, name.c_str(), sizeof unit.szRoomName - 1);
      found.push_back(unit);
    }
    MainTestEvent("discovery start %zu", found.size());
    IDeviceFoundSink* sink = m_sink.load();
    for (const DeviceInfo& unit : found) {
      if (sink != nullptr) sink->OnDeviceFound(unit);
    }
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_found = std::move(found);
    }
    MainTestEvent("discovery found");
  }
  void Stop() override {}
  void Take(std::vector<DeviceInfo>& records) override {
    std::lock_guard<std::mutex> lock(m_lock);
    records.insert(records.end(), m_found.begin(), m_found.end());
    m_found.clear();
  }

 private:
  std::atomic<IDeviceFoundSink*> m_sink{nullptr};
  std::mutex m_lock;
  std::vector<DeviceInfo> m_found;
};

}  // namespace

void EnterDongleWorld();  // main_test_dongle_world_win.cpp

namespace {

// A shown box answers itself as QV_TEST_BOX_ANSWER says ("ok", "cancel", or
// "wait" for the test to answer); unset, the exit question is confirmed and
// the others are refused, so that runs still end through the tray.
// QV_TEST_BOX_LOOP=1 keeps every box open and reports the end of the hub's.
MainServices WithTestBoxes(MainServices s) {
  s.boxShown = [](HWND box, int mode) {
    MainTestEvent("box shown %d %llu", mode, static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(box)));
    if (TestEnv("QV_TEST_BOX_LOOP") == "1") {
      MainTestEvent("box loop runs");
      return;
    }
    const std::string answer = TestEnv("QV_TEST_BOX_ANSWER");
    if (answer == "wait") return;
    const bool ok = answer.empty() ? mode == kMsgModeExit : answer == "ok";
    const WORD id = ok ? IDOK : IDCANCEL;
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
  };
  s.boxEnded = [] {
    if (TestEnv("QV_TEST_BOX_LOOP") == "1") MainTestEvent("box loop ends");
  };
  return s;
}

}  // namespace

// Every event goes to the log when the test names one (QV_MAIN_TEST_LOG).
bool MainTestEventsOn() { return true; }

void MainTestEvent(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  const std::string path = TestEnv("QV_MAIN_TEST_LOG");
  if (path.empty()) return;
  char line[640];
  const int n = std::snprintf(line, sizeof line, "%llu %lu %s\n", static_cast<unsigned long long>(GetTickCount64()),
                              GetCurrentProcessId(), text);
  std::lock_guard<std::mutex> lock(g_logLock);
  HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line, static_cast<DWORD>(n), &written, nullptr);
  CloseHandle(file);
}

MainServices& GetMainServices() {
  // The Wi-Fi world (main_test_wifi_world_win.cpp): the program's own
  // services, its Wi-Fi manager over the simulated drive and Wi-Fi service.
  if (!TestEnv("QV_TEST_WIFI_WORLD").empty() && TestEnv("QV_TEST_WIFI_JOIN") != "world") {
    static MainServices world = WithTestBoxes(SystemMainServices());
    return world;
  }
  // The dongle world (main_test_dongle_world_win.cpp): the program's own
  // services with a simulated dongle at the HID port; discovery lists units
  // instead of searching the network.
  if (!TestEnv("QV_TEST_DONGLE_WORLD").empty()) {
    static ListedDiscovery listed;
    static MainServices world = [] {
      EnterDongleWorld();
      MainServices s = SystemMainServices();
      s.discovery = &listed;
      return WithTestBoxes(std::move(s));
    }();
    return world;
  }
  static FakeDeviceManager deviceManager;
  static test::FakeClock clock;
  static test::SimDongle linkPort(&clock), probePort(&clock);
  static CHidDevice link(linkPort, clock);
  static CAppContext context(probePort, clock);
  static std::atomic<int> dpiStep{0};
  static std::unique_ptr<IShareWorkerFactory> shareWorkers = CreateMediaShareWorkers(
      TestEnv("QV_TEST_AUDIO") == "1" ? std::function<std::unique_ptr<IAudioSystem>()>(
                                            [] { return std::make_unique<LoggingAudioSystem>(); })
                                      : nullptr);
  static TestShareDevice shareDevice;
  static MainServices services = [] {
    const std::string dongle = TestEnv("QV_TEST_DONGLE");
    if (dongle == "link") linkPort.AddDongle();
    if (dongle == "link" || dongle == "probe") probePort.AddDongle();
    MainServices s;
    static UnreadySocketLayer unready;
    s.socketLayer = TestEnv("QV_TEST_SOCKET_LAYER") == "fails" ? &unready : &SystemSocketLayer();
    s.deviceManager = &deviceManager;
    s.probeTransmitter = [] { return RunStartupProbe(link, context); };
    s.monitorDpi = [](HMONITOR) -> UINT {
      const std::string fixed = TestEnv("QV_TEST_DPI");
      if (!fixed.empty()) return static_cast<UINT>(std::atoi(fixed.c_str()));
      if (TestEnv("QV_TEST_DPI_STEPS") != "1") return 0;
      return static_cast<UINT>(96 + 48 * dpiStep.fetch_add(1));
    };
    if (!TestEnv("QV_TEST_DPI_TICKS").empty()) {
      s.dpiTickCount = [] {
        static const std::vector<DWORD> ticks = [] {
          std::vector<DWORD> list;
          std::string text = TestEnv("QV_TEST_DPI_TICKS");
          for (std::size_t at = 0; at < text.size();) {
            const std::size_t comma = std::min(text.find(',', at), text.size());
            list.push_back(static_cast<DWORD>(std::strtoul(text.substr(at, comma - at).c_str(), nullptr, 10)));
            at = comma + 1;
          }
          return list;
        }();
        static std::size_t next = 0;  // read on the GUI thread only
        const DWORD tick = ticks[std::min(next, ticks.size() - 1)];
        ++next;
        MainTestEvent("dpi tick %lu", static_cast<unsigned long>(tick));
        return tick;
      };
    }
    s.closeFilesOnUsbDisk = [](const std::atomic<bool>& givenUp) {
      MainTestEvent("close usb files");
      const std::string gate = TestEnv("QV_TEST_USB_GATE");
      if (gate.empty()) return 0;
      UsbDiskHandles handles(gate);
      return CloseFilesOnUsbDisk(handles, &givenUp);
    };
    s.setHidPollPause = [](int flag) { MainTestEvent("poll pause %d", flag); };
    s.viewerOptions = [] {
      PeerScopeOptions options;
      options.viewerFolder = ToWString(Utf8ToWide(TestEnv("QV_TEST_VIEWER_DIR")));
      return options;
    };
    s.connectTarget = [] { return ViewerUnit(); };
    s.askUnitAddress = [] {
      MainTestEvent("unit address asked");
      return std::string();
    };
    s.pcAddress = [](bool sharing) { return std::string(sharing ? "10.0.0.2" : "10.9.8.7"); };
    s.shareWorkers = shareWorkers.get();
    s.shareDevice = &shareDevice;
    const std::string unit = TestEnv("QV_TEST_LINK_UNIT");
    if (!unit.empty()) {
      static LinkedDeviceManager linked(unit);
      static const std::unique_ptr<IShareDevice> linkedShare = CreateDeviceManagerShareLink(CDeviceManage::Instance());
      s.deviceManager = &linked;
      s.shareDevice = linkedShare.get();
      s.connectTarget = [] { return CDeviceManage::Instance().ConnectTarget(); };
      s.askUnitAddress = [] { return CDeviceManage::Instance().GetTcrIp(); };
      s.pcAddress = [](bool) { return CNetClient::Instance().LocalIp(); };
    }
    // The GDI path: Wine has no desktop duplication.
    CStreamConfig::Instance().SetValue(0, STREAM_CFG_HIGH_FRAME_RATE);
    s.closeWifiPrompt = [] { MainTestEvent("close wifi prompt"); };
    static ListedDiscovery discovery;
    s.discovery = &discovery;
    s.connectUnit = [linked = !unit.empty()](std::uint32_t key, const DeviceInfo& target) {
      MainTestEvent("connect unit %08x %s", key, target.szIpAddress);
      if (!linked) return;
      CDeviceManage::Instance().SetConnectTarget(target);
      CDeviceCmdApi::Connect(key != 0 ? 1 : 0, target.szIpAddress);
    };
    // The dongle's record: the unit to connect to automatically and its
    // administrator password; the Wi-Fi join answers QV_TEST_WIFI_JOIN.
    s.dongleRecord = [] {
      AutoConnectRecord record;
      record.receiverName = TestEnv("QV_TEST_RECORD_UNIT");
      record.adminPassword = TestEnv("QV_TEST_RECORD_ADMIN");
      return record;
    };
    if (TestEnv("QV_TEST_VDISPLAY") == "1") s.virtualDisplay = [] { return std::make_unique<LoggingVirtualDisplay>(); };
    s.connectWifi = [](int mode) {
      const std::string answer = TestEnv("QV_TEST_WIFI_JOIN");
      if (answer == "world") {
        // The simulated world's manager, with the record of its dongle volume.
        CWifiManager& wifi = CWifiManager::Instance();
        wifi.FindUDiskDevice(0, 0, false);
        MainTestEvent("connect wifi %d in the world", mode);
        const int result = wifi.ConnectWiFi(mode);
        MainTestEvent("connect wifi %d -> %d", mode, result);
        return result;
      }
      const int result = answer.empty() ? 0 : std::atoi(answer.c_str());
      MainTestEvent("connect wifi %d -> %d", mode, result);
      return result;
    };
    s.sendPageKey = [](int key) { MainTestEvent("page key %d", key); };
    return WithTestBoxes(std::move(s));
  }();
  return services;
}

}  // namespace quorvex::app
