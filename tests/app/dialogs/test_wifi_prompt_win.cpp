// The Wi-Fi key prompt driven as a user would: text typed into the key field,
// buttons clicked, the close posted from outside.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/dialogs/dialog_text_win.h"
#include "app/dialogs/wifi_pwd_dlg.h"
#include "dialog_test_util.h"
#include "resource.h"

namespace quorvex {
namespace {

using test::IsShown;
using test::ItemText;
using test::LoopDriver;
using test::Narrow;

class WifiPrompt : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { CoUninitialize(); }

  // Runs the prompt with `step` executed inside it once it is on screen.
  std::optional<std::string> Run(int mode, const std::function<void(HWND)>& step) {
    WifiPromptRequest request{"Meeting Room \xE2\x82\xAC", u"WPA2PSK", mode};
    // Runs on the prompt's join thread.
    IWifiPasswordPrompt::TryKey tryKey = [this](const std::string& key) {
      if (gate_ != nullptr) WaitForSingleObject(gate_, 10000);
      tried_.push_back(key);
      return key == "right-key" ? WifiKeyAttempt::kJoined : nextAttempt_;
    };
    LoopDriver driver([this] { return prompt_.Hwnd() != nullptr && IsWindowVisible(prompt_.Hwnd()); },
                      [this, &step] { step(prompt_.Hwnd()); });
    auto result = prompt_.Ask(request, tryKey);
    EXPECT_TRUE(driver.Ran()) << "the prompt never showed";
    EXPECT_FALSE(prompt_.IsOpen());
    return result;
  }

  // Whether the object's own bytes contain `text`.
  template <typename T>
  static bool HoldsBytes(const T& object, const std::string& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&object);
    const std::string raw(reinterpret_cast<const char*>(bytes), sizeof(T));
    return raw.find(text) != std::string::npos;
  }
  static void Type(HWND dlg, int id, const wchar_t* text) { SetDlgItemTextW(dlg, id, text); }
  static void Click(HWND dlg, int id) { SendMessageW(GetDlgItem(dlg, id), BM_CLICK, 0, 0); }
  // OK, and the join it starts carried through to its answer.
  void ClickOkAndWait(HWND dlg) {
    Click(dlg, IDOK);
    EXPECT_TRUE(test::PumpUntil([this] { return !prompt_.Joining(); }));
  }

  CWiFiPwdDlg prompt_;
  std::vector<std::string> tried_;
  WifiKeyAttempt nextAttempt_ = WifiKeyAttempt::kRefused;
  HANDLE gate_ = nullptr;  // holds the join until set
};

TEST_F(WifiPrompt, OpensMaskedAndShowsTheKeyOnlyOnRequest) {
  auto result = Run(kPromptNoNote, [](HWND dlg) {
    EXPECT_EQ(ItemText(dlg, IDC_WIFI_SSID), L"Meeting Room \x20AC");
    EXPECT_TRUE(IsShown(dlg, IDC_WIFI_KEY_HIDDEN));
    EXPECT_FALSE(IsShown(dlg, IDC_WIFI_KEY_PLAIN));
    EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_WIFI_SHOW), BST_UNCHECKED);
    EXPECT_EQ(GetFocus(), GetDlgItem(dlg, IDC_WIFI_KEY_HIDDEN));
    EXPECT_NE(SendDlgItemMessageW(dlg, IDC_WIFI_KEY_HIDDEN, EM_GETPASSWORDCHAR, 0, 0), 0);
    EXPECT_EQ(ItemText(dlg, IDC_WIFI_NOTE), L"");

    Type(dlg, IDC_WIFI_KEY_HIDDEN, L"s3cret");
    Click(dlg, IDC_WIFI_SHOW);
    EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_WIFI_SHOW), BST_CHECKED);
    EXPECT_TRUE(IsShown(dlg, IDC_WIFI_KEY_PLAIN));
    EXPECT_FALSE(IsShown(dlg, IDC_WIFI_KEY_HIDDEN));
    EXPECT_EQ(ItemText(dlg, IDC_WIFI_KEY_PLAIN), L"s3cret");
    EXPECT_EQ(ItemText(dlg, IDC_WIFI_KEY_HIDDEN), L"");

    Type(dlg, IDC_WIFI_KEY_PLAIN, L"s3cret2");
    Click(dlg, IDC_WIFI_SHOW);
    EXPECT_TRUE(IsShown(dlg, IDC_WIFI_KEY_HIDDEN));
    EXPECT_FALSE(IsShown(dlg, IDC_WIFI_KEY_PLAIN));
    EXPECT_EQ(ItemText(dlg, IDC_WIFI_KEY_HIDDEN), L"s3cret2");
    EXPECT_EQ(ItemText(dlg, IDC_WIFI_KEY_PLAIN), L"");
    Click(dlg, IDCANCEL);
  });
  EXPECT_FALSE(result);
  EXPECT_TRUE(tried_.empty());
}

TEST_F(WifiPrompt, OpeningNoteFollowsTheMode) {
  struct Case {
    int mode;
    UINT note;  // 0: none
  };
  for (const Case& c : std::vector<Case>{{kPromptNoNote, 0},
                                         {kPromptStoredKeyRefused, 0},
                                         {kPromptWrongKey, IDS_WRONG_PASSWORD},
                                         {kPromptNetworkNotSeen, IDS_CHECK_BASE_NETWORK}}) {
    std::wstring note;
    auto result = Run(c.mode, [&](HWND dlg) {
      note = ItemText(dlg, IDC_WIFI_NOTE);
      // The close the Wi-Fi manager posts at exit ends the run like Exit.
      prompt_.Close();
    });
    EXPECT_FALSE(result) << c.mode;
    EXPECT_EQ(note, c.note != 0 ? LoadText(c.note) : std::wstring()) << "mode " << c.mode << ": " << Narrow(note);
    if (c.note != 0) {
      EXPECT_FALSE(note.empty()) << "string " << c.note << " missing";
    }
  }
  EXPECT_TRUE(tried_.empty());
}

TEST_F(WifiPrompt, RefusedKeyKeepsThePromptOpenWithTheWrongKeyNote) {
  auto result = Run(kPromptNetworkNotSeen, [this](HWND dlg) {
    Type(dlg, IDC_WIFI_KEY_HIDDEN, L"wrong-key");
    ClickOkAndWait(dlg);
    ASSERT_EQ(tried_, std::vector<std::string>{"wrong-key"});
    EXPECT_TRUE(IsWindow(dlg) && IsWindowVisible(dlg));
    EXPECT_TRUE(prompt_.IsOpen());
    EXPECT_EQ(ItemText(dlg, IDC_WIFI_NOTE), LoadText(IDS_WRONG_PASSWORD));
    EXPECT_EQ(prompt_.Mode(), kPromptWrongKey);

    // No network list: the check-the-network note.
    nextAttempt_ = WifiKeyAttempt::kNoNetworkList;
    ClickOkAndWait(dlg);
    EXPECT_EQ(ItemText(dlg, IDC_WIFI_NOTE), LoadText(IDS_CHECK_BASE_NETWORK));
    // Radio or interface trouble: no note, still open.
    nextAttempt_ = WifiKeyAttempt::kNotPossible;
    ClickOkAndWait(dlg);
    EXPECT_EQ(ItemText(dlg, IDC_WIFI_NOTE), L"");
    EXPECT_TRUE(prompt_.IsOpen());
    if (const std::wstring path = test::ShotPath("wifi_prompt"); !path.empty()) {
      nextAttempt_ = WifiKeyAttempt::kRefused;
      ClickOkAndWait(dlg);
      EXPECT_TRUE(test::SaveWindowPng(dlg, path));
    }

    // The key typed in plain view is the one used.
    Click(dlg, IDC_WIFI_SHOW);
    Type(dlg, IDC_WIFI_KEY_PLAIN, L"right-key");
    Click(dlg, IDOK);
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "right-key");
  EXPECT_EQ(tried_.back(), "right-key");
  // Handed over, the key is not kept in the prompt (a key this short lives
  // inside the object's strings).
  EXPECT_FALSE(HoldsBytes(prompt_, "right-key"));
}

// The texts an edit is given from the moment it is watched until it goes.
class EditTexts {
 public:
  static void Watch(HWND edit) {
    Entry& e = All()[edit];
    e.texts.clear();
    e.proc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&EditTexts::Proc)));
  }
  static const std::vector<std::wstring>& Of(HWND edit) { return All()[edit].texts; }

 private:
  struct Entry {
    WNDPROC proc = nullptr;
    std::vector<std::wstring> texts;
  };
  static std::map<HWND, Entry>& All() {
    static std::map<HWND, Entry> all;
    return all;
  }
  static LRESULT CALLBACK Proc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Entry& e = All()[wnd];
    if (msg == WM_SETTEXT && lParam != 0) e.texts.emplace_back(reinterpret_cast<const wchar_t*>(lParam));
    return CallWindowProcW(e.proc, wnd, msg, wParam, lParam);
  }
};

// The key is overwritten in the field that holds it before the window goes:
// an edit's freed buffer would keep it.
TEST_F(WifiPrompt, KeyFieldIsOverwrittenBeforeThePromptGoes) {
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "key shown" : "key masked");
    HWND holder = nullptr;
    auto result = Run(kPromptNoNote, [&](HWND dlg) {
      Type(dlg, IDC_WIFI_KEY_HIDDEN, L"typed-secret");
      if (shown) Click(dlg, IDC_WIFI_SHOW);
      holder = GetDlgItem(dlg, shown ? IDC_WIFI_KEY_PLAIN : IDC_WIFI_KEY_HIDDEN);
      EditTexts::Watch(holder);
      Click(dlg, IDCANCEL);
    });
    EXPECT_FALSE(result);
    const std::vector<std::wstring>& texts = EditTexts::Of(holder);
    ASSERT_GE(texts.size(), 2u) << "the field went with the key in it";
    EXPECT_EQ(texts[texts.size() - 2], std::wstring(12, L' '));
    EXPECT_EQ(texts.back(), L"");
  }
}

TEST_F(WifiPrompt, EmptyKeyMakesNoCall) {
  auto result = Run(kPromptNoNote, [this](HWND dlg) {
    Click(dlg, IDOK);
    Click(dlg, IDC_WIFI_SHOW);
    Click(dlg, IDOK);
    EXPECT_TRUE(tried_.empty());
    EXPECT_TRUE(prompt_.IsOpen());
    EXPECT_TRUE(IsWindowVisible(dlg));
    Click(dlg, IDCANCEL);
  });
  EXPECT_FALSE(result);
  EXPECT_TRUE(tried_.empty());
}

// The join waits for the platform's answer: the prompt keeps pumping, takes
// no second key meanwhile, and Exit takes effect when the join has ended.
TEST_F(WifiPrompt, SlowJoinKeepsThePromptAliveAndExitWaitsForIt) {
  gate_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(gate_, nullptr);
  auto result = Run(kPromptNoNote, [this](HWND dlg) {
    Type(dlg, IDC_WIFI_KEY_HIDDEN, L"slow-key");
    Click(dlg, IDOK);  // returns while the join is held
    EXPECT_TRUE(prompt_.Joining());
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, IDOK)));
    Click(dlg, IDOK);  // disabled: no second join
    Click(dlg, IDCANCEL);
    EXPECT_TRUE(prompt_.IsOpen());
    EXPECT_TRUE(IsWindowVisible(dlg));
    SetEvent(gate_);
  });
  EXPECT_FALSE(result);
  EXPECT_EQ(tried_, std::vector<std::string>{"slow-key"});
  CloseHandle(gate_);
  gate_ = nullptr;
}

// The join's end message only wakes the prompt: one sent from outside,
// claiming a join that never ran or has not ended, closes nothing.
TEST_F(WifiPrompt, ForgedJoinEndIsIgnored) {
  const WPARAM joined = static_cast<WPARAM>(WifiKeyAttempt::kJoined);
  // No join at all: the close that follows is what ends the run.
  auto result = Run(kPromptNoNote, [joined](HWND dlg) {
    SendMessageW(dlg, CWiFiPwdDlg::kMsgJoinDone, joined, 0);
    PostMessageW(dlg, WM_CLOSE, 0, 0);
  });
  EXPECT_FALSE(result);

  // A join still running: the prompt goes on waiting for its real answer.
  gate_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(gate_, nullptr);
  result = Run(kPromptNoNote, [this, joined](HWND dlg) {
    Type(dlg, IDC_WIFI_KEY_HIDDEN, L"held-key");
    Click(dlg, IDOK);
    EXPECT_TRUE(prompt_.Joining());
    SendMessageW(dlg, CWiFiPwdDlg::kMsgJoinDone, joined, 0);
    EXPECT_TRUE(prompt_.Joining());
    SetEvent(gate_);
    EXPECT_TRUE(test::PumpUntil([this] { return !prompt_.Joining(); }));
    EXPECT_EQ(ItemText(dlg, IDC_WIFI_NOTE), LoadText(IDS_WRONG_PASSWORD));
    EXPECT_TRUE(IsWindowVisible(dlg));
    Click(dlg, IDCANCEL);
  });
  EXPECT_FALSE(result);
  EXPECT_EQ(tried_, std::vector<std::string>{"held-key"});
  CloseHandle(gate_);
  gate_ = nullptr;
}

TEST_F(WifiPrompt, NonAsciiKeyReachesTheJoinAsUtf8) {
  auto result = Run(kPromptNoNote, [this](HWND dlg) {
    Type(dlg, IDC_WIFI_KEY_HIDDEN, L"Schl\x00FCssel");
    Click(dlg, IDOK);
    Click(dlg, IDCANCEL);
  });
  EXPECT_FALSE(result);
  EXPECT_EQ(tried_, std::vector<std::string>{"Schl\xC3\xBCssel"});
}

}  // namespace
}  // namespace quorvex
