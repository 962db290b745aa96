/*
 * Pure rules behind the device list. They decide which keys show as rows and in what order, how
 * the display order changes, the scroll bar's range and position, the row and label rectangles,
 * and which button and lines an entry shows. Rows are 32 units high below a 32-unit header, both
 * scaled, and each key maps to whether its base unit is connected. EntryStatusRoute decides which
 * entry a link status goes to after connects and disconnects.
 */
#include "app/logic/device_list_model.h"

#include <algorithm>

namespace quorvex {
namespace {
float F(int v) { return static_cast<float>(v); }
}  // namespace

std::vector<int> ListRowOrder(const std::map<int, bool>& connectedByKey, const std::list<int>& displayOrder) {
  // Connected keys come first, in ascending key order as the map iterates. Unconnected keys follow
  // in display order, and order keys missing from the map are skipped.
  std::vector<int> rows;
  for (const auto& [key, connected] : connectedByKey)
    if (connected) rows.push_back(key);
  for (int key : displayOrder) {
    auto it = connectedByKey.find(key);
    if (it == connectedByKey.end() || it->second) continue;
    // The order list holds each key once; a stray repeat must not show twice.
    if (std::find(rows.begin(), rows.end(), key) != rows.end()) continue;
    rows.push_back(key);
  }
  return rows;
}

void ListMoveToFront(std::list<int>& displayOrder, int key) {
  // remove drops every copy of the key, so afterwards the key is in the list exactly once, at the
  // front.
  displayOrder.remove(key);
  displayOrder.push_front(key);
}

void ListShowInOrder(std::list<int>& displayOrder, const std::vector<int>& keys) {
  // Walking the keys backwards leaves them at the front in the given order: keys 3 then 7 give a
  // list that starts 3, 7.
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) ListMoveToFront(displayOrder, *it);
}

std::vector<int> ListKeysToRemove(const std::map<int, bool>& connectedByKey, bool alsoConnected) {
  std::vector<int> keys;
  // With alsoConnected false, only unconnected keys are returned, in ascending order.
  for (const auto& [key, connected] : connectedByKey)
    if (alsoConnected || !connected) keys.push_back(key);
  return keys;
}

ListScrollState ListScrollFor(int count, int position) {
  ListScrollState state;
  // A list that fits on one page keeps the default state with no bar. Otherwise the range is the
  // count less one page, and the position is limited to that range.
  if (count <= kListPageSize) return state;
  state.barShown = true;
  state.barWidth = 15;
  state.rangeMax = count - kListPageSize;
  state.position = std::clamp(position, 0, state.rangeMax);
  return state;
}

int ListScrollApply(int position, int code, int thumbPos, int count) {
  // last is the first row of the final page and is never below 0. Every code keeps the position
  // within 0..last, and an unknown code leaves it unchanged.
  const int last = std::max(0, count - kListPageSize);
  switch (code) {
    case kScrollLineUp:
      return position > 0 ? position - 1 : position;
    case kScrollLineDown:
      return position < last ? position + 1 : position;
    case kScrollPageUp:
      return std::max(0, position - kListPageSize);
    case kScrollPageDown:
      return std::min(position + kListPageSize, last);
    case kScrollThumbPosition:
      return std::clamp(thumbPos, 0, last);
    case kScrollTop:
      return 0;
    case kScrollBottom:
      return last;
    default:
      return position;
  }
}

int ListWheelApply(int position, int delta, int count) {
  if (count <= kListPageSize) return position;
  // A delta of zero or below scrolls one line down and a positive delta one line up. A list that
  // needs no bar never moves.
  return ListScrollApply(position, delta <= 0 ? kScrollLineDown : kScrollLineUp, 0, count);
}

ListRect ListRowRect(int row, int cx, float s, float s0, int scrollPos, int barWidth) {
  ListRect r;
  r.x = 0;
  // Rows sit below a header 32*s0 high and move up by whole rows as the list scrolls. At scale 1,
  // row 3 with scroll position 1 is at y 96.
  r.y = static_cast<int>(32 * s * F(row) + 32 * s0 - 32 * s * F(scrollPos));
  // The bar's width is scaled by s and left free at the right; a barWidth of 0 gives the row the
  // full width.
  r.cx = static_cast<int>(F(cx) - s * F(barWidth));
  r.cy = static_cast<int>(32 * s);
  return r;
}

ListRect ListScrollBarRect(int cx, int cy, float s, float s0) {
  ListRect r;
  // A column 15*s wide at the right edge, running from the bottom of the header to the bottom of
  // the pane.
  r.x = static_cast<int>(F(cx) - 15 * s);
  r.y = static_cast<int>(32 * s0);
  r.cx = static_cast<int>(15 * s);
  r.cy = static_cast<int>(F(cy) - 32 * s0);
  return r;
}

EntryLines EntryLinesFor(bool roomNameEmpty, bool addressEmpty) {
  EntryLines lines;
  // Name and address both present: the line fields keep their defaults and the host name shows.
  // Address only: the address line shows alone. Name only: the name line shows with the host name.
  // Neither: the name line shows without the host name.
  if (!roomNameEmpty && !addressEmpty) {
    lines.showHostName = true;
  } else if (roomNameEmpty && !addressEmpty) {
    lines.nameLine = LineShow::kHidden;
    lines.addressLine = LineShow::kShown;
    lines.showingAddress = true;
  } else if (!roomNameEmpty) {
    lines.nameLine = LineShow::kShown;
    lines.addressLine = LineShow::kHidden;
    lines.showHostName = true;
  } else {
    lines.nameLine = LineShow::kShown;
    lines.addressLine = LineShow::kHidden;
  }
  return lines;
}

EntryLabelRects EntryLabelLayout(int cx, int cy, float s0, int lineH, bool showingAddress, bool showHostName,
                                 int rightLimit) {
  // The gap, which is scaled here and again by s0 below, separates the two lines only when the
  // address line shows. Example with cy 64, lineH 20, s0 1 and both flags set: the name is at y 11
  // and the address at 11 + 20 + 2 = 33.
  const int gap = showingAddress ? static_cast<int>(2 * s0) : 0;
  const int shown = showingAddress ? 1 : 0;
  EntryLabelRects r;
  r.name.x = EntrySideMargin(s0);
  r.name.y = static_cast<int>((F(cy - (1 + shown) * lineH) - F(gap) * s0) * 0.5f);
  // The name's width is limited both by the space before the button and by rightLimit, and never
  // goes below 0.
  r.name.cx = std::max(0, std::min(static_cast<int>(F(cx) - 70 * s0 - 60), rightLimit - r.name.x));
  r.name.cy = lineH;
  r.address = r.name;
  r.address.y = showHostName ? static_cast<int>(F(r.name.y + shown * lineH) + F(gap) * s0)
                             : static_cast<int>((F(cy - lineH) - F(gap) * s0) * 0.5f);
  return r;
}

// Truncated: s0 of 1.5 gives 20.
int EntrySideMargin(float s0) { return static_cast<int>(13.5f * s0); }

ListRect EntryButtonRect(int cx, int cy, float s0) {
  ListRect r;
  // The button is never narrower than at 125 %, so s0 of 1 gives 87 pixels. It is right-aligned
  // inside the side margin and as tall as the entry.
  r.cx = static_cast<int>(70 * std::max(s0, 1.25f));
  r.x = cx - EntrySideMargin(s0) - r.cx;
  r.cy = cy;
  return r;
}

EntryButton EntryButtonFor(int status) {
  // Statuses below 4 offer connect, 4 shows connecting and 5 offers disconnect. Status 6 and above
  // leave the button as it is.
  if (status < 4) return EntryButton::kConnect;
  if (status == 4) return EntryButton::kConnecting;
  if (status == 5) return EntryButton::kDisconnect;
  return EntryButton::kUnchanged;
}

void EntryStatusRoute::OnConnect(std::uint32_t key) {
  // Another entry taking over is told by the list itself; only a disconnect
  // leaves an entry waiting for the end of its link.
  m_left = key == 0 ? (m_target != 0 ? m_target : m_left) : 0;
  m_target = key;
}

std::uint32_t EntryStatusRoute::OnStatus(int status) {
  // While a target is set, it receives every status. Otherwise the waiting entry does, until a
  // status that offers connect again shows its link has ended. Example: after OnConnect(A) and
  // OnConnect(0), statuses 5 and 0 both go to A, and later statuses go to 0.
  if (m_target != 0) return m_target;
  const std::uint32_t key = m_left;
  if (EntryButtonFor(status) == EntryButton::kConnect) m_left = 0;
  return key;
}

}  // namespace quorvex
