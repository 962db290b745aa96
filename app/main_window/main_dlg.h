// CMainDlg: the program's visible window (template 830), created modeless by
// the host dialog. It owns the tray icon, the DPI layout of its own
// controls, the background the panes copy from, the timers of the start-up
// and the shutdown order. Split by concern:
//   main_dlg.cpp               construction, command line, OnInitDialog, timers, OnDestroy
//   main_dlg_window.cpp        tray, DPI scale and layout, background, window messages
//   main_dlg_share.cpp         the media pipeline of a share
//   main_dlg_popups.cpp        About pane, version notice, the Wi-Fi prompt's wiring
//   main_dlg_hub.cpp           the event hub (WM_MAIN_EVENT)
//   main_dlg_panes.cpp         the panes together: made, destroyed, shown, given fonts
//   main_dlg_viewer.cpp        the peer-scope viewer's button, result, reopen and stop
//   main_dlg_<pane>.cpp        one pane each (list, search and connect, status,
//                              settings, toolbar, boxes): what the window asks of it
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/logic/background_calls.h"
#include "app/logic/device_list_model.h"
#include "app/logic/search_logic.h"
#include "app/logic/share_pipeline.h"
#include "app/logic/device_list_entry.h"
#include "app/logic/hub_logic.h"
#include "app/logic/main_window_logic.h"
#include "app/main_services.h"
#include "app/panes/toolbar_dlg.h"
#include "app/panes/message_box_dlg.h"
#include "app/panes/setting_dlg.h"
#include "app/ui/custom_static.h"
#include "app/ui/gdi.h"
#include "app/ui/image_button.h"
#include "app/ui/tooltip.h"
#include "app/ui/tray_icon.h"
#include "app/ui/window.h"
#include "core/leavable_thread.h"
#include "link/device_manager/device_manage.h"

namespace quorvex {
class CAboutDlg;
class CUpdateVersionDlg;
class CWiFiPwdDlg;
class DeviceAboutSource;
}  // namespace quorvex

namespace quorvex::app {

class HostDialog;
class CSettingDlg;
class CDeviceListDlg;
class MainDlgListOwner;
class CDeviceSearchDlg;
class CShareStatusDlg;

class CMainDlg : public ui::Dialog, public IDeviceHost {
 public:
  CMainDlg(HostDialog* host, MainServices& services);
  ~CMainDlg() override;

  // Creates the window from template 830 with the host as parent.
  bool Create(HWND hostWindow);

  // Monitor DPI → m_fDPIScale and m_nExtraWidth.
  void UpdateDpiScale();
  void ApplyDpiLayout(int percent);
  void LayoutMainWindow(BOOL bAnchor, BOOL bKeepTop);
  int SwitchPanel(int type);
  void OnMinimizeButton();

  bool StartedByService() const { return m_bStartByService != 0; }
  bool StartedByLauncher() const { return m_bStartByLauncher != 0; }
  int PanelExpanded() const { return m_bPanelExpanded; }
  float Scale() const { return m_fDPIScale; }

  // Read by the panes.
  int FontHeight1() const { return m_nFontH1; }
  int FontHeight2() const { return m_nFontH2; }
  int FontHeight4() const { return m_nFontH4; }
  int FontSizeIndex() const { return m_nFontSizeIndex; }
  HFONT Font1() const { return m_font1.Get(); }
  HFONT Font2() const { return m_font2.Get(); }
  HFONT Font3() const { return m_font3.Get(); }
  // The client-size copy of the background that the panes paint from.
  const ui::DibSection& MemoryBackground() const { return m_memBackground; }

  // IDeviceHost (any thread).
  void PostMainEvent(int code, std::intptr_t wparam) override;
  bool IsExiting() const override { return m_bExiting.load() != 0; }
  bool IsSharing() const override { return m_bStartShare.load() != 0; }
  void SharingScreenStart() override;
  void SharingScreenStop() override;
  std::string ProgramVersion() const override { return m_strVersion; }
  void SetBasicInfoTimer(bool armed) override;
  void StopSearch() override { m_bStopSearch.store(1); }
  // The rest of IDeviceHost, in the files of the share, the search, the
  // settings, the toolbar, the popups and the viewer. Called from the device
  // manager's threads: values are kept in atomics until the GUI thread takes
  // them.
  void SetCursorStatus(int mode, bool send) override;
  void RequestKeyFrame() override;
  void SetConnectedDeviceInfo(const std::string& address, const std::string& hostName) override;
  void DisconnectAndForgetPwd() override;
  bool CursorOptionOn() const override { return m_bHostCursorOption.load() != 0; }
  int HdmiDongleFlag() const override { return 0; }
  int DongleVolumeId() const override { return static_cast<int>(m_nDongleVolumeId.load()); }
  void SetVersionMismatchKind(int kind) override { m_nMismatchKind.store(kind); }
  void SetLastSentTimeStamp(std::uint32_t timeStamp) override { m_nLastSentTimeStamp.store(timeStamp); }
  void SetDongleKind(int kind) override { m_nDongleKind.store(kind); }
  bool HasConnectedListEntry() const override;  // main_dlg_list.cpp
  bool ViewerFilesPresent(int connTypeBit6) const override;
  void RequestViewerDownload(const DeviceInfo& target) override;
  void SetAutoShareValue(int value) override { m_nHostAutoShare.store(value); }
  void OnRemoteControlCmd(int kind, const CmdBytes& record) override;
  void SetDongleActivity(int value) override { m_nHostDongleActivity.store(value); }
  void SetVideoSource(int source) override { m_nVideoSource.store(source); }
  void SetUsbHubValue(int value) override { m_nUsbHubState.store(value); }
  void SelectConnectionType(int itemData) override;
  void UpdateCursorModeCheck(int checked) override;
  void SetSelectedCameraId(int id) override;
  void SetSelectedMicId(int id) override;
  void ConnectToTargetAddress(const std::string& address) override;

  // ---- main_dlg_viewer.cpp ----
  // The toolbar's viewer button: opens the base unit's display in the viewer,
  // fetching the viewer first when it is missing or older than the base
  // unit's; notifyWindow gets the download's result (default: this window).
  void OpenPeerScopeViewer(HWND notifyWindow = nullptr);
  // A download's result (WM_PEERSCOPE_DOWNLOAD_RESULT): open, or say it failed.
  void OnPeerScopeDownloadResult(WPARAM result);

  // ---- the share toolbar (app/main_window/main_dlg_toolbar.cpp) ----
  // The device status as the panes' buttons see it.
  int DeviceStatusForPanes() const;
  CToolBarDlg* Toolbar() const { return m_pToolbar.get(); }

  // The settings pane (any thread): the display size of the shared screen
  // to the base unit, and the shared screen chosen again; -1 without a share.
  int UpdateDisplaySize(int keepAspect);
  int ReselectScreen();

  // ---- main_dlg_search.cpp: search and connect ----
  // The device list, on the GUI thread: an entry connects, or key 0 disconnects.
  void ConnectToDevice(std::uint32_t key, DeviceListEntry entry);
  // Labels 1040 and 1041: the unit's room name and address.
  void ShowDeviceHostName(const DeviceListEntry& entry);
  // The status pane: the corrected password for the next attempt.
  void StoreConnectedPassword(const std::string& password);
  // Posted to the GUI thread: runs what another thread handed over.
  static constexpr UINT kMsgRunOnGuiThread = WM_APP + 105;
  void RunGuiCalls();
  // ---- message boxes and extended screen (app/main_window/main_dlg_boxes.cpp) ----
  int UsbHubState() const { return m_nUsbHubState.load(); }
  // The USB-hub box's OK: the switch command goes out on a worker.
  void SendUsbHubSwitch(int state);
  int OsVersionClass() const { return m_nOsVersionClass; }
  int DongleModeFlag() const { return m_bDongleMode; }
  int MainDeviceStatus() const { return m_nDeviceStatus; }
  HWND MainWindowHandle() const { return m_hMainWnd.load(); }

  // Timer ids.
  static constexpr UINT_PTR kTimerConnectFails = 102;
  static constexpr UINT_PTR kTimerCloseUsbFiles = 1134;
  static constexpr UINT_PTR kTimerTrayAnimation = 2100;
  static constexpr UINT_PTR kTimerStartDeviceManager = 2102;
  static constexpr UINT_PTR kTimerBasicInfo = 2103;
  static constexpr UINT_PTR kTimerSearch = 2105;
  // Posted by the share: apply the display-required state on this thread.
  static constexpr UINT kMsgApplyDisplayRequired = WM_APP + 104;
  // The exit watchdog: how long the shutdown may take, and the process's exit
  // code when it had to end it.
  static constexpr DWORD kExitWatchdogMs = 10000;
  static constexpr UINT kExitWatchdogCode = 3;

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(WORD id, WORD code, HWND control) override;
  void OnTimer(UINT_PTR id) override;
  void OnSize(UINT type, int cx, int cy) override;
  void OnDestroy() override;
  void OnOK() override {}
  void OnCancel() override {}
  bool PreTranslateMessage(MSG& msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  // ---- main_dlg.cpp ----
  void ReadCommandLine();
  static int GetWindowsVersionClass();
  static void ExitWatchdogThread();
  void StartExitWatchdog();  // once
  // The exit's steps that put back what the program changed on the PC and
  // end the link, in the shutdown's order; once only (a log-off runs them
  // before the window goes).
  void UndoForExit();
  // WM_ENDSESSION: on a log-off or shutdown the undo runs before returning.
  void OnEndSession(bool ending);
  bool m_bWatchdogStarted = false;
  bool m_bExitUndone = false;

  // ---- main_dlg_window.cpp ----
  void OnTrayNotify(WPARAM wParam, LPARAM lParam);
  void ShowTrayMenu();
  void ShowMainWindow(bool fromTray);
  void OnShowMainWindow();
  void OnExitButton();
  void OnLButtonDown();
  void OnGetMinMaxInfo(MINMAXINFO* info);
  BOOL OnEraseBkgnd(HDC dc);
  void OnDpiChanged();
  void OnSessionChange(WPARAM kind);
  void OnDisplayChange();
  void SetTrayIcon(UINT iconId);
  void LoadBackground(UINT id);
  // The test build's log: each font's handle, object type and height, so a
  // test sees a handle that something deleted under the window.
  void ReportFonts(const char* when) const;
  // looks: invalidates the window with every pane and control below it.
  void InvalidateAll() const;
  void PlaceControl(int id, int x, int y, int cx, int cy) const;
  void PlaceNotice(ui::CCustomStatic& label);  // main_dlg_window.cpp: one or two lines, by its text

  // ---- main_dlg_popups.cpp ----
  void ShowAboutDlg(UINT commandId);
  void OnAboutRefresh();
  void OnVersionMismatch(int kind);
  void RepaintPopups();
  void DestroyPopups();
  void InstallWifiPrompt();
  void UpdateWifiPromptPlacement();
  void RestoreWifi();

  // ---- main_dlg_panes.cpp ----
  void CreatePanes();                       // device list, status, settings, toolbar
  void DestroyPanes();                      // list, settings, toolbar, status
  void ApplyPaneFontIndex(int index);       // their DPI image offsets and fonts
  void ShowPanelPane(int type, bool show);  // 1 the device list, 2 the settings

  // ---- in the panes' files (app/panes/) ----
  void PressToolbarPanelButton(int id);   // main_dlg_toolbar.cpp
  void SetToolbarCompactMode();           // main_dlg_toolbar.cpp
  void MarkListEntryVersionNoticeShown(); // main_dlg_list.cpp: the connected entry's notice flag
  // main_dlg_search.cpp: the host-name labels and the connected list entry
  void ShowConnectedDeviceInfo(const std::string& address, const std::string& hostName);
  bool RunExitConfirmation();             // main_dlg_boxes.cpp: the exit box (string 170)
  void ConnectDeviceByIp(const char* address);  // main_dlg_search.cpp: a search, or a typed address
  void ConnectToTargetIp();               // main_dlg_search.cpp: timer 17172
  void ForgetTargetAddress();             // main_dlg_search.cpp: timer 17173
  void ShowConnectFailedText();           // main_dlg_share_status.cpp: timer 102
  void BackgroundChoiceForPanel();        // main_dlg_search.cpp: the background by panel and status
  void ReopenViewerIfOpen();              // main_dlg_viewer.cpp
  void StopViewer();                      // main_dlg_viewer.cpp: at shutdown
  // ---- main_dlg_viewer.cpp: the viewer button's check, off the GUI thread ----
  struct ViewerCheck {
    bool downloading = false;  // a download's result comes to the notify window
    bool notReplaced = false;  // older than the unit's, but in use: the notice, then this unit's open
    DeviceInfo unit{};
  };
  ViewerCheck CheckViewer(CPeerScope& viewer, DeviceInfo& unit, HWND notify);  // a background call
  void OnViewerChecked(const ViewerCheck& check);
  void SetViewerBusy(bool busy);
  // The viewer's notices run as the hub's boxes do: an exit closes the open
  // one and goes on once it returned. False when the program is ending.
  bool RunViewerNotice(const wchar_t* text, const wchar_t* caption, UINT flags);
  void CloseViewerNotice();
  HWND m_hViewerNotice = nullptr;
  bool m_bViewerBusy = false;
  BackgroundCalls m_viewerCalls;

  // ---- main_dlg_share.cpp ----
  class ShareHost;
  std::unique_ptr<IShareHost> MakeShareHost();
  std::unique_ptr<SharePipeline> MakeSharePipeline();
  void ApplyDisplayRequired();
  // ---- main_dlg_hub.cpp ----
  void OnMainEvent(WPARAM wParam, LPARAM lParam);
  NoticeLabels NoticeLabelsNow() const;
  void ApplyNoticePlan(const NoticeLabelPlan& plan);
  void ApplyDongleForm(DongleForm form);
  void OnDongleModeEvent();
  void OnHdmiDonglePlugEvent(std::intptr_t plugged);
  void OnToggleExtend();
  bool EnterHubBox(HubBox box);
  // False when the program is ending meanwhile.
  bool LeaveHubBox(HubBox box);
  void OnNeedDisplayDriver();
  void OnNeedMeetingDriver(std::intptr_t kind);
  void OnUsbHubSwitch();
  // closeHostNow: the host ends its loop at once instead of when its posted
  // close comes, so that whatever the window still had queued goes unhandled.
  void OnExitEvent(bool closeHostNow = false);
  void ClosePasswordPrompts();  // the Wi-Fi prompt and the list entries' prompts

  // ---- what the hub calls in the panes, the boxes and the search, each in
  // its pane's file (main_dlg_<pane>.cpp) ----
  void OnSearchFinished();                 // the search result procedure
  void ConnectTypedAddress();              // add the typed address and connect to it
  void OnDeviceStatusChange(int status);
  void StartAutoConnect();
  void OnMatchDeviceFound();               // the first-match list procedure
  void DeviceListClosePasswordPrompts();
  void ShareStatusSetPasswordResult(int pass);
  void ShareStatusOnPasswordResult();
  void ShareStatusSetDeviceStatus(int status);
  void ShareStatusAutoShare();
  void ShareStatusShowShareButton(bool show);  // and label 1071 the other way round
  void ShareStatusSetShareButtonText(UINT textId);
  void SettingRefreshVirtualMonitor();
  void SettingSetRemoteControlCheck(int state);
  void SettingRefreshControlVisibility();
  void SettingSetRateModeLock(int mode);
  void SettingUpdateCursorModeCheck(int check);
  void SettingSetStreamModeSel(int quality);
  void SettingSetupExtendedScreen(int a, int b);
  void SettingClearDriverNotice();
  void SettingHideMeetingDriverControl();
  void SettingSetVideoSourceCheck(int id);
  void SettingOnConnectionTypeChange();
  void ToolbarSetCompactMode(int compact, int settingsMode);
  void ToolbarSetCameraState(int state);
  void ToolbarSetMicState(int state);
  void ToolbarHideMediaState();
  void ToolbarUpdateSplitScreenButton();
  void ToolbarShowSplitScreenButton(int show);
  void ToolbarShowToggleButton(int show);
  void ToolbarShowPeerScopeButton(int showCommand);  // then RelayoutButtons
  void RunDisplayDriverBox();                      // string 154, mode 0, modal
  bool RunMeetingDriverBox(UINT textId);           // modal; true on OK
  void RunUsbHubBox();                             // string 197, mode 5, modal
  void CloseHubBoxes();                            // WM_CLOSE to the boxes that have windows

  // ---- main_dlg_search.cpp: search and connect ----
  class SearchFoundSink;
  void StartSearchThread();
  void OnDeviceSearch(int rounds);          // the search thread
  void OnDeviceFound(const DeviceInfo& info);  // discovery's receive threads
  void StopSearchAndWait();                 // at shutdown
  void EndSearchingDisplay();
  void EnableConnectPane(bool enable);
  void StopDiscovery();
  void TakeSortedRecords();
  void StartNextSearchSoon(UINT ms);
  // The automatic Wi-Fi join's result, back on the GUI thread.
  void OnWifiJoined(SearchResultStep step, int result, bool keptStart);
  void PostToGuiThread(std::function<void()> call);
  // The device list's side (its commands), one place each.
  int ListAddItem(const DeviceListEntry& entry);   // 1 added, 0 existed
  int ListConnect(std::uint32_t key, int mode);    // 1 when the entry existed
  std::uint32_t ListDisconnect();                  // the key of the entry left
  void ListDeleteItem(std::uint32_t key);
  void ListDeleteAll();
  void ListItemFront(std::uint32_t key);
  void ListShowInOrder(const std::vector<DeviceListEntry>& entries);
  void ListRefresh();
  void ListHoldLayout(bool hold);
  void ListStartSearching();
  void ListEndSearching();
  void ListClearAutoConnectPwd(std::uint32_t key);
  void ListSetItemStatus(std::uint32_t key, int status);
  bool ListExists() const;

  std::atomic<int> m_bFindMatchDevice{0};
  SearchGate m_searchGate;
  std::string m_strMatchName;       // the record's unit, read by the receive threads
  std::mutex m_csMatchName;
  std::vector<DeviceInfo> m_vecFoundDevices;
  EntryStatusRoute m_statusRoute;  // which entry the link statuses reach
  bool m_bWifiJoinRunning = false;
  BackgroundCalls m_wifiJoin;  // the join's worker; given up and waited for before the restore
  std::shared_ptr<SearchFoundSink> m_pFoundSink;  // shared: complete only in its own file
  std::mutex m_csGuiCalls;
  std::vector<std::function<void()>> m_guiCalls;
  BackgroundCalls m_searchThreads;  // waited for before the window goes
  // Waits for the unit that the window's own commands started (the USB hub
  // box, the password checks, the Wi-Fi join); waited for at shutdown, after
  // the device manager's stop has let their command waits go.
  BackgroundCalls m_waits;
  // Timer 1134's walk of our own handles: each file's drive is asked, and a
  // drive that hangs must hold neither the window nor the exit.
  LeavableThread m_usbFilesCloser;
  static constexpr std::chrono::milliseconds kUsbFilesCloserWait{500};

  HostDialog* m_pHost;
  MainServices& m_services;
  std::atomic<HWND> m_hMainWnd{nullptr};

  // Members and their starting values.
  float m_fDPIScale = 1.0f;
  int m_bPanelExpanded = 1;
  int m_nPanelType = -1;
  int m_bStartByService = 0;
  int m_bStartByLauncher = 0;
  int m_bWindowShown = 1;
  int m_bProbeFoundDongle = 0;
  int m_nDeviceStatus = 0;
  int m_bWasLinked = 0;
  int m_bDongleMode = 0;
  // Written by the device manager's threads, read on the GUI thread.
  std::atomic<int> m_nDongleKind{0};
  std::atomic<int> m_nMismatchKind{0};
  std::atomic<int> m_bExiting{0};
  std::atomic<int> m_bStopSearch{0};
  int m_nSearchRounds = 1;
  std::string m_strTypedAddress;
  int m_bCursorOption = 1;
  int m_bAutoShareArmed = 1;
  UINT_PTR m_nTargetTimerId = 17172;
  UINT_PTR m_nTargetClearTimerId = 17173;
  std::string m_strTargetAddress;
  int m_bAutoShareStarted = 0;
  int m_nTrayFrame = 0;
  std::atomic<int> m_nVideoSource{0};
  std::atomic<int> m_nUsbHubState{-1};
  int m_bMeetingDriverAccepted = 1;
  int m_nBackgroundIndex = -1;
  int m_nExtraWidth = 0;
  int m_nOsVersionClass = 2;
  std::atomic<int> m_bStartShare{0};
  std::atomic<int> m_bHostCursorOption{1};
  std::atomic<int> m_nHostAutoShare{0};
  std::atomic<int> m_nHostDongleActivity{0};
  std::atomic<std::uint32_t> m_nLastSentTimeStamp{0};
  std::string m_strVersion = "1.0.0.0";
  // Dongle mode: the version notice was shown once in this run.
  int m_bVersionNoticeShown = 0;
  // The connected base unit's address, handed over by a device-manager thread.
  std::mutex m_csConnected;
  std::string m_strConnectedAddress;

  // Popups made on demand and destroyed with this window.
  std::unique_ptr<DeviceAboutSource> m_pAboutSource;
  std::unique_ptr<CAboutDlg> m_pAboutDlg;
  std::unique_ptr<CUpdateVersionDlg> m_pUpdateDlg;
  // Owned by the Wi-Fi manager; placed under this window. The carrier takes
  // the join worker's questions to this thread.
  CWiFiPwdDlg* m_pWifiPrompt = nullptr;
  class WifiPromptCarrier* m_pWifiCarrier = nullptr;

  // Event hub state.
  std::atomic<std::intptr_t> m_nDongleVolumeId{0};
  // The base unit's last word on the share button (-1: none yet, or the
  // dongle's volume went); the share's stop reads it on its own thread.
  std::atomic<int> m_nShareButtonState{-1};
  int m_nRaiseHandState = 0;
  static inline bool s_bExtendBusy = false;
  HubBoxes m_hubBoxes;
  // ---- message boxes: one per purpose (app/main_window/main_dlg_boxes.cpp) ----
  CMessageBoxDlg m_boxDisplayDriver, m_boxExit, m_boxUsbHub;
  CMessageDriverMeetingDlg m_boxMeetingDriver;
  // The meeting box's "Show at startup" answer, kept for this run.
  int m_nMeetingShowAtStartup = 1;
  bool m_bExitPending = false;    // an exit waits for the open boxes
  bool m_bExitHostAsked = false;  // the host was asked to close

  // ---- the connect pane and the share status pane ----
  friend class CDeviceSearchDlg;
  friend class CShareStatusDlg;
  // Automatic connection to the dongle record's base unit is active; set by
  // the connect pane and read by the search.
  std::atomic<int> m_bAutoConnect{0};
  CShareStatusDlg* m_pShareStatusDlg = nullptr;  // made in CreatePanes, deleted in DestroyPanes

  // Fonts and layout.
  int m_nFontH1 = 30, m_nFontH2 = 0, m_nFontH3 = 0, m_nFontH4 = 0;
  int m_nFontSizeIndex = 0;
  ui::Font m_font1, m_font2, m_font3;
  DWORD m_dwLastDpiTick = 0;
  bool m_bDpiTickSet = false;

  // ---- device list pane (main_dlg_list.cpp) ----
  friend class MainDlgListOwner;
  MainDlgListOwner* m_pListOwner = nullptr;
  CDeviceListDlg* m_pDeviceListDlg = nullptr;
  void CreateDeviceList();
  void DestroyDeviceList();
  // ---- end of device list pane ----

  // Controls of the template.
  ui::CCustomImgButton m_btnMinimize, m_btnExit;
  ui::CCustomStatic m_lblLogo, m_lblHostName, m_lblAddress, m_lblPanelTitle, m_lblNoticeMax, m_lblNoticeReceiver;
  MainControlLayout m_layout;  // the controls' places, as last laid out (the notices' bands)
  ui::ToolTip m_toolTip;
  ui::CTrayIcon m_tray;

  // Backgrounds: the current image and the memory copy of the client area.
  ui::DibSection m_background;
  UINT m_nBackgroundId = 0;
  ui::DibSection m_memBackground;

  // ---- the share toolbar ----
  // Made with this object (its window with the panes), so that the device
  // manager's threads can report the current camera and microphone to it
  // at any time.
  std::unique_ptr<CToolBarDlg> m_pToolbar = std::make_unique<CToolBarDlg>(this);
  void CreateToolbarPane();
  void DestroyToolbarPane();

  // The share: its pipeline goes first, while everything it reaches still exists.
  std::atomic<int> m_bDisplayRequired{0};
  std::unique_ptr<IShareHost> m_pShareHost = MakeShareHost();
  std::unique_ptr<SharePipeline> m_pShare = MakeSharePipeline();

  // ---- the settings pane (app/main_window/main_dlg_settings.cpp) ----
 public:
  // Any thread: the cursor status in force after the call, or -1 without a share.
  int ApplyCursorStatus(int mode, bool send);
  // GUI thread: the cursor box's state becomes the cursor option.
  void SetCursorOption(int on);
  // The recorder's gain of the next share and of a running one.
  void SetShareVolume(int volume);
  // The peer scope lock: a running capturer may use desktop duplication.
  void SetShareAllowDxgi(bool allow);
  // Any thread: base-unit requests 0 (HDMI input) and 1 (peer scope lock)
  // reach the settings pane on its own thread.
  void SettingOnRemoteRequest(const CmdBytes& record);
  // GUI thread (the device status change): the pane's controls by link state.
  void SettingEnableControls(int enable);

 private:
  friend class CSettingDlg;
  void PlaceSettingPane(int x, int y, int cx, int cy);
  std::unique_ptr<CSettingDlg> m_pSettingDlg;
  std::atomic<int> m_nShareVolume{100};
};

}  // namespace quorvex::app
