// CUpdateVersionDlg: the notice that this program or the transmitter's
// firmware does not match the base unit. A rich edit shows the notice text of
// the user's language with its words emphasised, the mismatch paragraphs in
// the accent colour, PC and transmitter icons beside them and the base unit's
// download page as a link that opens in the browser.
//
// The main dialog owns one notice: ShowNotice on each mismatch event,
// CloseNotice when it closes its popups.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "app/logic/version_notice.h"
#include "app/ui/image_button.h"
#include "app/ui/window.h"

namespace quorvex {

// Opens a URL in the default browser; a fake in tests.
class IShellRun {
 public:
  virtual ~IShellRun() = default;
  virtual void OpenUrl(const std::wstring& url) = 0;
};

// ShellExecute with the "open" verb.
class ShellRun : public IShellRun {
 public:
  void OpenUrl(const std::wstring& url) override;
};

class CUpdateVersionDlg : public ui::Dialog {
 public:
  static constexpr UINT_PTR kShowTimer = 2107;
  static constexpr COLORREF kAccent = RGB(0, 112, 192);

  explicit CUpdateVersionDlg(IShellRun* shell = nullptr);
  ~CUpdateVersionDlg() override;

  // Builds the notice for this mismatch kind (1 program, 2 transmitter, 3
  // both) anew, replacing one still open, and shows it shortly after.
  // `unitAddress` is the connected base unit's address (empty: the default
  // address of the texts).
  bool ShowNotice(HWND parent, int kind, const std::string& unitAddress, bool secondModelUnit, double dpiScale);
  void CloseNotice();

  const NoticePlan& Plan() const { return m_plan; }
  int Kind() const { return m_nKind; }

 protected:
  BOOL OnInitDialog() override;
  void OnTimer(UINT_PTR id) override;
  void OnSize(UINT type, int cx, int cy) override;
  bool OnNotify(NMHDR* header, LRESULT* result) override;
  void OnOK() override;
  void OnCancel() override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void ApplyFonts();
  void FillText();
  void FitHeightToText();
  void PlaceIcons();
  int Scaled(double v) const { return static_cast<int>(v * m_fDpiScale); }

  IShellRun* m_pShell;
  std::unique_ptr<IShellRun> m_ownShell;
  int m_nKind = kNoticeProgram;
  std::wstring m_strLink;
  double m_fDpiScale = 1.0;
  NoticeLanguage m_language = NoticeLanguage::kDefault;
  NoticePlan m_plan;
  HWND m_hParent = nullptr;
  HWND m_hEdit = nullptr;
  ui::CCustomImgButton m_pcIcon;
  ui::CCustomImgButton m_txIcon;
  int m_nEditTop = 0;  // the template's top of the rich edit, in pixels
  HBRUSH m_hBackground = nullptr;
};

// The user's interface language as the notice lays it out.
NoticeLanguage UserNoticeLanguage();

}  // namespace quorvex
