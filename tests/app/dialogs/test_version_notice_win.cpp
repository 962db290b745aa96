// The version notice as the main dialog opens it: the text of the mismatch
// kind with its formatting, the icons, the link and what a click on it does.
#include <windows.h>
#include <objbase.h>
#include <richedit.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/dialogs/dialog_text_win.h"
#include "app/dialogs/version_notice_dlg.h"
#include "dialog_test_util.h"
#include "resource.h"

namespace quorvex {
namespace {

// Tests the version notice that ShowNotice opens for each mismatch kind. Each test checks the
// edit's text, whether it has a link to the unit's address, which icons show, and that every range
// in the dialog's formatting plan has its bold, accent colour or link effect in the rich edit. The
// fixture opens the notice and pumps messages until it is visible. TearDown closes it before
// uninitializing COM, so each test starts without a notice. The fake shell records each URL the
// dialog hands over, so the click tests check what reached it and nothing is launched.
class FakeShell : public IShellRun {
 public:
  void OpenUrl(const std::wstring& url) override { opened.push_back(url); }
  // URLs in the order the dialog passed them; tests clear or compare the whole list.
  std::vector<std::wstring> opened;
};

class VersionNotice : public ::testing::Test {
 protected:
  // A failed COM start stops the test here, before any notice is opened.
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override {
    // Closed while COM is still initialized, since CoUninitialize follows.
    notice_.CloseNotice();
    CoUninitialize();
  }

  HWND Open(int kind, const std::string& address = "10.0.0.7", bool secondModel = false) {
    EXPECT_TRUE(notice_.ShowNotice(nullptr, kind, address, secondModel, 1.0));
    EXPECT_TRUE(test::PumpUntil([this] { return notice_.Hwnd() != nullptr && IsWindowVisible(notice_.Hwnd()); }))
        << "the notice never showed";
    return notice_.Hwnd();
  }

  // Collapses each CR LF pair to one LF so indexes match the rich edit's positions, e.g. "a\r\nb"
  // becomes "a\nb": the CR turns into LF and the following LF is skipped.
  static std::wstring EditText(HWND dlg) {
    // One character per line break, as the control counts positions.
    std::wstring text;
    for (wchar_t c : test::ItemText(dlg, IDC_NOTICE_TEXT)) {
      if (c == L'\n' && !text.empty() && text.back() == L'\n') continue;
      text += c == L'\r' ? L'\n' : c;
    }
    return text;
  }

  // Moves the edit's selection to the range and reads the selection's format, so the edit's
  // selection is left changed.
  static DWORD EffectsAt(HWND edit, size_t start, size_t length, COLORREF* colour = nullptr) {
    CHARRANGE range{static_cast<LONG>(start), static_cast<LONG>(start + length)};
    SendMessageW(edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    CHARFORMAT2W format{};
    format.cbSize = sizeof format;
    SendMessageW(edit, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    if (colour != nullptr) *colour = format.crTextColor;
    return format.dwEffects;
  }

  FakeShell shell_;
  // shell_ is declared first, so it is built before the notice that points to it and destroyed
  // after it.
  CUpdateVersionDlg notice_{&shell_};
};

TEST_F(VersionNotice, EachKindShowsItsTextFormattingAndIcons) {
  struct Case {
    int kind;
    UINT text;
    bool link;
    bool txIcon;
  };
  // Only the transmitter kind has no link, and only the both kind shows the transmitter icon.
  for (const Case& c : {Case{kNoticeProgram, IDS_NOTICE_PROGRAM, true, false},
                        Case{kNoticeTransmitter, IDS_NOTICE_TRANSMITTER, false, false},
                        Case{kNoticeBoth, IDS_NOTICE_BOTH, true, true}}) {
    SCOPED_TRACE(c.kind);
    HWND dlg = Open(c.kind);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(test::ItemText(dlg, IDOK), LoadText(IDS_OK));
    const std::wstring text = EditText(dlg);
    const std::wstring original = LoadText(c.text);
    ASSERT_FALSE(original.empty());
    EXPECT_EQ(text.find(L"http://") != std::wstring::npos, c.link);
    if (c.link) {
      EXPECT_NE(text.find(L"http://10.0.0.7:8000"), std::wstring::npos);
    } else {
      // Without a link, the text must match the resource string, with trailing line breaks ignored
      // on both sides.
      EXPECT_EQ(text.substr(0, text.find_last_not_of(L'\n')),
                original.substr(0, original.find_last_not_of(L'\n')));
    }
    EXPECT_TRUE(test::IsShown(dlg, IDC_NOTICE_PC_ICON));
    EXPECT_EQ(test::IsShown(dlg, IDC_NOTICE_TX_ICON), c.txIcon);

    // What the plan asks for is what the control shows.
    HWND edit = GetDlgItem(dlg, IDC_NOTICE_TEXT);
    // Plan ranges use rich edit positions, the same ones EditText's collapsed text gives.
    for (const NoticeRange& r : notice_.Plan().ranges) {
      COLORREF colour = 0;
      const DWORD effects = EffectsAt(edit, r.start, r.length, &colour);
      switch (r.style) {
        case NoticeStyle::kBold: EXPECT_TRUE(effects & CFE_BOLD) << r.start; break;
        case NoticeStyle::kAccent: EXPECT_EQ(colour, CUpdateVersionDlg::kAccent) << r.start; break;
        case NoticeStyle::kLink: EXPECT_TRUE(effects & CFE_LINK) << r.start; break;
      }
    }

    // The PC icon stands beside its paragraph, left of the text.
    RECT icon{}, editRect{};
    GetWindowRect(GetDlgItem(dlg, IDC_NOTICE_PC_ICON), &icon);
    GetWindowRect(edit, &editRect);
    // The icon's left edge is not left of the edit, and its top is below the edit's top, so it
    // sits beside a later paragraph.
    EXPECT_GE(icon.left, editRect.left);
    EXPECT_GT(icon.top, editRect.top);

    if (c.kind == kNoticeBoth) {
      // A picture is saved only when ShotPath gives a path.
      if (const std::wstring path = test::ShotPath("version_notice"); !path.empty()) {
        EXPECT_TRUE(test::SaveWindowPng(dlg, path));
      }
    }
  }
}

TEST_F(VersionNotice, ASecondMismatchRebuildsTheNotice) {
  Open(kNoticeBoth);
  // Reopening on the same object while open must replace kind, text and icons.
  HWND dlg = Open(kNoticeTransmitter);
  EXPECT_EQ(notice_.Kind(), kNoticeTransmitter);
  EXPECT_EQ(EditText(dlg).find(L"http://"), std::wstring::npos);
  EXPECT_FALSE(test::IsShown(dlg, IDC_NOTICE_TX_ICON));
}

// Chinese text is set in the system's Chinese UI face (a rich edit left on the
// dialog font showed empty boxes); other languages keep the dialog font.
TEST_F(VersionNotice, ChineseTextGetsAChineseFace) {
  HWND edit = GetDlgItem(Open(kNoticeProgram), IDC_NOTICE_TEXT);
  CHARRANGE first{0, 1};
  SendMessageW(edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&first));
  CHARFORMAT2W format{};
  format.cbSize = sizeof format;
  SendMessageW(edit, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  const std::wstring face = format.szFaceName;
  switch (UserNoticeLanguage()) {
    case NoticeLanguage::kChineseSimplified:
      EXPECT_EQ(face, L"Microsoft YaHei UI");
      break;
    case NoticeLanguage::kChineseTraditional:
      EXPECT_EQ(face, L"Microsoft JhengHei UI");
      break;
    default:
      EXPECT_NE(face, L"Microsoft YaHei UI");
      EXPECT_NE(face, L"Microsoft JhengHei UI");
      break;
  }
}

// With the second model flag the link has no colon after the address, so no port.
TEST_F(VersionNotice, SecondModelLinkHasNoPort) {
  HWND dlg = Open(kNoticeProgram, "10.0.0.9", true);
  const std::wstring text = EditText(dlg);
  EXPECT_NE(text.find(L"http://10.0.0.9"), std::wstring::npos);
  EXPECT_EQ(text.find(L"http://10.0.0.9:"), std::wstring::npos);
}

TEST_F(VersionNotice, ClickOnTheLinkOpensIt) {
  HWND dlg = Open(kNoticeProgram);
  HWND edit = GetDlgItem(dlg, IDC_NOTICE_TEXT);
  const std::wstring text = EditText(dlg);
  const size_t at = text.find(L"http://10.0.0.7:8000");
  ASSERT_NE(at, std::wstring::npos);
  POINTL p{};
  // Finds the point of the fifth character of the link, so the click lands inside it rather than
  // on its edge.
  SendMessageW(edit, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&p), static_cast<LPARAM>(at + 4));
  const LPARAM where = MAKELPARAM(p.x + 2, p.y + 4);
  // Posted, not sent, so the clicks go through the queue that PumpUntil drains, as a user's would.
  PostMessageW(edit, WM_LBUTTONDOWN, MK_LBUTTON, where);
  PostMessageW(edit, WM_LBUTTONUP, 0, where);
  ASSERT_TRUE(test::PumpUntil([this] { return !shell_.opened.empty(); }, 10000)) << "the click opened nothing";
  EXPECT_EQ(shell_.opened, std::vector<std::wstring>{L"http://10.0.0.7:8000"});
}

TEST_F(VersionNotice, OnlyWebLinksReachTheShell) {
  HWND dlg = Open(kNoticeProgram);
  HWND edit = GetDlgItem(dlg, IDC_NOTICE_TEXT);
  // A link whose text is not a web address (as a translated or altered text
  // could make it) is not handed to the shell.
  const std::wstring text = EditText(dlg);
  const size_t at = 0;
  struct Case {
    LONG from, to;
    bool opened;
  };
  const LONG link = static_cast<LONG>(text.find(L"http://"));
  for (const Case& c : {Case{static_cast<LONG>(at), static_cast<LONG>(at + 2), false},
                        Case{link, link + 20, true}}) {
    shell_.opened.clear();
    ENLINK note{};
    note.nmhdr.hwndFrom = edit;
    note.nmhdr.idFrom = IDC_NOTICE_TEXT;
    note.nmhdr.code = EN_LINK;
    note.msg = WM_LBUTTONUP;
    note.chrg = {c.from, c.to};
    // Sent straight to the dialog without going through the edit, so only the text of the given
    // range decides whether the shell gets a URL.
    SendMessageW(dlg, WM_NOTIFY, IDC_NOTICE_TEXT, reinterpret_cast<LPARAM>(&note));
    EXPECT_EQ(!shell_.opened.empty(), c.opened) << c.from;
  }
}

}  // namespace
}  // namespace quorvex
