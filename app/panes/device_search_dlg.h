// CDeviceSearchDlg: the top row of the device list (template 844). The user
// types a base unit's address and presses connect (or Enter), or presses
// search. The pane connects nothing itself: it checks that the text is a
// dotted IPv4 address and hands it to the main dialog, which connects.
//
// Created by the device list as its child (CreateModeless(IDD_CONNECT_PANE,
// list)); the list's parent must be the main dialog.
#pragma once

#include <windows.h>

#include <string>

#include "app/logic/connect_panes.h"
#include "app/ui/dark_edit.h"
#include "app/ui/fitted_text.h"
#include "app/ui/gdi.h"
#include "app/ui/image_button.h"
#include "app/ui/window.h"

namespace quorvex::app {

class CDeviceListDlg;
class CMainDlg;

class CDeviceSearchDlg : public ui::Dialog {
 public:
  explicit CDeviceSearchDlg(CDeviceListDlg* owner) : m_pOwner(owner) {}

  // Enables or disables the connect and search buttons while a search or a
  // typed-address connect runs. Returns 0.
  int EnableButtons(bool enable);
  // DPI image offset 0, 2, 4 or 6: images, the edit's font, layout. Returns 0.
  int SetImageOffset(int offset);

  // The three commands, as the buttons run them. OnConnect also serves the
  // list's connect-by-address (text put into 1042 first).
  void OnConnect();
  void OnSearch();
  void OnClear();

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(WORD id, WORD code, HWND control) override;
  void OnSize(UINT type, int cx, int cy) override;
  bool PreTranslateMessage(MSG& msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  CMainDlg* MainDialog() const;
  float ListScale() const;
  // Places of the controls, the frame and the separator for a client cx × cy.
  ConnectPaneLayout LayoutFor(int cx, int cy) const;
  void Layout(int cx, int cy);
  // The hint in the empty address box, in a size that fits the box (or cut
  // with "…"); the typed address takes the same size.
  void FitHint();
  BOOL OnEraseBkgnd(HDC dc);
  // Tells the user that the typed text is no address (balloon on the edit).
  void ShowBadAddress();

  CDeviceListDlg* m_pOwner;
  ui::CCustomImgButton m_btnConnect;  // 1011
  ui::CCustomImgButton m_btnSearch;   // 1012
  ui::CCustomImgButton m_btnClear;    // 1013
  ui::CCustomEdit m_edtAddress;       // 1042
  int m_nImageOffset = 0;
  ui::DibSection m_background;
  ui::FittedText m_hintFit;
};

}  // namespace quorvex::app
