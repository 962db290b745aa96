// Reads the program's resources back from a program that links them: every
// text of the nine string tables as the table check passed it, the text that
// LoadString picks for the user's language, every image and icon, the dialog
// templates with the controls their code looks for, the version and the
// manifest.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "resource.h"

namespace {

// One row of the expected-text table: lang is the column name QV_EXPECT_LANG is compared with,
// primary and sub build the LANGID whose string-table block must hold the text, and id is the
// string id.
struct ExpectedText {
  const char* lang;
  int primary;
  int sub;
  int id;
  const char16_t* text;
};
const ExpectedText kTexts[] = {
#include "texts_expected.inc"
};

struct ImageInfo {
  int id;
  int width;
  int height;
  // Nonzero marks an icon row; the PNG check skips these and compares width and height only for
  // the other rows.
  int isIcon;
};
const ImageInfo kImages[] = {
#include "image_ids.inc"
};

// wchar_t is 16 bits on Windows, so the units are reinterpreted as char16_t unchanged; exactly n
// units are taken, so no terminator is needed.
std::u16string FromWide(const wchar_t* s, size_t n) {
  return std::u16string(reinterpret_cast<const char16_t*>(s), n);
}

// One text of one language, read from its string-table block directly, so
// the thread's language plays no part.
bool ReadTableText(int id, LANGID lang, std::u16string* out) {
  // String tables hold 16 texts per block, block id/16+1 covering ids 16*(block-1) to 16*block-1;
  // for id 37 that is block 3, and the text is entry 5 within it.
  HRSRC res = FindResourceExW(nullptr, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), lang);
  if (!res) return false;
  const auto* p = static_cast<const WORD*>(LockResource(LoadResource(nullptr, res)));
  const WORD* end = p + SizeofResource(nullptr, res) / sizeof(WORD);
  // Each entry is a length word followed by that many UTF-16 units, so stepping past one moves 1 +
  // length words; for id 37, five entries are passed.
  for (int skip = id % 16; skip > 0 && p < end; --skip) p += 1 + *p;
  // A zero length is how an unused entry is stored, so it counts as missing, as does an entry
  // whose text would run past the end of the resource.
  if (p >= end || *p == 0 || p + 1 + *p > end) return false;
  *out = FromWide(reinterpret_cast<const wchar_t*>(p + 1), *p);
  return true;
}

// Used only in failure messages: every unit above 127 becomes '?', keeping the message ASCII.
std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += (c < 128) ? static_cast<char>(c) : '?';
  return out;
}

TEST(StringTables, AllNineCarryEveryCheckedText) {
  size_t checked = 0;
  for (const auto& t : kTexts) {
    std::u16string got;
    const LANGID lang = MAKELANGID(t.primary, t.sub);
    ASSERT_TRUE(ReadTableText(t.id, lang, &got)) << t.lang << " " << t.id;
    EXPECT_EQ(got, std::u16string(t.text)) << t.lang << " " << t.id << ": " << Narrow(got);
    ++checked;
  }
  // Every row is counted and ASSERT stops at the first missing text, so this holds only when the
  // table has exactly nine rows per id; with 100 ids it needs 900 rows.
  EXPECT_EQ(checked, 9u * (IDS_LAST - IDS_FIRST + 1));
}

// The language the harness started this run in (QV_EXPECT_LANG, a column of
// the table) decides which texts LoadString must give; QV_EXPECT_UI_PRIMARY,
// when set, is the primary language the system reports.
TEST(StringTables, LoadStringFollowsTheUserLanguage) {
  const char* want = std::getenv("QV_EXPECT_LANG");
  const std::string lang = want ? want : "en-US";
  if (const char* ui = std::getenv("QV_EXPECT_UI_PRIMARY")) {
    EXPECT_EQ(PRIMARYLANGID(GetUserDefaultUILanguage()), std::strtol(ui, nullptr, 0));
  }
  // LoadStringW copies at most 2047 units plus a terminator into this buffer, truncating any
  // longer text.
  std::vector<wchar_t> buf(2048);
  size_t checked = 0;
  for (const auto& t : kTexts) {
    // The column name must match exactly, as the default "en-US" does; rows of other columns are
    // skipped.
    if (lang != t.lang) continue;
    const int n = LoadStringW(GetModuleHandleW(nullptr), static_cast<UINT>(t.id), buf.data(),
                              static_cast<int>(buf.size()));
    // LoadStringW returns the count of units copied, zero when the id is absent, so a missing text
    // compares as the empty string instead of stale buffer contents.
    EXPECT_EQ(FromWide(buf.data(), n > 0 ? static_cast<size_t>(n) : 0), std::u16string(t.text))
        << lang << " " << t.id;
    ++checked;
  }
  // A zero count means the variable named no column of the table, hence the message.
  EXPECT_EQ(checked, static_cast<size_t>(IDS_LAST - IDS_FIRST + 1)) << "unknown language column " << lang;
}

// PNG stores its integers most significant byte first, so the bytes 00 00 01 00 read as 256.
uint32_t BigEndian32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

TEST(Images, EveryPngIsThereAtItsSize) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  size_t pngs = 0;
  for (const auto& img : kImages) {
    if (img.isIcon) continue;
    HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(img.id), L"PNG");
    ASSERT_NE(res, nullptr) << "PNG " << img.id;
    const auto* p = static_cast<const unsigned char*>(LockResource(LoadResource(nullptr, res)));
    // 33 bytes is the 8-byte signature plus the IHDR chunk's 4-byte length, 4-byte type, 13 data
    // bytes and 4-byte CRC, so every offset read below lies inside the resource.
    ASSERT_GE(SizeofResource(nullptr, res), 33u) << img.id;
    EXPECT_EQ(std::memcmp(p, kSignature, 8), 0) << img.id;
    // IHDR must be the first chunk, its type at 12 after the signature and length word; width is
    // at 16, height at 20, bit depth at 24 and colour type at 25.
    EXPECT_EQ(std::memcmp(p + 12, "IHDR", 4), 0) << img.id;
    EXPECT_EQ(BigEndian32(p + 16), static_cast<uint32_t>(img.width)) << img.id;
    EXPECT_EQ(BigEndian32(p + 20), static_cast<uint32_t>(img.height)) << img.id;
    // 8-bit RGBA, or RGB where the image is opaque all over.
    EXPECT_EQ(p[24], 8) << img.id;
    EXPECT_TRUE(p[25] == 6 || p[25] == 2) << img.id << ": colour type " << int{p[25]};
    ++pngs;
  }
  // Every image id a pane names, with its DPI variants.
  for (int id : {IDB_BG_OPEN, IDB_BG_CLOSED_STREAMING, IDB_MINIMIZE + 2, IDB_EXIT_HOVER + 2,
                 IDB_LOGO_START, IDB_LOGO + 4, IDB_TB_DEVICE_LIST + 6, IDB_TB_SETTINGS_HOVER + 6,
                 IDB_TB_PEER_SCOPE_HOVER + 6, IDB_TB_SHARE_SOURCE_HOVER + 6, IDB_TB_RESUME + 3,
                 IDB_TB_MIC_BUSY + 3, IDB_MENU_DESKTOP, IDB_MENU_WINDOW,
                 IDB_SEARCH_FRAME + IDB_SEARCH_FRAME_COUNT - 1, IDB_ITEM_DISCONNECT, IDB_ITEM_LOCK + 3,
                 IDB_ITEM_REQUEST + 3, IDB_SEARCH_CLEAR_HOVER + 6, IDB_SHARE_SHARING, IDB_CHECK_ON_DIM,
                 IDB_SLIDER_THUMB_HOVER, IDB_VOLUME_MAX + 3, IDB_NOTICE_ICON + 3, IDB_USB_HUB_PICTURE + 4,
                 IDB_LABEL_BACKGROUND, IDB_NOTICE_BACKGROUND}) {
    // Presence only, no size check; the added offsets reach the last entry of each range of
    // variants, so a range built shorter than its pane expects fails here.
    EXPECT_NE(FindResourceW(nullptr, MAKEINTRESOURCEW(id), L"PNG"), nullptr) << "PNG " << id;
  }
  // Counts every non-icon row that was reached, whether or not its checks passed, so a short table
  // fails here.
  EXPECT_GT(pngs, 150u);
}

TEST(Images, IconsLoadAtSmallAndLargeSizes) {
  for (int id : {IDI_PROGRAM, IDI_TRAY_UNLINKED, IDI_TRAY_LINKED, IDI_TRAY_STREAMING,
                 IDI_TRAY_STREAMING + 1, IDI_TRAY_STREAMING + 2, IDI_TRAY_STREAMING + 3}) {
    for (int size : {16, 32, 48, 256}) {
      // LoadImageW takes the image in the group closest to the asked size and scales it, so
      // loading succeeds even with no image of that size; the width check tells the two apart.
      HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id),
                                                 IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
      ASSERT_NE(icon, nullptr) << "icon " << id << " at " << size;
      ICONINFO info{};
      ASSERT_TRUE(GetIconInfo(icon, &info));
      BITMAP bm{};
      // A monochrome icon has no colour bitmap, only the mask, whose width still equals the
      // icon's.
      GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof(bm), &bm);
      EXPECT_EQ(bm.bmWidth, size) << "icon " << id << " has no image of " << size << " pixels";
      // GetIconInfo creates bitmaps the caller owns, so both are deleted along with the icon on
      // every pass.
      if (info.hbmColor) DeleteObject(info.hbmColor);
      DeleteObject(info.hbmMask);
      DestroyIcon(icon);
    }
  }
}

struct DialogCase {
  int id;
  std::vector<int> controls;
};

// TRUE for WM_INITDIALOG lets the system set the default focus; every other message returns FALSE
// and goes to the default dialog handling, so no control is changed.
INT_PTR CALLBACK QuietProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

TEST(Dialogs, TemplatesCreateWithTheirControls) {
  // The main dialog's template names its own class, a copy of the dialog class.
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  // "#32770" is the system dialog class; its window procedure and extra bytes are copied so a
  // window of the new class behaves as a dialog.
  ASSERT_TRUE(GetClassInfoExW(nullptr, L"#32770", &wc));
  wc.lpszClassName = L"" MAIN_APP_WND_CLASS_TEXT;
  wc.hInstance = GetModuleHandleW(nullptr);
  // The class must exist before IDD_MAIN is created, or CreateDialogParamW fails for it.
  ASSERT_NE(RegisterClassExW(&wc), 0);
  // Loading the library registers its rich edit classes and InitCommonControlsEx below registers
  // the common control classes; a dialog with a control of an unregistered class fails to create.
  ASSERT_NE(LoadLibraryW(L"riched20.dll"), nullptr);
  INITCOMMONCONTROLSEX icc{};
  icc.dwSize = sizeof(icc);
  icc.dwICC = ICC_WIN95_CLASSES;
  InitCommonControlsEx(&icc);

  const DialogCase cases[] = {
      {IDD_HOST, {}},
      {IDD_MAIN, {IDC_MAIN_MINIMIZE, IDC_MAIN_EXIT, IDC_MAIN_HOST_NAME, IDC_MAIN_ADDRESS,
                  IDC_MAIN_PANEL_TITLE, IDC_MAIN_NOTICE_MAX, IDC_MAIN_LOGO, IDC_MAIN_NOTICE_RECEIVER}},
      {IDD_DEVICE_LIST, {IDC_LIST_CANCEL, IDC_LIST_ANIMATION}},
      {IDD_DEVICE_LIST_ITEM, {IDC_ITEM_CONNECT, IDC_ITEM_LOCK, IDC_ITEM_SPARE, IDC_ITEM_NAME,
                              IDC_ITEM_ADDRESS, IDC_ITEM_REQUEST}},
      {IDD_CONNECT_PANE, {IDC_SEARCH_CONNECT, IDC_SEARCH_START, IDC_SEARCH_CLEAR, IDC_SEARCH_ADDRESS,
                          IDC_SEARCH_UNUSED}},
      {IDD_PASSWORD, {IDC_PWD_HIDDEN, IDC_PWD_SHOW, IDC_PWD_CAPTION, IDC_PWD_MESSAGE, IDC_PWD_PLAIN,
                      IDC_PWD_DEVICE_CAPTION, IDC_PWD_DEVICE_NAME, IDOK, IDCANCEL}},
      {IDD_SHARE_STATUS, {IDC_STATUS_SHARE, IDC_STATUS_UNUSED, IDC_STATUS_NOTICE}},
      {IDD_SETTINGS, {IDC_SET_EXTENDED_SCREEN, IDC_SET_KEEP_ASPECT, IDC_SET_HDMI_INPUT,
                      IDC_SET_REMOTE_LOCK, IDC_SET_PEER_SCOPE_LOCK, IDC_SET_SPARE_CHECK,
                      IDC_SET_CURSOR_MODE, IDC_SET_HIDDEN_CHECK, IDC_SET_VIDEO_HDMI, IDC_SET_VIDEO_USBC,
                      IDC_SET_VOLUME_MIN, IDC_SET_VOLUME_TRACKBAR, IDC_SET_VOLUME_MAX,
                      IDC_SET_VOLUME_TEXT, IDC_SET_STREAM_CAPTION, IDC_SET_STREAM_MODE,
                      IDC_SET_SCREEN_MODE, IDC_SET_VIDEO_CAPTION, IDC_SET_INSTALL_DRIVERS,
                      IDC_SET_USB_CAPTION, IDC_SET_USB_TYPE}},
      {IDD_TOOLBAR, {IDC_TB_UNUSED, IDC_TB_DEVICE_LIST, IDC_TB_SETTINGS, IDC_TB_UNUSED_5,
                     IDC_TB_UNUSED_6, IDC_TB_SPLIT, IDC_TB_PAUSE, IDC_TB_PEER_SCOPE,
                     IDC_TB_SHARE_SOURCE, IDC_TB_CAMERA, IDC_TB_MIC}},
      {IDD_MESSAGE_BOX, {IDC_MSG_TEXT, IDC_MSG_NOTE, IDC_MSG_STARTUP, IDC_MSG_IMAGE, IDOK, IDCANCEL}},
      {IDD_MEETING_DRIVER_BOX, {IDC_MSG_TEXT, IDC_MSG_NOTE, IDC_MSG_STARTUP, IDOK, IDCANCEL}},
      {IDD_VERSION_NOTICE, {IDC_NOTICE_TEXT, IDC_NOTICE_PC_ICON, IDC_NOTICE_TX_ICON, IDOK}},
      {IDD_ABOUT, {IDC_ABOUT_BASE_VERSION, IDC_ABOUT_NOTICE, IDC_ABOUT_TX_VERSION,
                   IDC_ABOUT_PROGRAM_VERSION, IDC_ABOUT_PROGRAM_NOTE, IDC_ABOUT_TX_NOTE,
                   IDC_ABOUT_ICON, IDOK}},
      {IDD_WIFI_PASSWORD, {IDOK, IDCANCEL, IDC_WIFI_SSID_CAPTION, IDC_WIFI_SSID, IDC_WIFI_KEY_CAPTION,
                           IDC_WIFI_KEY_HIDDEN, IDC_WIFI_KEY_PLAIN, IDC_WIFI_SHOW, IDC_WIFI_NOTE,
                           IDC_WIFI_EXPLAIN}},
  };
  // Child panes need a parent; popups get it as owner.
  HWND parent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 400, 600, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  for (const auto& c : cases) {
    // The popup serves as parent for child templates and as owner for popup templates; on failure
    // the message carries GetLastError.
    HWND dlg = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(c.id), parent, QuietProc, 0);
    ASSERT_NE(dlg, nullptr) << "dialog " << c.id << " error " << GetLastError();
    for (int control : c.controls) {
      // GetDlgItem searches only the dialog's direct children, so a control nested inside another
      // child counts as missing.
      EXPECT_NE(GetDlgItem(dlg, control), nullptr) << "dialog " << c.id << " control " << control;
    }
    DestroyWindow(dlg);
  }
  // IDD_MAIN is created again without a parent only to read back its window class name.
  HWND main = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MAIN), nullptr, QuietProc, 0);
  ASSERT_NE(main, nullptr);
  // A name longer than 63 units is truncated by GetClassNameW and then fails the comparison.
  wchar_t cls[64] = {};
  GetClassNameW(main, cls, 64);
  EXPECT_STREQ(cls, L"" MAIN_APP_WND_CLASS_TEXT);
  DestroyWindow(main);
  DestroyWindow(parent);
}

TEST(Version, ProductAndFileVersionAre3_3_2_241) {
  wchar_t path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &handle);
  ASSERT_GT(size, 0u);
  std::vector<unsigned char> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, data.data()));
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &len));
  // MAKELONG puts its first argument in the low word: MAKELONG(3, 3) gives major 3 and minor 3,
  // and MAKELONG(241, 2) gives build 2 high and revision 241 low, together 3.3.2.241.
  EXPECT_EQ(info->dwProductVersionMS, static_cast<DWORD>(MAKELONG(3, 3)));
  EXPECT_EQ(info->dwProductVersionLS, static_cast<DWORD>(MAKELONG(241, 2)));
  EXPECT_EQ(info->dwFileVersionMS, info->dwProductVersionMS);
  EXPECT_EQ(info->dwFileVersionLS, info->dwProductVersionLS);
  // The string is read from the block for language 0409 and code page 04B0, so a version resource
  // with only another block fails this query.
  wchar_t* text = nullptr;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                             reinterpret_cast<void**>(&text), &len));
  EXPECT_STREQ(text, L"3.3.2.241");
}

TEST(Manifest, AsksForCommonControls6AndPerMonitorDpi) {
  // Resource id 1 is where the system reads an executable's own manifest at process start.
  HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_MANIFEST);
  ASSERT_NE(res, nullptr);
  // The resource has no terminator, so its size bounds the string.
  const std::string xml(static_cast<const char*>(LockResource(LoadResource(nullptr, res))),
                        SizeofResource(nullptr, res));
  EXPECT_NE(xml.find("Microsoft.Windows.Common-Controls"), std::string::npos);
  EXPECT_NE(xml.find("version=\"6.0.0.0\""), std::string::npos);
  // ">true/pm<" is the dpiAware value and ">PerMonitor<" the dpiAwareness value; PerMonitorV2 must
  // appear nowhere.
  EXPECT_NE(xml.find(">true/pm<"), std::string::npos);
  EXPECT_NE(xml.find(">PerMonitor<"), std::string::npos);
  EXPECT_EQ(xml.find("PerMonitorV2"), std::string::npos);
  // Version 6 of the controls is what draws a cue banner.
  HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_POPUP, 0, 0, 100, 20, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(edit, nullptr);
  // EM_SETCUEBANNER returns TRUE only when the version 6 edit control handles it, so FALSE means
  // the manifest's dependency did not take effect in this process.
  EXPECT_EQ(SendMessageW(edit, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(L"cue")), TRUE);
  DestroyWindow(edit);
}

}  // namespace
