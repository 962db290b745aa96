// The PC's session with one base unit: the device status and the link-up
// sequence, the base-unit commands, the encryption negotiation with its key
// rotation, and the share thread that turns the encoded frames of a share into
// traffic. The main window, the settings pane, the viewer and the cursor are
// reached through the small interfaces below, so that this builds and is
// tested before the application exists.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto_store.h"
#include "core/frame_data.h"
#include "link/device_manager/media_packet.h"
#include "link/net/device_cmd.h"
#include "link/net/device_search.h"
#include "link/shared/device_info.h"
#include "link/wifi/usb_device.h"
#include "media/camera_relay.h"
#include "media/frame_queue.h"
#include "media/stream_config.h"

namespace quorvex {

// Status values beyond the ones the network client produces.
inline constexpr int DEVICE_STATUS_EXIT = -1;
inline constexpr int DEVICE_STATUS_DONGLE_LINKED = 2;

// Every WM_MAIN_EVENT code (LPARAM; WPARAM is the code's argument), those the
// device manager posts and those the main window's own parts post. 213, 214,
// 216, 238 and 242 have no name and no action.
enum MainEventCode : int {
  EVT_SEARCH_FINISHED = 200,
  EVT_CONNECT_TYPED_ADDRESS = 201,
  EVT_DEVICE_STATUS = 202,
  EVT_PASSWORD_RESULT = 203,
  EVT_STOP_SHARE = 204,
  EVT_VERSION_MISMATCH = 205,
  EVT_DONGLE_MODE = 206,
  EVT_REPAINT_POPUPS = 207,
  EVT_ABOUT_REFRESH = 208,
  EVT_RELAYOUT = 209,
  EVT_NEED_DISPLAY_DRIVER = 210,
  EVT_MAX_TRANSMITTERS = 211,
  EVT_RECEIVER_NOTICE = 212,
  EVT_HIDE_TO_TRAY = 215,
  EVT_AUTO_SHARE = 217,
  EVT_AUTO_CONNECT = 218,
  EVT_REMOTE_CONTROL_STATUS = 219,
  EVT_SETTINGS_REFRESH = 220,
  EVT_RATE_MODE_LOCK = 221,
  EVT_SHARE_STOPPED = 222,
  EVT_STREAM_MODE = 223,
  EVT_TOGGLE_EXTEND = 224,
  EVT_NEED_MEETING_DRIVER = 225,
  EVT_MEDIA_BUTTON_STATE = 226,
  EVT_SPLIT_SCREEN_STATE = 227,
  EVT_SPLIT_BUTTON_VISIBLE = 228,
  EVT_EXIT = 229,
  EVT_MODERATOR_LOCK = 230,
  EVT_DONGLE_PRESENT = 231,
  EVT_SHARE_BUTTON_VISIBLE = 232,
  EVT_RAISE_HAND_STATE = 233,
  EVT_FORWARD_COMMAND_43 = 234,
  EVT_HDMI_DONGLE_PLUG = 235,
  EVT_REFRESH_DEVICE_LIST = 236,
  EVT_MATCH_DEVICE_FOUND = 237,
  EVT_REAPPLY_STATUS = 239,
  EVT_TOGGLE_BUTTON_VISIBLE = 240,
  EVT_PEERSCOPE_BUTTON_VISIBLE = 241,
  EVT_VIDEO_SOURCE = 243,
  EVT_CONNECTION_TYPE = 244,
  EVT_TOOLBAR_CHECK = 245,
  EVT_USB_HUB_SWITCH = 246,
  // The base unit asks for encrypted media but no key could be agreed: the
  // share cannot be encrypted (WPARAM: the negotiation's result).
  EVT_ENCRYPTION_UNAVAILABLE = 247,
};

// Results of the share request beyond the command results.
inline constexpr int kShareAlreadyOnScreen = 1;
inline constexpr int kShareReceiverFull = 24;
// The public key's byte sum did not match.
inline constexpr int kRsaSumMismatch = -1999;
// The public key's announced length does not fit the key text.
inline constexpr int kRsaTooLong = -1998;
// The base unit never reported its encryption info ready.
inline constexpr int kEncryptInfoNeverReady = -1997;

// The main window as the device manager sees it. Every call may come from
// the dispatch, share or key thread. No defaults: each is wiring the main
// window must provide, and a missing one should not build.
class IDeviceHost {
 public:
  virtual ~IDeviceHost() = default;
  virtual void PostMainEvent(int code, std::intptr_t wparam) = 0;
  virtual bool IsExiting() const = 0;
  // The main window's m_bStartShare.
  virtual bool IsSharing() const = 0;
  virtual void SharingScreenStart() = 0;
  virtual void SharingScreenStop() = 0;
  // Stores the cursor mode and, with send, announces it (SetCursorMode).
  virtual void SetCursorStatus(int mode, bool send) = 0;
  virtual void RequestKeyFrame() = 0;
  virtual void SetConnectedDeviceInfo(const std::string& address, const std::string& hostName) = 0;
  virtual void DisconnectAndForgetPwd() = 0;
  virtual bool CursorOptionOn() const = 0;
  virtual int HdmiDongleFlag() const = 0;
  virtual int DongleVolumeId() const = 0;
  // "%d.%d.%d.%d" of this program.
  virtual std::string ProgramVersion() const = 0;
  virtual void SetVersionMismatchKind(int kind) = 0;
  // Timer 2103: the basic info once more after a second.
  virtual void SetBasicInfoTimer(bool armed) = 0;
  virtual void SetLastSentTimeStamp(std::uint32_t timeStamp) = 0;
  virtual void SetDongleKind(int kind) = 0;
  virtual bool HasConnectedListEntry() const = 0;
  virtual void StopSearch() = 0;
  // The peer-scope viewer: are its files present; fetch them.
  virtual bool ViewerFilesPresent(int connTypeBit6) const = 0;
  virtual void RequestViewerDownload(const DeviceInfo& target) = 0;
  virtual void SetAutoShareValue(int value) = 0;
  // A control request of the base unit (HDMI input, viewer lock, page key):
  // kind 1 and the whole 40-byte record.
  virtual void OnRemoteControlCmd(int kind, const CmdBytes& record) = 0;
  // Values the base unit or the dongle reports, kept by the main window.
  virtual void SetDongleActivity(int value) = 0;
  virtual void SetVideoSource(int source) = 0;
  virtual void SetUsbHubValue(int value) = 0;
  // The settings pane: the connection-type entry with this item data, and
  // the cursor check box.
  virtual void SelectConnectionType(int itemData) = 0;
  virtual void UpdateCursorModeCheck(int checked) = 0;
  // The toolbar's selected camera and microphone menu ids.
  virtual void SetSelectedCameraId(int id) = 0;
  virtual void SetSelectedMicId(int id) = 0;
  // A dongle named a new base unit: connect to it (within a timer tick).
  virtual void ConnectToTargetAddress(const std::string& address) = 0;
};

// One entry of the base unit's camera or microphone list: the toolbar's menu
// id and the name the unit gave (at most 30 bytes).
struct MediaDeviceEntry {
  int id = 0;
  std::string name;
  bool operator==(const MediaDeviceEntry& o) const { return id == o.id && name == o.name; }
};

// Camera ids are the unit's index plus this.
inline constexpr int kCameraIdBase = 6000;
// The microphone menu holds at most this many entries.
inline constexpr std::size_t kMaxMicEntries = 32;
inline constexpr std::size_t kMediaNameBytes = 30;

// The cursor as the platform reports it (GetCursorInfo and its icon).
struct CursorState {
  bool read = false;     // the cursor could be read
  bool showing = false;  // flags say showing and a cursor handle is set
  bool colour = false;   // it has a colour bitmap
  std::int32_t x = 0, y = 0;
  std::int32_t hotspotX = 0, hotspotY = 0;
  bool leftButtonDown = false;
  std::vector<std::uint8_t> icon;  // the icon file in cursor mode 1 (colour only)
};

class ICursorSource {
 public:
  virtual ~ICursorSource() = default;
  // withImage: encode the icon (cursor mode 1).
  virtual CursorState Read(bool withImage) = 0;
};

class CMicRelay;
class CShareLinkState;

class CDeviceManage : public IDongleEvents {
 public:
  struct Options {
    int commandWaitMs = 2500;
    int versionWaitMs = 2000;
    int shareLimitMs = 120000;      // share requested but never streaming
    int passwordRecheckMs = 12000;
    int reconnectPauseMs = 1000;
    int reconnectSpacingMs = 6000;
    int passwordUdpWaitMs = 3000;
    // The encryption info is asked again after this pause, at most this often.
    int encryptInfoPauseMs = 100;
    int encryptInfoTries = 50;
  };

  struct Deps {
    CDeviceCmd* cmd = nullptr;
    CCryptoStore* crypto = nullptr;
    CStreamConfig* config = nullptr;
    // What the capture and encode threads read of the link (the base unit's
    // model and size limit); null: nothing to keep up to date.
    CShareLinkState* shareLink = nullptr;
    IDeviceHost* host = nullptr;
    ICursorSource* cursor = nullptr;
    CUsbDevice* usb = nullptr;
    // Starts and stops the dongle-volume presence thread.
    std::function<void()> startPresence;
    std::function<void()> stopPresence;
    // The network client rebuilds its command link.
    std::function<void()> rebuildNetLink;
    // The UDP password check of older base units.
    CDeviceSearch* search = nullptr;
    // The relays of the base unit's camera and microphone.
    CCameraRelay* camera = nullptr;
    CMicRelay* mic = nullptr;
    // While desktop duplication captures, a held left button hides the
    // cursor; empty function: the capturer's flag.
    std::function<bool()> duplicationCapturing;
    // The user's name for the room display; empty function: the system's.
    std::function<std::string()> userName;
    // The base unit asks for (or ends) the preview screenshot: the width it
    // wants, whether the picture must be encrypted, and whether the preview
    // mode is on. Empty: no preview.
    std::function<void(std::uint32_t width, bool encrypted, bool previewOn)> sendPreviewScreen;
    // A touch datagram (head included) and its sender, for input injection.
    // Empty: touch is ignored.
    std::function<void(const DatagramSource& source, const std::uint8_t* datagram, std::size_t size)> injectTouch;
    // Moves the mouse cursor onto its own position (the share starts from the
    // dongle's button as if the user had moved it) and reports where it is;
    // false when it could not be read. Empty: the system's.
    std::function<bool(std::int32_t* x, std::int32_t* y)> nudgeCursor;
    // The tick count written into the control acknowledgement; empty: the system's.
    std::function<std::uint32_t()> tickCount;
  };

  // The process-wide object, wired to the process-wide command interface,
  // crypto store, stream settings and network client.
  static CDeviceManage& Instance();

  CDeviceManage(Deps deps, Options options);
  ~CDeviceManage() override;
  CDeviceManage(const CDeviceManage&) = delete;
  CDeviceManage& operator=(const CDeviceManage&) = delete;

  void SetHost(IDeviceHost* host) { m_pMainDlg.store(host); }
  void SetCursorSource(ICursorSource* cursor) { m_cursor.store(cursor); }
  // Before Start: how the dongle-volume presence thread is started and stopped.
  void SetPresenceThread(std::function<void()> start, std::function<void()> stop);

  void Start();
  void Stop();

  void OnDeviceStatusChange(int status);
  int SwitchToDongleMode();
  static int NotifyEvent(std::uint32_t type, const std::uint8_t* data, std::size_t size, void* user);
  // The command interface's callback: as NotifyEvent, with the record's sender.
  static int NotifyEventFrom(std::uint32_t type, const std::uint8_t* data, std::size_t size,
                             const DatagramSource& source, void* user);

  // IDongleEvents: the presence thread's reports.
  void OnDongleArrived() override;
  void OnDonglePresence(int found) override;

  // ---- share -------------------------------------------------------------
  void StartShare();
  // Also lets go of the share pass's waits for the unit: a pass that is
  // asking the unit for the share ends without waiting for its answers.
  void StopShare();
  // Waits until the share thread is between passes; false on time-out.
  bool WaitShareIdle(std::chrono::milliseconds limit);
  int SetDisplaySize(int keepAspect, bool send, int width, int height);
  int SendMediaPacket(CFrameData* frame, int type);
  int SendCursorInfo();
  int RequestShareStart();
  int RequestShareScreen(int width, int height);
  int RequestGetShareStatus(int* type, int* connect, std::uint8_t octets[4]);
  void RequestStop(const std::string& address);
  int PasswordVerify();

  // ---- base-unit commands -------------------------------------------------
  int CheckPcVersion();
  int CheckTcdVersion();
  std::string GetTcrIp();
  std::string GetHostName();
  std::string GetTcrType();
  std::string GetTcrVersion();
  int SetBasicInfo(bool wait, bool skipTouch);
  int SendUdpPort(bool wait);
  int TcpPasswordVerify();
  int SetTouchEnable(int flag);
  int SetCursorMode(int mode);
  int NotifyTcdLinkUp();
  int SetLauncher();
  int SetTcdLauncher();
  int RequestGetTCRInfo();
  int GetRemoteControlStatus();
  int RequestGetTcdFeature();
  int SetHdmiDongleState(bool wait, int value);
  int SendValue43(int value);
  int SendUdpConnectRequest(const std::string& address);

  // ---- encryption ---------------------------------------------------------
  int CheckDeviceIsSupportEncrypt(int readOnly);
  struct EncryptInfo {
    std::uint16_t unused = 0;
    std::uint16_t keyLength = 0;
    std::uint16_t rotationSeconds = 0;
    std::uint8_t ready = 0;
    std::uint8_t support = 0;
    std::uint16_t keySum = 0;
  };
  static EncryptInfo ParseEncryptInfo(const std::uint8_t* bytes10);
  int GetEncryptInfo(EncryptInfo* info);
  int ReadRsaPublicKey(int bodyLength, std::string* pem, int expectedSum);
  // The unit's public key and new session keys; on failure the notice.
  int FetchKeys(const EncryptInfo& info);
  void GenerateSessionKeys();
  // n key characters: digits, upper- and lower-case letters.
  static std::string RandomKeyString(std::size_t n);
  EncryptInfo CurrentEncryptInfo() const;

  // ---- pure rules, open to tests ------------------------------------------
  // 1 when this program (`own`) is older than the base unit expects.
  static int ComparePcVersion(const std::string& expected, const std::string& own);
  // The base unit's version allows the password check over TCP.
  static bool VersionAllowsTcpPassword(const std::string& version);
  // Within 1920x1080 and even in both directions.
  static void FitDisplaySize(int* width, int* height);
  // The password payload of command 25.
  static std::vector<std::uint8_t> TcpPasswordPayload(const DeviceInfo& target);

  // ---- state read and written by the media and application code ----------
  std::atomic<IDeviceHost*> m_pMainDlg{nullptr};
  std::atomic<IFrameQueue<CFrameData>*> m_pAudioQueue{nullptr};
  std::atomic<IFrameQueue<CFrameData>*> m_pVideoQueue{nullptr};
  std::atomic<int> m_bExtendedScreen{0};
  struct Rect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  };
  // Desktop rectangles of the shared and the primary screen (share start).
  void SetScreenRects(const Rect& shareScreen, const Rect& mainScreen);
  void GetScreenRects(Rect* shareScreen, Rect* mainScreen) const;
  std::atomic<int> m_nDstWidth{0}, m_nDstHeight{0};
  std::atomic<int> m_nSrcWidth{0}, m_nSrcHeight{0};
  std::atomic<int> m_bKeepAspect{0};
  std::atomic<int> m_nCursorMode{2};
  std::atomic<int> m_bCursorShapeDirty{0};
  std::atomic<std::int32_t> m_ptLastCursorX{0}, m_ptLastCursorY{0};
  std::atomic<int> m_nCursorSeq{0};
  std::atomic<int> m_bVerifyPassword{0};
  std::atomic<std::uint32_t> m_dwLastTouchTick{0};
  std::atomic<int> m_bDongleMode{0};
  std::atomic<int> m_nDeviceStatus{DEVICE_STATUS_NONE};
  std::atomic<int> m_bSessionLocked{0};
  std::atomic<int> m_bForceShare{0};
  std::atomic<int> m_nCursorLock{0};
  std::atomic<int> m_bModel2Receiver{1};
  std::atomic<int> m_bVideoPackage{0};
  std::atomic<int> m_nRecvMaxWidth{0}, m_nRecvMaxHeight{0};  // 0: no limit
  std::atomic<int> m_nUserStreamMode{0};
  std::atomic<int> m_nLauncherState{1};
  std::atomic<int> m_bSplitScreen{0};
  std::atomic<int> m_bModeratorLock{0};
  std::atomic<int> m_bSplitButtonEnabled{0}, m_bToggleButtonEnabled{0}, m_bSettingsBit5{0},
      m_bAutoShareEnabled{0}, m_bSettingsBit7{0}, m_bConnTypeBit5{0}, m_bConnTypeBit6{0}, m_bConnTypeBit7{0},
      m_bPeerScopeEnabled{0}, m_bReceiverCamera{0};
  std::atomic<int> m_bPauseShare{0};
  std::atomic<int> m_nPreviewWidth{200}, m_bPreviewMode{0};
  std::atomic<std::uint32_t> m_nLastVideoSendMs{0}, m_nLastAudioSendMs{0};
  std::atomic<int> m_nVideoFrameCount{0};
  std::atomic<int> m_bPreviewEncrypted{0};
  std::atomic<int> m_bTcpPassword{0};
  std::atomic<int> m_nRecvFrameRate{0};
  std::atomic<int> m_bAudioOutputEnable{1};

  void SetConnectTarget(const DeviceInfo& target);
  DeviceInfo ConnectTarget() const;
  // Replaces only the target's password (at most 255 bytes), under the
  // target's lock, so that nothing another thread marks on it meanwhile is lost.
  void SetConnectTargetPassword(const std::string& password);
  // Marks the connect target's version notice as shown, under the target's
  // lock. False when it was shown already for this target.
  bool MarkTargetVersionNoticeShown();
  // The last version check's answer: the base unit expects a newer program.
  std::atomic<int> m_bPcVersionMismatch{0};
  std::string TcrVersion() const;

  // Copies of the camera and microphone lists: the dispatch thread replaces
  // them, the toolbar reads them on the GUI thread.
  std::vector<MediaDeviceEntry> CameraList() const;
  std::vector<MediaDeviceEntry> MicList() const;
  int CameraCount() const;

 private:
  // Copies the model and the size limit to the media workers' link state.
  void PublishShareLink();
  friend class DeviceManagePreviewHost;
  void ShareThread();
  void KeyThread();
  void SharePass();
  void Stream(std::uint32_t* passStartTick);
  bool DrainAudioOnce();
  void RunLinkUpSequence();
  void OnStatusBelowLinked();
  int OnNotify(std::uint32_t type, const std::uint8_t* data, std::size_t size, const DatagramSource& source);
  void OnReceiverRequest(const std::uint8_t* data);
  void OnReceiverEvent(const std::uint8_t* data);
  void OnTcdRequest(const std::uint8_t* data);
  void OnCursorLock(int value);
  int OnControlPacket(const std::uint8_t* data, std::size_t size, const DatagramSource& source);
  int OnControlCommand(const std::uint8_t* data, std::size_t size);
  void OnMediaPacket(const std::uint8_t* data, std::size_t size);
  void OnPreviewRequest(int code, const std::uint8_t* widthBigEndian, std::uint8_t encrypted);
  void OnCameraListRequest(const std::uint8_t* data);
  void OnMicListRequest(const std::uint8_t* data);
  void StartShareFromButton();

  int Wait(int code, int kind, const void* payload, std::size_t length, CmdBytes* reply, int timeoutMs);
  std::string ReplyText(const CmdBytes& reply) const;
  IDeviceHost* Host() const { return m_pMainDlg.load(); }
  void Post(int code, std::intptr_t wparam);
  bool Sharing() const;
  bool Exiting() const;
  int ClientKind() const;
  // The sender value of heads and cursor packets; `fallback` in dongle mode,
  // with launcher state 1 or when the local address is unknown.
  std::uint32_t SenderValue(std::uint32_t fallback) const;
  void SetShareIdle(bool idle);
  void SleepMs(int ms) const;
  // The key thread's sleep: its stop ends it at once.
  void KeyThreadPause(int ms);
  void FlagAllNewKeys();

  Deps m_deps;
  const Options m_options;
  std::atomic<ICursorSource*> m_cursor{nullptr};

  mutable std::mutex m_csTarget;
  DeviceInfo m_ConnectTarget{};
  std::string m_strTcrVersion;

  mutable std::mutex m_csRects;
  Rect m_rcShareScreen, m_rcMainScreen;

  mutable std::mutex m_csMediaLists;
  std::vector<MediaDeviceEntry> m_vecCameraList, m_vecMicList;
  int m_nCameraCount = 0;  // entries added since the camera list was last emptied

  mutable std::mutex m_csEncrypt;
  EncryptInfo m_EncryptInfo;

  std::atomic<bool> m_bFirstInfoReply{true};

  std::mutex m_csIdle;
  std::condition_variable m_cvIdle;
  bool m_bShareIdle = false;  // under m_csIdle

  std::mutex m_csThreads;
  std::thread m_hShareThread, m_hKeyThread;
  // The share thread's command waits end when this turns true (StopShare);
  // StartShare clears it.
  std::atomic<bool> m_bShareStopAsked{false};
  std::atomic<bool> m_bStopShareThread{false}, m_bStopKeyThread{false};
  std::mutex m_csKeyWake;
  std::condition_variable m_cvKeyWake;  // the key thread's stop
  bool m_bStarted = false;  // under m_csThreads

  // Share-thread only.
  int m_nVideoFailures = 0;
  std::uint32_t m_dwLastReconnectTick = 0;
  bool m_bReconnectedOnce = false;
  std::uint32_t m_dwLastCursorTick = 0;
  std::vector<std::uint8_t> m_lastCursorIcon;
  bool m_bCursorWasHidden = false;
};

}  // namespace quorvex
