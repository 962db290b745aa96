// CCustomImgButton: an owner-drawn button painted from two PNG images (normal
// and hover/pressed) with optional centred or offset text, a hand cursor, a
// tooltip, and optional click forwarding to its parent. CThumbButton is the
// draggable thumb of CCustomImgSliderCtrl.
//
// Use: m_exit.SubclassDlgItem(IDC_EXIT, *this); m_exit.SetImages(8217, 8221);
// A bound button resizes itself to its normal image. It keeps sending the
// usual BN_CLICKED to its parent.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>

#include "app/ui/fitted_text.h"
#include "app/ui/gdi.h"
#include "app/ui/window.h"

namespace quorvex::ui {

class ToolTip;
class CCustomImgSliderCtrl;

inline constexpr COLORREF kNoColor = CLR_INVALID;

class CCustomImgButton : public Window {
 public:
  CCustomImgButton();
  ~CCustomImgButton() override;

  // Loads the two images (clearing the replacement images); invalidates a
  // bound button, whose size stays.
  void SetImages(UINT normalId, UINT hoverId);
  // Images owned elsewhere shown instead of the loaded ones while set.
  void SetReplacementImages(const DibSection* normal, const DibSection* hover);
  // Only while m_bToolTip is set: keeps the tooltip and the text (null text
  // clears it) and registers the client rectangle as a callback tool.
  void SetToolTip(ToolTip* tip, const wchar_t* text);
  int GetImageWidth() const;
  int GetImageHeight() const;

  COLORREF m_crText = RGB(255, 255, 255);
  COLORREF m_crHoverText = kNoColor;  // kNoColor: the text colour
  int m_nTextX = -1;                  // -1: centred
  int m_nTextY = -1;
  bool m_bHover = false;
  HFONT m_hTextFont = nullptr;  // the parent's font unless set
  bool m_bForwardClick = false;  // a click also counts as a click on the parent
  bool m_bHandCursor = true;
  bool m_bNotifyParent = false;  // send WM_IMGBUTTON_CLICKED on release
  bool m_bFillBackground = false;
  COLORREF m_crFill = RGB(0, 0, 0);
  bool m_bToolTip = false;

 protected:
  void PreSubclassWindow() override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  bool OnReflectedMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  virtual void DrawItem(const DRAWITEMSTRUCT& item);

 private:
  void RegisterTool();
  void Relay(UINT msg, WPARAM wParam, LPARAM lParam);
  bool FillToolTipText(NMTTDISPINFOW* info);

  const DibSection* m_pNormalOverride = nullptr;
  const DibSection* m_pHoverOverride = nullptr;
  DibSection m_imgNormal;
  DibSection m_imgHover;
  HCURSOR m_hHandCursor = nullptr;
  ToolTip* m_pToolTip = nullptr;
  std::wstring m_strToolTip;
  FittedText m_fit;
};

class CThumbButton : public CCustomImgButton {
 public:
  explicit CThumbButton(CCustomImgSliderCtrl* slider) : m_pSlider(slider) {}
  bool IsDragging() const { return m_bDragging; }

 protected:
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  CCustomImgSliderCtrl* m_pSlider;
  bool m_bDragging = false;
  POINT m_ptLast{};  // screen coordinates
};

}  // namespace quorvex::ui
