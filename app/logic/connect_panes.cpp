/*
 * Pure functions for the two panes. They pick the share button's caption and picture from the link
 * status, trim and check a typed IPv4 address, and compute both panes' rectangles from size and
 * scale. The connect pane is laid out from right to left, each control placed relative to the one
 * on its right.
 */
#include "app/logic/connect_panes.h"

#include <algorithm>

namespace quorvex::app {

ShareStatusFace ShareStatusFaceFor(int status, bool dongleMode, bool raiseHand, int dongleKind,
                                   const ShareStatusIds& ids) {
  ShareStatusFace f;
  // Statuses not matched below keep these defaults: the connecting caption in dongle mode,
  // otherwise the unconnected one, with the idle picture.
  f.textId = dongleMode ? ids.connecting : ids.unconnected;
  f.imageId = ids.imageIdle;
  switch (status) {
    case 0:
      f.postSettingsRefresh = true;
      break;
    case 4:
      f.textId = ids.connecting;
      break;
    case 5:
      f.textId = raiseHand ? ids.raiseHand : ids.ready;
      // Example: status 5 with raiseHand and dongleKind 1 gives the raise-hand caption, the
      // alternative ready picture and a hidden notice.
      f.imageId = dongleKind == 1 ? ids.imageReadyAlt : ids.imageReady;
      f.hideNotice = true;
      break;
    case 6:
      f.textId = ids.sharing;
      f.imageId = ids.imageSharing;
      f.hideNotice = true;
      break;
    default:
      break;
  }
  return f;
}

TypedAddress CheckTypedAddress(const std::u16string& text, std::string* address) {
  address->clear();
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  std::size_t begin = 0, end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  // Only spaces and tabs are trimmed. A text made only of blanks is invalid, while a truly empty
  // text is reported as empty.
  if (begin == end) return text.empty() ? TypedAddress::kEmpty : TypedAddress::kInvalid;
  std::string ascii;
  for (std::size_t i = begin; i < end; ++i) {
    // Full-width digits and the like are no address: only ASCII passes.
    if (text[i] == 0 || text[i] > 0x7e) return TypedAddress::kInvalid;
    ascii.push_back(static_cast<char>(text[i]));
  }
  if (IsValidIpv4String(ascii.c_str()) != 0) return TypedAddress::kInvalid;
  *address = ascii;
  return TypedAddress::kValid;
}

ConnectPaneLayout LayoutConnectPane(const ConnectPaneInput& in) {
  ConnectPaneLayout l;
  const float s0 = in.listScale;
  auto f = [](int v) { return static_cast<float>(v); };
  auto t = [](float v) { return static_cast<int>(v); };
  // At scale 3 and above, the connect and clear buttons and the edit's right end move 14 pixels
  // further left.
  const int g = s0 >= 3.0f ? -14 : 0;
  // Worked at scale 1 with cx 400 and search, connect and clear images 30, 40 and 20 wide: search
  // lands at x 364, connect at 314 and clear at 278. The edit starts at 12 with 268 pixels, which
  // the limit below cuts to 264.
  const int x1 = t(f(in.cx - in.search.cx) - 6 * s0);
  l.search = {x1, (in.cy - in.search.cy) / 2, in.search.cx, in.search.cy};
  const int x2 = t(f(x1) - (6 * s0 + f(in.connect.cx) + 4 * s0));
  l.connect = {x2 + g, (in.cy - in.connect.cy) / 2, in.connect.cx, in.connect.cy};
  const int x3 = t(f(x2) - (6 * s0 + f(in.clear.cx)));
  l.clear = {x3 - 10 + g, l.connect.y, in.clear.cx, in.clear.cy};
  const int editY = (in.cy - in.lineHeight - 2) / 2;
  l.edit = {t(12 * s0), editY, t(f(x3) - 10 * s0 - 6 * s0 + f(g) - 4 * s0), in.lineHeight + 2};
  // Below 125 % that width would run 2 pixels under the clear button, whose
  // picture then covers the end of the hint: the box ends 2 pixels before it.
  l.edit.cx = std::min(l.edit.cx, l.clear.x - 2 - l.edit.x);
  // This rectangle takes the edit's row, width and height, but starts at 10*s0.
  l.unused = {t(10 * s0), editY, l.edit.cx, l.edit.cy};

  // Frame: from the edit's left to the connect button's right, the connect
  // button's height, 4 pixels wider on each side and 2 taller.
  const int left = l.edit.x - 4, right = l.connect.x + l.connect.cx + 4;
  const int top = l.connect.y - 2, bottom = l.connect.y + l.connect.cy + 2;
  l.frame = {left, top, right - left, bottom - top};
  // The separator sits halfway between the clear button's right edge and the connect button's left
  // edge (x 306 in the example above), and covers the middle three fifths of the frame's height.
  l.sepX = (l.connect.x + l.clear.x + l.clear.cx) / 2;
  l.sepTop = top + l.frame.cy / 5;
  l.sepBottom = bottom - l.frame.cy / 5;
  l.sepWidth = t(2 * s0);
  return l;
}

ShareStatusLayout LayoutShareStatus(int cx, int cy, float scale) {
  ShareStatusLayout l;
  // The button is 232 by 44 at scale 1, centred in the pane. The notice fills the pane less 10
  // pixels at each side and 5 at the top and bottom.
  const int w = static_cast<int>(232 * scale), h = static_cast<int>(44 * scale);
  l.button = {(cx - w) / 2, (cy - h) / 2, w, h};
  l.notice = {10, 5, cx - 20, cy - 10};
  return l;
}

}  // namespace quorvex::app
