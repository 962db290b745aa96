/*
 * Tests the main window's pure helpers, each fed fixed inputs and compared against expected
 * tables. They cover the start mode read from the command line and the saturating parser behind
 * it, the Windows version class, and DPI scaling of window size, fonts, image class and control
 * rectangles. They also check the notice band's growth to two lines, the strict dotted-quad check
 * and the detail-line format.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/logic/control_geometry.h"
#include "app/logic/main_window_logic.h"

namespace qa = quorvex::app;
using qa::StartMode;

// Only a list of exactly two entries is read, and its second entry is parsed the way WtolValue
// parses. So blanks, a plus sign, leading zeros and trailing letters still yield 110, 150 or 120.
// By contrast, -110, the 11 read from "11 0" and a saturated huge value all give kNormal.
TEST(MainCommandLine, OneArgumentDecidesTheStartMode) {
  struct Case {
    std::vector<std::u16string> args;
    StartMode mode;
  };
  const Case cases[] = {
      {{u"prog", u"110"}, StartMode::kByService},
      {{u"prog", u"150"}, StartMode::kByService},
      {{u"prog", u"120"}, StartMode::kByLauncher},
      {{u"prog", u"0150"}, StartMode::kByService},   // leading zero
      {{u"prog", u"110x"}, StartMode::kByService},   // trailing letters ignored
      {{u"prog", u" 120"}, StartMode::kByLauncher},  // leading blank skipped
      {{u"prog", u"\t150"}, StartMode::kByService},
      {{u"prog", u"+110"}, StartMode::kByService},
      {{u"prog", u"-110"}, StartMode::kNormal},
      {{u"prog", u"x110"}, StartMode::kNormal},
      {{u"prog", u"11 0"}, StartMode::kNormal},
      {{u"prog", u""}, StartMode::kNormal},
      {{u"prog", u"4294967406"}, StartMode::kNormal},  // 2^32 + 110 must not wrap to 110
      {{u"prog", u"110", u"120"}, StartMode::kNormal},  // two arguments: both ignored
      {{u"prog"}, StartMode::kNormal},
      {{}, StartMode::kNormal},
  };
  for (const Case& c : cases) {
    // The message narrows the argument's UTF-16 units to chars, which is enough for these ASCII
    // cases.
    EXPECT_EQ(qa::ClassifyCommandLine(c.args), c.mode)
        << (c.args.size() > 1 ? std::string(c.args[1].begin(), c.args[1].end()) : std::string("<none>"))
        << " count " << c.args.size();
  }
}

// Text out of range clamps to the 32-bit long limits instead of wrapping. Leading blanks are
// skipped and parsing stops at the first non-digit.
TEST(MainCommandLine, WtolSaturatesInsteadOfWrapping) {
  EXPECT_EQ(qa::WtolValue(u"99999999999999999999"), 2147483647L);
  EXPECT_EQ(qa::WtolValue(u"-99999999999999999999"), -2147483648L);
  EXPECT_EQ(qa::WtolValue(u"  -42abc"), -42L);
}

// Without version info the class is 2. Versions 6.2 and 6.3 give 0 and 10.0 gives 1; every other
// version tried, 11.0 included, gives 2.
TEST(MainWindowsVersion, ClassTable) {
  struct Case {
    bool info;
    int major, minor, expected;
  } const cases[] = {
      {false, 10, 0, 2}, {true, 6, 2, 0}, {true, 6, 3, 0}, {true, 6, 1, 2}, {true, 6, 4, 2},
      {true, 10, 0, 1},  {true, 11, 0, 2}, {true, 5, 1, 2}, {true, 0, 0, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qa::WindowsVersionClass(c.info, c.major, c.minor), c.expected) << c.major << "." << c.minor;
}

// Window size, scale, fonts and image class per DPI, with the exit button's
// image size at that class.
TEST(MainDpiLayout, WindowFontsAndClassPerDpi) {
  // Width is 320 times the scale plus the extra width, and height is 572 open or 244 closed, times
  // the scale. So 144 dpi gives 480 x 858 and 480 x 366, while 96 dpi gives 320 + 20 = 340 wide.
  // Fonts follow the scale only up to 3, so 400 % repeats the h1 of 18 x 3 = 54 seen at 300 %.
  struct Case {
    int dpi;
    int percent, extra;
    int k, fontIndex;
    qa::Size open, closed;
    qa::FontHeights fonts;
  } const cases[] = {
      {96, 100, 20, 0, 0, {340, 572}, {340, 244}, {18, 15, 25, 20}},
      {120, 125, 0, 1, 2, {400, 715}, {400, 305}, {22, 18, 31, 24}},  // checked apart below
      {144, 150, 0, 2, 2, {480, 858}, {480, 366}, {27, 22, 37, 29}},
      {192, 200, 0, 4, 6, {640, 1144}, {640, 488}, {36, 30, 50, 39}},
      {288, 300, 0, 4, 6, {960, 1716}, {960, 732}, {54, 45, 75, 58}},
      {384, 400, 0, 4, 6, {1280, 2288}, {1280, 976}, {54, 45, 75, 58}},  // fonts capped at 3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    // In these cases the percent is dpi * 100 / 96: 120 gives 125, 144 gives 150 and 192 gives
    // 200.
    const int raw = qa::DpiPercent(c.dpi);
    const qa::DpiScale s = qa::ScaleFromPercent(raw);
    if (c.dpi == 120) {
      // 120 dpi is 125 %: no extra width, scale 1.25.
      EXPECT_EQ(raw, 125);
      EXPECT_EQ(s.percent, 125);
      EXPECT_EQ(s.extraWidth, 0);
      EXPECT_EQ(qa::ClassFromPercent(s.percent).k, 1);
      EXPECT_EQ(qa::ClassFromPercent(s.percent).fontIndex, 2);
      EXPECT_EQ(qa::MainWindowSize(s.scale, s.extraWidth, true).cx, 400);
      EXPECT_EQ(qa::MainWindowSize(s.scale, s.extraWidth, true).cy, 715);
      EXPECT_EQ(qa::FontHeightsForScale(s.scale).h1, 22);
      continue;
    }
    EXPECT_EQ(s.percent, c.percent);
    EXPECT_EQ(s.extraWidth, c.extra);
    const qa::DpiClass k = qa::ClassFromPercent(s.percent);
    EXPECT_EQ(k.k, c.k);
    EXPECT_EQ(k.fontIndex, c.fontIndex);
    const qa::Size open = qa::MainWindowSize(s.scale, s.extraWidth, true);
    const qa::Size closed = qa::MainWindowSize(s.scale, s.extraWidth, false);
    EXPECT_EQ(open.cx, c.open.cx);
    EXPECT_EQ(open.cy, c.open.cy);
    EXPECT_EQ(closed.cx, c.closed.cx);
    EXPECT_EQ(closed.cy, c.closed.cy);
    const qa::FontHeights f = qa::FontHeightsForScale(s.scale);
    EXPECT_EQ(f.h1, c.fonts.h1);
    EXPECT_EQ(f.h2, c.fonts.h2);
    EXPECT_EQ(f.h3, c.fonts.h3);
    EXPECT_EQ(f.h4, c.fonts.h4);
  }
}

// Below 125 the class is 0, exactly 125 is class 1, 126 to 150 is 2, 151 to 175 is 3 and above 175
// is 4. Their font indexes are 0, 2, 2, 4 and 6, and only 125 itself lands in class 1.
TEST(MainDpiLayout, ClassBoundariesAndImages) {
  struct Case {
    int percent, k, index;
  } const cases[] = {{100, 0, 0}, {124, 0, 0}, {125, 1, 2}, {126, 2, 2}, {150, 2, 2},
                     {151, 3, 4}, {175, 3, 4}, {176, 4, 6}, {400, 4, 6}};
  for (const Case& c : cases) {
    EXPECT_EQ(qa::ClassFromPercent(c.percent).k, c.k) << c.percent;
    EXPECT_EQ(qa::ClassFromPercent(c.percent).fontIndex, c.index) << c.percent;
  }
  // The image ids are compared exactly as listed: class 3's four button images lie four apart, and
  // class 4's exit is one above class 3's.
  const qa::DpiImages i3 = qa::ImagesForClass(3);
  EXPECT_EQ(i3.minimize, 8210u);
  EXPECT_EQ(i3.minimizeHover, 8214u);
  EXPECT_EQ(i3.exit, 8218u);
  EXPECT_EQ(i3.exitHover, 8222u);
  EXPECT_EQ(i3.logo, 8812u);
  EXPECT_EQ(qa::ImagesForClass(4).exit, 8219u);
  EXPECT_EQ(qa::ImagesForClass(0).logo, 8809u);
}

// At 150 % the logo's position and size are the 100 % values times 1.5 (10, 38, 100 become 15, 57,
// 150). With the panel open, the toolbar starts where the panel ends (188 + 288 = 476) and the
// status band follows at 476 + 32 = 508. With the panel closed, the toolbar takes the panel's own
// top, 222, and the status follows at 222 + 48 = 270.
TEST(MainDpiLayout, ControlRectanglesAt96And144Dpi) {
  struct Case {
    qa::LayoutInput in;
    qa::MainControlLayout out;
  };
  const Case cases[] = {
      // 100 %, panel open, 340 x 572, buttons 16 x 16.
      {{1.0f, 20, 340, 572, 16, 16, 18, true},
       {{321, 6, 16, 16}, {302, 6, 16, 16}, {10, 38, 100, 100}, {120, 59, 210, 24}, {120, 93, 210, 24},
        {0, 140, 340, 18}, {10, 163, 280, 18}, {0, 188, 340, 288}, {0, 476, 340, 32}, {0, 508, 340, 56}}},
      // 150 %, panel closed, 480 x 366, buttons 24 x 24.
      {{1.5f, 0, 480, 366, 24, 24, 27, false},
       {{451, 9, 24, 24}, {422, 9, 24, 24}, {15, 57, 150, 150}, {180, 84, 285, 36}, {180, 142, 285, 36},
        {0, 199, 480, 27}, {15, 244, 420, 27}, {0, 222, 480, 432}, {0, 222, 480, 48}, {0, 270, 480, 84}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.scale);
    const qa::MainControlLayout l = qa::LayoutMainControls(c.in);
    const qa::Rect got[] = {l.exitButton, l.minimizeButton, l.logo, l.hostName, l.address,
                            l.notice, l.panelTitle, l.panel, l.toolbar, l.status};
    const qa::Rect want[] = {c.out.exitButton, c.out.minimizeButton, c.out.logo, c.out.hostName, c.out.address,
                             c.out.notice, c.out.panelTitle, c.out.panel, c.out.toolbar, c.out.status};
    // Rectangles are compared with ==, and on a mismatch the received one is printed under its
    // index in got[].
    for (int i = 0; i < 10; ++i) {
      EXPECT_TRUE(got[i] == want[i]) << "control " << i << ": " << got[i].x << "," << got[i].y << " "
                                     << got[i].cx << "x" << got[i].cy;
    }
  }
  // The window's right edge meets the screen's (1920 - 340 = 1560), while its bottom sits at 448 +
  // 572 = 1020, which is 60 above the screen's bottom.
  const qa::Rect anchored = qa::AnchorBottomRight(1920, 1080, {340, 572});
  EXPECT_TRUE(anchored == (qa::Rect{1560, 448, 340, 572}));
  // The minimum track size at 150 % equals the open window size at that scale, 480 x 858.
  EXPECT_EQ(qa::MinimumTrackSize(1.5f).cx, 480);
  EXPECT_EQ(qa::MinimumTrackSize(1.5f).cy, 858);
}

// A notice wider than its band's text box takes two lines between the logo
// and the panel's title, covering neither, with room for two lines of the
// smallest step of the notices' font; one that fits keeps one line. At 96
// and 144 DPI, as the window lays the band out.
TEST(MainDpiLayout, NoticeBandGrowsToTwoLinesForALongText) {
  // Here cx is 320 times the scale with no extra width and cy is 572 times it; every other input
  // keeps its LayoutInput default.
  for (float s : {1.0f, 1.5f}) {
    SCOPED_TRACE(s);
    qa::LayoutInput in;
    in.scale = s;
    in.cx = static_cast<int>(320 * s);
    in.cy = static_cast<int>(572 * s);
    in.h1 = qa::FontHeightsForScale(s).h1;
    const qa::MainControlLayout l = qa::LayoutMainControls(in);
    const qa::Rect band = l.notice;
    // The box is the band's width less 36 pixels per unit of scale. A third argument equal to the
    // fourth keeps the band as it is, and one more pixel yields the two-line band checked below.
    const int box = band.cx - static_cast<int>(36 * s);
    EXPECT_EQ(qa::NoticeBandFor(l, true, box, box), band);
    const qa::Rect two = qa::NoticeBandFor(l, true, box + 1, box);
    EXPECT_EQ(two.x, band.x);
    EXPECT_EQ(two.cx, band.cx);
    EXPECT_GE(two.y, l.logo.y + l.logo.cy) << "covers the logo";
    EXPECT_LE(two.y + two.cy, l.panelTitle.y) << "covers the panel's title";
    EXPECT_GE(two.y + two.cy, band.y + band.cy);
    EXPECT_GE(two.cy, 2 * quorvex::SmallestTextHeight(qa::FontHeightsForScale(s).h2));
  }
}

// Only four dot-separated decimal parts, each 0 to 255 with no leading zero, sign, blank or empty
// part, give 0. Anything else gives -1, null included. Huge parts must not wrap back into range.
TEST(MainAddressCheck, StrictDottedQuad) {
  struct Case {
    const char* text;
    int expected;
  } const cases[] = {
      {"192.168.1.1", 0},       {"0.0.0.0", 0},           {"255.255.255.255", 0},
      {"10.0.100.9", 0},        {"192.168.001.1", -1},    {"192.168.1.256", -1},
      {"192.168.1", -1},        {"192.168.1.1 a", -1},    {"192.168.1.1 ", -1},
      {" 192.168.1.1", -1},     {"+192.168.1.1", -1},     {"192.168.-1.1", -1},
      {"192.168.1.1.5", -1},    {"192..1.1", -1},         {"", -1},
      {"1.2.3.4294967297", -1}, {"99999999999.1.1.1", -1}, {"192.168.1.01", -1},
      {nullptr, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(qa::IsValidIpv4String(c.text), c.expected) << (c.text ? c.text : "null");
}

// One blank before the caption, one after its colon, none doubled when the
// value is missing.
TEST(MainDetailLabels, CaptionColonValueOrNotAvailable) {
  // An empty value is shown as N/A, and captions and values in any script pass through unchanged.
  EXPECT_EQ(qa::DetailLine(u"Host name", u""), u" Host name: N/A");
  EXPECT_EQ(qa::DetailLine(u"IP-Adresse", u"10.0.0.5"), u" IP-Adresse: 10.0.0.5");
  EXPECT_EQ(qa::DetailLine(u"主机名称", u"会议室"), u" 主机名称: 会议室");
}
