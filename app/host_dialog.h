// HostDialog: the hidden zero-size dialog (template 83) whose modal loop is
// the program's GUI loop. It owns the main dialog, gives the program its
// taskbar button, and its minimise and restore show or hide the main dialog.
#pragma once

#include <windows.h>

#include <memory>

#include "app/main_services.h"
#include "app/ui/window.h"

namespace quorvex::app {

class CMainDlg;

class HostDialog : public ui::Dialog {
 public:
  HostDialog(HICON icon, MainServices& services);
  ~HostDialog() override;

  // The modal result when the main dialog could not be made.
  static constexpr INT_PTR kMainDialogFailed = -2;

  HICON Icon() const { return m_hIcon; }
  CMainDlg* MainDialog() const { return m_pMainDlg.get(); }
  // The main dialog's "window shown" flag is set by the host's restore.
  void SetWindowShownHook(int* flag) { m_pWindowShown = flag; }

 protected:
  BOOL OnInitDialog() override;
  void OnDestroy() override;
  bool PreTranslateMessage(MSG& msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  bool OnSysCommand(WPARAM command);
  void OnPaint();

  HICON m_hIcon;
  MainServices& m_services;
  std::unique_ptr<CMainDlg> m_pMainDlg;
  int* m_pWindowShown = nullptr;
};

}  // namespace quorvex::app
