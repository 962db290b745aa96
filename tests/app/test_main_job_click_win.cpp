// The main job driver's window side against a stand-in list: it finds the
// unit's entry by room name or address (and not a hidden or unknown one), its
// click arrives through the input queue at that entry's button only, and the
// window picture holds the window's pixels.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "main_job_ui.h"

namespace {

using namespace quorvex::test;

int g_clickedEntry = -1;

LRESULT CALLBACK EntryProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COMMAND && LOWORD(wp) == kEntryConnect && HIWORD(wp) == BN_CLICKED)
    g_clickedEntry = static_cast<int>(GetWindowLongPtrW(w, GWLP_USERDATA));
  return DefWindowProcW(w, msg, wp, lp);
}

struct Entry {
  const wchar_t* room;
  const wchar_t* address;
  bool buttonVisible;
};

class StandInList : public ::testing::Test {
 protected:
  void SetUp() override {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW entryClass{};
    entryClass.lpfnWndProc = EntryProc;
    entryClass.hInstance = instance;
    entryClass.lpszClassName = L"QvJobEntryStandIn";
    RegisterClassW(&entryClass);
    WNDCLASSW mainClass{};
    mainClass.lpfnWndProc = DefWindowProcW;
    mainClass.hInstance = instance;
    mainClass.hbrBackground = CreateSolidBrush(RGB(200, 30, 40));
    mainClass.lpszClassName = L"QvJobMainStandIn";
    RegisterClassW(&mainClass);
    main_ = CreateWindowExW(0, L"QvJobMainStandIn", L"list", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 100, 100, 300,
                            400, nullptr, nullptr, instance, nullptr);
    const Entry entries[] = {{L"Room 9", L"10.0.0.9", true},
                             {L"Meeting Room 1", L"10.210.0.2", true},
                             {L"Hidden Room", L"10.0.0.7", false}};
    int index = 0;
    for (const Entry& e : entries) {
      HWND entry = CreateWindowExW(0, L"QvJobEntryStandIn", L"", WS_CHILD | WS_VISIBLE, 0, 10 + 40 * index, 300, 36,
                                   main_, nullptr, instance, nullptr);
      SetWindowLongPtrW(entry, GWLP_USERDATA, index);
      CreateWindowExW(0, L"Static", e.room, WS_CHILD | WS_VISIBLE, 4, 2, 150, 16, entry,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kEntryName)), instance, nullptr);
      CreateWindowExW(0, L"Static", e.address, WS_CHILD, 4, 18, 150, 16, entry,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kEntryAddress)), instance, nullptr);
      CreateWindowExW(0, L"Button", L"Connect", WS_CHILD | (e.buttonVisible ? WS_VISIBLE : 0) | BS_PUSHBUTTON, 200,
                      4, 80, 28, entry, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kEntryConnect)), instance,
                      nullptr);
      buttons_.push_back(GetDlgItem(entry, kEntryConnect));
      ++index;
    }
    UpdateWindow(main_);  // paints the background now, not when the queue gets to it
  }
  void TearDown() override { DestroyWindow(main_); }

  // Runs the message loop until done() or the time is up.
  template <typename Done>
  bool PumpUntil(Done done, DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    while (!done()) {
      if (GetTickCount64() > end) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
    }
    return true;
  }

  HWND main_ = nullptr;
  std::vector<HWND> buttons_;
};

TEST_F(StandInList, FindsTheUnitsEntryAndClicksOnlyIt) {
  struct Case {
    const wchar_t* room;
    const wchar_t* address;
    int entry;  // -1: none
  } cases[] = {
      {L"Meeting Room 1", L"10.210.0.2", 1},
      {L"Another name", L"10.0.0.9", 0},   // the address line alone
      {L"Hidden Room", L"10.0.0.7", -1},   // its button is not shown
      {L"Meeting Room", L"10.210.0.20", -1},
  };
  for (const Case& c : cases) {
    HWND found = FindConnectButton(main_, c.room, c.address);
    EXPECT_EQ(found, c.entry < 0 ? nullptr : buttons_[c.entry]) << static_cast<int>(c.entry);
  }
  HWND button = FindConnectButton(main_, L"Meeting Room 1", L"10.210.0.2");
  ASSERT_NE(button, nullptr);
  g_clickedEntry = -1;
  ClickAsUser(button);
  ASSERT_TRUE(PumpUntil([] { return g_clickedEntry >= 0; }, 5000)) << "the click did not arrive";
  EXPECT_EQ(g_clickedEntry, 1);
}

TEST_F(StandInList, PicturesTheWindowAsShown) {
  // Wine puts the window's pixels on the screen a little after painting.
  HDC screen = GetDC(nullptr);
  const bool shown = PumpUntil([&] { return GetPixel(screen, 250, 495) == RGB(200, 30, 40); }, 5000);
  ReleaseDC(nullptr, screen);
  ASSERT_TRUE(shown) << "the window never reached the screen";
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  const std::string path = std::string(temp) + "qv_job_window_" + std::to_string(GetCurrentProcessId()) + ".bmp";
  ASSERT_TRUE(SaveWindowPicture(main_, std::wstring(path.begin(), path.end())));
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<unsigned char> bytes;
  for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<unsigned char>(c));
  std::fclose(f);
  DeleteFileA(path.c_str());
  const std::size_t stride = (300 * 3 + 3) & ~3u;
  ASSERT_EQ(bytes.size(), 54 + stride * 400);
  EXPECT_EQ(bytes[0], 'B');
  EXPECT_EQ(bytes[1], 'M');
  // A pixel of the background near the bottom (rows are stored bottom-up): BGR.
  const std::size_t at = 54 + stride * 5 + 150 * 3;
  EXPECT_NEAR(bytes[at + 2], 200, 8);
  EXPECT_NEAR(bytes[at + 1], 30, 8);
  EXPECT_NEAR(bytes[at], 40, 8);
}

}  // namespace
