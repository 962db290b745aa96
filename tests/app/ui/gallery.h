// A dialog with every owner-drawn control on a dark background, and a child
// pane that swallows Enter and Escape. The window-layer tests drive it; the
// gallery program shows it for screenshots. It records what its controls tell
// it.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "app/ui/check_box.h"
#include "app/ui/custom_static.h"
#include "app/ui/dark_combo_box.h"
#include "app/ui/dark_edit.h"
#include "app/ui/gdi.h"
#include "app/ui/image_button.h"
#include "app/ui/image_slider.h"
#include "app/ui/tooltip.h"
#include "app/ui/window.h"

namespace quorvex::test {

inline constexpr COLORREF kGalleryBackground = RGB(24, 26, 32);

class GalleryPane : public ui::Dialog {
 public:
  ui::CCustomEdit m_edit;

  bool PreTranslateMessage(MSG& msg) override {
    // The rule of the program's panes: neither key may close the dialog.
    return ui::IsKeyDown(msg, VK_ESCAPE) || ui::IsKeyDown(msg, VK_RETURN);
  }

 protected:
  BOOL OnInitDialog() override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
};

class GalleryDialog : public ui::Dialog {
 public:
  GalleryDialog();

  // Posted by OnInitDialog, in order, before the end marker (for DoModal tests):
  // each a key-down to the control of this id (in the pane when inPane).
  struct Key {
    int controlId;
    bool inPane;
    WPARAM key;
  };
  std::vector<Key> m_script;
  static constexpr INT_PTR kScriptEnd = 777;

  ui::CCustomImgButton m_button;
  ui::CCustomImgButton m_textButton;
  ui::CCustomImgSliderCtrl m_slider;
  ui::CCustomCheckBox m_checkA;
  ui::CCustomCheckBox m_checkB;
  ui::CCustomCheckBox m_checkOff;
  ui::CCustomStatic m_label;
  ui::CCustomStatic m_imageLabel;
  ui::CCustomEdit m_edit;
  ui::CDarkComboBox m_combo;
  GalleryPane m_pane;
  ui::ToolTip m_toolTip;
  ui::Brush m_background;

  // What the dialog heard.
  std::vector<WORD> m_clicked;                        // BN_CLICKED ids
  std::vector<std::pair<int, int>> m_checkClicks;     // id, BM_GETCHECK at that moment
  std::vector<int> m_imageButtonClicks;               // WM_IMGBUTTON_CLICKED ids
  std::vector<std::pair<int, int>> m_sliderNotices;   // code, position
  int m_mouseDowns = 0;
  int m_mouseUps = 0;
  int m_toolTipAsks = 0;
  std::wstring m_toolTipAnswer;  // what the dialog fills in, empty: leave it

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(WORD id, WORD code, HWND control) override;
  bool OnNotify(NMHDR* header, LRESULT* result) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
};

}  // namespace quorvex::test
