/*
 * Implements the gallery dialog and its child pane. Both send every message first through
 * DarkLook, which fills backgrounds with one shared dark brush and gives statics, dialogs and
 * buttons light text on a transparent background. GalleryDialog::OnInitDialog sets each control's
 * images and colours, subclasses it from its dialog item, and creates the pane modeless over a
 * placeholder. It then posts the scripted key presses, followed by a WM_APP that ends the dialog
 * with kScriptEnd. OnCommand, OnNotify and WindowProc append what the controls report to the
 * public record vectors and counters, mostly passing the message on to ui::Dialog afterwards.
 */
#include "gallery.h"

#include "app/ui/messages.h"
#include "ui_test_ids.h"

namespace quorvex::test {
namespace {

// A function-local static is created on first use and shared by the dialog and the pane, so every
// WM_CTLCOLOR* reply hands out the same brush handle.
HBRUSH DarkBrush() {
  static ui::Brush brush(CreateSolidBrush(kGalleryBackground));
  return brush.Get();
}

// Dark fill for the background, light text for statics the window leaves to the system.
bool DarkLook(UINT msg, WPARAM wParam, HWND hWnd, LRESULT* result) {
  // For WM_ERASEBKGND, wParam is the device context, and returning TRUE tells the system the
  // background is already erased.
  if (msg == WM_ERASEBKGND) {
    RECT r;
    GetClientRect(hWnd, &r);
    FillRect(reinterpret_cast<HDC>(wParam), &r, DarkBrush());
    *result = TRUE;
    return true;
  }
  // The returned brush fills the control's background, and TRANSPARENT stops the text from drawing
  // its own opaque box over it.
  if (msg == WM_CTLCOLORSTATIC || msg == WM_CTLCOLORDLG || msg == WM_CTLCOLORBTN) {
    HDC dc = reinterpret_cast<HDC>(wParam);
    SetTextColor(dc, RGB(230, 232, 240));
    SetBkMode(dc, TRANSPARENT);
    *result = reinterpret_cast<LRESULT>(DarkBrush());
    return true;
  }
  return false;
}

}  // namespace

BOOL GalleryPane::OnInitDialog() {
  m_edit.SubclassDlgItem(IDC_PANE_EDIT, *this);
  m_edit.InitColors();
  m_edit.SetTextColor(RGB(255, 255, 255));
  return TRUE;
}

LRESULT GalleryPane::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (DarkLook(msg, wParam, m_hWnd, &result)) return result;
  return ui::Dialog::WindowProc(msg, wParam, lParam);
}

GalleryDialog::GalleryDialog() : m_background(CreateSolidBrush(kGalleryBackground)) {}

BOOL GalleryDialog::OnInitDialog() {
  m_toolTip.Create(m_hWnd);
  m_toolTip.Activate(true);

  m_button.SetImages(IDP_BUTTON, IDP_BUTTON_HOVER);
  m_button.SubclassDlgItem(IDC_IMG_BUTTON, *this);
  m_textButton.SetImages(IDP_BUTTON, IDP_BUTTON_HOVER);
  m_textButton.m_bToolTip = true;
  m_textButton.SubclassDlgItem(IDC_IMG_BUTTON_TEXT, *this);
  m_textButton.SetToolTip(&m_toolTip, L"Share the screen");

  m_slider.LoadImages(IDP_CHANNEL, IDP_FILLED);
  m_slider.Thumb().SetImages(IDP_THUMB, IDP_THUMB_HOVER);
  m_slider.SubclassDlgItem(IDC_SLIDER, *this);
  // The position is written directly, so PositionThumb is needed to move the thumb to match it.
  m_slider.m_nPos = 30;
  m_slider.PositionThumb();

  ui::CCustomCheckBox* boxes[] = {&m_checkA, &m_checkB, &m_checkOff};
  const int ids[] = {IDC_CHECK_A, IDC_CHECK_B, IDC_CHECK_OFF};
  for (int i = 0; i < 3; ++i) {
    boxes[i]->LoadImages(IDP_CHECK_OFF, IDP_CHECK_ON, IDP_CHECK_OFF_DISABLED, IDP_CHECK_ON_DISABLED);
    boxes[i]->SubclassDlgItem(ids[i], *this);
    boxes[i]->SetTextColor(RGB(230, 232, 240));
  }
  // m_checkA and m_checkOff start checked and m_checkB starts unchecked.
  m_checkA.SetCheck(BST_CHECKED);
  m_checkOff.SetCheck(BST_CHECKED);

  m_label.m_crText = RGB(255, 255, 255);
  m_label.SubclassDlgItem(IDC_LABEL, *this);
  m_imageLabel.m_crText = RGB(255, 255, 255);
  m_imageLabel.SetImage(IDP_LABEL_BACK);
  m_imageLabel.SetTextOffset(8, 5);
  m_imageLabel.SubclassDlgItem(IDC_LABEL_IMAGE, *this);

  m_edit.SubclassDlgItem(IDC_EDIT, *this);
  m_edit.InitColors();
  m_edit.SetTextColor(RGB(255, 255, 255));
  SetDlgItemTextW(m_hWnd, IDC_EDIT, L"192.168.10.20");

  m_combo.SubclassDlgItem(IDC_COMBO, *this);
  for (const wchar_t* item : {L"1080p · 30 fps", L"720p · 60 fps", L"自动"}) {
    m_combo.Send(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  }
  m_combo.Send(CB_SETCURSEL, 0);

  // The pane takes the placeholder's place in the tab order.
  HWND host = GetItem(IDC_PANE_HOST);
  // If the pane cannot be created, the placeholder stays visible where it is.
  if (m_pane.CreateModeless(IDD_PANE, m_hWnd)) {
    const RECT r = [host] {
      RECT w;
      GetWindowRect(host, &w);
      // Passing two points converts both corners of the RECT from screen coordinates to the
      // parent's client coordinates.
      MapWindowPoints(HWND_DESKTOP, ::GetParent(host), reinterpret_cast<POINT*>(&w), 2);
      return w;
    }();
    // Inserting the pane right after the host in the Z order puts it at the host's place in the
    // tab order, and hiding the host keeps it out of the way.
    SetWindowPos(m_pane.Hwnd(), host, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOACTIVATE);
    ShowWindow(host, SW_HIDE);
  }

  for (const Key& k : m_script) {
    HWND target = k.inPane ? m_pane.GetItem(k.controlId) : GetItem(k.controlId);
    // A lParam of 1 is a repeat count of one. 0xC0000001 adds the previous-state and transition
    // bits that a key-up carries.
    PostMessageW(target, WM_KEYDOWN, k.key, 1);
    PostMessageW(target, WM_KEYUP, k.key, static_cast<LPARAM>(0xC0000001u));
  }
  // WM_APP is posted after all the keys, so it sits behind them in this thread's queue. With an
  // empty script nothing ends the dialog this way.
  if (!m_script.empty()) Post(WM_APP);
  return TRUE;
}

bool GalleryDialog::OnCommand(WORD id, WORD code, HWND control) {
  // Every click id is kept in arrival order, and the base class still handles it.
  if (code == BN_CLICKED) m_clicked.push_back(id);
  return ui::Dialog::OnCommand(id, code, control);
}

bool GalleryDialog::OnNotify(NMHDR* header, LRESULT* result) {
  const int code = static_cast<int>(header->code);
  if (code == ui::SLIDER_NOTIFY_SET || code == ui::SLIDER_NOTIFY_DRAG) {
    // The slider position is recorded as it stands when the notice arrives.
    m_sliderNotices.emplace_back(code, m_slider.m_nPos);
    return true;
  }
  if (header->code == TTN_NEEDTEXTW) {
    ++m_toolTipAsks;
    auto* info = reinterpret_cast<NMTTDISPINFOW*>(header);
    // The copy is capped at 80 wide characters including the terminator, the size of szText. An
    // empty answer leaves the text as the control supplied it.
    if (!m_toolTipAnswer.empty()) lstrcpynW(info->szText, m_toolTipAnswer.c_str(), 80);
    *result = 0;
    return true;
  }
  return false;
}

LRESULT GalleryDialog::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (DarkLook(msg, wParam, m_hWnd, &result)) return result;
  switch (msg) {
    case ui::WM_CHECKBOX_CLICKED:
      // lParam carries the check box id, and its BM_GETCHECK state is read while this message is
      // handled.
      m_checkClicks.emplace_back(static_cast<int>(lParam),
                                 static_cast<int>(SendMessageW(GetItem(static_cast<int>(lParam)), BM_GETCHECK, 0, 0)));
      return 0;
    case ui::WM_IMGBUTTON_CLICKED:
      m_imageButtonClicks.push_back(static_cast<int>(lParam));
      return 0;
    case WM_LBUTTONDOWN:
      // The mouse counters break instead of returning, so the base class still handles the button
      // messages.
      ++m_mouseDowns;
      break;
    case WM_LBUTTONUP:
      ++m_mouseUps;
      break;
    case WM_APP:
      // The end marker of the script: DoModal returns kScriptEnd (777).
      EndDialog(kScriptEnd);
      return 0;
    default:
      break;
  }
  return ui::Dialog::WindowProc(msg, wParam, lParam);
}

}  // namespace quorvex::test
