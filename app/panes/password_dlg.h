// CPwdDlg: the receiver password prompt (template 842). It checks the typed
// password against the base unit (TCP password port first, then the UDP
// password datagram) and closes with IDOK only after a pass; a refused or
// unanswered check keeps it open with a message line. It opens masked: the
// screen may be on the room display. The typed text is wiped from the
// dialog's buffers when it closes; the owner wipes m_strPassword after use.
// The check waits seconds for the unit: it runs on a thread of the prompt's
// own while the GUI thread keeps pumping, with the input disabled; Exit or a
// close meanwhile takes effect when it has ended.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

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
  // A check is running.
  bool Checking() const { return m_bChecking; }
  // Posted by the check's thread when it has ended; it only wakes the prompt.
  static constexpr UINT kMsgCheckDone = WM_APP + 48;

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
  void OnCancel() override;
  void OnDestroy() override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void SetMessage(int result);
  void OnCheckDone();
  void EnableInput(bool enable);
  void JoinCheck();
  ui::Brush m_checkBrush;
  std::thread m_checkThread;
  std::atomic<bool> m_bCheckEnded{false};
  int m_nVerdict = 0;  // the thread's, read after it ended
  bool m_bChecking = false;
  bool m_bLeaveAfterCheck = false;
};

}  // namespace quorvex::app
