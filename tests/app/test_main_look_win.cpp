// What the main window shows after a search, a failed connect and a link-up,
// read from the screen as a user sees it: the test build finds the units of
// QV_TEST_UNITS, the test stands in for the device manager by posting its
// link statuses, and each check looks at the pixels or texts of a window.
// Run once per language and DPI (ctest sets LC_ALL and QV_LOOK_DPI); with
// QV_SHOT_DIR set, tests/app/ui/look_screenshots.sh takes a picture at each
// named point.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "main_program_driver.h"
#include "toolbar_test_util.h"
#include "window_look.h"

namespace quorvex::test {
namespace {

constexpr UINT kMainEvent = WM_USER + 230;
constexpr UINT kImageButtonClicked = 6237;
constexpr UINT kTrayNotify = WM_USER + 223;
constexpr int kEvtDeviceStatus = 202, kEvtReceiverNotice = 212, kEvtShareButtonVisible = 232,
              kEvtEncryptionUnavailable = 247;
constexpr int kDeviceListButton = 1001, kSettingsButton = 1002;

void PostHub(int code, WPARAM value) { PostMessageW(MainWindow(), kMainEvent, value, code); }

// The program's environment: the units it finds and the DPI of this run.
std::map<std::string, std::string> LookEnv(const std::string& units) {
  std::map<std::string, std::string> env{{"QV_TEST_UNITS", units}};
  if (const char* dpi = Env("QV_LOOK_DPI")) env["QV_TEST_DPI"] = dpi;
  return env;
}

// The scale and first font height the window laid itself out with.
struct Scale {
  float s = 1.0f;
  int h1 = 18;
};
Scale ScaleOf(const Program& p) {
  Scale out;
  LogLine line;
  int percent = 100;
  if (p.WaitFor("dpi layout", 10000, &line) &&
      std::sscanf(line.text.c_str(), "dpi layout percent=%d h1=%d", &percent, &out.h1) == 2) {
    out.s = percent < 125 ? 1.0f : static_cast<float>(percent) / 100.0f;
  }
  return out;
}

// A direct child of parent holding every control id, or null.
HWND ChildWith(HWND parent, std::initializer_list<int> ids) {
  for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    bool all = true;
    for (int id : ids) all = all && GetDlgItem(c, id) != nullptr;
    if (all) return c;
  }
  return nullptr;
}

HWND DeviceListPane() { return DeviceListPaneOf(MainWindow()); }
HWND SettingsPane() { return ChildWith(MainWindow(), {1065, 1043}); }
HWND ShareStatusPane() { return ChildWith(MainWindow(), {1007, 1071}); }

// The list's entries from the top row down.
std::vector<HWND> Entries() {
  std::vector<HWND> rows;
  HWND list = DeviceListPane();
  if (list == nullptr) return rows;
  for (HWND c = GetWindow(list, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    if (IsWindowVisible(c) && GetDlgItem(c, 1006) != nullptr && GetDlgItem(c, 1009) != nullptr) rows.push_back(c);
  }
  std::sort(rows.begin(), rows.end(), [](HWND a, HWND b) { return ScreenRectOf(a).top < ScreenRectOf(b).top; });
  return rows;
}

std::wstring TextOf(HWND w) {
  wchar_t text[512] = {};
  GetWindowTextW(w, text, 512);
  return text;
}

std::string Utf8(const std::wstring& w) {
  char out[1024] = {};
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, out, sizeof out, nullptr, nullptr);
  return out;
}

// Opens a panel through its toolbar button, as a click does (the window
// starts with the device list open).
bool OpenPanel(const Program& p, int button) {
  HWND toolbar = FindToolbar();
  HWND pane = button == kDeviceListButton ? DeviceListPane() : SettingsPane();
  if (toolbar == nullptr || pane == nullptr) return false;
  if (IsWindowVisible(pane)) return true;
  const int before = p.Count("toolbar panel " + std::to_string(button) + " open=1");
  PostMessageW(toolbar, kImageButtonClicked, 0, button);
  return p.WaitFor("toolbar panel " + std::to_string(button) + " open=1", 10000, nullptr, before + 1);
}

// Started, searched once (the list is built) and laid out.
bool StartAndSearch(const Program& p) {
  return p.Started() && p.WaitFor("init done", kProgramStartMs) && p.WaitFor("list refresh", 30000);
}

// Text that is drawn fits its box: no ink in the outer `margin` columns, and
// where it reaches the right end it ends in an ellipsis.
void ExpectTextInside(const Picture& pic, const PixelTest& ink, int margin, const char* what) {
  const Ink all = InkOf(pic, ink);
  ASSERT_GT(all.count, 0) << what << ": no text drawn";
  EXPECT_GE(all.box.left, margin) << what << ": text cut on the left";
  if (all.box.right > pic.cx - margin) {
    const auto lines = LinesOf(pic, ink);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(EndsInEllipsis(pic, ink, lines.back().first, lines.back().second)) << what << ": text cut on the right";
  }
}

// Text shown whole: inside its box on every side and no line cut short
// with "…" (two lines or a smaller size hold it).
// `margin` columns at the sides stay clear (0 for a text that starts at its
// box's left edge).
void ExpectTextWhole(const Picture& pic, const PixelTest& ink, int margin, const char* what) {
  const Ink all = InkOf(pic, ink);
  ASSERT_GT(all.count, 0) << what << ": no text drawn";
  EXPECT_GE(all.box.left, margin) << what << ": cut on the left";
  EXPECT_LE(all.box.right, pic.cx - std::max(margin, 1)) << what << ": cut on the right";
  EXPECT_GE(all.box.top, 1) << what << ": cut at the top";
  EXPECT_LE(all.box.bottom, pic.cy - 1) << what << ": cut at the bottom";
  for (const auto& line : LinesOf(pic, ink)) {
    EXPECT_FALSE(EndsInEllipsis(pic, ink, line.first, line.second)) << what << ": a line ends in an ellipsis";
  }
}

// ---- after a link-up ----

// The link coming up closes whichever panel is open, the window shrinks to
// its closed height and the pane goes.
TEST(MainWindowLook, LinkUpClosesTheOpenPanel) {
  Program p("look_panel", L"", LookEnv("Raum 9@127.0.0.9"));
  ASSERT_TRUE(StartAndSearch(p));
  const Scale sc = ScaleOf(p);
  struct Case {
    int button;
    HWND (*pane)();
  } const cases[] = {{kDeviceListButton, DeviceListPane}, {kSettingsButton, SettingsPane}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    ASSERT_TRUE(OpenPanel(p, c.button));
    RECT client{};
    GetClientRect(MainWindow(), &client);
    EXPECT_EQ(client.bottom, static_cast<int>(572 * sc.s));
    PostHub(kEvtDeviceStatus, 5);
    EXPECT_TRUE(p.WaitFor("toolbar panel " + std::to_string(c.button) + " open=0", 10000));
    ASSERT_TRUE(WaitHandled(p));
    GetClientRect(MainWindow(), &client);
    EXPECT_EQ(client.bottom, static_cast<int>(244 * sc.s));
    EXPECT_FALSE(IsWindowVisible(c.pane()));
    ASSERT_TRUE(WaitPainted(MainWindow()));
    ShotPoint(c.button == kDeviceListButton ? "linked-list-closed" : "linked-settings-closed");
    PostHub(kEvtDeviceStatus, 0);
    ASSERT_TRUE(WaitHandled(p));
  }
  EXPECT_EQ(ExitThroughTray(p), 0);
}

// ---- after a search ----

// The units show in the shell's name order, top row first.
TEST(MainWindowLook, SearchListShowsUnitsInNameOrder) {
  Program p("look_order", L"", LookEnv("Raum 10@127.0.0.10;Zeta@127.0.0.12;Raum 9@127.0.0.9;alpha@127.0.0.13"));
  ASSERT_TRUE(StartAndSearch(p));
  ASSERT_TRUE(OpenPanel(p, kDeviceListButton));
  ASSERT_TRUE(WaitPainted(MainWindow()));
  std::vector<std::string> names;
  for (HWND entry : Entries()) names.push_back(Utf8(TextOf(GetDlgItem(entry, 1009))));
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Raum 9", "Raum 10", "Zeta"}));
  ShotPoint("list-order");
  EXPECT_EQ(ExitThroughTray(p), 0);
}

// ---- a list longer than a page ----

HWND ScrollBarOf(HWND list) {
  for (HWND c = GetWindow(list, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    wchar_t cls[16] = {};
    GetClassNameW(c, cls, 16);
    if (_wcsicmp(cls, L"ScrollBar") == 0) return c;
  }
  return nullptr;
}

// The entries whose rows lie wholly in the list's view, top first.
std::vector<HWND> EntriesInView() {
  std::vector<HWND> rows;
  HWND list = DeviceListPane();
  const RECT view = ScreenRectOf(list);
  const RECT pane = ScreenRectOf(GetParent(FindControl(list, 1042)));
  for (HWND entry : Entries()) {
    const RECT r = ScreenRectOf(entry);
    if (r.top >= pane.bottom && r.bottom <= view.bottom) rows.push_back(entry);
  }
  return rows;
}

// The connect button's blue face (its text is white).
bool PillBlue(DWORD c) { return Blue(c) >= 170 && Red(c) < 100 && Green(c) < 190; }

// A row as it shows: its name in white and its button's face, and the face
// ends the name's left margin short of the entry's right edge (a cut
// rounded end ends at the edge), clear of the scroll bar.
void ExpectRowWhole(HWND entry, HWND bar, const std::string& what) {
  const Picture pic = GrabWhen(entry, [](const Picture& now) {
    return InkOf(now, Bright).count > 0 && InkOf(now, PillBlue).count > 0;
  });
  const RECT e = ScreenRectOf(entry), name = ScreenRectOf(GetDlgItem(entry, 1009));
  const RECT nameBox{name.left - e.left, name.top - e.top, name.right - e.left, name.bottom - e.top};
  const Ink text = InkOf(pic, Bright, &nameBox);
  const Ink pill = InkOf(pic, PillBlue);
  ASSERT_GT(text.count, 0) << what << ": the name is not painted";
  ASSERT_GT(pill.count, 0) << what << ": the button is not painted";
  const int left = text.box.left, right = pic.cx - pill.box.right;
  EXPECT_GE(right, left - 3) << what << ": the button ends " << right << " px from the edge, the name starts at " << left;
  EXPECT_LE(right, left + 4) << what << ": the button ends " << right << " px from the edge, the name starts at " << left;
  if (bar != nullptr && IsWindowVisible(bar)) {
    EXPECT_LE(e.left + pill.box.right, ScreenRectOf(bar).left - left + 3) << what << ": the button runs under the scroll bar";
  }
}

// Ten units: the scroll bar shows and every row's button ends inside its
// entry; after a page down, a line up and the wheel, every row in view is
// painted.
TEST(MainWindowLook, LongListShowsWholeRows) {
  std::string units;
  for (int i = 1; i <= 10; ++i) {
    units += (i > 1 ? ";" : "") + std::string("Raum ") + std::to_string(i) + "@127.0.0." + std::to_string(20 + i);
  }
  Program p("look_long", L"", LookEnv(units));
  ASSERT_TRUE(StartAndSearch(p));
  HWND main = MainWindow();
  ASSERT_TRUE(OpenPanel(p, kDeviceListButton));
  ASSERT_TRUE(WaitPainted(main));
  HWND list = DeviceListPane();
  HWND bar = ScrollBarOf(list);
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(IsWindowVisible(bar)) << "no scroll bar with ten units";
  ASSERT_EQ(Entries().size(), 10u);
  std::vector<HWND> rows = EntriesInView();
  ASSERT_EQ(rows.size(), 8u);
  for (HWND entry : rows) ExpectRowWhole(entry, bar, Utf8(TextOf(GetDlgItem(entry, 1009))));
  ShotPoint("long-list");

  struct Move {
    const char* name;
    UINT msg;
    WPARAM wp;
    bool viaBar;
  } const moves[] = {{"page down", WM_VSCROLL, SB_PAGEDOWN, true},
                     {"line up", WM_VSCROLL, SB_LINEUP, true},
                     {"wheel down", WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), false}};
  for (const Move& m : moves) {
    SCOPED_TRACE(m.name);
    const std::vector<HWND> before = EntriesInView();
    PostMessageW(list, m.msg, m.wp, m.viaBar ? reinterpret_cast<LPARAM>(bar) : 0);
    ASSERT_TRUE(WaitHandled(p));
    ASSERT_TRUE(WaitPainted(main));
    rows = EntriesInView();
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_NE(rows, before) << "the list did not move";
    for (HWND entry : rows) ExpectRowWhole(entry, bar, Utf8(TextOf(GetDlgItem(entry, 1009))));
    if (m.wp == SB_PAGEDOWN) ShotPoint("long-list-paged");
  }
  EXPECT_EQ(ExitThroughTray(p), 0);
}

// While a search runs its animation turns: each new frame shows on the
// screen, over the pane's background rather than over the frames before it
// (the bright dots at the spinner's head stay as many as they were).
TEST(MainWindowLook, SearchAnimationTurns) {
  Program p("look_anim", L"", LookEnv("Raum 9@127.0.0.9"));
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(p.WaitFor("init done", kProgramStartMs));
  ASSERT_TRUE(p.WaitFor("list searching", 20000));
  HWND list = DeviceListPane();
  ASSERT_NE(list, nullptr);
  HWND animation = GetDlgItem(list, 1031);
  ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(animation) != FALSE; }, 5000));
  const PixelTest head = [](DWORD c) { return Blue(c) > 200 && Red(c) < 120; };
  // The first frame too: a grab can fall between the erase and its drawing.
  Picture shown;
  int first = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (!WaitPainted(MainWindow())) return false;
        shown = GrabWindow(animation);
        first = InkOf(shown, head).count;
        return first > 0 && IsWindowVisible(animation);
      },
      5000))
      << "no spinner drawn";
  for (int frame = 1; frame <= 3; ++frame) {
    SCOPED_TRACE(frame);
    const Picture before = shown;
    ASSERT_TRUE(WaitUntil(
        [&] {
          if (!WaitPainted(MainWindow())) return false;
          shown = GrabWindow(animation);
          // A grab can fall between the erase and the next frame's drawing,
          // or after the search has hidden the animation: wait for a frame.
          return shown.px != before.px && IsWindowVisible(animation) && InkOf(shown, head).count > 0;
        },
        3000))
        << "the animation's frame stays as it was";
    const int now = InkOf(shown, head).count;
    EXPECT_LE(now, first + first / 4) << "the frames pile up";
    EXPECT_GE(now, first - first / 4);
  }
  ASSERT_TRUE(p.WaitFor("list refresh", 30000));
  EXPECT_EQ(ExitThroughTray(p), 0);
}

// ---- the dongle's notice ----

// The notice that stands in the share button's place is light on the dark
// pane, and all of it shows: wrapped, not cut at its sides or ends.
TEST(MainWindowLook, DongleNoticeIsReadable) {
  Program p("look_notice", L"", LookEnv(""));
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(p.WaitFor("init done", kProgramStartMs));
  PostHub(kEvtShareButtonVisible, 1);
  ASSERT_TRUE(p.WaitFor("ShareStatusShowShareButton 0", 10000));
  HWND pane = ShareStatusPane();
  ASSERT_NE(pane, nullptr);
  HWND notice = GetDlgItem(pane, 1071);
  ASSERT_TRUE(IsWindowVisible(notice));
  ASSERT_TRUE(WaitPainted(MainWindow()));
  const Picture pic = GrabWindow(notice);
  const Ink ink = InkOf(pic, Bright);
  EXPECT_GT(ink.count, 40) << "no light text on the pane";
  ExpectTextInside(pic, Bright, 1, "notice");
  EXPECT_GE(ink.box.top, 1) << "cut at the top";
  EXPECT_LE(ink.box.bottom, pic.cy - 1) << "cut at the bottom";
  for (const auto& line : LinesOf(pic, Bright)) {
    EXPECT_FALSE(EndsInEllipsis(pic, Bright, line.first, line.second)) << "a line ends in an ellipsis";
  }
  ShotPoint("dongle-notice");
  EXPECT_EQ(ExitThroughTray(p), 0);
}

// ---- texts in boxes of a fixed width ----

// Each text stays inside its box, ending in "…" rather than cut mid-word:
// the entry's button while connecting, the share button's failure text, the
// two notices above the panel, the stream mode and the connect pane's hint.
TEST(MainWindowLook, TextsFitTheirBoxes) {
  Program p("look_fit", L"", LookEnv("Raum 9@127.0.0.9"));
  ASSERT_TRUE(StartAndSearch(p));
  HWND main = MainWindow();
  ASSERT_TRUE(OpenPanel(p, kDeviceListButton));

  // The connect pane's hint ends before the clear button.
  HWND list = DeviceListPane();
  HWND edit = FindControl(list, 1042);
  ASSERT_NE(edit, nullptr);
  HWND search = GetParent(edit);
  {
    ASSERT_TRUE(WaitPainted(main));
    const RECT e = ScreenRectOf(edit), clear = ScreenRectOf(GetDlgItem(search, 1013));
    EXPECT_LE(e.right, clear.left) << "the address box runs under the clear button";
    // The box cuts a hint that is too long at the end of its text rectangle;
    // a fitted hint leaves its last two columns free or ends in "…".
    const Picture pic = GrabWindow(edit);
    const PixelTest grey = [](DWORD c) { return Red(c) + Green(c) + Blue(c) > 150; };
    RECT text{};
    SendMessageW(edit, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&text));
    const Ink hint = InkOf(pic, grey);
    ASSERT_GT(hint.count, 0) << "no hint drawn";
    if (hint.box.right > text.right - 2) {
      EXPECT_TRUE(EndsInEllipsis(pic, grey, hint.box.top, hint.box.bottom)) << "the hint is cut at the box's end";
    }
  }
  ShotPoint("fit-connect-pane");

  // "Connecting …" inside the entry's button.
  std::vector<HWND> rows = Entries();
  ASSERT_EQ(rows.size(), 1u);
  HWND button = GetDlgItem(rows[0], 1006);
  HWND share = GetDlgItem(ShareStatusPane(), 1007);
  const std::wstring connectText = TextOf(button);
  const Picture connectFace = GrabWindow(button);
  SendMessageW(button, BM_CLICK, 0, 0);
  ASSERT_TRUE(p.WaitFor("connect unit 0900007f", 10000));
  PostHub(kEvtDeviceStatus, 4);
  ASSERT_TRUE(p.WaitFor("list status 0900007f 4", 10000));
  ASSERT_TRUE(WaitPainted(main));
  const std::wstring connectingText = TextOf(button), shareConnectingText = TextOf(share);
  EXPECT_NE(connectingText, connectText);
  {
    const Picture pic = GrabWindow(button);
    ExpectTextInside(pic, Bright, pic.cy / 4, "connect button");
  }
  ShotPoint("fit-connecting");

  // The connection fails: the share button says so and the entry offers to
  // connect again, both on the screen together.
  PostMessageW(main, WM_TIMER, 102, 0);
  ASSERT_TRUE(WaitHandled(p));
  ASSERT_TRUE(WaitPainted(main));
  EXPECT_NE(TextOf(share), shareConnectingText) << "the share button does not tell the failure";
  EXPECT_EQ(Utf8(TextOf(button)), Utf8(connectText)) << "the entry still reads " << Utf8(TextOf(button));
  {
    const Picture pic = GrabWindow(share);
    ExpectTextInside(pic, Bright, pic.cy / 4, "share button");
    const Picture face = GrabWhen(button, [&](const Picture& now) { return now.px == connectFace.px; });
    EXPECT_TRUE(face.px == connectFace.px) << "the entry's button does not show its connect face again";
  }
  ShotPoint("fit-connection-fails");

  // The notices over the panel's top edge.
  struct Notice {
    int code;
    WPARAM arg;
    const char* shown;
  } const notices[] = {{kEvtReceiverNotice, 24, "notice receiver show 160"},
                       {kEvtEncryptionUnavailable, 0, "notice receiver show 199"}};
  for (const Notice& n : notices) {
    SCOPED_TRACE(n.shown);
    const HWND label = GetDlgItem(main, 1052);
    const Picture before = GrabWindow(label);
    PostHub(n.code, n.arg);
    ASSERT_TRUE(p.WaitFor(n.shown, 10000));
    ASSERT_TRUE(WaitPainted(main));
    // The new text on the screen (a grab under load caught the label
    // between its hiding and its text).
    const Picture pic =
        GrabWhen(label, [&](const Picture& now) { return now.px != before.px && InkOf(now, Bright).count > 0; });
    EXPECT_TRUE(pic.px != before.px) << "the label never showed the new notice";
    ExpectTextWhole(pic, Bright, 1, n.shown);
    // A long notice's second line covers neither the logo nor the panel's title.
    RECT band{}, logo{}, title{};
    GetWindowRect(label, &band);
    GetWindowRect(GetDlgItem(main, 1051), &logo);
    GetWindowRect(GetDlgItem(main, 1049), &title);
    EXPECT_GE(band.top, logo.bottom) << "the notice covers the logo";
    EXPECT_LE(band.bottom, title.top) << "the notice covers the panel's title";
    ShotPoint(n.arg == 24 ? "fit-notice-windows" : "fit-notice-encryption");
  }

  // The stream mode's text ends before the combo box's arrow, and its
  // caption is not cut.
  ASSERT_TRUE(OpenPanel(p, kSettingsButton));
  ASSERT_TRUE(WaitPainted(main));
  {
    HWND combo = GetDlgItem(SettingsPane(), 1065);
    const Picture pic = GrabWindow(combo);
    const int arrow = GetSystemMetrics(SM_CXVSCROLL);
    const Ink ink = InkOf(pic, Light);
    ASSERT_GT(ink.count, 0);
    EXPECT_LE(ink.box.right, pic.cx - arrow) << "the text runs under the arrow";
    // Its caption shows whole.
    ExpectTextWhole(GrabWindow(GetDlgItem(SettingsPane(), 1064)), Light, 0, "stream mode caption");
  }
  ShotPoint("fit-settings");
  EXPECT_EQ(ExitThroughTray(p), 0);
}

// ---- painting over the pane backgrounds ----

// The colour under a control's transparent corner is the pane's own: it
// matches the pane just left of the control (no dark block behind it).
void ExpectCornerShowsPane(HWND control, const char* what) {
  const RECT r = ScreenRectOf(control);
  const Picture pic = Grab(RECT{r.left - 3, r.top + 1, r.left + 2, r.top + 2});
  ASSERT_FALSE(pic.Empty());
  EXPECT_TRUE(Near(pic.At(4, 0), pic.At(0, 0), 4))
      << what << ": corner " << std::hex << pic.At(4, 0) << " beside the pane's " << pic.At(0, 0);
}

// After the list reorders (a connected entry goes to the top), each entry's
// button stands on its own row's tint; the settings pane's volume label and
// buttons stand on the pane's.
TEST(MainWindowLook, ControlsStandOnThePaneBackground) {
  Program p("look_paint", L"", LookEnv("Alpha@127.0.0.13;Beta@127.0.0.14;Gamma@127.0.0.15"));
  ASSERT_TRUE(StartAndSearch(p));
  HWND main = MainWindow();
  ASSERT_TRUE(OpenPanel(p, kDeviceListButton));
  std::vector<HWND> rows = Entries();
  ASSERT_EQ(rows.size(), 3u);
  SendMessageW(GetDlgItem(rows.back(), 1006), BM_CLICK, 0, 0);
  ASSERT_TRUE(p.WaitFor("connect unit", 10000));
  ASSERT_TRUE(WaitHandled(p));
  ASSERT_TRUE(WaitPainted(main));
  // The connected entry went to the top; the others moved down a row.
  for (HWND entry : Entries()) ExpectCornerShowsPane(GetDlgItem(entry, 1006), Utf8(TextOf(GetDlgItem(entry, 1009))).c_str());
  ShotPoint("paint-list-reordered");
  PostHub(kEvtDeviceStatus, 5);
  ASSERT_TRUE(WaitHandled(p));
  // The panel closed at the link-up: opened again, and a new search lists
  // the other units under the connected one.
  ASSERT_TRUE(OpenPanel(p, kDeviceListButton));
  HWND search = GetParent(FindControl(DeviceListPane(), 1042));
  const int refreshed = p.Count("list refresh");
  PostMessageW(search, WM_COMMAND, MAKEWPARAM(1012, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(search, 1012)));
  ASSERT_TRUE(p.WaitFor("list refresh", 30000, nullptr, refreshed + 1));
  ASSERT_TRUE(WaitPainted(main));
  rows = Entries();
  ASSERT_EQ(rows.size(), 3u);
  for (HWND entry : rows) ExpectCornerShowsPane(GetDlgItem(entry, 1006), Utf8(TextOf(GetDlgItem(entry, 1009))).c_str());
  ShotPoint("paint-list");

  ASSERT_TRUE(OpenPanel(p, kSettingsButton));
  ASSERT_TRUE(WaitPainted(main));
  HWND settings = SettingsPane();
  for (int id : {1050, 1043, 1045}) ExpectCornerShowsPane(GetDlgItem(settings, id), std::to_string(id).c_str());
  ShotPoint("paint-settings");
  EXPECT_EQ(ExitThroughTray(p), 0);
}

BOOL CALLBACK AddMenu(HWND w, LPARAM out) {
  wchar_t cls[16] = {};
  GetClassNameW(w, cls, 16);
  if (IsWindowVisible(w) && wcscmp(cls, L"#32768") == 0) reinterpret_cast<std::vector<HWND>*>(out)->push_back(w);
  return TRUE;
}
// The open menus, the first opened first.
std::vector<HWND> OpenMenus() {
  std::vector<HWND> menus;
  EnumWindows(&AddMenu, reinterpret_cast<LPARAM>(&menus));
  std::reverse(menus.begin(), menus.end());
  return menus;
}

void CloseMenus(const Program& p, const std::string& closedEvent) {
  WaitUntil(
      [&] {
        if (!closedEvent.empty() && p.WaitFor(closedEvent, 200)) return true;
        const std::vector<HWND> menus = OpenMenus();
        if (menus.empty()) return closedEvent.empty();
        PostMessageW(menus.back(), WM_KEYDOWN, VK_ESCAPE, 0);
        return false;
      },
      10000);
}

// The share-source menu: its pictures on the menu's own colour, apart from
// their texts, and on the selected item's highlight; its texts in the
// window's first font size; the "Window" submenu lists titled windows only.
TEST(MainWindowLook, ShareSourceMenuShowsRecognisableWindows) {
  TargetWindow titled(L"Look share target", 700, 40);
  TargetWindow untitled(L"", 700, 300);
  ASSERT_NE(untitled.Hwnd(), nullptr);
  Program p("look_menu", L"", LookEnv(""));
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(p.WaitFor("init done", kProgramStartMs));
  const Scale sc = ScaleOf(p);
  HWND toolbar = FindToolbar();
  ASSERT_NE(toolbar, nullptr);
  const RECT bar = ScreenRectOf(toolbar);
  ASSERT_TRUE(PlaceCursor({bar.left + 40, bar.top + 10}));
  PostMessageW(toolbar, WM_COMMAND, MAKEWPARAM(1039, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(toolbar, 1039)));
  ASSERT_TRUE(p.WaitFor("toolbar source menu open", 10000));
  std::vector<HWND> menus;
  ASSERT_TRUE(WaitUntil([&] { return !(menus = OpenMenus()).empty(); }, 5000));
  // The menu has painted once the desktop item shows its picture's strokes
  // and then its text (a grab during the paint holds the picture alone), and
  // it is judged as it stands: two grabs in a row alike. One grab once held
  // the first picture on black while the menu was painting under load. Each
  // grab follows an answer from the menu's thread, which answers only between
  // paints: two grabs alike are not the same stall in the middle of one.
  const PixelTest stroke = [](DWORD c) { return Blue(c) > 150 && Red(c) < 110; };
  Picture pic, last;
  RECT inner{};
  Ink picture{}, text{};
  bool painted = false;
  WaitUntil(
      [&] {
        last = pic;
        if (!SendMessageTimeoutW(menus[0], WM_NULL, 0, 0, SMTO_NORMAL, 10000, nullptr)) return false;
        pic = GrabWindow(menus[0]);
        inner = RECT{3, 3, pic.cx - 3, pic.cy - 3};
        const auto lines = LinesOf(pic, stroke, &inner);
        if (lines.empty()) return false;
        const RECT row{inner.left, lines[0].first, inner.right, lines[0].second};
        picture = InkOf(pic, stroke, &row);
        const RECT right{picture.box.right, row.top, row.right, row.bottom};
        text = InkOf(pic, Dark, &right);
        if (text.count == 0) return false;
        painted = true;
        return pic.cx == last.cx && pic.cy == last.cy && pic.px == last.px;
      },
      10000);
  ASSERT_TRUE(painted) << "the desktop item never showed its picture and its text";
  // The pictures' column: their strokes, and the clear parts around them
  // (as wide as the desktop item's picture: a submenu opened under the
  // cursor may overlap the menu further right).
  const RECT column{inner.left, inner.top, picture.box.right + 2, inner.bottom};
  EXPECT_LT(InkOf(pic, [](DWORD c) { return c == 0; }, &column).count, 5) << "pictures on black squares";
  EXPECT_GE(text.box.left - picture.box.right, (picture.box.right - picture.box.left) / 4)
      << "the text touches its picture";
  // Its texts in the window's first font size, as the tray menu's: the
  // desktop item's text reaches the font's cap height within its first half
  // em (a capital, or part of a Chinese character).
  {
    const RECT first{text.box.left, text.box.top, std::min<LONG>(text.box.right, text.box.left + sc.h1 / 2),
                     text.box.bottom};
    const Ink letter = InkOf(pic, Dark, &first);
    EXPECT_GE(letter.box.bottom - letter.box.top, sc.h1 * 6 / 10) << "the menu is not in the h1 font";
  }
  ShotPoint("menu");
  for (WPARAM key : {VK_DOWN, VK_DOWN, VK_RIGHT}) PostMessageW(menus[0], WM_KEYDOWN, key, 0);
  ASSERT_TRUE(WaitUntil([] { return OpenMenus().size() >= 2; }, 5000));
  // The selected item ("Window") on its highlight: the highlight is not the
  // blue of the pictures' strokes, and its picture shows on it.
  {
    // Between the pictures and the texts: the item's own colour.
    const int probe = picture.box.right + 2;
    const DWORD face = pic.At(probe, inner.top + 1);
    RECT selected{inner.left, -1, inner.right, -1};
    const Picture open = GrabWhen(menus[0], [&](const Picture& now) {
      selected.top = -1;
      for (int y = inner.top; y < inner.bottom && y < now.cy; ++y) {
        if (Near(now.At(probe, y), face, 8)) continue;
        if (selected.top < 0) selected.top = y;
        selected.bottom = y + 1;
      }
      return selected.top >= 0;
    });
    ASSERT_GE(selected.top, 0) << "no item shows as selected";
    const DWORD mark = open.At(probe, (selected.top + selected.bottom) / 2);
    EXPECT_FALSE(stroke(mark)) << "the highlight " << std::hex << mark << " has the pictures' blue";
    const RECT pictureCell{inner.left + 2, selected.top + 2, picture.box.right, selected.bottom - 2};
    EXPECT_GT(InkOf(open, stroke, &pictureCell).count, 0) << "the selected item's picture does not show";
  }
  ShotPoint("menu-windows");
  CloseMenus(p, "toolbar source menu closed");

  // What the submenu listed: the titled window, nothing without a title.
  int listed = 0;
  for (const LogLine& l : p.Lines()) {
    if (l.text.rfind("toolbar source item ", 0) != 0 || l.text.find("desktop=0 ") == std::string::npos) continue;
    const std::string title = l.text.substr(l.text.find("desktop=0 ") + 10);
    EXPECT_EQ(title.find("QvToolbarTarget"), std::string::npos) << "listed by its class: " << title;
    EXPECT_EQ(title.find("Shell_TrayWnd"), std::string::npos) << "listed by its class: " << title;
    listed += title == "Look share target" ? 1 : 0;
  }
  EXPECT_EQ(listed, 1);
  EXPECT_EQ(ExitThroughTray(p), 0);
}

// ---- texts ----

// After a disconnect the labels read " Host name: N/A" with one space; the
// tray menu's items are in the window's first font size.
TEST(MainWindowLook, TextsReadAsWritten) {
  Program p("look_texts", L"", LookEnv("Raum 9@127.0.0.9"));
  ASSERT_TRUE(StartAndSearch(p));
  const Scale sc = ScaleOf(p);
  HWND main = MainWindow();
  ASSERT_TRUE(OpenPanel(p, kDeviceListButton));
  std::vector<HWND> rows = Entries();
  ASSERT_EQ(rows.size(), 1u);
  HWND button = GetDlgItem(rows[0], 1006);
  SendMessageW(button, BM_CLICK, 0, 0);
  ASSERT_TRUE(p.WaitFor("connect unit 0900007f", 10000));
  const int cleared = p.Count("host name label |");
  SendMessageW(button, BM_CLICK, 0, 0);
  ASSERT_TRUE(p.WaitFor("connect unit 00000000", 10000));
  // The hand-over's line comes before the labels change; this one after.
  ASSERT_TRUE(p.WaitFor("host name label |", 10000, nullptr, cleared + 1));
  for (int id : {1040, 1041}) {
    const std::string text = Utf8(TextOf(GetDlgItem(main, id)));
    EXPECT_EQ(text.find("  "), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 5), ": N/A") << text;
  }
  ASSERT_TRUE(WaitPainted(main));
  ShotPoint("texts-disconnected");

  const RECT w = ScreenRectOf(main);
  ASSERT_TRUE(PlaceCursor({w.left - 160, w.top + 200}));
  PostMessageW(main, kTrayNotify, 0, WM_RBUTTONUP);
  std::vector<HWND> menus;
  ASSERT_TRUE(WaitUntil([&] { return !(menus = OpenMenus()).empty(); }, 5000));
  // The first of the two items ("About"): its capitals and ascenders reach
  // the font's cap height. The menu has painted once its texts show.
  Picture pic;
  RECT first{};
  Ink about;
  ASSERT_TRUE(WaitUntil(
      [&] {
        pic = GrabWindow(menus[0]);
        first = RECT{3, 3, pic.cx - 3, pic.cy / 2};
        about = InkOf(pic, Dark, &first);
        const RECT second{3, pic.cy / 2, pic.cx - 3, pic.cy - 3};
        return about.count > 0 && InkOf(pic, Dark, &second).count > 0;
      },
      5000));
  EXPECT_GE(about.box.bottom - about.box.top, sc.h1 * 6 / 10) << "the menu is not in the h1 font";
  ShotPoint("tray-menu");
  CloseMenus(p, "");
  EXPECT_EQ(ExitThroughTray(p), 0);
}

}  // namespace
}  // namespace quorvex::test
