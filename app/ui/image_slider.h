// CCustomImgSliderCtrl: a horizontal slider drawn from a channel image, a
// filled-channel image left of the thumb, and a CThumbButton the user drags.
// Values run m_nMin..m_nMax; the parent hears WM_NOTIFY SLIDER_NOTIFY_DRAG on
// every drag move and SLIDER_NOTIFY_SET after a click or a drag's end.
//
// Use: m_slider.LoadImages(); m_slider.Thumb().SetImages(9512, 9513);
//      m_slider.SubclassDlgItem(IDC_VOLUME, *this);   // or Create(...)
//      m_slider.m_nPos = 40; m_slider.PositionThumb();
// The slider paints over its parent's background: the parent must draw its
// background in WM_ERASEBKGND into whatever DC it is given.
#pragma once

#include <windows.h>

#include "app/logic/control_geometry.h"
#include "app/ui/gdi.h"
#include "app/ui/image_button.h"
#include "app/ui/window.h"

namespace quorvex::ui {

class CCustomImgSliderCtrl : public Window {
 public:
  static constexpr UINT kChannelImage = 9510;
  static constexpr UINT kFilledImage = 9511;
  static constexpr int kThumbId = 100;

  CCustomImgSliderCtrl();
  ~CCustomImgSliderCtrl() override;

  bool Create(HWND parent, const RECT& rect, UINT id, DWORD style = WS_CHILD | WS_VISIBLE);
  // Loads the channel and filled-channel images; a bound slider takes the
  // channel image's size.
  void LoadImages(UINT channelId = kChannelImage, UINT filledId = kFilledImage);
  // Places the thumb for m_nPos.
  void PositionThumb();
  // Moves the thumb by the cursor's horizontal travel and sets m_nPos from
  // its new place; with notify the parent hears SLIDER_NOTIFY_DRAG.
  void MoveThumbBy(POINT oldCursor, POINT newCursor, bool notify);
  void NotifyParent(int code) const;
  CThumbButton& Thumb() { return m_thumb; }

  int m_nThumbTop = 1;
  int m_nMargin = 0;
  int m_nMin = 0;
  int m_nMax = 100;
  int m_nPos = 0;
  bool m_bDragging = false;  // set by the thumb

 protected:
  void PreSubclassWindow() override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void CreateThumb();
  SliderGeometry Geometry() const;
  void Paint();
  void EraseFromParent(HDC dc);

  CThumbButton m_thumb;
  DibSection m_imgChannel;
  DibSection m_imgFilled;
  DibSection m_background;  // the parent's background, kept between paints
  bool m_bCreatedByCreate = false;
};

}  // namespace quorvex::ui
