// Shows the password prompt, the Wi-Fi key prompt and the version notice from
// their templates with the texts of the user's language, and checks that
// every label's text fits its control. With QV_SHOT_DIR set it also saves a
// PNG of each window there, to look at.
#include <windows.h>
#include <richedit.h>
#include <wincodec.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "resource.h"

namespace {

// Loads a string from the test executable's own resources. LoadStringW returns 0 for a missing id,
// so that case gives an empty string rather than a failure, and a text longer than the buffer
// leaves room gives back only its start.
std::wstring Text(UINT id) {
  std::vector<wchar_t> buf(2048);
  const int n = LoadStringW(GetModuleHandleW(nullptr), id, buf.data(), static_cast<int>(buf.size()));
  return std::wstring(buf.data(), n > 0 ? static_cast<size_t>(n) : 0);
}

std::string Narrow(const std::wstring& s) {
  std::string out;
  for (wchar_t c : s) out += (c < 128) ? static_cast<char>(c) : '?';
  return out;
}

// Paints the dialog, its static controls and its buttons on white by returning the stock white
// brush for their colour messages and setting the text background white to match. WM_INITDIALOG
// returns TRUE so the system sets the default focus; every other message returns FALSE and gets
// default handling.
INT_PTR CALLBACK WhiteDialogProc(HWND, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      SetBkColor(reinterpret_cast<HDC>(wp), RGB(255, 255, 255));
      return reinterpret_cast<INT_PTR>(GetStockObject(WHITE_BRUSH));
    default:
      return FALSE;
  }
}

// Saves the window's screen area as PNG through WIC.
bool SaveShot(HWND wnd, const std::wstring& path) {
  // Copies the screen pixels inside the window's rectangle, so anything lying over the dialog
  // lands in the shot too; this is why Present raises the window and finishes painting first.
  RECT r;
  GetWindowRect(wnd, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY | CAPTUREBLT);
  // The bitmap is taken out of the memory DC before that DC is deleted and before WIC reads it
  // through CreateBitmapFromHBITMAP.
  SelectObject(mem, old);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);

  bool ok = false;
  IWICImagingFactory* factory = nullptr;
  IWICBitmap* bitmap = nullptr;
  IWICStream* stream = nullptr;
  IWICBitmapEncoder* encoder = nullptr;
  IWICBitmapFrameEncode* frame = nullptr;
  // The && chain runs each step only after the one before it succeeded, so the first failure
  // leaves ok false and the later pointers null. The factory needs COM on this thread, which the
  // fixture's SetUp starts.
  if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_PPV_ARGS(&factory))) &&
      SUCCEEDED(factory->CreateBitmapFromHBITMAP(bmp, nullptr, WICBitmapIgnoreAlpha, &bitmap)) &&
      SUCCEEDED(factory->CreateStream(&stream)) &&
      SUCCEEDED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)) &&
      SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
      SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
      SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
      SUCCEEDED(frame->WriteSource(bitmap, nullptr)) && SUCCEEDED(frame->Commit()) &&
      SUCCEEDED(encoder->Commit())) {
    ok = true;
  }
  // Releases in the reverse order of creation and skips the null pointers that a chain stopped
  // early leaves behind.
  for (IUnknown* p : std::initializer_list<IUnknown*>{frame, encoder, stream, bitmap, factory}) {
    if (p) p->Release();
  }
  DeleteObject(bmp);
  return ok;
}

// One control to fill and measure: multiLine chooses a word-wrapped height check, otherwise the
// single-line width is checked.
struct Label {
  int id;
  std::wstring text;
  bool multiLine;
  int extraWidth;  // a check box's own square and gap
};

// Each test creates a modeless dialog from the executable's template, sets its texts, measures
// them, then shows it and may save a shot. The order is Show, then the texts, then ExpectFits,
// then Present, then DestroyWindow.
class DialogLook : public ::testing::Test {
 protected:
  void SetUp() override {
    // WIC in SaveShot needs a COM apartment; the CoUninitialize in TearDown balances this call for
    // each test.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    // The rich edit window class must be registered before a template containing one is created,
    // or CreateDialogParamW fails.
    ASSERT_NE(LoadLibraryW(L"riched20.dll"), nullptr);
    if (const char* dir = std::getenv("QV_SHOT_DIR")) shotDir_ = dir;
    // QV_EXPECT_LANG only names failure messages and shot files; the texts come from whatever
    // resource language the system loads. Without it the name is "default", giving files such as
    // "password-default.png".
    if (const char* lang = std::getenv("QV_EXPECT_LANG")) lang_ = lang;
  }
  void TearDown() override { CoUninitialize(); }

  HWND Show(int templateId, const std::wstring& caption) {
    // Modeless and without an owner; returns null when the template is missing. The template's
    // caption is then replaced with the loaded string.
    HWND dlg = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId), nullptr,
                                  WhiteDialogProc, 0);
    if (dlg) SetWindowTextW(dlg, caption.c_str());
    return dlg;
  }

  void Apply(HWND dlg, const std::vector<Label>& labels) {
    for (const auto& l : labels) SetDlgItemTextW(dlg, l.id, l.text.c_str());
  }

  // Every label's text must fit its control in the dialog's font.
  void ExpectFits(HWND dlg, const std::vector<Label>& labels, const char* what) {
    HDC dc = GetDC(dlg);
    // Measures in the font the dialog's controls use; without selecting it, DrawTextW would
    // measure in the DC's default font.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(dlg, WM_GETFONT, 0, 0)));
    for (const auto& l : labels) {
      HWND ctl = GetDlgItem(dlg, l.id);
      ASSERT_NE(ctl, nullptr) << what << " control " << l.id;
      RECT rc;
      GetClientRect(ctl, &rc);
      // The width available to the text is the client width less extraWidth, so for a check box
      // the 18 pixels of its square and gap are taken off. With DT_CALCRECT, DrawTextW only
      // measures: it wraps to that width and sets bottom to the height needed, or, for a single
      // line, sets right to the text's width.
      RECT need = {0, 0, rc.right - l.extraWidth, 0};
      DrawTextW(dc, l.text.c_str(), -1, &need,
                DT_CALCRECT | DT_NOPREFIX | (l.multiLine ? DT_WORDBREAK : DT_SINGLELINE));
      // The single-line check adds extraWidth back: for a 150-pixel check box, a text 140 pixels
      // wide needs 140 + 18 = 158 and fails.
      if (l.multiLine) {
        EXPECT_LE(need.bottom, rc.bottom) << what << " " << lang_ << " control " << l.id << " needs "
                                          << need.bottom << " px of " << rc.bottom << ": " << Narrow(l.text);
      } else {
        EXPECT_LE(need.right + l.extraWidth, rc.right) << what << " " << lang_ << " control " << l.id
                                                       << " needs " << need.right + l.extraWidth << " px of "
                                                       << rc.right << ": " << Narrow(l.text);
      }
    }
    SelectObject(dc, old);
    ReleaseDC(dlg, dc);
  }

  void Present(HWND dlg, int x, int y, const char* name) {
    // Fixed screen places keep the four dialogs from covering one another in shots: (40,40),
    // (40,320), (560,40) and (560,560).
    SetWindowPos(dlg, HWND_TOP, x, y, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    // Repaints the frame and every child at once, then drains the queue so that any paint work
    // still pending runs before the screen is copied.
    RedrawWindow(dlg, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    if (!shotDir_.empty()) {
      // The name widens each byte to one wchar_t, so only an ASCII directory keeps its path
      // intact.
      const std::string file = shotDir_ + "/" + name + "-" + lang_ + ".png";
      EXPECT_TRUE(SaveShot(dlg, std::wstring(file.begin(), file.end()))) << file;
    }
  }

  std::string shotDir_;
  std::string lang_ = "default";
};

TEST_F(DialogLook, PasswordPrompt) {
  HWND dlg = Show(IDD_PASSWORD, Text(IDS_CONNECT_DEVICE));
  ASSERT_NE(dlg, nullptr);
  // The colon is added before measuring because it widens the caption; the 4 pixels on the buttons
  // leave room for their edges.
  const std::vector<Label> labels = {
      {IDC_PWD_DEVICE_CAPTION, Text(IDS_DEVICE_ID) + L":", false, 0},
      {IDC_PWD_DEVICE_NAME, L"Room 2.14", false, 0},
      {IDC_PWD_CAPTION, Text(IDS_ENTER_PASSWORD) + L":", false, 0},
      {IDC_PWD_SHOW, Text(IDS_SHOW_PASSWORD), false, 18},
      {IDC_PWD_MESSAGE, Text(IDS_CANNOT_CONNECT), true, 0},
      {IDOK, Text(IDS_OK), false, 4},
      {IDCANCEL, Text(IDS_EXIT), false, 4},
  };
  Apply(dlg, labels);
  // Shows the dialog in its checked state: the field named hidden is hidden and the plain field
  // holds a sample, matching the checked box.
  ShowWindow(GetDlgItem(dlg, IDC_PWD_HIDDEN), SW_HIDE);
  SetDlgItemTextW(dlg, IDC_PWD_PLAIN, L"123456");
  CheckDlgButton(dlg, IDC_PWD_SHOW, BST_CHECKED);
  ExpectFits(dlg, labels, "password prompt");
  Present(dlg, 40, 40, "password");
  DestroyWindow(dlg);
}

TEST_F(DialogLook, WifiKeyPrompt) {
  HWND dlg = Show(IDD_WIFI_PASSWORD, Text(IDS_CONNECT_NETWORK));
  ASSERT_NE(dlg, nullptr);
  const std::vector<Label> labels = {
      {IDC_WIFI_SSID_CAPTION, Text(IDS_WIFI_SSID) + L" :", false, 0},
      {IDC_WIFI_SSID, L"Meeting-5G", false, 0},
      {IDC_WIFI_KEY_CAPTION, Text(IDS_ENTER_PASSWORD) + L" :", false, 0},
      {IDC_WIFI_SHOW, Text(IDS_SHOW_PASSWORD), false, 18},
      {IDC_WIFI_NOTE, Text(IDS_CHECK_BASE_NETWORK), true, 0},
      {IDC_WIFI_EXPLAIN, Text(IDS_WIFI_EXPLAIN), true, 0},
      {IDOK, Text(IDS_CONNECT), false, 4},
      {IDCANCEL, Text(IDS_EXIT), false, 4},
  };
  Apply(dlg, labels);
  ShowWindow(GetDlgItem(dlg, IDC_WIFI_KEY_HIDDEN), SW_HIDE);
  SetDlgItemTextW(dlg, IDC_WIFI_KEY_PLAIN, L"secret-key");
  CheckDlgButton(dlg, IDC_WIFI_SHOW, BST_CHECKED);
  ExpectFits(dlg, labels, "Wi-Fi prompt");
  // No text touches the border: each keeps the margin the password prompt's
  // texts keep (10 dialog units), on the left and on the right.
  RECT margin{10, 0, 10, 0};
  // MapDialogRect turns 10 dialog units into pixels for this dialog's font, so the margin grows
  // with the font.
  MapDialogRect(dlg, &margin);
  RECT client{};
  GetClientRect(dlg, &client);
  for (const auto& l : labels) {
    RECT r{};
    GetWindowRect(GetDlgItem(dlg, l.id), &r);
    // Converts the control's two screen corners into the dialog's client coordinates, the same
    // frame that client.right uses.
    MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_GE(r.left, margin.left) << "Wi-Fi prompt control " << l.id << " at x " << r.left;
    EXPECT_LE(r.right, client.right - margin.right) << "Wi-Fi prompt control " << l.id << " ends at " << r.right;
  }
  Present(dlg, 40, 320, "wifi");
  DestroyWindow(dlg);
}

TEST_F(DialogLook, VersionNoticeText) {
  HWND dlg = Show(IDD_VERSION_NOTICE, Text(IDS_NOTICE_TITLE));
  ASSERT_NE(dlg, nullptr);
  HWND edit = GetDlgItem(dlg, IDC_NOTICE_TEXT);
  ASSERT_NE(edit, nullptr);
  // The notice control is given the dialog's font; FALSE skips a redraw, since its text is set
  // right after.
  SendMessageW(edit, WM_SETFONT, SendMessageW(dlg, WM_GETFONT, 0, 0), FALSE);
  const std::wstring notice = Text(IDS_NOTICE_BOTH);
  SetWindowTextW(edit, notice.c_str());
  SetDlgItemTextW(dlg, IDOK, Text(IDS_OK).c_str());
  // The marker icons are placed by the notice's own layout; not shown here.
  ShowWindow(GetDlgItem(dlg, IDC_NOTICE_PC_ICON), SW_HIDE);
  ShowWindow(GetDlgItem(dlg, IDC_NOTICE_TX_ICON), SW_HIDE);
  // The rich edit keeps the notice's lines, which the formatting counts on
  // (how many empty lines at the very end it gives back varies).
  std::wstring back(notice.size() + 16, L'\0');
  GETTEXTEX gt{};
  gt.cb = static_cast<DWORD>(back.size() * sizeof(wchar_t));
  gt.flags = GT_USECRLF;
  gt.codepage = 1200;
  back.resize(static_cast<size_t>(SendMessageW(edit, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&gt),
                                               reinterpret_cast<LPARAM>(back.data()))));
  std::wstring expected;
  // Turns each "\n" into "\r\n" to match GT_USECRLF; for example, L"a\nb" becomes L"a\r\nb".
  for (wchar_t c : notice) expected += (c == L'\n') ? std::wstring(L"\r\n") : std::wstring(1, c);
  // Strips the trailing line breaks from both, so "a\r\n\r\n" and "a\r\n" compare equal.
  for (std::wstring* t : {&back, &expected}) {
    while (t->size() >= 2 && t->compare(t->size() - 2, 2, L"\r\n") == 0) t->resize(t->size() - 2);
  }
  EXPECT_EQ(back, expected);
  // At 600 by 480 the edit fills the width from y 20 and leaves 60 pixels at the bottom. The
  // 78-by-28 OK button is centred with its bottom 16 pixels above the client's bottom; for
  // example, a client 584 wide gives x = (584 - 78) / 2 = 253.
  SetWindowPos(dlg, nullptr, 0, 0, 600, 480, SWP_NOMOVE | SWP_NOZORDER);
  RECT rc;
  GetClientRect(dlg, &rc);
  MoveWindow(edit, 0, 20, rc.right, rc.bottom - 20 - 60, TRUE);
  MoveWindow(GetDlgItem(dlg, IDOK), (rc.right - 78) / 2, rc.bottom - 16 - 28, 78, 28, TRUE);
  Present(dlg, 560, 40, "notice");
  DestroyWindow(dlg);
}

TEST_F(DialogLook, QuestionBoxTexts) {
  // Every question the themed box asks must fit its text label, with the
  // button texts of its modes.
  HWND dlg = Show(IDD_MESSAGE_BOX, Text(IDS_PRODUCT_NAME));
  ASSERT_NE(dlg, nullptr);
  // ExpectFits measures the text given in each Label, not the control's current text, so the
  // questions are checked without being set. OK and Cancel appear twice because the same two
  // buttons carry either Yes/No or Exit/Cancel.
  for (UINT question : {IDS_DISPLAY_DRIVER_NEEDED, IDS_CONFIRM_EXIT, IDS_AV_DRIVER_NEEDED,
                        IDS_USB_DRIVER_NEEDED, IDS_USB_HUB_SWITCH}) {
    const std::vector<Label> labels = {
        {IDC_MSG_TEXT, Text(question), true, 0},
        {IDOK, Text(IDS_YES), false, 4},
        {IDCANCEL, Text(IDS_NO), false, 4},
        {IDOK, Text(IDS_EXIT), false, 4},
        {IDCANCEL, Text(IDS_CANCEL), false, 4},
    };
    ExpectFits(dlg, labels, "question box");
  }
  // After the checks, one question with the Yes/No pair is put on the controls for the shot.
  SetDlgItemTextW(dlg, IDC_MSG_TEXT, Text(IDS_USB_DRIVER_NEEDED).c_str());
  SetDlgItemTextW(dlg, IDOK, Text(IDS_YES).c_str());
  SetDlgItemTextW(dlg, IDCANCEL, Text(IDS_NO).c_str());
  Present(dlg, 560, 560, "question");
  DestroyWindow(dlg);
}

}  // namespace
