// CMainDlg: the popups it owns (About pane, version notice) and its part in
// the Wi-Fi password prompt, which the process-wide Wi-Fi manager runs.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/app_messages.h"
#include "app/dialogs/about_dlg.h"
#include "app/dialogs/version_notice_dlg.h"
#include "app/dialogs/wifi_pwd_dlg.h"
#include "app/main_test_event.h"
#include "app/main_window/main_dlg.h"
#include "core/log.h"
#include "link/wifi/wifi_manager.h"
#include "res/resource.h"

namespace quorvex::app {

// ---- About pane ----

void CMainDlg::ShowAboutDlg(UINT commandId) {
  (void)commandId;
  if (!m_pAboutSource) {
    // The pane asks through the device manager what it knows of the link;
    // the dialog outlives no device manager call, it is destroyed first.
    m_pAboutSource = std::make_unique<DeviceAboutSource>(
        [this] { return m_services.deviceManager != nullptr && m_services.deviceManager->IsConnected(); },
        [this] { return m_services.deviceManager != nullptr && m_services.deviceManager->ProgramVersionMismatch(); });
  }
  if (m_pAboutDlg && m_pAboutDlg->Hwnd() != nullptr) {
    m_pAboutDlg->SetDevice(m_nMismatchKind, m_bDongleMode != 0);
    m_pAboutDlg->RefreshDeviceInfo();
  } else {
    m_pAboutDlg = std::make_unique<CAboutDlg>(*m_pAboutSource);
    m_pAboutDlg->SetDevice(m_nMismatchKind, m_bDongleMode != 0);
    if (!m_pAboutDlg->CreateModeless(IDD_ABOUT, m_hWnd)) {
      LogPrint(0, "about dialog create failed");
      m_pAboutDlg.reset();
      return;
    }
  }
  m_pAboutDlg->Show(SW_SHOW);
  ::SetForegroundWindow(m_pAboutDlg->Hwnd());
  QV_TEST_EVENT("about shown kind=%d dongle=%d", m_nMismatchKind.load(), m_bDongleMode);
}

void CMainDlg::OnAboutRefresh() {
  if (!m_pAboutDlg || m_pAboutDlg->Hwnd() == nullptr) return;
  m_pAboutDlg->SetDevice(m_nMismatchKind, m_bDongleMode != 0);
  m_pAboutDlg->RefreshDeviceInfo();
  QV_TEST_EVENT("about refreshed kind=%d dongle=%d", m_nMismatchKind.load(), m_bDongleMode);
}

// ---- version notice ----

void CMainDlg::OnVersionMismatch(int kind) {
  // Kinds are 0 to 3 (none, program, transmitter, both).
  if (kind < 0 || kind > 3) return;
  if (kind == 0) {
    m_nMismatchKind = 0;
    QV_TEST_EVENT("version mismatch none");
    return;
  }
  if (!m_bDongleMode) {
    // Once per connect target: the device manager's copy of the target
    // carries the flag, and a new target starts without it.
    if (m_services.deviceManager == nullptr || !m_services.deviceManager->MarkVersionNoticeShown()) {
      QV_TEST_EVENT("version notice already shown kind=%d", kind);
      return;
    }
    MarkListEntryVersionNoticeShown();
  } else {
    if (m_bVersionNoticeShown) {
      QV_TEST_EVENT("version notice already shown kind=%d", kind);
      return;
    }
    m_bVersionNoticeShown = 1;
  }
  m_nMismatchKind = kind;
  if (!m_pUpdateDlg) m_pUpdateDlg = std::make_unique<CUpdateVersionDlg>();
  std::string address;
  {
    std::lock_guard<std::mutex> lock(m_csConnected);
    address = m_strConnectedAddress;
  }
  const bool secondModel = m_services.deviceManager != nullptr && m_services.deviceManager->SecondModelReceiver();
  [[maybe_unused]] const bool shown =
      m_pUpdateDlg->ShowNotice(m_hWnd, kind, address, secondModel, static_cast<double>(m_fDPIScale));
  QV_TEST_EVENT("version notice open kind=%d ok=%d", kind, shown ? 1 : 0);
}

void CMainDlg::RepaintPopups() {
  if (m_pAboutDlg && m_pAboutDlg->Hwnd() != nullptr && IsWindowVisible(m_pAboutDlg->Hwnd())) {
    m_pAboutDlg->Invalidate();
  }
  if (m_pUpdateDlg && m_pUpdateDlg->Hwnd() != nullptr && IsWindowVisible(m_pUpdateDlg->Hwnd())) {
    m_pUpdateDlg->Invalidate();
  }
}

void CMainDlg::DestroyPopups() {
  [[maybe_unused]] const int about = m_pAboutDlg ? 1 : 0;
  [[maybe_unused]] const int notice = m_pUpdateDlg ? 1 : 0;
  // Windows destroys owned popups before their owner, so their windows may be
  // gone already; the objects still go here.
  if (m_pAboutDlg) {
    if (m_pAboutDlg->Hwnd() != nullptr) m_pAboutDlg->DestroyWindow();
    m_pAboutDlg.reset();
  }
  if (m_pUpdateDlg) {
    m_pUpdateDlg->CloseNotice();
    m_pUpdateDlg.reset();
  }
  QV_TEST_EVENT("popups destroyed about=%d notice=%d", about, notice);
}

// ---- Wi-Fi password prompt ----

// The Wi-Fi manager's join runs on a worker, its key prompt modally on the GUI
// thread: each question is carried to this thread and the worker waits for
// the answer until it is given up (the exit). The typed keys are tried on the
// prompt's own thread through the worker's callback, which stays valid: a
// worker that gives up first waits for a try that is under way.
class WifiPromptCarrier : public IWifiPasswordPrompt {
 public:
  WifiPromptCarrier(std::unique_ptr<CWiFiPwdDlg> prompt, std::function<void(std::function<void()>)> toGuiThread)
      : m_prompt(std::move(prompt)), m_toGuiThread(std::move(toGuiThread)) {}

  std::optional<std::string> Ask(const WifiPromptRequest& request, const TryKey& tryKey) override {
    auto question = std::make_shared<Question>();
    question->tryKey = &tryKey;
    m_toGuiThread([this, question, request] {
      const std::optional<std::string> key = m_prompt->Ask(request, [question](const std::string& typed) {
        {
          std::lock_guard<std::mutex> lock(question->mutex);
          if (question->given) return WifiKeyAttempt::kNotPossible;
          ++question->trying;
        }
        const WifiKeyAttempt attempt = (*question->tryKey)(typed);
        {
          std::lock_guard<std::mutex> lock(question->mutex);
          --question->trying;
        }
        question->changed.notify_all();
        return attempt;
      });
      {
        std::lock_guard<std::mutex> lock(question->mutex);
        question->answered = true;
        question->key = key;
      }
      question->changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(question->mutex);
    // In slices: the give-up comes from outside the question.
    while (!question->answered && !m_bAbandoned.load()) {
      question->changed.wait_for(lock, std::chrono::milliseconds(50));
    }
    if (question->answered) return question->key;
    question->given = true;
    question->changed.wait(lock, [&] { return question->trying == 0; });
    return std::nullopt;
  }
  bool IsOpen() const override { return m_prompt->IsOpen(); }
  void Close() override { m_prompt->Close(); }

  // From now on no worker waits for an answer.
  void Abandon() { m_bAbandoned.store(true); }
  CWiFiPwdDlg* Dialog() const { return m_prompt.get(); }

 private:
  struct Question {
    std::mutex mutex;
    std::condition_variable changed;
    const TryKey* tryKey = nullptr;  // the worker's, valid until `given`
    bool answered = false;
    bool given = false;  // the worker went on without an answer
    int trying = 0;
    std::optional<std::string> key;
  };
  std::unique_ptr<CWiFiPwdDlg> m_prompt;
  std::function<void(std::function<void()>)> m_toGuiThread;
  std::atomic<bool> m_bAbandoned{false};
};

void CMainDlg::InstallWifiPrompt() {
  auto prompt = std::make_unique<CWiFiPwdDlg>();
  prompt->SetPlacement(m_hWnd, static_cast<double>(m_fDPIScale));
  m_pWifiPrompt = prompt.get();
  auto carrier =
      std::make_unique<WifiPromptCarrier>(std::move(prompt), [this](std::function<void()> call) { PostToGuiThread(std::move(call)); });
  m_pWifiCarrier = carrier.get();
  CWifiManager::Instance().SetPasswordPrompt(std::move(carrier));
  // Profiles an earlier run left manual (it crashed, or had no adapter at
  // exit) are switched back; the Wi-Fi service is not waited on here.
  m_wifiJoin.Run([] { CWifiManager::Instance().FinishInterruptedRestore(); });
}

void CMainDlg::UpdateWifiPromptPlacement() {
  if (m_pWifiPrompt != nullptr) m_pWifiPrompt->SetPlacement(m_hWnd, static_cast<double>(m_fDPIScale));
}

void CMainDlg::RestoreWifi() {
  CWifiManager& wifi = CWifiManager::Instance();
  // A join under way gives its waits up and its worker returns; the restore
  // must not run beside it.
  wifi.AbortJoin();
  if (m_pWifiCarrier != nullptr) m_pWifiCarrier->Abandon();
  m_wifiJoin.WaitAll();
  // A key typed into the prompt is joined on the prompt's thread; it gives up too.
  if (m_pWifiPrompt != nullptr && m_pWifiPrompt->Joining()) m_pWifiPrompt->WaitForJoin();
  wifi.RestorePrevious();
  // The prompt placed itself under this window. A prompt still running its
  // modal loop further down the stack has its close posted and is left to
  // end; one that is not running goes with this window.
  if (m_pWifiPrompt != nullptr && !m_pWifiPrompt->IsOpen()) {
    wifi.SetPasswordPrompt(nullptr);
  } else if (m_pWifiPrompt != nullptr) {
    m_pWifiPrompt->SetPlacement(nullptr, static_cast<double>(m_fDPIScale));
  }
  m_pWifiPrompt = nullptr;
  m_pWifiCarrier = nullptr;
  QV_TEST_EVENT("wifi restored");
}

void CMainDlg::SetConnectedDeviceInfo(const std::string& address, const std::string& hostName) {
  // From the device manager's thread: the notice's download link needs the
  // address later on the GUI thread. The labels and the list entry are the
  // search-and-connect work's.
  {
    std::lock_guard<std::mutex> lock(m_csConnected);
    m_strConnectedAddress = address;
  }
  ShowConnectedDeviceInfo(address, hostName);
}

}  // namespace quorvex::app
