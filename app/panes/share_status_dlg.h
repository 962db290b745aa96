// CShareStatusDlg: the pane under the main window's toolbar (template 838):
// one large button whose caption tells the link and share state and which
// starts or stops sharing, and a notice label that the main dialog shows in
// the button's place while the dongle state is present.
//
// Created visible by the main dialog (CreateModeless(IDD_SHARE_STATUS, main)).
#pragma once

#include <windows.h>

#include <memory>

#include "app/ui/custom_static.h"
#include "app/ui/image_button.h"
#include "app/ui/window.h"

namespace quorvex::app {

class CMainDlg;

class CShareStatusDlg : public ui::Dialog {
 public:
  explicit CShareStatusDlg(CMainDlg* owner) : m_pOwner(owner) {}
  ~CShareStatusDlg() override;

  // Caption and image by the link status. Returns 0.
  int SetDeviceStatus(int status);
  // Start a share when none is requested, else stop it.
  void OnShareButton();
  // The automatic share after a connection. Returns 0.
  int AutoShare();
  // A password check failed during a share: stop it and prompt for the
  // password again (one prompt at a time). Returns 0.
  int OnPasswordResult();
  // Share button text: the h3 font; notice label: the h1 font.
  void SetFonts();

  // The main dialog switches between the share button and the notice label.
  void ShowShareButton(bool show);
  // A caption of its own on the share button (string id), e.g. a failed connect.
  void SetShareButtonText(UINT textId);
  // Ends this pane's password prompt (as cancelled) when it is open.
  void ClosePasswordPrompt();
  // The share pass's last password verdict: 1 passed, 0 failed.
  void SetPasswordResult(int pass);

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(WORD id, WORD code, HWND control) override;
  void OnSize(UINT type, int cx, int cy) override;
  bool PreTranslateMessage(MSG& msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  BOOL OnEraseBkgnd(HDC dc);
  void SetCaption(UINT textId);

  CMainDlg* m_pOwner;
  ui::CCustomImgButton m_btnShare;  // 1007
  HBRUSH m_hStaticBrush = static_cast<HBRUSH>(::GetStockObject(HOLLOW_BRUSH));
  // This pane's password prompt while it is open.
  ui::Dialog* m_pPrompt = nullptr;
  ui::CCustomStatic m_lblNotice;  // 1071
  UINT m_nCaptionId = 0;
  UINT m_nImageId = 0;
  int m_nPasswordResult = 1;
};

}  // namespace quorvex::app
