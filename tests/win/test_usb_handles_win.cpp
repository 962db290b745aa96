// The real handle listing under Wine: the routine finds this process's own
// file handles and closes the right one; only the USB test is faked.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/usb_handles.h"
#include "core/win_util.h"

namespace quorvex {
namespace {

// The system's handles, with one drive letter declared to be on USB.
class UsbDriveAs : public IOwnHandles {
 public:
  explicit UsbDriveAs(char16_t letter) : m_system(CreateSystemOwnHandles()), m_letter(letter) {}
  std::vector<HandleValue> List() override { return Listed(); }
  std::u16string TypeName(HandleValue h) override { return m_system->TypeName(h); }
  int FileType(HandleValue h) override { return m_system->FileType(h); }
  std::u16string FinalPath(HandleValue h) override { return m_system->FinalPath(h); }
  bool IsUsbVolume(char16_t letter) override { return (letter | 0x20) == (m_letter | 0x20); }
  void Close(HandleValue h) override { m_system->Close(h); }
  bool IsCurrentDirectory(HandleValue h) override { return m_system->IsCurrentDirectory(h); }
  bool MoveCurrentDirectoryOff(char16_t letter) override { return m_system->MoveCurrentDirectoryOff(letter); }
  // Only these handles of the system's list are shown to the routine.
  std::vector<HandleValue> only;

 protected:
  std::vector<HandleValue> Listed() {
    std::vector<HandleValue> out;
    for (HandleValue h : m_system->List())
      if (only.empty() || std::find(only.begin(), only.end(), h) != only.end()) out.push_back(h);
    return out;
  }

 private:
  std::unique_ptr<IOwnHandles> m_system;
  char16_t m_letter;
};

std::wstring TempFile(const wchar_t* name) {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  return std::wstring(dir) + name;
}

bool IsOpen(HANDLE h) {
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) != FALSE;
}

TEST(CloseFilesOnUsbDiskWin, FindsAndClosesItsOwnFileHandle) {
  const std::wstring path = TempFile(L"quorvex-usb-handle.txt");
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);

  auto system = CreateSystemOwnHandles();
  const auto own = system->List();
  ASSERT_NE(std::find(own.begin(), own.end(), reinterpret_cast<HandleValue>(file)), own.end())
      << "the listing must contain the file handle just opened";
  EXPECT_EQ(system->TypeName(reinterpret_cast<HandleValue>(file)), u"File");
  const std::u16string finalPath = system->FinalPath(reinterpret_cast<HandleValue>(file));
  ASSERT_GE(finalPath.size(), 7u);
  EXPECT_EQ(finalPath.substr(0, 4), u"\\\\?\\");

  // The real USB test says no for the temp drive: nothing is closed.
  EXPECT_EQ(CloseFilesOnUsbDisk(), 0);
  EXPECT_TRUE(IsOpen(file));

  // With that drive taken for a USB disk, the first own disk file there is
  // closed. Only this file is shown: any other file this process has open on
  // that drive at the moment (Wine's own, say) would otherwise be closed first.
  UsbDriveAs usb(finalPath[4]);
  usb.only = {reinterpret_cast<HandleValue>(file)};
  HANDLE before = file;
  EXPECT_EQ(CloseFilesOnUsbDisk(usb), 0);
  EXPECT_FALSE(IsOpen(before));
  DeleteFileW(path.c_str());
}

// The runtime keeps a handle on the current directory and closes it itself
// when the directory changes. Closed here as well, its value would be reused
// (here by an event) and the runtime's later close would take the event.
TEST(CloseFilesOnUsbDiskWin, TheCurrentDirectoryMovesOffTheVolume) {
  wchar_t original[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, original), 0u);
  const std::wstring folder = TempFile(L"quorvex-usb-cwd");
  CreateDirectoryW(folder.c_str(), nullptr);
  ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));

  auto system = CreateSystemOwnHandles();
  HandleValue current = 0;
  for (HandleValue h : system->List())
    if (system->IsCurrentDirectory(h)) current = h;
  ASSERT_NE(current, 0u) << "the current directory's handle must be found in the list";
  const std::u16string path = system->FinalPath(current);
  ASSERT_GE(path.size(), 7u);
  const std::wstring tail = L"quorvex-usb-cwd";
  EXPECT_EQ(ToWString(path).substr(path.size() - tail.size()), tail);

  // The drive of the folder taken for a USB disk; only that handle is shown.
  UsbDriveAs usb(path[4]);
  usb.only = {current};
  EXPECT_EQ(CloseFilesOnUsbDisk(usb), 0);
  wchar_t now[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, now), 0u);
  EXPECT_NE(now[0] | 0x20, static_cast<wchar_t>(path[4]) | 0x20) << "moved off the volume";

  // Handles made now may take the old value; none may vanish when the
  // runtime lets go of the directory it holds.
  std::vector<HANDLE> events;
  for (int i = 0; i < 16; ++i) {
    events.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_NE(events.back(), nullptr);
  }
  ASSERT_TRUE(SetCurrentDirectoryW(original));  // the runtime closes its handle
  for (HANDLE event : events) {
    EXPECT_TRUE(IsOpen(event)) << "an event vanished with the runtime's close of the old directory";
    CloseHandle(event);
  }
  RemoveDirectoryW(folder.c_str());
}

TEST(CloseFilesOnUsbDiskWin, IsUsbVolumeIsFalseForAMissingDrive) {
  EXPECT_FALSE(IsUsbVolume(u'Q'));
}

}  // namespace
}  // namespace quorvex
