// CWiFiPwdDlg: the modal Wi-Fi key prompt over its dialog template. The Wi-Fi
// manager owns it (CWifiManager::SetPasswordPrompt) and calls Ask; each
// non-empty key the user confirms goes to the manager's join, and the prompt
// closes only when that join worked. The join waits for the platform's answer
// for up to seconds: it runs on a thread of the prompt's own while the GUI
// thread keeps pumping; Exit or a close during it takes effect when it ends.
//
// Use: auto prompt = std::make_unique<CWiFiPwdDlg>();
//      prompt->SetPlacement(mainHwnd, dpiScale);
//      CWifiManager::Instance().SetPasswordPrompt(std::move(prompt));
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "app/ui/window.h"
#include "link/wifi/wifi_prompt.h"

namespace quorvex {

class CWiFiPwdDlg : public ui::Dialog, public IWifiPasswordPrompt {
 public:
  CWiFiPwdDlg() = default;
  ~CWiFiPwdDlg() override;

  // The main window the prompt is placed under, and its DPI scale (1.0 at
  // 96 dpi). Without a main window the prompt is centred on the screen.
  void SetPlacement(HWND mainWindow, double dpiScale);

  std::optional<std::string> Ask(const WifiPromptRequest& request, const TryKey& tryKey) override;
  bool IsOpen() const override { return m_bOpen; }
  void Close() override;

  // The mode the prompt runs in now: a refused join turns it to the wrong-key mode.
  int Mode() const { return m_nMode; }
  // A typed key's join is running.
  bool Joining() const { return m_bJoining; }
  // Waits for a running join to end. Only for the shutdown, which must not
  // restore the previous network while a join still changes it.
  void WaitForJoin();

  // Posted by the join thread when its attempt has ended. It only wakes the
  // prompt: the result is the thread's, never the message's.
  static constexpr UINT kMsgJoinDone = WM_APP + 47;

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(WORD id, WORD code, HWND control) override;
  void OnOK() override;
  void OnCancel() override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void OnShowPassword();
  // kind 2: the check-the-network note; anything else the wrong-key note.
  void ShowError(int kind);
  void SetNote(const std::wstring& text);
  std::wstring KeyText() const;
  void Place();
  void OnJoinDone();
  void EnableInput(bool enable);

  HWND m_hMain = nullptr;
  double m_fDpiScale = 1.0;
  std::wstring m_strSsid;
  int m_nMode = kPromptNoNote;
  bool m_bShowKey = false;
  bool m_bOpen = false;
  const TryKey* m_pTryKey = nullptr;
  std::string m_strTypedKey;  // UTF-8, the key that joined, until Ask hands it over
  // The running join: its thread, the key it tries and whether the user left.
  std::thread m_joinThread;
  std::atomic<bool> m_bJoinEnded{false};
  WifiKeyAttempt m_joinResult = WifiKeyAttempt::kNotPossible;  // read after the join
  bool m_bJoining = false;
  bool m_bLeaveAfterJoin = false;
  std::string m_strTriedKey;
  HBRUSH m_hWhite = nullptr;  // stock, not freed
};

}  // namespace quorvex
