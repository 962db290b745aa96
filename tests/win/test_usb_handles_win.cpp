// The real handle listing under Wine: the routine finds this process's own
// file handles and closes the right one; only the USB test is faked.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>

#include "core/usb_handles.h"
#include "core/win_util.h"

namespace quorvex {
namespace {

// The system's handles, with one drive letter declared to be on USB.
class UsbDriveAs : public IOwnHandles {
 public:
  explicit UsbDriveAs(char16_t letter) : m_system(CreateSystemOwnHandles()), m_letter(letter) {}
  std::vector<HandleValue> List() override { return m_system->List(); }
  std::u16string TypeName(HandleValue h) override { return m_system->TypeName(h); }
  int FileType(HandleValue h) override { return m_system->FileType(h); }
  std::u16string FinalPath(HandleValue h) override { return m_system->FinalPath(h); }
  bool IsUsbVolume(char16_t letter) override { return (letter | 0x20) == (m_letter | 0x20); }
  void Close(HandleValue h) override { m_system->Close(h); }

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

  // With that drive taken for a USB disk, the first own disk file there is closed.
  UsbDriveAs usb(finalPath[4]);
  HANDLE before = file;
  EXPECT_EQ(CloseFilesOnUsbDisk(usb), 0);
  EXPECT_FALSE(IsOpen(before));
  DeleteFileW(path.c_str());
}

TEST(CloseFilesOnUsbDiskWin, IsUsbVolumeIsFalseForAMissingDrive) {
  EXPECT_FALSE(IsUsbVolume(u'Q'));
}

}  // namespace
}  // namespace quorvex
