// CMainDlg: the media pipeline of a share, started and stopped from the GUI
// thread, the device manager's dispatch thread and the dongle thread.
#include "app/main_test_event.h"
#include "app/main_window/main_dlg.h"
#include "core/log.h"
#include "media/display_config.h"
#include "media/stream_config.h"

namespace quorvex::app {

// The pipeline is portable and names the two hub codes it posts itself.
static_assert(kShareStoppedEvent == EVT_SHARE_STOPPED, "share stopped code");
static_assert(kDonglePresentEvent == EVT_DONGLE_PRESENT, "dongle present code");

// What the share needs of the main window and the settings.
class CMainDlg::ShareHost : public IShareHost {
 public:
  explicit ShareHost(CMainDlg& dlg) : m_dlg(dlg) {}

  void PostMainEvent(int code, std::intptr_t wparam) override { m_dlg.PostMainEvent(code, wparam); }

  // The state belongs to the thread that sets it, and the share starts and
  // stops on different threads: the window's thread applies it, always the
  // latest one asked for, so a late message cannot undo a newer request.
  void SetDisplayRequired(bool required) override {
    m_dlg.m_bDisplayRequired.store(required ? 1 : 0);
    QV_TEST_EVENT("display required %d asked", required ? 1 : 0);
    HWND wnd = m_dlg.m_hMainWnd.load();
    if (wnd == nullptr || GetWindowThreadProcessId(wnd, nullptr) == GetCurrentThreadId()) {
      m_dlg.ApplyDisplayRequired();
    } else {
      PostMessageW(wnd, kMsgApplyDisplayRequired, 0, 0);
    }
  }

  int StreamSetting(int index) const override { return CStreamConfig::Instance().GetValue(index); }
  void SetStreamSetting(int value, int index) override { CStreamConfig::Instance().SetValue(value, index); }
  // Written on the GUI thread by the hub, read here on whichever thread starts.
  bool DongleMode() const override { return __atomic_load_n(&m_dlg.m_bDongleMode, __ATOMIC_RELAXED) != 0; }
  // The settings pane's volume slider.
  int Volume() const override { return m_dlg.m_nShareVolume.load(); }
  int OsVersionClass() const override { return m_dlg.m_nOsVersionClass; }
  int ScreenCount() const override {
    ScreenList screens;
    CDisplayHelper::Instance().GetScreenList(&screens);
    return screens.Count();
  }
  int DongleVolumeId() const override { return m_dlg.DongleVolumeId(); }
  int ShareButtonState() const override { return m_dlg.m_nShareButtonState.load(); }

 private:
  CMainDlg& m_dlg;
};

std::unique_ptr<IShareHost> CMainDlg::MakeShareHost() { return std::make_unique<ShareHost>(*this); }

std::unique_ptr<SharePipeline> CMainDlg::MakeSharePipeline() {
  if (m_services.shareWorkers == nullptr || m_services.shareDevice == nullptr) return nullptr;
  return std::make_unique<SharePipeline>(*m_services.shareWorkers, *m_services.shareDevice, *m_pShareHost,
                                         m_bStartShare);
}

void CMainDlg::ApplyDisplayRequired() {
  const bool required = m_bDisplayRequired.load() != 0;
  SetThreadExecutionState(required ? ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED : ES_CONTINUOUS);
  QV_TEST_EVENT("display required %d applied on %lu", required ? 1 : 0, GetCurrentThreadId());
}

void CMainDlg::SharingScreenStart() {
  if (!m_pShare) return;
  const SharePipeline::StartResult result = m_pShare->Start();
  QV_TEST_EVENT("share start %d", static_cast<int>(result));
  (void)result;
}

void CMainDlg::SharingScreenStop() {
  QV_TEST_EVENT("share stop");
  if (!m_pShare) return;
  const int result = m_pShare->Stop();
  QV_TEST_EVENT("share ended %d", result);
  (void)result;
}

void CMainDlg::SetCursorStatus(int mode, bool send) {
  QV_TEST_EVENT("cursor status %d %d", mode, send ? 1 : 0);
  if (m_pShare) m_pShare->SetCursorStatus(mode, send);
}

void CMainDlg::RequestKeyFrame() {
  if (m_pShare) m_pShare->RequestKeyFrame();
}

int CMainDlg::UpdateDisplaySize(int keepAspect) { return m_pShare ? m_pShare->UpdateDisplaySize(keepAspect) : -1; }

int CMainDlg::ReselectScreen() { return m_pShare ? m_pShare->ReselectScreen() : -1; }

}  // namespace quorvex::app
