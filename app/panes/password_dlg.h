// CPwdDlg: the receiver password prompt (template 842). It checks the typed
// password against the base unit (TCP password port first, then the UDP
// password datagram) and closes with IDOK only after a pass; a refused or
// unanswered check keeps it open with a message line. It opens masked: the
// screen may be on the room display. The typed text is wiped from the
// dialog's buffers when it closes; the owner wipes m_strPassword after use.
#pragma once

#include <windows.h>

#include <string>

#include "app/ui/gdi.h"
#include "app/ui/window.h"

namespace quorvex::app {

class CPwdDlg : public ui::Dialog {
 public:
  CPwdDlg();
  ~CPwdDlg() override;

  int SetDevice(const std::wstring& address, const std::wstring& deviceName);
  // Runs the prompt modally; IDOK after a pass, IDCANCEL otherwise.
  INT_PTR Run(HWND owner);
  void OnOkButton();
  void OnShowPasswordCheck();
  // Empties the entered password (after the owner has taken it).
  void WipePassword();

  std::wstring m_strDeviceName;
  std::wstring m_strPassword;
  COLORREF m_crBackground = RGB(255, 255, 255);
  int m_nLastResult = 0;  // -1 refused, 2 no connection, other values none
  int m_bShowPassword = 0;
  std::wstring m_strAddress;

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(WORD id, WORD code, HWND control) override;
  void OnOK() override { OnOkButton(); }
  void OnDestroy() override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void SetMessage(int result);
  ui::Brush m_checkBrush;
};

}  // namespace quorvex::app
