// CDeviceManage: construction, start and stop, the device status and the
// link-up sequence, and the notifications it acts on.
#include "link/device_manager/device_manage.h"

#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "core/secure_wipe.h"
#include "core/text.h"
#include "link/device_manager/share_cursor.h"
#include "link/net/net_client.h"
#include "link/preview/preview_host.h"
#include "link/preview/remote_input.h"
#include "link/relay/mic_relay.h"
#include "link/shared/tcp_io.h"
#include "media/video_share_link.h"

namespace quorvex {

CDeviceManage& CDeviceManage::Instance() {
  // Built once on first use from the other singletons, with default options.
  static CDeviceManage manage(
      [] {
        Deps deps;
        deps.cmd = &CDeviceCmd::Instance();
        deps.crypto = &CCryptoStore::Instance();
        deps.config = &CStreamConfig::Instance();
        deps.shareLink = &CShareLinkState::Instance();
        deps.usb = &CUsbDevice::Instance();
        deps.search = &CDeviceSearch::Instance();
        deps.camera = &CCameraRelay::Instance();
        deps.mic = &CMicRelay::Instance();
        // The presence thread needs the Wi-Fi manager: the application hands
        // both over with SetPresenceThread.
        deps.rebuildNetLink = [] { CNetClient::Instance().RebuildCommandLink(); };
        // Constructed inside the argument, before manage finishes, so it is destroyed after manage
        // and deps.cursor stays valid while the destructor's Stop runs.
        static const std::unique_ptr<ICursorSource> cursor = CreateSystemCursorSource();
        deps.cursor = cursor.get();
        deps.nudgeCursor = NudgeSystemCursor;
        // Both reach back into this object: looked up when the first request
        // arrives, long after it is built.
        deps.sendPreviewScreen = [](std::uint32_t width, bool encrypted, bool previewOn) {
          static const auto hook = PreviewScreenHook(ProcessPreviewShot());
          hook(width, encrypted, previewOn);
        };
        deps.injectTouch = [](const DatagramSource& source, const std::uint8_t* datagram, std::size_t size) {
          CRemoteInput::Instance().OnTouchDatagram(source, datagram, size);
        };
        return deps;
      }(),
      Options{});
  return manage;
}

CDeviceManage::CDeviceManage(Deps deps, Options options) : m_deps(std::move(deps)), m_options(options) {
  m_pMainDlg.store(m_deps.host);
  m_cursor.store(m_deps.cursor);
  m_dwLastTouchTick.store(TickCountMs());
  // Publishing here gives the share link receiver settings before any link-up changes them.
  PublishShareLink();
}

void CDeviceManage::PublishShareLink() {
  if (m_deps.shareLink == nullptr) return;
  m_deps.shareLink->SetModel2Receiver(m_bModel2Receiver.load() != 0);
  m_deps.shareLink->SetReceiverMaxSize(m_nRecvMaxWidth.load(), m_nRecvMaxHeight.load());
}

CDeviceManage::~CDeviceManage() { Stop(); }

void CDeviceManage::SetPresenceThread(std::function<void()> start, std::function<void()> stop) {
  // Under m_csThreads, so Start and Stop never read a pair that is being replaced.
  std::lock_guard<std::mutex> lock(m_csThreads);
  m_deps.startPresence = std::move(start);
  m_deps.stopPresence = std::move(stop);
}

void CDeviceManage::Start() {
  std::lock_guard<std::mutex> lock(m_csThreads);
  // Start and Stop test m_bStarted under the same mutex, so a repeated call does nothing.
  if (m_bStarted) return;
  m_bStarted = true;
  // The stop flags are cleared and the share marked busy before the threads exist, so neither
  // thread sees a stale stop.
  SetShareIdle(false);
  m_bStopShareThread.store(false);
  m_bStopKeyThread.store(false);
  m_hShareThread = std::thread([this] { ShareThread(); });
  m_hKeyThread = std::thread([this] { KeyThread(); });
  m_deps.cmd->Start();
  m_deps.cmd->SetNotifyCallback(&CDeviceManage::NotifyEventFrom, this);
  // The link always starts in network mode with dongle mode off; SwitchToDongleMode changes it
  // later.
  m_bDongleMode.store(0);
  m_deps.cmd->SetMode(LINK_MODE_NETWORK);
  if (m_deps.usb) m_deps.usb->SetEvents(this);
  if (m_deps.startPresence) m_deps.startPresence();
}

void CDeviceManage::Stop() {
  std::lock_guard<std::mutex> lock(m_csThreads);
  if (!m_bStarted) return;
  m_bStarted = false;
  // Notification sources, presence, USB events and relays stop before either thread is joined.
  m_deps.cmd->Stop();
  m_deps.cmd->SetNotifyCallback(static_cast<DeviceNotifySourceCallback>(nullptr), nullptr);
  if (m_deps.stopPresence) m_deps.stopPresence();
  if (m_deps.usb) m_deps.usb->SetEvents(nullptr);
  if (m_deps.camera) m_deps.camera->Stop();
  if (m_deps.mic) m_deps.mic->StopThreads();
  m_bStopShareThread.store(true);
  if (m_hShareThread.joinable()) m_hShareThread.join();
  // Only now: a share stop waiting for the idle thread frees the queues that
  // a pass still under way would read.
  SetShareIdle(true);
  {
    // The flag is set under the wake mutex, so KeyThreadPause cannot test it just before the
    // notify and then sleep its full pause.
    std::lock_guard<std::mutex> wake(m_csKeyWake);
    m_bStopKeyThread.store(true);
  }
  m_cvKeyWake.notify_all();
  if (m_hKeyThread.joinable()) m_hKeyThread.join();
}

void CDeviceManage::SetShareIdle(bool idle) {
  std::lock_guard<std::mutex> lock(m_csIdle);
  m_bShareIdle = idle;
  // Only going idle wakes waiters; marking the share busy wakes nobody.
  if (idle) m_cvIdle.notify_all();
}

bool CDeviceManage::WaitShareIdle(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(m_csIdle);
  // True at once when already idle; false when the limit passes with the share thread still busy.
  return m_cvIdle.wait_for(lock, limit, [this] { return m_bShareIdle; });
}

void CDeviceManage::SleepMs(int ms) const { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void CDeviceManage::KeyThreadPause(int ms) {
  std::unique_lock<std::mutex> lock(m_csKeyWake);
  // Returns as soon as Stop sets the key-thread flag, otherwise after ms; the predicate also
  // absorbs spurious wakeups.
  m_cvKeyWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bStopKeyThread.load(); });
}

void CDeviceManage::Post(int code, std::intptr_t wparam) {
  if (IDeviceHost* host = Host()) host->PostMainEvent(code, wparam);
}

bool CDeviceManage::Sharing() const {
  IDeviceHost* host = Host();
  return host && host->IsSharing();
}

bool CDeviceManage::Exiting() const {
  IDeviceHost* host = Host();
  return host && host->IsExiting();
}

// 8 when the USB device reports found, otherwise 20, including when there is no USB dependency.
int CDeviceManage::ClientKind() const { return m_deps.usb && m_deps.usb->FoundFlag() ? 8 : 20; }

std::uint32_t CDeviceManage::SenderValue(std::uint32_t fallback) const {
  // The launcher state is 1 while RunLinkUpSequence runs and stays 1 when its launcher step fails,
  // so the fallback is used then too.
  if (m_bDongleMode.load() || m_nLauncherState.load() == 1) return fallback;
  // Only a well-formed address gives octets; anything else counts as unknown.
  const std::optional<std::uint32_t> value = AddressValue(m_deps.cmd->GetLocalIpString());
  return value ? *value : fallback;
}

void CDeviceManage::SetConnectTarget(const DeviceInfo& target) {
  std::lock_guard<std::mutex> lock(m_csTarget);
  m_ConnectTarget = target;
}

DeviceInfo CDeviceManage::ConnectTarget() const {
  std::lock_guard<std::mutex> lock(m_csTarget);
  return m_ConnectTarget;
}

void CDeviceManage::SetConnectTargetPassword(const std::string& password) {
  std::lock_guard<std::mutex> lock(m_csTarget);
  char* field = m_ConnectTarget.szPassword;
  // The whole field is wiped first, so no byte of a longer old password survives. The copy keeps
  // one less than the field size (15 of 20 characters in a 16-byte field) and always ends with a
  // zero.
  const std::size_t n = std::min(password.size(), sizeof m_ConnectTarget.szPassword - 1);
  SecureWipe(field, sizeof m_ConnectTarget.szPassword);
  std::memcpy(field, password.data(), n);
  field[n] = '\0';
}

bool CDeviceManage::MarkTargetVersionNoticeShown() {
  std::lock_guard<std::mutex> lock(m_csTarget);
  // True only for the first call per target; SetConnectTarget copies the whole record, flag
  // included, so a new target can show the notice again.
  if (m_ConnectTarget.bVersionNoticeShown != 0) return false;
  m_ConnectTarget.bVersionNoticeShown = 1;
  return true;
}

void CDeviceManage::SetScreenRects(const Rect& shareScreen, const Rect& mainScreen) {
  // Both rectangles share one lock, so GetScreenRects never returns one old and one new.
  std::lock_guard<std::mutex> lock(m_csRects);
  m_rcShareScreen = shareScreen;
  m_rcMainScreen = mainScreen;
}

void CDeviceManage::GetScreenRects(Rect* shareScreen, Rect* mainScreen) const {
  std::lock_guard<std::mutex> lock(m_csRects);
  *shareScreen = m_rcShareScreen;
  *mainScreen = m_rcMainScreen;
}

std::string CDeviceManage::TcrVersion() const {
  std::lock_guard<std::mutex> lock(m_csTarget);
  return m_strTcrVersion;
}

// ---- device status ------------------------------------------------------

void CDeviceManage::OnDeviceStatusChange(int status) {
  // While exiting, nothing runs and the stored status stays as it was.
  if (Exiting()) return;
  CStopWatch watch;
  watch.Start();
  const int old = m_nDeviceStatus.load();
  // A status above connected takes neither branch: it is only posted and stored.
  if (status == DEVICE_STATUS_CONNECTED) {
    if (m_bDongleMode.load()) NotifyTcdLinkUp();
    // The command link came back while the media link stood: nothing to redo.
    if (old != DEVICE_STATUS_STREAMING) RunLinkUpSequence();
  } else if (status < DEVICE_STATUS_CONNECTED) {
    OnStatusBelowLinked();
  }
  Post(EVT_DEVICE_STATUS, status);
  LogPrint(LOG_GENERAL, "OnDeviceStatusChange device status form %d to  %d time = %d", old, status,
           static_cast<int>(watch.ElapsedUs()));
  // Last: every step above still sees the old status.
  m_nDeviceStatus.store(status);
}

void CDeviceManage::OnStatusBelowLinked() {
  if (IDeviceHost* host = Host()) host->SetBasicInfoTimer(false);
  // Whatever the unit had plugged in is gone with the link.
  if (m_deps.camera) m_deps.camera->m_bPlugInCamera.store(0);
  if (m_deps.mic) m_deps.mic->m_bMicPlugIn.store(0);
  {
    // The unit's microphones went with the link; its cameras stay listed.
    std::lock_guard<std::mutex> lock(m_csMediaLists);
    m_vecMicList.clear();
  }
  // The exchange clears the lock and reports whether it was set, so the event is posted once, and
  // only for a lock that existed.
  if (m_bModeratorLock.exchange(0) != 0) Post(EVT_MODERATOR_LOCK, 0);
}

void CDeviceManage::RunLinkUpSequence() {
  const bool dongle = m_bDongleMode.load() != 0;
  IDeviceHost* host = Host();

  m_nLauncherState.store(1);
  // In network mode SetTcdLauncher is never called; the state reaches 3 only when every launcher
  // request made succeeds.
  if (SetLauncher() == 0 && (!dongle || SetTcdLauncher() == 0)) m_nLauncherState.store(3);

  GetRemoteControlStatus();

  // A failed request is retried once with false, and the host's basic-info timer is switched on;
  // OnStatusBelowLinked switches it off.
  if (SetBasicInfo(true, false) != 0) {
    SetBasicInfo(false, false);
    if (host) host->SetBasicInfoTimer(true);
  }

  if (!dongle) {
    if (SendUdpPort(true) != 0) SendUdpPort(false);
    const int hdmi = host ? host->HdmiDongleFlag() : 0;
    if (SetHdmiDongleState(true, hdmi) != 0) SetHdmiDongleState(false, hdmi);
  }

  std::string address = GetTcrIp();
  std::string hostName = GetHostName();
  // Up to three reads in all while the address is empty; the host name is read again each time, so
  // it comes from the same attempt as the address.
  for (int again = 0; again < 2 && address.empty(); ++again) {
    address = GetTcrIp();
    hostName = GetHostName();
  }
  if (host) host->SetConnectedDeviceInfo(address, hostName);

  const int pcOlder = CheckPcVersion();

  const std::string type = GetTcrType();
  // Any other type leaves the model flag and frame rate as they were.
  if (type == "TCR1") {
    m_bModel2Receiver.store(0);
    m_deps.config->SetValue(25, STREAM_CFG_FRAME_RATE);
  } else if (type == "TCR2") {
    m_bModel2Receiver.store(1);
    m_deps.config->SetValue(20, STREAM_CFG_FRAME_RATE);
  }
  PublishShareLink();

  if (dongle) {
    const int tcdMismatch = CheckTcdVersion();
    if (pcOlder || tcdMismatch) {
      // Kind 3 when both are out of step, 1 for the PC only, 2 for the dongle only: pcOlder 1 with
      // tcdMismatch 0 posts 1.
      Post(EVT_VERSION_MISMATCH, pcOlder && tcdMismatch ? 3 : (pcOlder ? 1 : 2));
    } else if (host) {
      host->SetVersionMismatchKind(0);
    }
    RequestGetTcdFeature();
  } else {
    const std::string version = GetTcrVersion();
    {
      // Stored under m_csTarget, which TcrVersion also takes.
      std::lock_guard<std::mutex> lock(m_csTarget);
      m_strTcrVersion = version;
    }
    if (pcOlder) {
      Post(EVT_VERSION_MISMATCH, 1);
    } else if (host) {
      host->SetVersionMismatchKind(0);
    }
  }

  CheckDeviceIsSupportEncrypt(0);
  RequestGetTCRInfo();
  Post(EVT_SETTINGS_REFRESH, 0);
}

int CDeviceManage::SwitchToDongleMode() {
  IDeviceHost* host = Host();
  // Refused with -1 while the host lists a connected entry. Otherwise the search stops, the host
  // is told, and the command mode and presence change.
  if (host && host->HasConnectedListEntry()) return -1;
  if (host) host->StopSearch();
  Post(EVT_DONGLE_MODE, 0);
  m_deps.cmd->SetMode(LINK_MODE_DONGLE);
  if (m_deps.stopPresence) m_deps.stopPresence();
  return 0;
}

void CDeviceManage::OnDongleArrived() { m_deps.cmd->PushTcdRequest(2, nullptr, 0); }

void CDeviceManage::OnDonglePresence(int found) { Post(EVT_DONGLE_PRESENT, found); }

}  // namespace quorvex
