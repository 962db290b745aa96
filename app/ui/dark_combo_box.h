// CDarkComboBox: a drop-down list box drawn dark: black rounded box with a
// blue 1-pixel frame (lighter while hovered, pressed or open), white text
// (grey when disabled) fitted before a V-shaped arrow. The drop-down list itself keeps
// the system's drawing.
//
// Use: m_combo.SubclassDlgItem(IDC_QUALITY, *this);
#pragma once

#include <windows.h>

#include "app/ui/fitted_text.h"
#include "app/ui/window.h"

namespace quorvex::ui {

class CDarkComboBox : public Window {
 public:
  static constexpr COLORREF kFrame = RGB(2, 123, 255);
  static constexpr COLORREF kFrameActive = RGB(48, 160, 255);
  static constexpr COLORREF kTextDisabled = RGB(109, 109, 109);

  ~CDarkComboBox() override;
  bool IsHover() const { return m_bHover; }

 protected:
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void Paint();

  bool m_bHover = false;
  FittedText m_fit;
};

}  // namespace quorvex::ui
