// The settings pane's extended screen on Windows: the virtual-display
// driver's device, the display topology, the topology poll (timer 2106) and
// the Win+P keyboard hook. The pane owns one CExtendedScreen, hands it its
// window and the access to its boxes 1022 and 1025, and forwards the timers.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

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

// GUI thread only, like its logic: nothing here needs a lock.
class CExtendedScreen {
 public:
  static constexpr UINT_PTR kTimerRepaint = 2104;
  static constexpr UINT_PTR kTimerTopologyPoll = 2106;

  // display/topology null: the system's. The pane's OnInitDialog calls Start.
  CExtendedScreen(CMainDlg& main, ExtendedScreenPaneHooks hooks, std::unique_ptr<IVirtualDisplay> display = nullptr,
                  std::unique_ptr<IDisplayTopology> topology = nullptr);
  ~CExtendedScreen();

  // Binds the pane's window (for the timers), arms the poll before Windows
  // 10 and installs the keyboard hook.
  void Start(HWND pane);
  // The pane's WM_DESTROY: hook removed, poll stopped, monitor unplugged,
  // device closed.
  void Stop();
  // The pane's OnTimer; true when the timer was ours.
  bool OnTimer(UINT_PTR id);

  // Box 1022 applied: kExtendCodeUser for a click, kExtendCodeReapply from the poll.
  void OnSettingChanged(int code) { m_logic.OnSettingChanged(code, m_host.ExtendCheck()); }
  int SetupExtendedScreen(int keep, int plug);
  void PlugOutVirtualMonitor();
  void QueryDisplayTopology(int force);
  void RefreshVirtualMonitor();
  void ClearDriverMissing() { m_logic.ClearDriverMissing(); }
  const ExtendedScreenLogic& Logic() const { return m_logic; }

 private:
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
    int OsVersionClass() override;
    bool DongleMode() override;
    int MainDeviceStatus() override;
    int ManagerDeviceStatus() override;
    void PostNeedDisplayDriver() override;
    void Wait(unsigned ms) override { ::Sleep(ms); }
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
  } m_host;
  ExtendedScreenLogic m_logic;
};

// ---- The Win+P keyboard hook ----
// It runs on a thread of its own with its own message loop, so that the GUI
// thread's long waits never hold up the desktop's keyboard; it posts
// WM_MAIN_EVENT with EVT_TOGGLE_EXTEND to the main window.
bool InstallExtendKeyboardHook(HWND mainWindow);
void RemoveExtendKeyboardHook();
LRESULT CALLBACK KeyboardHookProc(int code, WPARAM wParam, LPARAM lParam);

}  // namespace quorvex::app
