// The settings pane's extended screen on Windows: the virtual-display
// driver's device, the display topology, the topology poll (timer 2106) and
// the Win+P keyboard hook. The pane owns one CExtendedScreen, hands it its
// window and the access to its boxes 1022 and 1025, and forwards the timers
// and its kMsgRunOnPane.
//
// The steps wait for the base unit (the touch command, the display size) and
// between topology changes, so they run on a worker of their own, one at a
// time in the order asked; what they change in the pane comes back to the GUI
// thread as posted calls. Stop lets a running step's waits go, joins the
// worker and then unplugs the monitor.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/logic/extended_screen_logic.h"

namespace quorvex::app {

class CMainDlg;

// The pane's parts the extended screen touches; unset ones do nothing.
struct ExtendedScreenPaneHooks {
  std::function<bool()> getExtendCheck;               // box 1022
  std::function<void(bool)> setExtendCheck;
  std::function<void(bool)> setRemoteLockCheck;       // box 1025
  std::function<void(bool)> setRemoteLockEnabled;     // false: disabled, grey text
  std::function<void()> repaint;                      // the pane
  std::function<void(bool)> setExtendEnabled;         // box 1022 while its click is applied
};

// The driver's device through DeviceIoControl.
class CVirtualDisplayDevice final : public IVirtualDisplay {
 public:
  ~CVirtualDisplayDevice() override { Close(); }
  bool Open() override;
  bool IsOpen() const override { return m_hDevice != INVALID_HANDLE_VALUE; }
  void Close() override;
  bool Control(std::uint32_t code, const void* input, std::size_t length, std::uint32_t* lastError) override;
  LocalDate Today() override;

 private:
  HANDLE m_hDevice = INVALID_HANDLE_VALUE;
};

// The display configuration through the screen list and QueryDisplayConfig.
class CDisplayTopology final : public IDisplayTopology {
 public:
  int ScreenCount() override;
  bool QueryTopology(int* topology, int* pathCount) override;
  bool SetTopology(int topology) override;
};

// Its public calls are the GUI thread's; the logic runs on the worker.
class CExtendedScreen {
 public:
  static constexpr UINT_PTR kTimerRepaint = 2104;
  static constexpr UINT_PTR kTimerTopologyPoll = 2106;
  // Posted to the pane: run what the worker handed to the GUI thread.
  static constexpr UINT kMsgRunOnPane = WM_APP + 144;

  // display/topology null: the system's. The pane's OnInitDialog calls Start.
  CExtendedScreen(CMainDlg& main, ExtendedScreenPaneHooks hooks, std::unique_ptr<IVirtualDisplay> display = nullptr,
                  std::unique_ptr<IDisplayTopology> topology = nullptr);
  ~CExtendedScreen();

  // Binds the pane's window (for the timers), starts the worker, arms the
  // poll before Windows 10 and installs the keyboard hook.
  void Start(HWND pane);
  // The pane's WM_DESTROY, and the first step of the program's exit: hook
  // removed, poll stopped, a running step let go, monitor unplugged, device
  // closed. Bounded: no step waits for the unit once this began.
  void Stop();
  // The pane's OnTimer; true when the timer was ours.
  bool OnTimer(UINT_PTR id);
  // The pane's kMsgRunOnPane.
  void RunPaneCalls();

  // Box 1022 applied: kExtendCodeUser for a click (the box is disabled
  // until it is done), kExtendCodeReapply from the poll.
  void OnSettingChanged(int code);
  void SetupExtendedScreen(int keep, int plug);
  void PlugOutVirtualMonitor();
  void QueryDisplayTopology(int force);
  void RefreshVirtualMonitor();
  void ClearDriverMissing();

 private:
  // Queues a step for the worker; the main dialog's state it reads is taken now.
  void Submit(std::function<void()> step);
  void WorkerLoop();
  // From the worker: runs on the GUI thread soon (dropped once stopping).
  void PostToPane(std::function<void()> call);
  // The worker's pauses between topology steps; they end early on Stop.
  void PauseMs(unsigned ms);

  class Host;
  friend class Host;
  std::unique_ptr<IVirtualDisplay> m_pDisplay;
  std::unique_ptr<IDisplayTopology> m_pTopology;
  HWND m_hPane = nullptr;
  class Host final : public IExtendedScreenHost {
   public:
    Host(CExtendedScreen& owner, CMainDlg& main, ExtendedScreenPaneHooks hooks)
        : m_owner(owner), m_main(main), m_hooks(std::move(hooks)) {}
    HWND MainWindow() const;
    const ExtendedScreenPaneHooks& Hooks() const { return m_hooks; }
    // The main dialog's state as the GUI thread saw it when a step was queued.
    void TakeMainState();
    int OsVersionClass() override;
    bool DongleMode() override { return m_bDongleMode.load(); }
    int MainDeviceStatus() override { return m_nMainStatus.load(); }
    int ManagerDeviceStatus() override;
    void PostNeedDisplayDriver() override;
    void Wait(unsigned ms) override { m_owner.PauseMs(ms); }
    std::uint64_t MicrosecondsNow() override;
    void RestartTopologyPoll() override;
    void ArmRepaintTimer() override;
    void RepaintPane() override;
    bool SendTouchEnable(int touch) override;
    int StreamValue(int index) override;
    void SetStreamValue(int value, int index) override;
    bool ManagerExtended() override;
    void SetManagerExtended(bool on) override;
    void ResendDisplaySize() override;
    int ReselectScreen() override;
    bool ExtendCheck() override;
    void SetExtendCheck(bool on) override;
    void SetRemoteLockCheck(bool on) override;
    void SetRemoteLockEnabled(bool enabled) override;

   private:
    CExtendedScreen& m_owner;
    CMainDlg& m_main;
    ExtendedScreenPaneHooks m_hooks;
    std::atomic<bool> m_bDongleMode{false};
    std::atomic<int> m_nMainStatus{0};
  } m_host;
  ExtendedScreenLogic m_logic;  // the worker's, and the GUI thread's once the worker is gone

  std::thread m_worker;
  std::mutex m_lock;  // the steps, the pane calls and the flags below
  std::condition_variable m_signal;
  std::deque<std::function<void()>> m_steps;
  std::vector<std::function<void()>> m_paneCalls;
  bool m_bQuit = false;
  int m_nSteps = 0;  // queued or running: the poll adds none meanwhile
  std::atomic<bool> m_bStopping{false};  // every wait of a step ends
};

// ---- The Win+P keyboard hook ----
// It runs on a thread of its own with its own message loop, so that the GUI
// thread's long waits never hold up the desktop's keyboard; it posts
// WM_MAIN_EVENT with EVT_TOGGLE_EXTEND to the main window.
bool InstallExtendKeyboardHook(HWND mainWindow);
void RemoveExtendKeyboardHook();
LRESULT CALLBACK KeyboardHookProc(int code, WPARAM wParam, LPARAM lParam);

}  // namespace quorvex::app
