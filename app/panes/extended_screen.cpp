/*
 * Runs the extended-screen steps away from the GUI thread. Each public call queues a lambda
 * through Submit onto a deque guarded by m_lock, and one worker thread takes them in order and
 * calls into m_logic. The logic reaches the program through Host. Host copies the main dialog's
 * state on the GUI thread when a step is queued. It sends anything that touches the pane's timers
 * or hooks back through PostToPane, which queues the call and posts kMsgRunOnPane so that
 * RunPaneCalls runs it on the GUI thread. Start must come first, because Submit drops every step
 * while m_hPane is null. Stop drops queued work, joins the worker and only then shuts the logic
 * down on the calling thread.
 */
#include "app/panes/extended_screen.h"

#include <chrono>

#include "app/app_messages.h"
#include "app/main_test_event.h"
#include "app/main_window/main_dlg.h"
#include "core/log.h"
#include "link/device_manager/device_manage.h"
#include "link/net/device_cmd.h"
#include "link/shared/device_cmd_wire.h"
#include "media/display_config.h"
#include "media/stream_config.h"

namespace quorvex::app {

// ---- CExtendedScreen ----

CExtendedScreen::CExtendedScreen(CMainDlg& main, ExtendedScreenPaneHooks hooks, std::unique_ptr<IVirtualDisplay> display,
                                 std::unique_ptr<IDisplayTopology> topology)
    : m_pDisplay(display ? std::move(display) : std::make_unique<CVirtualDisplayDevice>()),
      m_pTopology(topology ? std::move(topology) : std::make_unique<CDisplayTopology>()),
      m_host(*this, main, std::move(hooks)),
      m_logic(m_host, *m_pTopology, *m_pDisplay) {}

// Stop returns at once when Start never ran or Stop already ran, since m_hPane is then null.
CExtendedScreen::~CExtendedScreen() { Stop(); }

void CExtendedScreen::Start(HWND pane) {
  m_hPane = pane;
  // Both flags are reset before the thread starts, so the worker's wait predicate does not end at
  // once after an earlier Stop.
  m_bStopping.store(false);
  m_bQuit = false;
  m_worker = std::thread([this] { WorkerLoop(); });
  // The poll is armed only when the OS class is not 1; each 500 ms tick reaches
  // QueryDisplayTopology(0) through OnTimer.
  if (m_host.OsVersionClass() != 1) ::SetTimer(m_hPane, kTimerTopologyPoll, 500, nullptr);
  InstallExtendKeyboardHook(m_host.MainWindow());
}

void CExtendedScreen::Stop() {
  if (m_hPane == nullptr) return;
  RemoveExtendKeyboardHook();
  ::KillTimer(m_hPane, kTimerTopologyPoll);
  ::KillTimer(m_hPane, kTimerRepaint);
  {
    // Setting m_bQuit under the same lock that Submit and PostToPane take means nothing new is
    // queued after this block, and queued steps and pane calls are discarded.
    std::lock_guard<std::mutex> lock(m_lock);
    m_bQuit = true;
    m_steps.clear();
    m_paneCalls.clear();
    m_bStopping.store(true);
  }
  m_signal.notify_all();
  // The join ends once the running step returns; notify_all has already woken its PauseMs, and
  // m_bStopping ends its command waits.
  if (m_worker.joinable()) m_worker.join();
  // The worker is gone: the logic is this thread's now.
  m_logic.Shutdown();
  QV_TEST_EVENT("extended screen stopped plugged=%d", m_logic.Plugged() ? 1 : 0);
  // Cleared last, so Submit returns early from now on and a second Stop does nothing.
  m_hPane = nullptr;
}

void CExtendedScreen::Submit(std::function<void()> step) {
  if (m_hPane == nullptr) return;
  // This runs on the caller's thread even when the step is then dropped because m_bQuit is set.
  m_host.TakeMainState();
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bQuit) return;
    m_steps.push_back(std::move(step));
    // The count covers queued and running steps; the worker lowers it only after the step returns.
    // Example: one click step running and none queued leaves 1, so a poll tick adds nothing.
    ++m_nSteps;
  }
  m_signal.notify_all();
}

void CExtendedScreen::WorkerLoop() {
  // Every command wait of a step (the touch command, the display size sent
  // again) ends when the stop begins.
  const ScopedWaitAbandon letGo(&m_bStopping);
  for (;;) {
    std::function<void()> step;
    {
      std::unique_lock<std::mutex> lock(m_lock);
      // The predicate absorbs spurious wakeups, and quitting wins over any steps still queued.
      m_signal.wait(lock, [this] { return m_bQuit || !m_steps.empty(); });
      if (m_bQuit) return;
      step = std::move(m_steps.front());
      m_steps.pop_front();
    }
    // The step runs without the lock: PauseMs inside it takes m_lock itself, and the GUI thread
    // must be able to Submit or Stop meanwhile.
    step();
    std::lock_guard<std::mutex> lock(m_lock);
    --m_nSteps;
  }
}

void CExtendedScreen::PostToPane(std::function<void()> call) {
  HWND pane = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bQuit) return;
    m_paneCalls.push_back(std::move(call));
    pane = m_hPane;
  }
  // There is one message per call, but RunPaneCalls drains every queued call, so a later message
  // may find the list empty.
  if (pane != nullptr) ::PostMessageW(pane, kMsgRunOnPane, 0, 0);
}

void CExtendedScreen::RunPaneCalls() {
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // The list is swapped out under the lock and run outside it, so a call that queues another
    // through PostToPane does not deadlock; the new call waits for the next message.
    calls.swap(m_paneCalls);
  }
  for (auto& call : calls) call();
}

void CExtendedScreen::PauseMs(unsigned ms) {
  std::unique_lock<std::mutex> lock(m_lock);
  // Submit's notify_all also wakes this wait, but the predicate keeps it waiting until the timeout
  // unless m_bQuit is set.
  m_signal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bQuit; });
}

bool CExtendedScreen::OnTimer(UINT_PTR id) {
  if (id == kTimerTopologyPoll) {
    QueryDisplayTopology(0);
    return true;
  }
  if (id == kTimerRepaint) {
    ::KillTimer(m_hPane, kTimerRepaint);
    m_host.RepaintPane();
    LogPrint(LOG_CONFIG, "extended screen invalidate");
    return true;
  }
  return false;
}

void CExtendedScreen::OnSettingChanged(int code) {
  // The box's value is read now, when it was clicked, not when the step later runs.
  const bool on = m_host.ExtendCheck();
  const bool click = code == kExtendCodeUser;
  const auto& hooks = m_host.Hooks();
  // For a click, box 1022 is disabled at once on the GUI thread and enabled again by a posted call
  // after the logic applied it, so it cannot be clicked again meanwhile.
  if (click && hooks.setExtendEnabled) hooks.setExtendEnabled(false);
  Submit([this, code, on, click] {
    m_logic.OnSettingChanged(code, on);
    QV_TEST_EVENT("extended screen applied %d %d", code, on ? 1 : 0);
    if (click) {
      PostToPane([this] {
        if (m_host.Hooks().setExtendEnabled) m_host.Hooks().setExtendEnabled(true);
      });
    }
  });
}

void CExtendedScreen::SetupExtendedScreen(int keep, int plug) {
  Submit([this, keep, plug] {
    [[maybe_unused]] const int result = m_logic.SetupExtendedScreen(keep, plug);
    QV_TEST_EVENT("extended screen set up %d %d -> %d", keep, plug, result);
  });
}

void CExtendedScreen::PlugOutVirtualMonitor() {
  Submit([this] { m_logic.PlugOutVirtualMonitor(); });
}

void CExtendedScreen::QueryDisplayTopology(int force) {
  {
    // A poll while a step is still going would only queue behind it.
    std::lock_guard<std::mutex> lock(m_lock);
    // A nonzero force skips this check and always queues.
    if (force == 0 && m_nSteps > 0) return;
  }
  Submit([this, force] { m_logic.QueryDisplayTopology(force); });
}

void CExtendedScreen::RefreshVirtualMonitor() {
  Submit([this] { m_logic.RefreshVirtualMonitor(); });
}

void CExtendedScreen::ClearDriverMissing() {
  Submit([this] { m_logic.ClearDriverMissing(); });
}

// ---- What the logic reaches in the program ----

HWND CExtendedScreen::Host::MainWindow() const { return m_main.MainWindowHandle(); }

void CExtendedScreen::Host::TakeMainState() {
  // These are atomics because the worker reads them while a later Submit on the GUI thread may
  // store them again.
  m_bDongleMode.store(m_main.DongleModeFlag() == 1);
  m_nMainStatus.store(m_main.MainDeviceStatus());
}

// Set once before the panes exist.
int CExtendedScreen::Host::OsVersionClass() { return m_main.OsVersionClass(); }
// This is read live from the manager when the step asks, unlike the main dialog's state taken at
// queue time.
int CExtendedScreen::Host::ManagerDeviceStatus() { return CDeviceManage::Instance().m_nDeviceStatus.load(); }

void CExtendedScreen::Host::PostNeedDisplayDriver() {
  QV_TEST_EVENT("need display driver");
  m_main.PostMainEvent(EVT_NEED_DISPLAY_DRIVER, 0);
}

std::uint64_t CExtendedScreen::Host::MicrosecondsNow() {
  LARGE_INTEGER now{}, frequency{};
  ::QueryPerformanceCounter(&now);
  ::QueryPerformanceFrequency(&frequency);
  // A negative counter or a non-positive frequency yields 0 instead of being handed to the
  // conversion.
  if (now.QuadPart < 0 || frequency.QuadPart <= 0) return 0;
  return TicksToMicroseconds(static_cast<std::uint64_t>(now.QuadPart), static_cast<std::uint64_t>(frequency.QuadPart));
}

// The pane's timers and controls belong to the GUI thread: the worker's
// changes go there.
void CExtendedScreen::Host::RestartTopologyPoll() {
  m_owner.PostToPane([this] {
    // m_hPane is checked again when the call runs, since Stop may have cleared it after the post.
    if (m_owner.m_hPane != nullptr) ::SetTimer(m_owner.m_hPane, kTimerTopologyPoll, 500, nullptr);
  });
}

void CExtendedScreen::Host::ArmRepaintTimer() {
  m_owner.PostToPane([this] {
    // This is a one-shot 1200 ms delay; OnTimer kills it and repaints.
    if (m_owner.m_hPane != nullptr) ::SetTimer(m_owner.m_hPane, kTimerRepaint, 1200, nullptr);
  });
}

void CExtendedScreen::Host::RepaintPane() {
  m_owner.PostToPane([this] {
    if (m_hooks.repaint) m_hooks.repaint();
  });
}

bool CExtendedScreen::Host::SendTouchEnable(int touch) {
  // The payload is 32 zeroed bytes with touch, cut to 8 bits, in the first byte only.
  std::uint8_t payload[32] = {};
  payload[0] = static_cast<std::uint8_t>(touch);
  // Only a result equal to kCmdAccepted counts as success.
  return CDeviceCmdApi::WaitCmdResult(CMD_PC2TCR_SET_TOUCH_ENABLE, 1, payload, sizeof payload, nullptr, 2500) ==
         kCmdAccepted;
}

int CExtendedScreen::Host::StreamValue(int index) { return CStreamConfig::Instance().GetValue(index); }
void CExtendedScreen::Host::SetStreamValue(int value, int index) { CStreamConfig::Instance().SetValue(value, index); }
bool CExtendedScreen::Host::ManagerExtended() { return CDeviceManage::Instance().m_bExtendedScreen.load() != 0; }
void CExtendedScreen::Host::SetManagerExtended(bool on) { CDeviceManage::Instance().m_bExtendedScreen.store(on ? 1 : 0); }

void CExtendedScreen::Host::ResendDisplaySize() {
  CDeviceManage& dm = CDeviceManage::Instance();
  // The manager's current aspect flag and target size are sent again, with the second argument
  // true.
  dm.SetDisplaySize(dm.m_bKeepAspect.load(), true, dm.m_nDstWidth.load(), dm.m_nDstHeight.load());
}

int CExtendedScreen::Host::ReselectScreen() { return m_main.ReselectScreen(); }
// Read on the GUI thread when a click's step is queued.
bool CExtendedScreen::Host::ExtendCheck() { return m_hooks.getExtendCheck ? m_hooks.getExtendCheck() : false; }
void CExtendedScreen::Host::SetExtendCheck(bool on) {
  m_owner.PostToPane([this, on] {
    if (m_hooks.setExtendCheck) m_hooks.setExtendCheck(on);
  });
}
void CExtendedScreen::Host::SetRemoteLockCheck(bool on) {
  m_owner.PostToPane([this, on] {
    if (m_hooks.setRemoteLockCheck) m_hooks.setRemoteLockCheck(on);
  });
}
void CExtendedScreen::Host::SetRemoteLockEnabled(bool enabled) {
  m_owner.PostToPane([this, enabled] {
    if (m_hooks.setRemoteLockEnabled) m_hooks.setRemoteLockEnabled(enabled);
  });
}

}  // namespace quorvex::app
