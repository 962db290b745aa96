/*
 * Builds and runs the modeless version-mismatch notice. ShowNotice picks the string resource for
 * the kind, has PlanVersionNotice produce the text, its styled ranges and its icon lines, and
 * creates the dialog. OnInitDialog prepares the rich edit and the icons, then starts a 50 ms
 * timer. The timer's handler applies fonts and size, fills and formats the text, lays it out,
 * shrinks the window to the text and shows it. OnSize places OK, the edit and the icons; a click
 * on an http link goes to the IShellRun.
 */
#include "app/dialogs/version_notice_dlg.h"

#include <richedit.h>
#include <shellapi.h>

#include <algorithm>

#include "app/dialogs/dialog_text_win.h"
#include "core/win_util.h"
#include "quorvex/build_settings.h"
#include "resource.h"

namespace quorvex {

namespace {

// Added to the template's edit top in OnSize as raw pixels, not scaled by m_fDpiScale.
constexpr int kEditTopOffset = 20;  // pixels between the template's top and the text
// Clicks on longer link ranges are ignored.
constexpr size_t kMaxLinkChars = 512;

// wchar_t is 16 bits on Windows, so each UTF-16 code unit, surrogates included, carries over
// unchanged.
std::wstring ToWide(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

bool IsHttpUrl(const std::wstring& url) {
  if (url.size() <= 7) return false;
  std::wstring scheme = url.substr(0, 7);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](wchar_t c) { return static_cast<wchar_t>(towlower(c)); });
  if (scheme != L"http://") return false;
  // No quoting or control characters can reach the shell.
  return std::none_of(url.begin(), url.end(), [](wchar_t c) { return c < 0x21 || c == L'"'; });
}

}  // namespace

void ShellRun::OpenUrl(const std::wstring& url) {
  // A page the shell cannot open is not reported.
  ::ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// The primary language picks the layout. Chinese is traditional only for
// SUBLANG_CHINESE_TRADITIONAL and simplified for any other sublanguage. Unlisted languages get the
// default.
NoticeLanguage UserNoticeLanguage() {
  const LANGID id = ::GetUserDefaultUILanguage();
  switch (PRIMARYLANGID(id)) {
    case LANG_CHINESE:
      return SUBLANGID(id) == SUBLANG_CHINESE_TRADITIONAL ? NoticeLanguage::kChineseTraditional
                                                          : NoticeLanguage::kChineseSimplified;
    case LANG_GERMAN: return NoticeLanguage::kGerman;
    case LANG_FRENCH: return NoticeLanguage::kFrench;
    case LANG_ITALIAN: return NoticeLanguage::kItalian;
    case LANG_SPANISH: return NoticeLanguage::kSpanish;
    case LANG_TURKISH: return NoticeLanguage::kTurkish;
    case LANG_CROATIAN: return NoticeLanguage::kCroatian;
    default: return NoticeLanguage::kDefault;
  }
}

// Without an injected shell the dialog owns a ShellRun. An injected one stays the caller's and
// must outlive the dialog.
CUpdateVersionDlg::CUpdateVersionDlg(IShellRun* shell) : m_pShell(shell) {
  if (m_pShell == nullptr) {
    m_ownShell = std::make_unique<ShellRun>();
    m_pShell = m_ownShell.get();
  }
}

CUpdateVersionDlg::~CUpdateVersionDlg() { CloseNotice(); }

// Returns false for an unknown kind or when riched20.dll cannot load, in both cases after the
// previous notice is already closed.
bool CUpdateVersionDlg::ShowNotice(HWND parent, int kind, const std::string& unitAddress, bool secondModelUnit,
                                   double dpiScale) {
  // Every mismatch builds its own notice: an older one of another kind goes.
  CloseNotice();
  if (kind != kNoticeProgram && kind != kNoticeTransmitter && kind != kNoticeBoth) return false;
  // The template's text control is a RichEdit20W.
  if (LoadSystemLibrary(L"riched20.dll") == nullptr) return false;
  m_nKind = kind;
  m_hParent = parent;
  // A non-positive scale falls back to 1.0, so Scaled never works from zero or a negative factor.
  m_fDpiScale = dpiScale > 0 ? dpiScale : 1.0;
  m_language = UserNoticeLanguage();
  const std::string address = unitAddress.empty() ? std::string(settings::BASE_UNIT_WIFI_ADDRESS) : unitAddress;
  const std::u16string link = NoticeLinkText(address, secondModelUnit);
  m_strLink = ToWide(link);
  const UINT textId = kind == kNoticeProgram ? IDS_NOTICE_PROGRAM : kind == kNoticeTransmitter ? IDS_NOTICE_TRANSMITTER
                                                                                               : IDS_NOTICE_BOTH;
  const std::wstring text = LoadText(textId);
  // The resource text goes to the planner one UTF-16 unit per wchar_t. The planner gets the
  // default address's link literal and the actual link text.
  m_plan = PlanVersionNotice(std::u16string(text.begin(), text.end()), kind, m_language,
                             NoticeLinkLiteral(settings::BASE_UNIT_WIFI_ADDRESS), link);
  return CreateModeless(IDD_VERSION_NOTICE, parent);
}

void CUpdateVersionDlg::CloseNotice() {
  // m_hEdit is cleared so a later OnSize does nothing.
  if (m_hWnd != nullptr) DestroyWindow();
  m_hEdit = nullptr;
}

BOOL CUpdateVersionDlg::OnInitDialog() {
  m_hBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
  ::SetWindowTextW(m_hWnd, LoadText(IDS_NOTICE_TITLE).c_str());
  ::SetDlgItemTextW(m_hWnd, IDOK, LoadText(IDS_OK).c_str());
  m_hEdit = GetItem(IDC_NOTICE_TEXT);
  RECT r{};
  ::GetWindowRect(m_hEdit, &r);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
  // Recorded before OnSize first moves the edit, because OnSize recomputes the edit's top from it
  // each time.
  m_nEditTop = r.top;
  ::SendMessageW(m_hEdit, EM_SETEVENTMASK, 0, ENM_LINK);
  // The icons stand over the text: the text must not paint over them.
  ::SetWindowLongPtrW(m_hEdit, GWL_STYLE, ::GetWindowLongPtrW(m_hEdit, GWL_STYLE) | WS_CLIPSIBLINGS);
  // The icon controls' texts are cleared so only their images show.
  m_pcIcon.SubclassDlgItem(IDC_NOTICE_PC_ICON, *this);
  m_txIcon.SubclassDlgItem(IDC_NOTICE_TX_ICON, *this);
  ::SetDlgItemTextW(m_hWnd, IDC_NOTICE_PC_ICON, L"");
  ::SetDlgItemTextW(m_hWnd, IDC_NOTICE_TX_ICON, L"");
  // Laid out and shown once the dialog has settled.
  SetTimer(kShowTimer, 50);
  return TRUE;
}

void CUpdateVersionDlg::OnTimer(UINT_PTR id) {
  if (id != kShowTimer) return;
  KillTimer(kShowTimer);
  ApplyFonts();
  Show(SW_SHOW);
}

// Takes the parent's font, or the dialog's own when the parent has none. The icon image depends on
// the scale: up to 100% uses IDB_NOTICE_ICON, up to 125% +1, up to 175% +2, above that +3; a scale
// of 1.5 (150%) picks +2. The window is sized from VersionNoticeSize and centred in the work area.
void CUpdateVersionDlg::ApplyFonts() {
  HFONT font = m_hParent != nullptr ? reinterpret_cast<HFONT>(::SendMessageW(m_hParent, WM_GETFONT, 0, 0)) : nullptr;
  if (font == nullptr) font = reinterpret_cast<HFONT>(Send(WM_GETFONT));
  ::SendMessageW(m_hEdit, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);

  const int percent = static_cast<int>(100 * m_fDpiScale);
  const UINT image = IDB_NOTICE_ICON + (percent <= 100 ? 0 : percent <= 125 ? 1 : percent <= 175 ? 2 : 3);
  m_pcIcon.SetImages(image, image);
  m_txIcon.SetImages(image, image);
  m_txIcon.Show(m_nKind == kNoticeBoth ? SW_SHOW : SW_HIDE);

  const NoticeSize size = VersionNoticeSize(m_nKind, m_language);
  const int width = Scaled(size.width);
  const int height = Scaled(size.height);
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  ::SetWindowPos(m_hWnd, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  // The text must be in place before OnSize, whose PlaceIcons reads character positions.
  // FitHeightToText comes last because it measures the laid-out text.
  FillText();
  RECT client = ClientRect();
  OnSize(SIZE_RESTORED, client.right, client.bottom);
  FitHeightToText();
}

// The text bottom is the last character's y plus the font height; below it come the 16, 28 and 16
// gaps that OnSize gives the OK button. For example, at scale 1.0 an edit top of 40, last.y 300
// and tmHeight 16 give 356 and a want of 416. A client bottom of 500 then shrinks the frame by 84
// and re-centres it.
void CUpdateVersionDlg::FitHeightToText() {
  // The sizes leave room for the longest translation; a shorter text would
  // leave the OK button far below it. The window only ever shrinks.
  const LRESULT length = ::SendMessageW(m_hEdit, WM_GETTEXTLENGTH, 0, 0);
  // An empty edit leaves the size as it is.
  if (length <= 0) return;
  POINTL last{};
  ::SendMessageW(m_hEdit, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&last), static_cast<LPARAM>(length - 1));
  TEXTMETRICW metrics{};
  {
    HDC dc = ::GetDC(m_hEdit);
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(m_hEdit, WM_GETFONT, 0, 0)));
    ::GetTextMetricsW(dc, &metrics);
    ::SelectObject(dc, old);
    ::ReleaseDC(m_hEdit, dc);
  }
  RECT edit{};
  ::GetWindowRect(m_hEdit, &edit);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&edit), 2);
  const int textBottom = edit.top + static_cast<int>(last.y) + static_cast<int>(metrics.tmHeight);
  const int wantClient = textBottom + Scaled(16) + Scaled(28) + Scaled(16);
  const RECT client = ClientRect();
  if (wantClient >= client.bottom) return;
  RECT frame{};
  ::GetWindowRect(m_hWnd, &frame);
  const int width = frame.right - frame.left;
  const int height = (frame.bottom - frame.top) - (client.bottom - wantClient);
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  ::SetWindowPos(m_hWnd, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  const RECT now = ClientRect();
  OnSize(SIZE_RESTORED, now.right, now.bottom);
}

void CUpdateVersionDlg::FillText() {
  // One character per hard line break, as the plan counts.
  std::wstring text = ToWide(m_plan.text);
  std::replace(text.begin(), text.end(), L'\n', L'\r');
  ::SendMessageW(m_hEdit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  // Room on the left for the icons beside their paragraphs (indents count
  // in twips).
  const int margin = Scaled(10) + 2 * std::max(m_pcIcon.GetImageWidth(), 1);
  // The whole text is selected for the indents and, for Chinese, the face.
  CHARRANGE all{0, -1};
  ::SendMessageW(m_hEdit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&all));
  PARAFORMAT2 paragraph{};
  paragraph.cbSize = sizeof paragraph;
  paragraph.dwMask = PFM_STARTINDENT | PFM_RIGHTINDENT;
  // Pixels become twips at 1440 per inch over Scaled(96) pixels per inch. For example, at scale
  // 1.0 a 32-pixel icon gives a margin of 74 and an indent of 1110 twips.
  paragraph.dxStartIndent = ::MulDiv(margin, 1440, Scaled(96));
  paragraph.dxRightIndent = ::MulDiv(Scaled(10), 1440, Scaled(96));
  ::SendMessageW(m_hEdit, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&paragraph));
  // A rich edit does not always find Chinese glyphs through the dialog font's
  // links (Wine's never does): name the system's Chinese UI face outright.
  const wchar_t* chineseFace = m_language == NoticeLanguage::kChineseSimplified    ? L"Microsoft YaHei UI"
                               : m_language == NoticeLanguage::kChineseTraditional ? L"Microsoft JhengHei UI"
                                                                                   : nullptr;
  if (chineseFace != nullptr) {
    CHARFORMAT2W face{};
    face.cbSize = sizeof face;
    face.dwMask = CFM_FACE | CFM_CHARSET;
    face.bCharSet = m_language == NoticeLanguage::kChineseSimplified ? GB2312_CHARSET : CHINESEBIG5_CHARSET;
    lstrcpynW(face.szFaceName, chineseFace, LF_FACESIZE);
    ::SendMessageW(m_hEdit, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&face));
  }
  // Each planned range is selected and styled. Bold also forces black, accent sets only the
  // colour, and link sets bold, underline and CFE_LINK, which makes the edit send EN_LINK.
  for (const NoticeRange& r : m_plan.ranges) {
    CHARRANGE range{static_cast<LONG>(r.start), static_cast<LONG>(r.start + r.length)};
    ::SendMessageW(m_hEdit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    CHARFORMAT2W format{};
    format.cbSize = sizeof format;
    switch (r.style) {
      case NoticeStyle::kBold:
        format.dwMask = CFM_BOLD | CFM_COLOR;
        format.dwEffects = CFE_BOLD;
        format.crTextColor = RGB(0, 0, 0);
        break;
      case NoticeStyle::kAccent:
        format.dwMask = CFM_COLOR;
        format.crTextColor = kAccent;
        break;
      case NoticeStyle::kLink:
        format.dwMask = CFM_BOLD | CFM_UNDERLINE | CFM_LINK;
        format.dwEffects = CFE_BOLD | CFE_UNDERLINE | CFE_LINK;
        break;
    }
    ::SendMessageW(m_hEdit, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  }
  // The selection collapses to the start, so no text stays selected.
  CHARRANGE none{0, 0};
  ::SendMessageW(m_hEdit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&none));
}

// OK is 78 by 28 scaled, centred and 16 above the bottom. The edit spans the full width from
// m_nEditTop + kEditTopOffset to 16 above OK, clamped at zero height. For example, with cy 400 at
// scale 1.0, okTop is 356. The icons are then re-placed for the new wrapping.
void CUpdateVersionDlg::OnSize(UINT, int cx, int cy) {
  if (m_hEdit == nullptr) return;
  HWND ok = GetItem(IDOK);
  const int okWidth = Scaled(78);
  const int okHeight = Scaled(28);
  const int okTop = cy - Scaled(16) - okHeight;
  ::MoveWindow(ok, (cx - okWidth) / 2, okTop, okWidth, okHeight, TRUE);
  const int top = m_nEditTop + kEditTopOffset;
  ::MoveWindow(m_hEdit, 0, top, cx, std::max(okTop - Scaled(16) - top, 0), TRUE);
  PlaceIcons();
}

// Each icon is placed iconWidth + Scaled(10) left of its line's first character. The PC icon uses
// the smaller x of its line and the next one, and with both icons shown they share the smallest x.
// An icon whose line is not found, or a txIconLine below zero, keeps its old position.
void CUpdateVersionDlg::PlaceIcons() {
  auto lineStart = [this](int line, POINT* at) {
    size_t start = 0, length = 0;
    if (!NoticeLineRange(m_plan.text, line, &start, &length)) return false;
    POINTL p{};
    ::SendMessageW(m_hEdit, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&p), static_cast<LPARAM>(start));
    POINT q{p.x, p.y};
    ::MapWindowPoints(m_hEdit, m_hWnd, &q, 1);
    *at = q;
    return true;
  };
  const int iconWidth = m_pcIcon.GetImageWidth();
  const int shift = Scaled(10) + iconWidth;
  POINT pc{}, pcNext{}, tx{};
  const bool hasPc = lineStart(m_plan.pcIconLine, &pc);
  if (hasPc && lineStart(m_plan.pcIconLine + 1, &pcNext)) pc.x = std::min(pc.x, pcNext.x);
  const bool hasTx = m_plan.txIconLine >= 0 && lineStart(m_plan.txIconLine, &tx);
  if (hasPc && hasTx) pc.x = tx.x = std::min(pc.x, tx.x);
  if (hasPc) {
    ::SetWindowPos(m_pcIcon.Hwnd(), HWND_TOP, pc.x - shift, pc.y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
  }
  if (hasTx) {
    ::SetWindowPos(m_txIcon.Hwnd(), HWND_TOP, tx.x - shift, tx.y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

// Handles only a left-button release on a link in the notice text whose range is 1 to 512
// characters. The text is fetched into a buffer one longer than the range and cut to the count
// copied. A handled click returns true with result 0 even when the URL is not opened.
bool CUpdateVersionDlg::OnNotify(NMHDR* header, LRESULT* result) {
  if (header->idFrom != IDC_NOTICE_TEXT || header->code != EN_LINK) return false;
  const auto* link = reinterpret_cast<const ENLINK*>(header);
  if (link->msg != WM_LBUTTONUP) return false;
  const LONG length = link->chrg.cpMax - link->chrg.cpMin;
  if (length <= 0 || static_cast<size_t>(length) > kMaxLinkChars) return false;
  std::wstring url(static_cast<size_t>(length) + 1, L'\0');
  TEXTRANGEW range{link->chrg, url.data()};
  const LRESULT got = ::SendMessageW(m_hEdit, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range));
  url.resize(got > 0 ? static_cast<size_t>(got) : 0);
  // Only web pages are opened, whatever the text calls a link.
  if (IsHttpUrl(url)) m_pShell->OpenUrl(url);
  *result = 0;
  return true;
}

// Both buttons destroy the modeless window rather than end a modal loop.
void CUpdateVersionDlg::OnOK() { CloseNotice(); }
void CUpdateVersionDlg::OnCancel() { CloseNotice(); }

// Paints the client area with the stock white brush and draws static text transparent in black on
// it.
LRESULT CUpdateVersionDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_ERASEBKGND: {
      RECT r = ClientRect();
      ::FillRect(reinterpret_cast<HDC>(wParam), &r, m_hBackground);
      return 1;
    }
    case WM_CTLCOLORDLG:
      return reinterpret_cast<LRESULT>(m_hBackground);
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      ::SetBkMode(dc, TRANSPARENT);
      ::SetTextColor(dc, RGB(0, 0, 0));
      return reinterpret_cast<LRESULT>(m_hBackground);
    }
    default:
      break;
  }
  return Dialog::WindowProc(msg, wParam, lParam);
}

}  // namespace quorvex
