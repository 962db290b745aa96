/*
 * Tests pure helpers that need no window: the choice of caption and image ids and two flags for
 * the share status, the check of a typed address, and the pixel layout of the connect pane and the
 * share status pane. Each test feeds fixed inputs and compares the result field by field with
 * values worked out by hand, so a change to any margin or threshold shows up as an exact pixel or
 * id mismatch.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/logic/connect_panes.h"

namespace qa = quorvex::app;

namespace {
// Distinct ids, so that a wrong pick shows.
constexpr qa::ShareStatusIds kIds{136, 131, 134, 175, 135, 8705, 8706, 8707, 8708};
}  // namespace

// Read across the table: only status 0 asks for a settings refresh, only statuses 5 and 6 hide the
// notice, and statuses outside the listed ones (-1, 7, 1000) get the same ids as status 1 or 2 in
// their mode, with both flags false.
TEST(ShareStatusFace, CaptionAndImageByStatusModeAndFlags) {
  struct Case {
    int status;
    bool dongle, raise;
    int kind;
    unsigned text, image;
    bool refresh, hideNotice;
  } const cases[] = {
      {0, false, false, 0, 136, 8705, true, false},   // no link: unconnected, settings refresh
      {0, true, false, 0, 131, 8705, true, false},    // dongle mode waits for its link
      {1, false, false, 0, 136, 8705, false, false},
      {2, true, false, 0, 131, 8705, false, false},
      {3, false, true, 1, 136, 8705, false, false},   // raise hand counts only when connected
      {4, false, false, 0, 131, 8705, false, false},  // connecting in both modes
      {4, true, false, 0, 131, 8705, false, false},
      {5, false, false, 0, 134, 8706, false, true},
      {5, false, true, 0, 175, 8706, false, true},    // raise hand on the ready face
      {5, true, false, 1, 134, 8707, false, true},    // dongle kind 1: the other ready face
      {5, false, false, 2, 134, 8706, false, true},
      {6, false, true, 1, 135, 8708, false, true},
      {-1, false, false, 0, 136, 8705, false, false},
      {7, true, false, 0, 131, 8705, false, false},
      {1000, false, false, 0, 136, 8705, false, false},
  };
  for (const Case& c : cases) {
    const qa::ShareStatusFace f = qa::ShareStatusFaceFor(c.status, c.dongle, c.raise, c.kind, kIds);
    // The trace sits inside the loop, so a failing expectation names the one case that broke
    // instead of only the last line of the table.
    SCOPED_TRACE(testing::Message() << "status " << c.status << " dongle " << c.dongle << " raise " << c.raise
                                    << " kind " << c.kind);
    EXPECT_EQ(f.textId, c.text);
    EXPECT_EQ(f.imageId, c.image);
    EXPECT_EQ(f.postSettingsRefresh, c.refresh);
    EXPECT_EQ(f.hideNotice, c.hideNotice);
  }
}

// Trimmed outer blanks pass, but a blank inside, a leading zero, a port, a fifth part, a value
// above 255, full-width digits or a NUL after valid text all fail.
TEST(TypedAddress, OnlyDottedQuadsPassAndNothingElseIsHandedOn) {
  struct Case {
    std::u16string text;
    qa::TypedAddress verdict;
    std::string address;
  } const cases[] = {
      {u"", qa::TypedAddress::kEmpty, ""},
      {u"192.168.1.20", qa::TypedAddress::kValid, "192.168.1.20"},
      {u"  127.0.0.1\t", qa::TypedAddress::kValid, "127.0.0.1"},  // pasted with blanks
      {u"   ", qa::TypedAddress::kInvalid, ""},
      {u"192.168.1", qa::TypedAddress::kInvalid, ""},
      {u"192.168.1.256", qa::TypedAddress::kInvalid, ""},
      {u"192.168.01.2", qa::TypedAddress::kInvalid, ""},
      {u"192.168.1.2:8000", qa::TypedAddress::kInvalid, ""},
      {u"room-display", qa::TypedAddress::kInvalid, ""},
      {u"192.168 .1.2", qa::TypedAddress::kInvalid, ""},
      {u"\uff11\uff19\uff12.168.1.2", qa::TypedAddress::kInvalid, ""},  // full-width digits
      {std::u16string(u"10.0.0.1\0x", 10), qa::TypedAddress::kInvalid, ""},  // embedded NUL
      {u"1.2.3.4.5", qa::TypedAddress::kInvalid, ""},
  };
  for (const Case& c : cases) {
    // The output starts as "stale" before each call, so an expected empty address proves that a
    // non-valid verdict clears it rather than leaving old text behind.
    std::string out = "stale";
    EXPECT_EQ(qa::CheckTypedAddress(c.text, &out), c.verdict) << c.address;
    EXPECT_EQ(out, c.address);
  }
}

// The rightmost button sits one margin in from the edge and is centred vertically: x = 320 - 24 -
// 6 = 290, y = (32 - 24) / 2 = 4, with a margin of 6 at scale 1.
TEST(ConnectPaneLayout, ButtonsFromTheRightEditFillsTheRest) {
  qa::ConnectPaneInput in;
  in.cx = 320;
  in.cy = 32;
  in.listScale = 1.0f;
  in.lineHeight = 15;
  in.connect = in.search = in.clear = {24, 24};
  const qa::ConnectPaneLayout l = qa::LayoutConnectPane(in);
  EXPECT_EQ(l.search, (qa::Rect{290, 4, 24, 24}));
  EXPECT_EQ(l.connect, (qa::Rect{256, 4, 24, 24}));  // 290 - (6 + 24 + 4)
  EXPECT_EQ(l.clear, (qa::Rect{216, 4, 24, 24}));    // 256 - 30 - 10
  EXPECT_EQ(l.edit, (qa::Rect{12, 7, 202, 17}));     // ends 2 before the clear button
  EXPECT_EQ(l.unused, (qa::Rect{10, 7, 202, 17}));
  EXPECT_EQ(l.frame, (qa::Rect{8, 2, 276, 28}));
  EXPECT_EQ(l.sepX, 248);
  EXPECT_EQ(l.sepTop, 7);
  EXPECT_EQ(l.sepBottom, 25);
  EXPECT_EQ(l.sepWidth, 2);
  // Edit, clear, connect and search stand apart from left to right.
  EXPECT_LE(l.edit.x + l.edit.cx, l.clear.x);
  EXPECT_LE(l.clear.x + l.clear.cx, l.connect.x);
  EXPECT_LE(l.connect.x + l.connect.cx, l.search.x);
}

// The two scales are measured with everything else equal, so any difference between the layouts
// comes from the step at scale 3 and not from rounding.
TEST(ConnectPaneLayout, FromScaleThreeConnectAndClearMoveLeft) {
  qa::ConnectPaneInput in;
  in.cx = 960;
  in.cy = 96;
  in.lineHeight = 45;
  in.connect = in.search = in.clear = {42, 42};
  in.listScale = 2.99f;
  const qa::ConnectPaneLayout below = qa::LayoutConnectPane(in);
  in.listScale = 3.0f;
  const qa::ConnectPaneLayout at = qa::LayoutConnectPane(in);
  // The margins hardly change between 2.99 and 3; only the 14-pixel shift does.
  EXPECT_EQ(below.search.x, at.search.x);
  EXPECT_EQ(at.connect.x, below.connect.x - 14);
  EXPECT_EQ(at.clear.x, below.clear.x - 14);
  // The search button is centred vertically at scale 3 too: (96 - 42) / 2 = 27.
  EXPECT_EQ(at.search.y, (96 - 42) / 2);
  // Recomputed by hand at exactly 3: x1 = 960-42-18 = 900, x2 = 900-(18+42+12) = 828.
  EXPECT_EQ(at.search.x, 900);
  EXPECT_EQ(at.connect.x, 828 - 14);
  EXPECT_EQ(at.clear.x, 828 - 60 - 10 - 14);   // x3 = 768
  EXPECT_EQ(at.edit.cx, 768 - 30 - 18 - 14 - 12);
}

// The button is centred both ways: (320 - 232) / 2 = 44 and (56 - 44) / 2 = 6; the notice is inset
// 10 across and 5 down, so 320 - 20 = 300 wide and 56 - 10 = 46 high.
TEST(ShareStatusLayoutTest, ButtonCentredNoticeInset) {
  const qa::ShareStatusLayout a = qa::LayoutShareStatus(320, 56, 1.0f);
  EXPECT_EQ(a.button, (qa::Rect{44, 6, 232, 44}));
  EXPECT_EQ(a.notice, (qa::Rect{10, 5, 300, 46}));
  // At scale 1.5 the centring holds: (480 - 348) / 2 = 66 and (84 - 66) / 2 = 9.
  const qa::ShareStatusLayout b = qa::LayoutShareStatus(480, 84, 1.5f);
  EXPECT_EQ(b.button, (qa::Rect{66, 9, 348, 66}));
}
