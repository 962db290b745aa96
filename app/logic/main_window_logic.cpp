/*
 * Pure functions for the main window, with no state: the start mode from the command line, the
 * Windows family, the DPI scale, the image class and font heights, control rectangles, and the
 * address check. The DPI helpers chain: DpiPercent gives the raw percent, ScaleFromPercent and
 * ClassFromPercent turn it into a scale and a class, and the scale then drives
 * FontHeightsForScale, MainWindowSize and LayoutMainControls.
 */
#include "app/logic/main_window_logic.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "res/resource.h"

namespace quorvex::app {

namespace {

// Space plus tab, line feed, vertical tab, form feed and carriage return: the blanks wtol skips
// before the number.
bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

}  // namespace

long WtolValue(const std::u16string& text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  long long value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // The value is held at INT32_MAX + 1 so the long long cannot overflow on a long digit run, and
    // "-2147483648" still reads exactly; a positive value above INT32_MAX is cut to it below.
    // Example: "99999999999" becomes 2147483647 and "-99999999999" becomes -2147483648.
    if (value > static_cast<long long>(INT32_MAX) + 1) value = static_cast<long long>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<long>(value);
}

// args[0] is the program. {"app", "150"} gives kByService, {"app", " 120x"} reads 120 and gives
// kByLauncher, and any count other than two gives kNormal.
StartMode ClassifyCommandLine(const std::vector<std::u16string>& args) {
  if (args.size() != 2) return StartMode::kNormal;
  const long value = WtolValue(args[1]);
  if (value == 110 || value == 150) return StartMode::kByService;
  if (value == 120) return StartMode::kByLauncher;
  return StartMode::kNormal;
}

int WindowsVersionClass(bool hasInfo, int major, int minor) {
  if (!hasInfo) return 2;
  if (major == 6 && (minor == 2 || minor == 3)) return 0;
  if (major == 10) return 1;
  return 2;
}

int DpiPercent(int dpi) {
  // MulDiv(dpi, 100, 96): rounded half away from zero.
  const long long n = static_cast<long long>(dpi) * 100;
  // Adding 48 (half of 96) rounds half up. Example: dpi 120 gives 12048 / 96 = 125, and dpi 144
  // gives 14448 / 96 = 150.
  return static_cast<int>(n >= 0 ? (n + 48) / 96 : -((-n + 48) / 96));
}

DpiScale ScaleFromPercent(int rawPercent) {
  DpiScale s;
  // A raw 120 % is treated as 100 % with 20 extra pixels of width; 125 % and above keep their own
  // percent and get no extra width.
  if (rawPercent < 125) {
    s.extraWidth = 20;
    s.percent = 100;
  } else {
    s.percent = rawPercent;
  }
  s.scale = static_cast<float>(s.percent) / 100.0f;
  return s;
}

// Example: 150 gives class 2 with font index 2, 175 gives {3, 4}, and 200 or more gives {4, 6}.
DpiClass ClassFromPercent(int percent) {
  if (percent <= 124) return {0, 0};
  if (percent == 125) return {1, 2};
  if (percent <= 150) return {2, 2};
  if (percent <= 175) return {3, 4};
  return {4, 6};
}

FontHeights FontHeightsForScale(float scale) {
  const float s = scale > 3.0f ? 3.0f : scale;
  FontHeights f;
  // The casts truncate. At scale 1.25 the heights are 22, 18, 31 and 24 (19 x 1.25 + 1 = 24.75).
  f.h1 = static_cast<int>(18 * s);
  f.h2 = static_cast<int>(15 * s);
  f.h3 = static_cast<int>(25 * s);
  f.h4 = static_cast<int>(19 * s + 1);
  return f;
}

DpiImages ImagesForClass(int k) {
  // The button images step once every two classes and the logo steps once per class: k = 3 adds 1
  // to each button id and 3 to the logo id.
  const unsigned half = static_cast<unsigned>(k / 2);
  return {IDB_MINIMIZE + half, IDB_MINIMIZE_HOVER + half, IDB_EXIT + half, IDB_EXIT_HOVER + half,
          IDB_LOGO + static_cast<unsigned>(k)};
}

Size MainWindowSize(float scale, int extraWidth, bool panelExpanded) {
  return {extraWidth + static_cast<int>(320 * scale), static_cast<int>((panelExpanded ? 572.0f : 244.0f) * scale)};
}

Size MinimumTrackSize(float scale) { return {static_cast<int>(320 * scale), static_cast<int>(572 * scale)}; }

MainControlLayout LayoutMainControls(const LayoutInput& in) {
  const float s = in.scale;
  auto t = [](float v) { return static_cast<int>(v); };
  auto f = [](int v) { return static_cast<float>(v); };
  const float extra = f(in.extraWidth), h1 = f(in.h1);
  MainControlLayout l;
  const int w = in.buttonCx, h = in.buttonCy;
  // The exit button sits 3 x s from the right edge and is centred in the 28 x s title band; the
  // minimize button sits one button width plus 3 x s to its left. Example: s 1, cx 320, 20 x 20
  // images give the exit button at (297, 4) and the minimize button at x 274.
  l.exitButton = {t(f(in.cx - w) - 3 * s), t((28 * s - f(h)) / 2), w, h};
  l.minimizeButton = {t(f(l.exitButton.x) - (3 * s + f(w))), l.exitButton.y, w, h};
  l.logo = {t(10 * s), t(38 * s), t(100 * s), t(100 * s)};
  l.hostName = {t(120 * s), t(38 * s + (52 - 10 * s) * s / 2), t(190 * s + extra), t(24 * s)};
  l.address = {t(120 * s), t(f(l.hostName.y) + (10 * s + 24) * s), t(190 * s + extra), t(24 * s)};
  // The band ends at 158 x s, and 7 x s higher with the panel closed.
  l.notice = {0, t(158 * s - h1 - (in.panelExpanded ? 0.0f : 7 * s)), t(320 * s + extra), in.h1};
  l.panelTitle = {t(10 * s), t(152 * s + (40 * s - h1) / 2), t(280 * s), in.h1};
  l.panel = {0, t((in.panelExpanded ? 188.0f : 148.0f) * s), in.cx, t(288 * s)};
  l.toolbar = {0, t(f(in.cy) - 96 * s), in.cx, t(32 * s)};
  l.status = {0, t(f(in.cy) - 64 * s), in.cx, t(56 * s)};
  return l;
}

Rect NoticeBandFor(const MainControlLayout& l, bool panelExpanded, int textWidth, int boxWidth) {
  const Rect& band = l.notice;
  if (textWidth <= boxWidth) return band;
  // Panel closed: the band doubles upward and keeps its bottom. Example: y 140, cy 18 becomes y
  // 122, cy 36.
  if (!panelExpanded) return {band.x, band.y - band.cy, band.cx, 2 * band.cy};
  const int top = l.logo.y + l.logo.cy;
  // Panel open: the band runs from the logo's bottom to the band's bottom or the title's top,
  // whichever is lower. Example: s 1, h1 18 gives top 138, title y 163, height 25.
  return {band.x, top, band.cx, std::max(band.y + band.cy, l.panelTitle.y) - top};
}

Rect AnchorBottomRight(int desktopRight, int desktopBottom, Size size) {
  return {desktopRight - size.cx - 20, desktopBottom - size.cy - 60, size.cx, size.cy};
}

int IsValidIpv4String(const char* text) {
  if (text == nullptr) return -1;
  int part = 0;
  unsigned octet[4] = {};
  const char* p = text;
  for (;;) {
    // One octet: 1 to 3 digits, no leading zero unless it is "0".
    int digits = 0;
    unsigned value = 0;
    // Up to four digits are read, so a fourth digit is caught as too long here rather than later
    // as a missing dot.
    while (*p >= '0' && *p <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(*p - '0');
      ++digits;
      ++p;
    }
    if (digits == 0 || digits > 3 || value > 255) return -1;
    // p[-digits] is the octet's first character: "01" fails and "0" passes.
    if (digits > 1 && p[-digits] == '0') return -1;
    octet[part++] = value;
    if (part == 4) break;
    if (*p != '.') return -1;
    ++p;
  }
  (void)octet;
  return *p == '\0' ? 0 : -1;
}

std::u16string DetailLine(const std::u16string& caption, const std::u16string& value) {
  // Example: caption "IP" with an empty value gives " IP: N/A".
  return u" " + caption + u": " + (value.empty() ? std::u16string(u"N/A") : value);
}

}  // namespace quorvex::app
