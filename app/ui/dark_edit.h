// CCustomEdit: an edit box in its own colours, answering the reflected
// WM_CTLCOLOREDIT / WM_CTLCOLORSTATIC itself.
//
// Use: m_edit.SubclassDlgItem(IDC_ADDRESS, *this); m_edit.InitColors();
//      m_edit.SetTextColor(RGB(255, 255, 255));
#pragma once

#include <windows.h>

#include "app/ui/gdi.h"
#include "app/ui/window.h"

namespace quorvex::ui {

class CCustomEdit : public Window {
 public:
  ~CCustomEdit() override;
  // Black background and brush; invalidates.
  void InitColors();
  void SetTextColor(COLORREF colour);
  void SetBackgroundColor(COLORREF colour);

 protected:
  bool OnReflectedMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

 private:
  COLORREF m_crText = RGB(0, 0, 0);
  COLORREF m_crBackground = RGB(255, 255, 255);
  Brush m_brBackground;
};

}  // namespace quorvex::ui
