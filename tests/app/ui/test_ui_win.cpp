// The window layer and the owner-drawn controls under Wine: a dialog from a
// template with every control, reflection to the controls, the pre-translate
// chain, PNG resources, the tray icon, tooltips and the system-folder loader.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/critical_section.h"
#include "app/ui/gdi.h"
#include "app/ui/messages.h"
#include "app/ui/popup_menu.h"
#include "app/ui/system_libs.h"
#include "app/ui/tray_icon.h"
#include "core/win_util.h"
#include "gallery.h"
#include "../cursor_place_win.h"
#include "ui_test_ids.h"

namespace quorvex::test {
namespace {

// One 32-bit pixel in the byte order a 32-bit DIB keeps in memory (blue, green, red, alpha); the
// fields are ints so expected values may be computed, as in the alpha-100 case below, without
// overflowing a byte.
struct Bgra {
  int b, g, r, a;
};

// Reads the pixel at byte offset y * Stride() + x * 4; on a 2x2 image with stride 8, pixel (1,1)
// starts at byte 12. There is no bounds check, so x and y must lie inside the DIB.
Bgra PixelAt(const ui::DibSection& dib, int x, int y) {
  const std::uint8_t* p = dib.Bits() + y * dib.Stride() + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Writes every pixel, row by row through Stride(), so row padding is skipped. Each component is
// cast to a byte, so values outside 0..255 wrap.
void Fill(ui::DibSection& dib, Bgra c) {
  for (int y = 0; y < dib.Height(); ++y)
    for (int x = 0; x < dib.Width(); ++x) {
      std::uint8_t* p = dib.Bits() + y * dib.Stride() + x * 4;
      p[0] = static_cast<std::uint8_t>(c.b);
      p[1] = static_cast<std::uint8_t>(c.g);
      p[2] = static_cast<std::uint8_t>(c.r);
      p[3] = static_cast<std::uint8_t>(c.a);
    }
}

// Compares only blue, green and red; alpha is left to the caller, which checks it separately where
// it matters.
void ExpectNear(Bgra got, Bgra want, int tolerance, const std::string& what) {
  EXPECT_NEAR(got.b, want.b, tolerance) << what << " blue";
  EXPECT_NEAR(got.g, want.g, tolerance) << what << " green";
  EXPECT_NEAR(got.r, want.r, tolerance) << what << " red";
}

// Pumps messages through the program's pump until the condition holds or
// the time runs out.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // done() is tested before the clock, so a condition that already holds returns true at once,
  // even with a zero timeout.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    ui::PumpPending();
    // With no handles, this waits up to 20 ms for any new input, so the loop sleeps between pumps
    // instead of spinning.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return true;
}

// Base fixture for tests that make their own windows; it shares the per-suite setup below.
class UiTest : public ::testing::Test {
 protected:
  // Runs once per suite, before any dialog template can create common controls. The results of
  // both calls are not checked.
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
  }
};

// A shown gallery dialog for one test.
class GalleryTest : public UiTest {
 protected:
  // Each test gets a fresh modeless gallery with no parent. It is shown and brought to the
  // foreground because the hover, click and menu tests need focus and input, and the messages
  // queued by creation are drained before the test body runs.
  void SetUp() override {
    ASSERT_TRUE(m_dlg.CreateModeless(IDD_GALLERY, nullptr));
    ShowWindow(m_dlg.Hwnd(), SW_SHOW);
    SetForegroundWindow(m_dlg.Hwnd());
    ui::PumpPending();
  }
  // Pumps after destroying so the dialog's last posted messages are handled before the next test
  // builds a new one.
  void TearDown() override {
    m_dlg.DestroyWindow();
    ui::PumpPending();
  }

  // Sends the dialog a WM_DRAWITEM for control id painting into dib.
  void DrawThroughParent(int id, UINT state, ui::DibSection& dib) {
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_BUTTON;
    item.CtlID = static_cast<UINT>(id);
    item.itemAction = ODA_DRAWENTIRE;
    item.itemState = state;
    item.hwndItem = m_dlg.GetItem(id);
    item.hDC = dib.Dc();
    item.rcItem = {0, 0, dib.Width(), dib.Height()};
    // Sent to the dialog, not the control: the test checks that the parent hands WM_DRAWITEM on to
    // the control object. SendMessageW is synchronous, so painting is finished when it returns.
    SendMessageW(m_dlg.Hwnd(), WM_DRAWITEM, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&item));
    // GDI may batch drawing; flushing makes the result visible in Bits() before the pixels are
    // read.
    GdiFlush();
  }

  // One dialog object per fixture instance, so every TEST_F starts from the template's initial
  // state.
  GalleryDialog m_dlg;
};

TEST_F(GalleryTest, EveryControlIsBoundAndSizedFromItsImages) {
  const int ids[] = {IDC_IMG_BUTTON, IDC_IMG_BUTTON_TEXT, IDC_SLIDER, IDC_CHECK_A, IDC_CHECK_B,
                     IDC_CHECK_OFF,  IDC_LABEL,           IDC_LABEL_IMAGE, IDC_EDIT, IDC_COMBO};
  // Each listed control must have an object bound to its handle, and the dialog must map back to
  // m_dlg itself.
  for (int id : ids) EXPECT_NE(ui::Window::FromHandle(m_dlg.GetItem(id)), nullptr) << "control " << id;
  EXPECT_EQ(ui::Window::FromHandle(m_dlg.Hwnd()), &m_dlg);
  // The plain edit has no object, so looking it up must give nullptr rather than some other
  // window's object.
  EXPECT_EQ(ui::Window::FromHandle(m_dlg.GetItem(IDC_PLAIN_EDIT)), nullptr);

  struct Size {
    HWND hwnd;
    int w, h;
    const char* what;
  };
  // Expected sizes come from the images, not the template: 120x32 for the button, 200x18 for the
  // slider and 16x16 for the thumb.
  const Size sizes[] = {
      {m_dlg.m_button.Hwnd(), 120, 32, "image button"},
      {m_dlg.m_slider.Hwnd(), 200, 18, "slider (channel image)"},
      {m_dlg.m_slider.Thumb().Hwnd(), 16, 16, "thumb (its normal image)"},
  };
  for (const auto& s : sizes) {
    RECT r;
    ASSERT_TRUE(GetWindowRect(s.hwnd, &r)) << s.what;
    EXPECT_EQ(r.right - r.left, s.w) << s.what;
    EXPECT_EQ(r.bottom - r.top, s.h) << s.what;
  }
  EXPECT_EQ(GetDlgCtrlID(m_dlg.m_slider.Thumb().Hwnd()), ui::CCustomImgSliderCtrl::kThumbId);
  // The check box and the image button are turned into owner-drawn buttons, so the parent receives
  // WM_DRAWITEM for them.
  EXPECT_EQ(GetWindowLongPtrW(m_dlg.m_checkA.Hwnd(), GWL_STYLE) & BS_TYPEMASK, BS_OWNERDRAW);
  EXPECT_EQ(GetWindowLongPtrW(m_dlg.m_button.Hwnd(), GWL_STYLE) & BS_TYPEMASK, BS_OWNERDRAW);
  // The parent's font reaches controls that never saw WM_CREATE.
  const auto dialogFont = reinterpret_cast<HFONT>(SendMessageW(m_dlg.Hwnd(), WM_GETFONT, 0, 0));
  EXPECT_NE(dialogFont, nullptr);
  // Both controls must hold the same font handle the dialog reports through WM_GETFONT.
  EXPECT_EQ(m_dlg.m_button.m_hTextFont, dialogFont);
  EXPECT_EQ(m_dlg.m_checkA.m_hTextFont, dialogFont);
  // The pane sits inside the dialog.
  EXPECT_EQ(GetParent(m_dlg.m_pane.Hwnd()), m_dlg.Hwnd());
  EXPECT_TRUE(IsWindowVisible(m_dlg.m_pane.Hwnd()));
}

TEST_F(GalleryTest, DrawItemReachesTheControlThroughItsParent) {
  struct Case {
    int id;
    bool enabled;
    int check;    // for the check boxes
    UINT state;   // ODS_ flags
    bool hover;   // image button hover flag
    Bgra want;    // pixel (0,0) of a check box, the middle of a button
    const char* what;
  };
  // want is one sampled pixel after drawing over black; the pressed-without-hover and the hovered
  // button expect the same colour.
  const Case cases[] = {
      {IDC_IMG_BUTTON, true, 0, 0, false, {255, 123, 2, 255}, "button normal"},
      {IDC_IMG_BUTTON, true, 0, ODS_SELECTED, false, {255, 160, 48, 255}, "button pressed without hover"},
      {IDC_IMG_BUTTON, true, 0, 0, true, {255, 160, 48, 255}, "button hovered"},
      {IDC_CHECK_B, true, BST_UNCHECKED, 0, false, {160, 150, 150, 255}, "box unchecked"},
      {IDC_CHECK_B, true, BST_CHECKED, 0, false, {255, 123, 2, 255}, "box checked"},
      {IDC_CHECK_B, false, BST_UNCHECKED, 0, false, {86, 80, 80, 255}, "box unchecked disabled"},
      {IDC_CHECK_B, false, BST_CHECKED, 0, false, {90, 70, 60, 255}, "box checked disabled"},
  };
  for (const auto& c : cases) {
    ui::DibSection dib;
    const bool button = c.id == IDC_IMG_BUTTON;
    // Button cases draw into 120x32 and check-box cases into 100x16, so the sampled points (60,16)
    // and (0,0) always fall inside.
    ASSERT_TRUE(dib.Create(button ? 120 : 100, button ? 32 : 16));
    // Opaque black first, so a pixel the control never painted stays black and fails the
    // comparison.
    Fill(dib, {0, 0, 0, 255});
    if (button) {
      // Hover is set straight on the object because no real mouse is involved here; for check
      // boxes the enabled and check state are set through the window.
      m_dlg.m_button.m_bHover = c.hover;
    } else {
      EnableWindow(m_dlg.GetItem(c.id), c.enabled ? TRUE : FALSE);
      m_dlg.m_checkB.SetCheck(c.check);
    }
    DrawThroughParent(c.id, c.state, dib);
    // A tolerance of 1 allows for rounding in the blend; alpha is not compared.
    ExpectNear(PixelAt(dib, button ? 60 : 0, button ? 16 : 0), c.want, 1, c.what);
  }
}

TEST_F(GalleryTest, CheckBoxHasItsNewStateBeforeTheParentHears) {
  struct Step {
    int before;
    int after;
  };
  const Step steps[] = {{BST_UNCHECKED, BST_CHECKED}, {BST_CHECKED, BST_UNCHECKED}};
  m_dlg.m_checkB.SetCheck(BST_UNCHECKED);
  // Counts the notices already checked, so each wait below looks for one new entry and not for any
  // entry at all.
  size_t heard = 0;
  for (const auto& s : steps) {
    ASSERT_EQ(m_dlg.m_checkB.GetCheck(), s.before);
    SendMessageW(m_dlg.m_checkB.Hwnd(), BM_CLICK, 0, 0);
    // The parent's notice may arrive by a posted message, so the test pumps until the list has
    // grown instead of reading it right after BM_CLICK.
    ASSERT_TRUE(PumpUntil([&] { return m_dlg.m_checkClicks.size() > heard; }));
    ++heard;
    EXPECT_EQ(m_dlg.m_checkClicks.back().first, IDC_CHECK_B);
    EXPECT_EQ(m_dlg.m_checkClicks.back().second, s.after) << "state read inside WM_CHECKBOX_CLICKED";
    EXPECT_EQ(m_dlg.m_checkB.GetCheck(), s.after);
  }
  // The click went to the box, not to the parent as a command.
  for (WORD id : m_dlg.m_clicked) EXPECT_NE(id, IDC_CHECK_B);
  // BM_SETCHECK answers with the previous state.
  EXPECT_EQ(SendMessageW(m_dlg.m_checkB.Hwnd(), BM_SETCHECK, BST_CHECKED, 0), BST_UNCHECKED);
}

TEST_F(GalleryTest, ImageButtonClickReachesTheParentAsConfigured) {
  struct Case {
    bool notify;
    bool forward;
    size_t wantNotices;
    int wantMouse;
  };
  // All four combinations of notify and forward; the parent notice count follows notify, and the
  // mouse-down/up count follows forward.
  const Case cases[] = {{false, false, 0, 0}, {true, false, 1, 0}, {false, true, 0, 1}, {true, true, 1, 1}};
  for (const auto& c : cases) {
    m_dlg.m_clicked.clear();
    m_dlg.m_imageButtonClicks.clear();
    // Counters are reset per case, because the dialog keeps them across clicks.
    m_dlg.m_mouseDowns = m_dlg.m_mouseUps = 0;
    m_dlg.m_button.m_bNotifyParent = c.notify;
    m_dlg.m_button.m_bForwardClick = c.forward;
    SendMessageW(m_dlg.m_button.Hwnd(), BM_CLICK, 0, 0);
    // The plain command always comes; forwarded mouse messages are posted.
    ASSERT_TRUE(PumpUntil([&] { return !m_dlg.m_clicked.empty() && m_dlg.m_mouseUps >= c.wantMouse; }))
        << "notify " << c.notify << " forward " << c.forward;
    // One more pump, so any extra notice or mouse message queued after the awaited ones is counted
    // and would break the exact counts below.
    ui::PumpPending();
    EXPECT_EQ(m_dlg.m_clicked.front(), IDC_IMG_BUTTON);
    EXPECT_EQ(m_dlg.m_imageButtonClicks.size(), c.wantNotices) << "notify " << c.notify << " forward " << c.forward;
    if (c.wantNotices > 0) {
      EXPECT_EQ(m_dlg.m_imageButtonClicks.front(), IDC_IMG_BUTTON);
    }
    EXPECT_EQ(m_dlg.m_mouseDowns, c.wantMouse) << "notify " << c.notify << " forward " << c.forward;
    EXPECT_EQ(m_dlg.m_mouseUps, c.wantMouse) << "notify " << c.notify << " forward " << c.forward;
  }
}

TEST_F(GalleryTest, HoverStartsInsideAndEndsWhenTheMouseLeaves) {
  // The cursor over the button, then the messages a mouse brings.
  RECT r;
  GetWindowRect(m_dlg.m_button.Hwnd(), &r);
  const POINT inside{r.left + 10, r.top + 10};
  // Puts the cursor inside and waits until the display has it there.
  const auto cursorInside = [&] { return PlaceCursor(inside, 30000, [] { ui::PumpPending(); }); };
  // Hovering depends on the real cursor position, so the test stops here if the cursor cannot be
  // placed within 30 s.
  ASSERT_TRUE(cursorInside());
  struct Step {
    HWND target;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    const bool* flag;
    bool want;
    const char* what;
  };
  HWND button = m_dlg.m_button.Hwnd();
  HWND combo = m_dlg.m_combo.Hwnd();
  // The first two steps are the same message: the second checks that a repeated WM_SETCURSOR
  // inside keeps hover on rather than toggling it. WM_MOUSELEAVE must then clear it.
  const Step steps[] = {
      {button, WM_SETCURSOR, reinterpret_cast<WPARAM>(button), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE),
       &m_dlg.m_button.m_bHover, true, "button: first WM_SETCURSOR inside"},
      {button, WM_SETCURSOR, reinterpret_cast<WPARAM>(button), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE),
       &m_dlg.m_button.m_bHover, true, "button: still inside"},
      {button, WM_MOUSELEAVE, 0, 0, &m_dlg.m_button.m_bHover, false, "button: left"},
  };
  for (const auto& s : steps) {
    // Other programs on the desktop may move the one cursor meanwhile: put it
    // back inside right before a message that reads it.
    if (s.msg == WM_SETCURSOR) {
      ASSERT_TRUE(cursorInside()) << s.what;
    }
    // Sent synchronously, so the flag can be read right after.
    SendMessageW(s.target, s.msg, s.wParam, s.lParam);
    POINT at;
    // The cursor position is read only for the failure message, to tell a cursor moved away by
    // others apart from a wrong flag.
    GetCursorPos(&at);
    EXPECT_EQ(*s.flag, s.want) << s.what << "; the cursor at " << at.x << "," << at.y << ", put at " << inside.x
                               << "," << inside.y;
  }
  // The combo box: hover after the hover time, gone on leaving.
  SendMessageW(combo, WM_MOUSEHOVER, 0, 0);
  // The combo box is driven by hover and leave messages alone, without moving the cursor.
  EXPECT_TRUE(m_dlg.m_combo.IsHover());
  SendMessageW(combo, WM_MOUSELEAVE, 0, 0);
  EXPECT_FALSE(m_dlg.m_combo.IsHover());
}

TEST_F(GalleryTest, EditColoursComeFromTheEditItself) {
  ui::DibSection dib;
  ASSERT_TRUE(dib.Create(4, 4));
  // Sent to the dialog with the edit's handle in lParam; the brush and the DC settings must come
  // from the edit object, not from the dialog.
  const auto brush = SendMessageW(m_dlg.Hwnd(), WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dib.Dc()),
                                  reinterpret_cast<LPARAM>(m_dlg.m_edit.Hwnd()));
  ASSERT_NE(brush, 0);
  LOGBRUSH info{};
  ASSERT_NE(GetObjectW(reinterpret_cast<HBRUSH>(brush), sizeof info, &info), 0);
  // Checked through the brush's LOGBRUSH: a solid black brush, with white transparent text set on
  // the DC passed in.
  EXPECT_EQ(info.lbColor, RGB(0, 0, 0));
  EXPECT_EQ(GetTextColor(dib.Dc()), RGB(255, 255, 255));
  EXPECT_EQ(GetBkMode(dib.Dc()), TRANSPARENT);
  // An edit without an object gets the dialog manager's usual answer.
  const auto plain = SendMessageW(m_dlg.Hwnd(), WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dib.Dc()),
                                  reinterpret_cast<LPARAM>(m_dlg.GetItem(IDC_PLAIN_EDIT)));
  // The same DC is reused, so the text colour read next is the one set by the default handling for
  // the plain edit.
  EXPECT_NE(plain, brush);
  EXPECT_EQ(GetTextColor(dib.Dc()), GetSysColor(COLOR_WINDOWTEXT));
}

TEST_F(GalleryTest, SliderClickAndDragSetThePositionWithinTheEnds) {
  ui::CCustomImgSliderCtrl& slider = m_dlg.m_slider;
  HWND thumb = slider.Thumb().Hwnd();
  // A click at W/2 of a 0..100 slider gives 50; the thumb follows (travel 184).
  SendMessageW(slider.Hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 5));
  SendMessageW(slider.Hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(100, 5));
  // Worked number: a click at x = 100 of a 200-wide slider with range 0..100 gives 100 * 100 / 200
  // = 50. The thumb travel is 200 - 16 = 184, so the thumb's left edge is 50 * 184 / 100 = 92.
  EXPECT_EQ(slider.m_nPos, 50);
  EXPECT_EQ(slider.Thumb().RectInParent().left, 92);
  ASSERT_FALSE(m_dlg.m_sliderNotices.empty());
  EXPECT_EQ(m_dlg.m_sliderNotices.back(), std::make_pair(ui::SLIDER_NOTIFY_SET, 50));

  struct Drag {
    int dx;
    int wantPos;
    int wantLeft;
  };
  // Each drag starts where the previous one left the thumb. -500 clamps at 0 and +900 at 100 (left
  // 184). From 184, -92 gives left 92 and position 50. From 92, +3 gives left 95, and 95 * 100 /
  // 184 = 51.6 is truncated to 51.
  const Drag drags[] = {{-500, 0, 0}, {+900, 100, 184}, {-92, 50, 92}, {+3, 51, 95}};
  // Mouse messages as the thumb gets them: client points of the thumb where it
  // is at that moment.
  auto at = [thumb](POINT screen) {
    // The thumb moves between messages, so each point is converted to the thumb's client
    // coordinates at the moment it is built.
    ScreenToClient(thumb, &screen);
    return MAKELPARAM(static_cast<short>(screen.x), static_cast<short>(screen.y));
  };
  for (const auto& d : drags) {
    m_dlg.m_sliderNotices.clear();
    // (8,8) is the middle of the 16x16 thumb, so the press always lands on it.
    POINT start{8, 8};
    ClientToScreen(thumb, &start);
    const POINT end{start.x + d.dx, start.y};
    SendMessageW(thumb, WM_LBUTTONDOWN, MK_LBUTTON, at(start));
    // A drag must produce exactly two notices: a DRAG notice and then a SET notice, both with the
    // final position.
    EXPECT_TRUE(slider.m_bDragging);
    SendMessageW(thumb, WM_MOUSEMOVE, MK_LBUTTON, at(end));
    SendMessageW(thumb, WM_LBUTTONUP, 0, at(end));
    EXPECT_FALSE(slider.m_bDragging);
    EXPECT_EQ(slider.m_nPos, d.wantPos) << "drag by " << d.dx;
    EXPECT_EQ(slider.Thumb().RectInParent().left, d.wantLeft) << "drag by " << d.dx;
    ASSERT_EQ(m_dlg.m_sliderNotices.size(), 2u) << "drag by " << d.dx;
    EXPECT_EQ(m_dlg.m_sliderNotices.front(), std::make_pair(ui::SLIDER_NOTIFY_DRAG, d.wantPos));
    EXPECT_EQ(m_dlg.m_sliderNotices.back(), std::make_pair(ui::SLIDER_NOTIFY_SET, d.wantPos));
  }
}

TEST_F(GalleryTest, SliderMadeByCreateGetsItsThumbFromCreate) {
  ui::CCustomImgSliderCtrl slider;
  // Images and thumb images are given before Create, so Create can size both windows from them.
  slider.LoadImages(IDP_CHANNEL, IDP_FILLED);
  slider.Thumb().SetImages(IDP_THUMB, IDP_THUMB_HOVER);
  // The requested rectangle is 50x10, but the client size checked below is 200x18: the channel
  // image wins over the rectangle.
  ASSERT_TRUE(slider.Create(m_dlg.Hwnd(), {10, 200, 60, 210}, 2000));
  ASSERT_NE(slider.Thumb().Hwnd(), nullptr);
  EXPECT_EQ(GetParent(slider.Thumb().Hwnd()), slider.Hwnd());
  const RECT r = slider.ClientRect();
  EXPECT_EQ(r.right, 200);
  EXPECT_EQ(r.bottom, 18);
  // The thumb follows the slider's enabled state.
  EnableWindow(slider.Hwnd(), FALSE);
  EXPECT_FALSE(IsWindowEnabled(slider.Thumb().Hwnd()));
  EnableWindow(slider.Hwnd(), TRUE);
  EXPECT_TRUE(IsWindowEnabled(slider.Thumb().Hwnd()));
  // Destroying the slider must clear both handles, so the thumb is not left with a stale one.
  slider.DestroyWindow();
  EXPECT_EQ(slider.Hwnd(), nullptr);
  EXPECT_EQ(slider.Thumb().Hwnd(), nullptr);
}

TEST_F(GalleryTest, ToolTipTextAskedFromTheParentFirst) {
  // Without the switch nothing is registered.
  ui::ToolTip tip;
  ASSERT_TRUE(tip.Create(m_dlg.Hwnd()));
  m_dlg.m_button.SetToolTip(&tip, L"ignored");
  EXPECT_EQ(SendMessageW(tip.Hwnd(), TTM_GETTOOLCOUNT, 0, 0), 0);

  EXPECT_EQ(SendMessageW(m_dlg.m_toolTip.Hwnd(), TTM_GETTOOLCOUNT, 0, 0), 1);
  // 100 characters, longer than the text the tooltip can return; with an empty answer from the
  // parent, the expected text is the first 79 characters.
  const std::wstring longText(100, L'x');
  m_dlg.m_textButton.SetToolTip(&m_dlg.m_toolTip, longText.c_str());
  EXPECT_EQ(SendMessageW(m_dlg.m_toolTip.Hwnd(), TTM_GETTOOLCOUNT, 0, 0), 1) << "registered once";

  struct Case {
    const wchar_t* parentAnswer;
    std::wstring want;
  };
  // An empty answer from the parent falls back to the button's own text; a non-empty one replaces
  // it.
  const Case cases[] = {{L"", std::wstring(79, L'x')}, {L"From the pane", L"From the pane"}};
  for (const auto& c : cases) {
    m_dlg.m_toolTipAnswer = c.parentAnswer;
    // The parent must be asked once per request, whichever answer it gives.
    const int asksBefore = m_dlg.m_toolTipAsks;
    NMTTDISPINFOW info{};
    info.hdr.hwndFrom = m_dlg.m_toolTip.Hwnd();
    info.hdr.idFrom = IDC_IMG_BUTTON_TEXT;
    info.hdr.code = TTN_GETDISPINFOW;
    // The notification goes to the button as if reflected from the tooltip, with hdr.idFrom set to
    // the button's id.
    SendMessageW(m_dlg.m_textButton.Hwnd(), WM_NOTIFY, IDC_IMG_BUTTON_TEXT, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(m_dlg.m_toolTipAsks, asksBefore + 1);
    ASSERT_NE(info.lpszText, nullptr);
    EXPECT_EQ(std::wstring(info.lpszText), c.want);
  }
}

// The pre-translate chain runs before IsDialogMessage: a pane that swallows
// Escape and Enter keeps the modal dialog open; the same keys outside it end
// the dialog.
TEST_F(UiTest, PaneSwallowsKeysBeforeTheDialogManager) {
  // Each case runs a new modal gallery whose script sends one key to one control; the result shows
  // whether the pane or the dialog manager handled it.
  struct Case {
    GalleryDialog::Key key;
    INT_PTR want;
    const char* what;
  };
  const Case cases[] = {
      {{IDC_PANE_EDIT, true, VK_ESCAPE}, GalleryDialog::kScriptEnd, "Escape in the pane"},
      {{IDC_PANE_EDIT, true, VK_RETURN}, GalleryDialog::kScriptEnd, "Enter in the pane"},
      {{IDC_EDIT, false, VK_ESCAPE}, IDCANCEL, "Escape in the dialog"},
      {{IDC_EDIT, false, VK_RETURN}, IDOK, "Enter in the dialog"},
  };
  // A visible owner whose enabled state can be checked after each modal run.
  HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(owner, nullptr);
  for (const auto& c : cases) {
    GalleryDialog dlg;
    dlg.m_script = {c.key};
    EXPECT_EQ(dlg.DoModal(IDD_GALLERY, owner), c.want) << c.what;
    EXPECT_EQ(dlg.Hwnd(), nullptr) << c.what;
    // The owner must be enabled again after every case, whichever way the dialog ended.
    EXPECT_TRUE(IsWindowEnabled(owner)) << c.what << ": owner enabled again";
  }
  DestroyWindow(owner);
}

// A dialog whose class is a renamed copy of the system dialog class still gets
// the dialog manager's keys: Escape in its edit ends it with Cancel.
TEST_F(UiTest, CopiedDialogClassGetsTheDialogKeys) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // Copies the attributes of the system dialog class "#32770" into wc, which is then registered
  // under a new name.
  ASSERT_TRUE(GetClassInfoExW(nullptr, L"#32770", &wc));
  wc.lpszClassName = L"QvUiTestDialogCopy";
  wc.hInstance = GetModuleHandleW(nullptr);
  // ERROR_CLASS_ALREADY_EXISTS is accepted, so the test also passes when the suite runs more than
  // once in one process.
  ASSERT_TRUE(RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS);
  struct Probe : quorvex::ui::Dialog {
    // Focus is set by hand and the Escape key is posted, so it goes through the modal loop's own
    // message handling.
    BOOL OnInitDialog() override {
      HWND edit = GetDlgItem(Hwnd(), IDC_EDIT);
      SetFocus(edit);
      PostMessageW(edit, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
      // If Escape never ends the dialog, the timer ends it with 77 after 5 s, and the test fails
      // instead of hanging.
      SetTimer(1, 5000);
      // FALSE, because focus has already been set above and the dialog should not move it.
      return FALSE;
    }
    // Only reached through the timer, so a result of 77 means the key was lost.
    void OnTimer(UINT_PTR) override { EndDialog(77); }
  };
  Probe dlg;
  EXPECT_EQ(dlg.DoModal(IDD_CLASS_COPY, nullptr), IDCANCEL);
}

TEST_F(UiTest, ModalDialogDisablesItsOwnerWhileItRuns) {
  struct Probe : GalleryDialog {
    HWND owner = nullptr;
    BOOL ownerEnabledInside = TRUE;
    BOOL OnInitDialog() override {
      GalleryDialog::OnInitDialog();
      // Posted, not handled here, so it arrives only once the modal loop is running and the owner
      // has been disabled.
      Post(WM_APP + 1);
      return TRUE;
    }
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
      if (msg == WM_APP + 1) {
        // Read inside the loop: the owner must be disabled while the dialog runs.
        ownerEnabledInside = IsWindowEnabled(owner);
        EndDialog(42);
        return 0;
      }
      return GalleryDialog::WindowProc(msg, wParam, lParam);
    }
  };
  HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  Probe dlg;
  dlg.owner = owner;
  EXPECT_EQ(dlg.DoModal(IDD_GALLERY, owner), 42);
  EXPECT_FALSE(dlg.ownerEnabledInside);
  EXPECT_TRUE(IsWindowEnabled(owner));
  // A missing template fails at once.
  GalleryDialog missing;
  // An id with no dialog template must fail at once with -1, without running a loop or disabling
  // the owner.
  EXPECT_EQ(missing.DoModal(4711, owner), -1);
  DestroyWindow(owner);
}

// A dialog that ends itself once its loop runs, noting whether a window was
// enabled at that moment; with a nested dialog set, it first runs that one
// modally from inside its own loop.
struct ModalProbe : GalleryDialog {
  // Window whose enabled state is recorded inside the loop; nullptr is allowed, and
  // IsWindowEnabled then simply returns FALSE.
  HWND watched = nullptr;
  BOOL watchedEnabledInside = TRUE;
  // When set, this dialog runs the nested one modally and does not end itself with 42, so only a
  // quit or the timer ends it.
  ModalProbe* nested = nullptr;
  INT_PTR nestedResult = 0;
  bool quitInside = false;  // post WM_QUIT instead of ending
  // Posts the trigger so the work below runs from inside this dialog's own modal loop.
  BOOL OnInitDialog() override {
    GalleryDialog::OnInitDialog();
    Post(WM_APP + 1);
    return TRUE;
  }
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == WM_APP + 1) {
      watchedEnabledInside = IsWindowEnabled(watched);
      if (nested != nullptr) {
        // The nested dialog is owned by this dialog's window, so its loop runs inside this one's.
        nestedResult = nested->DoModal(IDD_GALLERY, m_hWnd);
        // Should the quit be lost, the test ends with a result of its own
        // rather than waiting for ever.
        SetTimer(1, 10000);
      }
      // The inner probe posts quit code 7; a plain probe ends with 42.
      if (quitInside)
        PostQuitMessage(7);
      else if (nested == nullptr)
        EndDialog(42);
      return 0;
    }
    return GalleryDialog::WindowProc(msg, wParam, lParam);
  }
  // Fallback result -2, so a lost quit can be seen in the outer result.
  void OnTimer(UINT_PTR) override { EndDialog(-2); }
};

// A pane or a list entry opens its prompt with itself as owner: the whole
// top-level window is kept from input, as the system's own dialogs do it.
TEST_F(UiTest, ModalDialogDisablesTheTopLevelWindowOfAChildOwner) {
  // Owner chain for the cases: a top-level window, a child pane inside it and a grandchild entry
  // inside that.
  HWND top = CreateWindowExW(0, L"STATIC", L"main", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(top, nullptr);
  HWND pane = CreateWindowExW(0, L"STATIC", L"pane", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, top, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  HWND entry = CreateWindowExW(0, L"STATIC", L"entry", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, pane, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(entry, nullptr);
  struct Case {
    HWND owner;
    const char* what;
  };
  const Case cases[] = {{top, "top-level owner"}, {pane, "child owner"}, {entry, "grandchild owner"}};
  for (const auto& c : cases) {
    ModalProbe dlg;
    // In every case the top-level window is watched, even when the owner is the pane or the entry.
    dlg.watched = top;
    EXPECT_EQ(dlg.DoModal(IDD_GALLERY, c.owner), 42) << c.what;
    EXPECT_FALSE(dlg.watchedEnabledInside) << c.what << ": the main window took input during the prompt";
    // Every window in the chain must be enabled again after the dialog ends.
    for (HWND w : {top, pane, entry}) EXPECT_TRUE(IsWindowEnabled(w)) << c.what << ": enabled again afterwards";
  }
  DestroyWindow(top);
}

// WM_QUIT inside a modal dialog that runs inside another: each loop ends and
// hands the quit on, so the outermost loop still sees it with its code.
TEST_F(UiTest, QuitInNestedModalDialogsEndsEachAndReachesTheOuterLoop) {
  HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(owner, nullptr);
  ModalProbe inner;
  // The inner dialog posts WM_QUIT(7) from its loop; the outer one only runs the inner and waits.
  inner.quitInside = true;
  ModalProbe outer;
  outer.watched = owner;
  outer.nested = &inner;
  // Both loops must end with IDCANCEL on the quit, not with the timer's -2.
  EXPECT_EQ(outer.DoModal(IDD_GALLERY, owner), IDCANCEL);
  EXPECT_EQ(outer.nestedResult, IDCANCEL);
  EXPECT_EQ(inner.Hwnd(), nullptr);
  EXPECT_EQ(outer.Hwnd(), nullptr);
  EXPECT_TRUE(IsWindowEnabled(owner));
  MSG msg;
  // The quit must still be in this thread's queue with code 7 after both loops have ended.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the quit was swallowed";
  EXPECT_EQ(msg.wParam, 7u);
  DestroyWindow(owner);
}

TEST_F(UiTest, PngResourcesLoadPremultipliedAndDrawWithAlpha) {
  ui::DibSection img;
  ASSERT_TRUE(ui::LoadPngResource(&img, IDP_PROBE));
  ASSERT_EQ(img.Width(), 2);
  ASSERT_EQ(img.Height(), 2);
  struct Px {
    int x, y;
    Bgra want;
    const char* what;
  };
  // Loaded pixels are premultiplied by alpha; for example, red 255 at alpha 128 becomes 255 * 128
  // / 255 = 128.
  const Px loaded[] = {
      {0, 0, {0, 0, 0, 0}, "transparent white becomes all zero"},
      {1, 0, {0, 0, 128, 128}, "red 255 at alpha 128 becomes red 128"},
      {0, 1, {255, 0, 0, 255}, "opaque blue unchanged"},
      {1, 1, {78, 39, 19, 100}, "truncated premultiplication"},
  };
  for (const auto& p : loaded) {
    const Bgra got = PixelAt(img, p.x, p.y);
    // Colour must match exactly, and alpha is checked on the next line because ExpectNear skips
    // it.
    ExpectNear(got, p.want, 0, p.what);
    EXPECT_EQ(got.a, p.want.a) << p.what;
  }

  // Drawn with AlphaBlend over RGB(100,150,200) in a memory DC.
  ui::DibSection target;
  ASSERT_TRUE(target.Create(2, 2));
  Fill(target, {200, 150, 100, 255});
  img.Draw(target.Dc(), RECT{0, 0, 2, 2});
  GdiFlush();
  // Alpha values of 0 here are not checked, since ExpectNear ignores alpha. Half red on blue 200:
  // 200 * 127 / 255 = 99.6, about 100. On red 100: 100 * 127 / 255 + 128 = 177.8, about 178.
  const Px drawn[] = {
      {0, 0, {200, 150, 100, 0}, "transparent keeps the background"},
      {1, 0, {100, 75, 178, 0}, "half red over the background"},
      {0, 1, {255, 0, 0, 0}, "opaque covers"},
      {1, 1, {200 * 155 / 255 + 78, 150 * 155 / 255 + 39, 100 * 155 / 255 + 19, 0}, "alpha 100"},
  };
  // A tolerance of 1 absorbs the blend's rounding.
  for (const auto& p : drawn) ExpectNear(PixelAt(target, p.x, p.y), p.want, 1, p.what);

  // Stretched: a 2x2 image over 4x4 fills all of it.
  ui::DibSection big;
  ASSERT_TRUE(big.Create(4, 4));
  Fill(big, {0, 0, 0, 255});
  // Drawn into a 4x4 target, so the image is stretched.
  img.Draw(big.Dc(), RECT{0, 0, 4, 4});
  GdiFlush();
  // The bottom-left pixel of the stretched image takes the opaque blue of source pixel (0,1).
  ExpectNear(PixelAt(big, 0, 3), {255, 0, 0, 0}, 1, "stretched bottom-left");
}

TEST_F(UiTest, PngLoaderReportsWhatCouldNotBeLoaded) {
  struct Case {
    bool nullImage;
    UINT id;
    bool want;
    const char* what;
  };
  const Case cases[] = {
      {false, IDP_BUTTON, true, "a real image"},
      {false, IDP_NOT_PNG, false, "bytes that are no image"},
      {false, 4242, false, "no such resource"},
      {true, IDP_BUTTON, false, "no image object"},
  };
  for (const auto& c : cases) {
    ui::DibSection img;
    ASSERT_TRUE(img.Create(3, 3));  // what it held before goes in any case
    EXPECT_EQ(ui::LoadPngResource(c.nullImage ? nullptr : &img, c.id), c.want) << c.what;
    if (!c.nullImage) {
      // A failed load must leave the image empty, not holding its earlier 3x3 bitmap; a successful
      // one must hold the 120-wide button image.
      EXPECT_EQ(img.IsNull(), !c.want) << c.what;
      EXPECT_EQ(img.Width(), c.want ? 120 : 0) << c.what;
    }
  }
  // Decoding straight from memory: empty and truncated input.
  ui::DibSection img;
  // Empty input must fail.
  EXPECT_FALSE(ui::DecodePng(&img, nullptr, 0));
  const unsigned char header[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13};
  // Truncated input must fail, and the image must stay empty afterwards.
  EXPECT_FALSE(ui::DecodePng(&img, header, sizeof header));
  EXPECT_TRUE(img.IsNull());
}

// Builds a 16x16 icon from a filled colour DIB and a monochrome mask. CreateIconIndirect copies
// both bitmaps, so the local objects may free theirs when the function returns.
HICON MakeIcon() {
  ui::DibSection colour;
  colour.Create(16, 16);
  Fill(colour, {0, 128, 255, 255});
  ui::Bitmap mask(CreateBitmap(16, 16, 1, 1, nullptr));
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour.Handle();
  info.hbmMask = mask.Get();
  // Returns nullptr if creation fails; the test checks for that.
  return CreateIconIndirect(&info);
}

// Tells whether an icon handle still refers to a live icon.
bool IconAlive(HICON icon) {
  ICONINFO info{};
  // GetIconInfo fails for an icon that has been destroyed.
  if (!GetIconInfo(icon, &info)) return false;
  // GetIconInfo creates bitmaps that the caller must delete, so they are freed here.
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  return true;
}

TEST_F(UiTest, TrayIconOwnsItsPicture) {
  HWND owner = CreateWindowExW(0, L"STATIC", L"tray owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(owner, nullptr);
  HICON first = MakeIcon();
  HICON second = MakeIcon();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  {
    // Scoped so the tray object, and the icon it owns, are gone before the owner window is
    // destroyed.
    ui::CTrayIcon tray;
    tray.Init(owner, 1, ui::WM_TRAY_NOTIFY, L"Quorvex");
    struct Step {
      HICON icon;
      bool wantFlag;
      HICON destroyed;  // the icon that must be gone after this step
    };
    // Each SetIcon destroys the icon it replaces: the second one destroys the first, and nullptr
    // destroys the second and clears NIF_ICON.
    const Step steps[] = {{first, true, nullptr}, {second, true, first}, {nullptr, false, second}};
    for (const auto& s : steps) {
      EXPECT_TRUE(tray.SetIcon(s.icon));
      EXPECT_EQ((tray.Data().uFlags & NIF_ICON) != 0, s.wantFlag);
      EXPECT_EQ(tray.Icon(), s.icon);
      if (s.destroyed != nullptr) {
        EXPECT_FALSE(IconAlive(s.destroyed));
      }
      if (s.icon != nullptr) {
        EXPECT_TRUE(IconAlive(s.icon));
      }
    }
    // The icon is added with version 4 behaviour: the tip shows only with NIF_SHOWTIP.
    EXPECT_EQ(tray.Data().uFlags & (NIF_TIP | NIF_SHOWTIP), static_cast<UINT>(NIF_TIP | NIF_SHOWTIP));
    EXPECT_STREQ(tray.Data().szTip, L"Quorvex");
    tray.SetTip(nullptr);
    EXPECT_EQ(tray.Data().uFlags & (NIF_TIP | NIF_SHOWTIP), 0u);
    tray.SetTip(L"Quorvex");
    // A new icon is handed over for Add, because the previous step left the tray without one; the
    // tray then owns it.
    tray.SetIcon(MakeIcon());
    // Add, Update and Remove are checked in this order, with IsAdded following Add and Remove.
    EXPECT_TRUE(tray.Add());
    EXPECT_TRUE(tray.IsAdded());
    EXPECT_TRUE(tray.Update());
    EXPECT_TRUE(tray.Remove());
    EXPECT_FALSE(tray.IsAdded());
  }
  DestroyWindow(owner);
}

TEST_F(UiTest, SystemLibrariesComeFromTheSystemFolder) {
  wchar_t systemDir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(systemDir, MAX_PATH);
  ASSERT_GT(n, 0u);
  struct Case {
    const wchar_t* name;
    bool found;
  };
  const Case cases[] = {{L"avrt.dll", true},  {L"shcore.dll", true},           {L"dwmapi.dll", true},
                        {L"ntdll.dll", true}, {L"quorvex-no-such.dll", false}, {L"", false}};
  for (const auto& c : cases) {
    HMODULE module = LoadSystemLibrary(c.name);
    EXPECT_EQ(module != nullptr, c.found);
    if (module == nullptr) continue;
    wchar_t path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(module, path, MAX_PATH), 0u);
    // Compares only the first n characters, the length of the system directory, ignoring case, so
    // a module loaded from any other folder fails.
    EXPECT_EQ(CompareStringOrdinal(path, static_cast<int>(n), systemDir, static_cast<int>(n), TRUE), CSTR_EQUAL);
  }
  // Returns the class name of the rich edit control, which must then be usable to create a window.
  const wchar_t* richEdit = ui::LoadRichEdit();
  ASSERT_NE(richEdit, nullptr);
  HWND edit = CreateWindowExW(0, richEdit, L"", WS_POPUP, 0, 0, 100, 20, nullptr, nullptr, GetModuleHandleW(nullptr),
                              nullptr);
  EXPECT_NE(edit, nullptr);
  if (edit != nullptr) DestroyWindow(edit);
  // The effective DPI of the primary monitor must be at least 96.
  EXPECT_GE(ui::EffectiveMonitorDpi(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY)), 96u);
}

TEST_F(GalleryTest, PopupMenuReturnsTheChosenCommand) {
  struct Case {
    std::vector<WORD> keys;
    UINT want;
  };
  // Two Down presses and Enter must choose 202, and Escape must give 0, with nothing chosen.
  const Case cases[] = {{{VK_DOWN, VK_DOWN, VK_RETURN}, 202}, {{VK_ESCAPE}, 0}};
  for (const auto& c : cases) {
    ui::PopupMenu menu;
    menu.Append(201, L"Show");
    menu.Append(202, L"Settings");
    menu.AppendSeparator();
    menu.Append(203, L"Exit");
    // Typed ahead: the menu's own loop reads them once it is up.
    std::vector<INPUT> input;
    for (WORD key : c.keys) {
      INPUT down{};
      down.type = INPUT_KEYBOARD;
      down.ki.wVk = key;
      INPUT up = down;
      up.ki.dwFlags = KEYEVENTF_KEYUP;
      input.push_back(down);
      input.push_back(up);
    }
    // SendInput goes to the foreground thread, so the dialog must be in front before the keys are
    // typed.
    SetForegroundWindow(m_dlg.Hwnd());
    ASSERT_TRUE(PumpUntil([&] { return GetForegroundWindow() == m_dlg.Hwnd(); }));
    // All key-down and key-up events must be queued before Track starts.
    ASSERT_EQ(SendInput(static_cast<UINT>(input.size()), input.data(), sizeof(INPUT)), input.size());
    // Track returns only when the menu closes, having read the queued keys.
    EXPECT_EQ(menu.Track(m_dlg.Hwnd(), {200, 200}), c.want);
  }
}

TEST_F(UiTest, CriticalSectionIsRecursiveAndExcludesOthers) {
  ui::CriticalSection cs;
  // Tries the lock from a fresh thread; joining before the return makes got safe to read.
  auto otherThreadGets = [&cs] {
    bool got = false;
    std::thread t([&] {
      got = cs.TryLock();
      if (got) cs.Unlock();
    });
    t.join();
    return got;
  };
  {
    ui::CriticalSectionLock outer(cs);
    ui::CriticalSectionLock inner(cs);  // same thread again: no deadlock
    EXPECT_FALSE(otherThreadGets());
  }
  // Once both locks are released, another thread must be able to take the section.
  EXPECT_TRUE(otherThreadGets());
}

}  // namespace
}  // namespace quorvex::test
