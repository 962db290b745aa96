// CCustomCheckBox: an owner-drawn check box showing one of four pictures
// (unchecked, checked, and both disabled) with its text beside it. A click
// toggles the state and then sends WM_CHECKBOX_CLICKED to the parent, which
// can already read the new state through BM_GETCHECK; the parent gets no
// BN_CLICKED.
//
// Use: LoadPngResource(&m_box.m_imgUnchecked, ...) (or LoadImages);
//      m_box.SubclassDlgItem(IDC_AUTOSTART, *this); m_box.SetCheck(BST_CHECKED);
#pragma once

#include <windows.h>

#include "app/ui/gdi.h"
#include "app/ui/window.h"

namespace quorvex::ui {

class CCustomCheckBox : public Window {
 public:
  CCustomCheckBox() = default;
  ~CCustomCheckBox() override;

  void LoadImages(UINT unchecked, UINT checked, UINT uncheckedDisabled, UINT checkedDisabled);
  void SetTextColor(COLORREF colour);
  void SetCheck(int state) const { Send(BM_SETCHECK, static_cast<WPARAM>(state)); }
  int GetCheck() const { return static_cast<int>(Send(BM_GETCHECK)); }

  DibSection m_imgUnchecked;
  DibSection m_imgChecked;
  DibSection m_imgUncheckedDisabled;
  DibSection m_imgCheckedDisabled;
  HFONT m_hTextFont = nullptr;  // the parent's font unless set

 protected:
  void PreSubclassWindow() override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  bool OnReflectedMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  virtual void DrawItem(const DRAWITEMSTRUCT& item);

 private:
  int m_nCheck = BST_UNCHECKED;
  COLORREF m_crText = RGB(0, 0, 0);
  bool m_bEnabled = true;
};

}  // namespace quorvex::ui
