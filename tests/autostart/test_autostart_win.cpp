// The watcher's and launcher's Win32 paths, run for real under Wine: the
// programs themselves, their files, mutexes, windows and Run value, and fake
// removable and CD-ROM drives defined through Wine's mount manager.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "autostart/logic/autostart_names.h"
#include "autostart/win/autostart_win.h"
#include "core/res_file.h"
#include "core/text.h"
#include "core/usb_storage.h"
#include "core/win_util.h"
#include "fake_watcher_system.h"
#include "quorvex/build_settings.h"
#include "support/dongle_fixture.h"

namespace quorvex::autostart {
namespace {

using Clock = std::chrono::steady_clock;

const wchar_t* WStr(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }

// A build path as this program sees it under Wine.
std::wstring BuildPath(const char* linuxPath) {
  std::wstring path = L"Z:";
  for (const char* p = linuxPath; *p; ++p) path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
  return path;
}
const std::wstring kWatcherExe = BuildPath(QUORVEX_TEST_WATCHER_EXE);
const std::wstring kWatcherTestExe = BuildPath(QUORVEX_TEST_WATCHER_TEST_EXE);
const std::wstring kLauncherExe = BuildPath(QUORVEX_TEST_LAUNCHER_EXE);
const std::wstring kStandInExe = BuildPath(QUORVEX_TEST_STANDIN_EXE);

std::wstring ProductFolder() { return ToWString(LocalAppDataFolder()) + WStr(kProductFolderName); }
std::wstring InProduct(const char16_t* file) { return ProductFolder() + WStr(file); }

std::vector<char> ReadBytes(const std::wstring& path) {
  std::vector<char> bytes;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return bytes;
  char chunk[65536];
  DWORD got = 0;
  while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  CloseHandle(h);
  return bytes;
}
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Polls a condition until it holds or the deadline passes.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (condition()) return true;
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A process this test started; ended by its id when the test is done with it.
class Child {
 public:
  Child(const std::wstring& exe, const std::wstring& args = L"") {
    std::wstring commandLine = L"\"" + exe + L"\"" + (args.empty() ? L"" : L" " + args);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      CloseHandle(pi.hThread);
      process_ = pi.hProcess;
    }
  }
  ~Child() {
    if (process_ == nullptr) return;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_, 99);
      WaitForSingleObject(process_, 10000);
    }
    CloseHandle(process_);
  }
  bool Started() const { return process_ != nullptr; }
  bool Ended(DWORD ms) const { return WaitForSingleObject(process_, ms) == WAIT_OBJECT_0; }
  DWORD ExitCode() const {
    DWORD code = 12345;
    GetExitCodeProcess(process_, &code);
    return code;
  }
  DWORD Id() const { return GetProcessId(process_); }

 private:
  HANDLE process_ = nullptr;
};

HWND WatcherWindow() { return FindWindowW(WStr(kAutoServiceWndClass), nullptr); }
DWORD WindowProcessId(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  return pid;
}

// Stops every watcher of this session the way the launcher does; one that was
// just started may not have its window yet, so wait for it.
void StopRunningWatcher() {
  CLauncherSystemWin system;
  for (int i = 0; i < 5 && system.OpenWatcherProcess(); ++i) {
    WaitUntil([] { return WatcherWindow() != nullptr; }, 5000);
    system.PostStopToWatcherWindow();
    system.WaitWatcherExit(5000);
    system.CloseWatcherProcess();
  }
}

// The Run value and its key's last write.
std::wstring RunValue() {
  wchar_t text[1024] = {};
  DWORD size = sizeof text - sizeof(wchar_t);
  if (RegGetValueW(HKEY_CURRENT_USER, WStr(kRunKeyPath), WStr(kAutoAgentRunValue), RRF_RT_REG_SZ, nullptr, text,
                   &size) != ERROR_SUCCESS)
    return L"<none>";
  return text;
}
void SetRunValue(const std::wstring& text) {
  RegSetKeyValueW(HKEY_CURRENT_USER, WStr(kRunKeyPath), WStr(kAutoAgentRunValue), REG_SZ, text.c_str(),
                  static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}
void DeleteRunValue() { RegDeleteKeyValueW(HKEY_CURRENT_USER, WStr(kRunKeyPath), WStr(kAutoAgentRunValue)); }
// The Run value's raw size in bytes; 0 when missing.
DWORD RunValueBytes() {
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, WStr(kRunKeyPath), WStr(kAutoAgentRunValue), RRF_RT_ANY | RRF_NOEXPAND, nullptr,
                   nullptr, &size) != ERROR_SUCCESS)
    return 0;
  return size;
}
// The text followed by a terminator and more bytes: a reader sees just the
// text, and only a rewrite drops the tail.
void SetRunValueWithTail(const std::wstring& text) {
  std::wstring raw = text;
  raw.push_back(L'\0');
  raw += L"tail";
  RegSetKeyValueW(HKEY_CURRENT_USER, WStr(kRunKeyPath), WStr(kAutoAgentRunValue), REG_SZ, raw.c_str(),
                  static_cast<DWORD>((raw.size() + 1) * sizeof(wchar_t)));
}

void ClearProductFolder() {
  for (const char16_t* f :
       {kLauncherFile, kAutoServiceFile, kMainAppFile, kStartLinkFile, kCursorImageFile, kDongleProgramCopyFile}) {
    DeleteFileW(InProduct(f).c_str());
  }
  for (const char16_t* f : {kMainAppFile, kLauncherFile, kDongleProgramCopyFile}) {
    DeleteFileW((InProduct(f) + L".started").c_str());
  }
}

void WriteFileBytes(const std::wstring& path, const std::vector<char>& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
}

// A drive letter that Wine's mount manager maps to a folder, with a drive
// type of our choosing; removed again at the end. The letter is this test's
// own in the harness's private prefix: a run ended before its clean-up left
// it defined there (the drive's link in the prefix, its type in the
// registry), and every later run took it for a letter in use. It is taken
// back first.
class WineDrive {
 public:
  WineDrive(wchar_t letter, UINT driveType, const std::string& unixFolder) : letter_(letter) {
    Define(0, nullptr);
    ok_ = GetDriveTypeW(Root().c_str()) == DRIVE_NO_ROOT_DIR && Define(driveType, unixFolder.c_str());
  }
  ~WineDrive() {
    if (ok_) Define(0, nullptr);
  }
  bool Ok() const { return ok_; }
  std::wstring Root() const { return std::wstring{letter_, L':', L'\\'}; }

 private:
  // Wine's request to map a drive letter (its own extension of the mount
  // manager): a fixed head, then the Unix folder as a narrow text.
  struct DefineUnixDrive {
    ULONG size, type, fsType;
    DWORD serial;
    ULONGLONG unixDevice;
    WCHAR letter;
    USHORT mountPointOffset, deviceOffset, labelOffset;
  };
  bool Define(UINT driveType, const char* unixFolder) {
    std::vector<char> request(sizeof(DefineUnixDrive) + (unixFolder ? std::strlen(unixFolder) + 1 : 0), 0);
    auto* head = reinterpret_cast<DefineUnixDrive*>(request.data());
    head->size = static_cast<ULONG>(request.size());
    head->type = driveType;
    head->letter = static_cast<WCHAR>(towlower(letter_));
    if (unixFolder) {
      head->mountPointOffset = sizeof(DefineUnixDrive);
      std::memcpy(request.data() + sizeof(DefineUnixDrive), unixFolder, std::strlen(unixFolder) + 1);
    }
    HANDLE manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (manager == INVALID_HANDLE_VALUE) return false;
    DWORD returned = 0;
    const BOOL done = DeviceIoControl(manager, CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS),
                                      request.data(), static_cast<DWORD>(request.size()), nullptr, 0, &returned,
                                      nullptr);
    CloseHandle(manager);
    return done != 0;
  }
  wchar_t letter_;
  bool ok_ = false;
};

// A scratch folder on the Linux side, reached as Z: from here.
std::string ScratchFolder(const char* name) {
  const std::string folder = std::string(QUORVEX_TEST_SCRATCH_DIR) + "/" + name;
  CreateDirectoryW(BuildPath(QUORVEX_TEST_SCRATCH_DIR).c_str(), nullptr);
  CreateDirectoryW(BuildPath(folder.c_str()).c_str(), nullptr);
  return folder;
}

// The stand-in program signed by "ours" (our test publisher), "other" or "unsigned".
std::vector<char> SignedStandIn(const char* signer) {
  return ReadBytes(BuildPath((std::string(QUORVEX_TEST_SIGNED_STANDINS) + "/" + signer + "/QuorvexMainStandIn.exe").c_str()));
}

// Each signer of the stand-in, and the verdict the watcher logs when it
// refuses to start it (null: it starts).
struct SignerCase {
  const char* signer;
  const char* refusal;
};
constexpr SignerCase kSignerCases[] = {{"unsigned", "unsigned"}, {"other", "wrong publisher"}, {"ours", nullptr}};

// Environment variables for the programs this test starts, put back afterwards.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) {
      m_names.push_back(name);
      SetEnvironmentVariableA(name.c_str(), value.c_str());
    }
  }
  ~ScopedEnv() {
    for (const std::string& name : m_names) SetEnvironmentVariableA(name.c_str(), nullptr);
  }

 private:
  std::vector<std::string> m_names;
};

// The watcher test build's log: its log lines and its starts ("open <path>").
class WatcherLog {
 public:
  explicit WatcherLog(const std::string& linuxPath) : m_path(BuildPath(linuxPath.c_str())) {
    DeleteFileW(m_path.c_str());
  }
  std::string Path() const { return Narrow(m_path); }
  bool WaitFor(const std::string& line, int timeoutMs) const {
    return WaitUntil([&] { return Count(line) > 0; }, timeoutMs);
  }
  int Count(const std::string& line) const {
    const std::vector<char> bytes = ReadBytes(m_path);
    const std::string text(bytes.begin(), bytes.end());
    int n = 0;
    for (std::size_t at = text.find(line + "\n"); at != std::string::npos; at = text.find(line + "\n", at + 1)) {
      if (at == 0 || text[at - 1] == '\n') ++n;
    }
    return n;
  }

 private:
  static std::string Narrow(const std::wstring& w) { return WideToUtf8(FromWString(w)); }
  std::wstring m_path;
};

class AutostartWin : public ::testing::Test {
 protected:
  void SetUp() override {
    StopRunningWatcher();
    DeleteRunValue();
    CreateDirectoryW(ProductFolder().c_str(), nullptr);
    ClearProductFolder();
  }
  void TearDown() override {
    StopRunningWatcher();
    DeleteRunValue();
    ClearProductFolder();
  }
};

TEST_F(AutostartWin, SecondWatcherEndsAtOnceAndTheStopMessageEndsTheFirst) {
  Child first(kWatcherExe);
  ASSERT_TRUE(first.Started());
  ASSERT_TRUE(WaitUntil([] { return WatcherWindow() != nullptr; }, 15000));
  EXPECT_EQ(WindowProcessId(WatcherWindow()), first.Id());

  // A second watcher that ran would never end by itself: the limit is a
  // deadline, not a pace.
  Child second(kWatcherExe);
  ASSERT_TRUE(second.Ended(30000));
  EXPECT_EQ(second.ExitCode(), 0u);
  EXPECT_FALSE(first.Ended(0)) << "the first watcher must go on";
  EXPECT_EQ(WindowProcessId(WatcherWindow()), first.Id());

  PostMessageW(WatcherWindow(), WM_DESTROY, 0, 0);
  ASSERT_TRUE(first.Ended(10000));
  EXPECT_EQ(first.ExitCode(), 0u);
}

TEST_F(AutostartWin, WatcherClearsUpWhileTheDongleIsAway) {
  const std::vector<char> program = ReadBytes(kStandInExe);
  WriteFileBytes(InProduct(kMainAppFile), program);
  WriteFileBytes(InProduct(kCursorImageFile), {'p', 'n', 'g'});
  Child watcher(kWatcherExe);
  ASSERT_TRUE(watcher.Started());
  // The first absent pass takes the cursor image; the installed main program
  // goes only from the seventh pass on.
  ASSERT_TRUE(WaitUntil([] { return !Exists(InProduct(kCursorImageFile)); }, 15000));
  EXPECT_TRUE(Exists(InProduct(kMainAppFile))) << "deleted in an early pass";
  EXPECT_TRUE(WaitUntil([] { return !Exists(InProduct(kMainAppFile)); }, 20000));
}

TEST_F(AutostartWin, RemovalNotificationClearsUpEvenWhileTheMainProgramRuns) {
  // With the main program running, polls and arrivals do nothing at all; a
  // removal of a touch digitizer still makes an absent pass.
  HANDLE mainProgram = CreateMutexW(nullptr, TRUE, WStr(kMainAppMutex));
  ASSERT_NE(mainProgram, nullptr);
  WriteFileBytes(InProduct(kCursorImageFile), {'p', 'n', 'g'});
  WriteFileBytes(InProduct(kMainAppFile), {'e', 'x', 'e'});
  Child watcher(kWatcherExe);
  ASSERT_TRUE(WaitUntil([] { return WatcherWindow() != nullptr; }, 15000));
  const HWND window = WatcherWindow();
  // A device the system cannot describe arriving is not ours. Ten polls would
  // be enough absent passes to delete the installed main program, were they
  // not blocked; the removal makes one pass. The stop message comes last, so
  // once the watcher has ended it has handled all of them.
  PostMessageW(window, WM_INPUT_DEVICE_CHANGE, GIDC_ARRIVAL, 0x7777);
  for (int i = 0; i < 10; ++i) PostMessageW(window, WM_TIMER, 1133, 0);
  PostMessageW(window, WM_INPUT_DEVICE_CHANGE, GIDC_REMOVAL, 0x7777);
  PostMessageW(window, WM_DESTROY, 0, 0);
  ASSERT_TRUE(watcher.Ended(30000));
  EXPECT_FALSE(Exists(InProduct(kCursorImageFile))) << "the removal made no absent pass";
  EXPECT_TRUE(Exists(InProduct(kMainAppFile))) << "polls made absent passes while the main program ran";
  CloseHandle(mainProgram);
}

TEST_F(AutostartWin, MutexProbeOnlyLooksAndNeverCreates) {
  struct Case {
    const wchar_t* what;
    int kind;  // 0 nothing, 1 a mutex, 2 an event of that name
    bool exists;
  };
  int i = 0;
  for (const Case& c : {Case{L"none", 0, false}, Case{L"mutex", 1, true}, Case{L"event", 2, false}}) {
    const std::wstring name = L"quorvex-test-probe-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(i++);
    HANDLE object = c.kind == 1   ? CreateMutexW(nullptr, TRUE, name.c_str())
                    : c.kind == 2 ? CreateEventW(nullptr, TRUE, FALSE, name.c_str())
                                  : nullptr;
    EXPECT_EQ(NamedMutexExists(FromWString(name)), c.exists) << c.what;
    if (c.kind == 0) {
      HANDLE probe = CreateMutexW(nullptr, FALSE, name.c_str());
      EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "the probe created the mutex";
      CloseHandle(probe);
    }
    if (object) CloseHandle(object);
  }
}

TEST_F(AutostartWin, CdRomLauncherIsCopiedAndStartedOnlyWhenTrusted) {
  const std::string cdFolder = ScratchFolder("cdrom");
  const std::vector<char> program = ReadBytes(kStandInExe);
  WriteFileBytes(BuildPath((cdFolder + "/Quorvex.exe").c_str()), program);
  WineDrive cdrom(L'P', DRIVE_CDROM, cdFolder);
  ASSERT_TRUE(cdrom.Ok()) << "no free drive letter P:";

  CWatcherSystemWin system;
  IUsbStorage& storage = SystemUsbStorage();
  const std::u16string folder = FromWString(ProductFolder());
  const std::wstring copy = InProduct(kLauncherFile), marker = copy + L".started";

  {
    // The real check: our stand-in carries no signature.
    auto trust = MakeSystemCodeTrust(Utf8ToWide(settings::CODE_PUBLISHER));
    CDongleWatcher watcher(system, storage, *trust, folder);
    EXPECT_EQ(watcher.FindCdRomLauncherDrive(), 'P');
    EXPECT_EQ(watcher.HandleDongleEvent(DongleEvent::kArrival, kPidTransmitterA), 1);
    EXPECT_FALSE(Exists(copy)) << "an unsigned launcher was copied";
  }
  {
    // A launcher copy that an earlier test started may still be running, and
    // Wine keeps a running program's file: wait until it can go.
    ASSERT_TRUE(WaitUntil([&] { return DeleteFileW(copy.c_str()) || !Exists(copy); }, 20000))
        << "an earlier copy of the launcher is still held";
    DeleteFileW(marker.c_str());
    test::FakeCodeTrust trusted;
    CDongleWatcher watcher(system, storage, trusted, folder);
    EXPECT_EQ(watcher.HandleDongleEvent(DongleEvent::kArrival, kPidTransmitterCA), 1);
    EXPECT_EQ(ReadBytes(copy), program);
    EXPECT_TRUE(WaitUntil([&] { return Exists(marker); }, 15000)) << "the copy was not started";
  }
}

// The watcher program (its test build, with the dongle's HID interface and
// USB storage simulated) and the system's signature check for our publisher:
// the launcher on the dongle's CD-ROM drive is copied and started only when
// our publisher signed it.
TEST_F(AutostartWin, WatcherCopiesAndStartsOnlyOurSignedLauncherFromTheCdRom) {
  const std::string cdFolder = ScratchFolder("signed-cdrom");
  WineDrive cdrom(L'P', DRIVE_CDROM, cdFolder);
  ASSERT_TRUE(cdrom.Ok()) << "no free drive letter P:";
  const std::wstring onCd = BuildPath((cdFolder + "/Quorvex.exe").c_str());
  const std::wstring copy = InProduct(kLauncherFile), marker = copy + L".started";
  WatcherLog log(ScratchFolder("signed-cdrom-log") + "/watcher.log");
  char hid[64];
  std::snprintf(hid, sizeof hid, "7777:%x:%x", settings::TRANSMITTER_VID, kPidTransmitterA);
  ScopedEnv env({{"QV_TEST_WATCHER_LOG", log.Path()}, {"QV_TEST_HID_DEVICE", hid}});
  Child watcher(kWatcherTestExe);
  ASSERT_TRUE(WaitUntil([] { return WatcherWindow() != nullptr; }, 15000));
  const HWND window = WatcherWindow();
  for (const SignerCase& c : kSignerCases) {
    SCOPED_TRACE(c.signer);
    const std::vector<char> program = SignedStandIn(c.signer);
    ASSERT_FALSE(program.empty());
    WriteFileBytes(onCd, program);
    // Away once, then plugged in: every arrival is a start of its own.
    PostMessageW(window, WM_INPUT_DEVICE_CHANGE, GIDC_REMOVAL, 0x7777);
    PostMessageW(window, WM_INPUT_DEVICE_CHANGE, GIDC_ARRIVAL, 0x7777);
    if (c.refusal != nullptr) {
      EXPECT_TRUE(log.WaitFor(std::string("not started, ") + c.refusal + ": P:\\Quorvex.exe", 20000));
      EXPECT_FALSE(Exists(copy)) << "a launcher not signed by us was copied";
    } else {
      EXPECT_TRUE(WaitUntil([&] { return Exists(marker); }, 20000)) << "the copy was not started";
      EXPECT_EQ(ReadBytes(copy), program);
      EXPECT_EQ(log.Count("open " + WideToUtf8(FromWString(copy))), 1);
    }
  }
  EXPECT_EQ(log.Count("open P:\\Quorvex.exe"), 0) << "what runs is the copy";
  PostMessageW(window, WM_DESTROY, 0, 0);
  EXPECT_TRUE(watcher.Ended(15000));
}

// The same through the dongle's storage volume: the program its record names
// is copied from the volume, and the copy started, only when our publisher
// signed it; the file on the volume itself is never started.
TEST_F(AutostartWin, WatcherStartsOnlyOurSignedProgramFromTheDongleVolume) {
  const std::string stickFolder = ScratchFolder("signed-stick");
  CreateDirectoryW(BuildPath((stickFolder + "/bin").c_str()).c_str(), nullptr);
  const std::wstring program = BuildPath((stickFolder + "/bin/Quorvex.exe").c_str());
  const std::wstring copy = InProduct(kDongleProgramCopyFile), marker = copy + L".started";
  DeleteFileW((program + L".started").c_str());
  test::RecordBytes record;  // names bin\Quorvex.exe, device 1209:0051, serial SN0042
  const auto sealed = record.Seal().Encrypt();
  WriteFileBytes(BuildPath((stickFolder + "/.ConnConfig").c_str()), std::vector<char>(sealed.begin(), sealed.end()));
  WriteFileBytes(program, SignedStandIn("unsigned"));
  WineDrive stick(L'O', DRIVE_REMOVABLE, stickFolder);
  ASSERT_TRUE(stick.Ok()) << "no free drive letter O:";
  WatcherLog log(ScratchFolder("signed-stick-log") + "/watcher.log");
  ScopedEnv env({{"QV_TEST_WATCHER_LOG", log.Path()},
                 {"QV_TEST_USB_VOLUME", "O:5"},
                 {"QV_TEST_USB_DEVICE", "USB\\VID_1209&PID_0051\\SN0042"}});
  // The volume is there from the start: the first poll starts its program.
  Child watcher(kWatcherTestExe);
  ASSERT_TRUE(WaitUntil([] { return WatcherWindow() != nullptr; }, 15000));
  const HWND window = WatcherWindow();
  bool first = true;
  for (const SignerCase& c : kSignerCases) {
    SCOPED_TRACE(c.signer);
    if (!first) {
      WriteFileBytes(program, SignedStandIn(c.signer));
      // Seen away once; the next poll finds the volume again and starts.
      PostMessageW(window, WM_INPUT_DEVICE_CHANGE, GIDC_REMOVAL, 0x7777);
    }
    first = false;
    if (c.refusal != nullptr) {
      EXPECT_TRUE(log.WaitFor(std::string("not started, ") + c.refusal + ": O:\\bin\\Quorvex.exe", 20000));
      EXPECT_FALSE(Exists(copy)) << "a program not signed by us was copied";
    } else {
      EXPECT_TRUE(WaitUntil([&] { return Exists(marker); }, 20000)) << "the volume's program was not started";
      EXPECT_EQ(ReadBytes(copy), SignedStandIn(c.signer));
      EXPECT_EQ(log.Count("open " + WideToUtf8(FromWString(copy))), 1);
    }
  }
  EXPECT_EQ(log.Count("open O:\\bin\\Quorvex.exe"), 0) << "started from the volume itself";
  EXPECT_FALSE(Exists(program + L".started"));
  PostMessageW(window, WM_DESTROY, 0, 0);
  EXPECT_TRUE(watcher.Ended(15000));
}

TEST_F(AutostartWin, RemovableDriveRecordIsRead) {
  const std::string stickFolder = ScratchFolder("stick");
  const std::wstring recordPath = BuildPath((stickFolder + "/.ConnConfig").c_str());
  test::RecordBytes record;
  record.U16(conn_config::kPID, 0x53);
  const auto sealed = record.Seal().Encrypt();
  WriteFileBytes(recordPath, std::vector<char>(sealed.begin(), sealed.end()));
  WineDrive stick(L'O', DRIVE_REMOVABLE, stickFolder);
  ASSERT_TRUE(stick.Ok()) << "no free drive letter O:";
  ASSERT_EQ(GetDriveTypeW(stick.Root().c_str()), static_cast<UINT>(DRIVE_REMOVABLE));

  test::FakeWatcherSystem fake;
  test::FakeCodeTrust trust;
  CDongleWatcher watcher(fake, SystemUsbStorage(), trust, u"C:\\nowhere");
  // Wine has no USB storage interfaces, so the identity rule never matches;
  // the record itself is read from the removable drive.
  EXPECT_EQ(watcher.FindUDiskDevice(), 0);
  EXPECT_EQ(watcher.Record().pid, 0x53);
  EXPECT_EQ(watcher.Record().windowsExePath, "bin\\Quorvex.exe");

  WriteFileBytes(recordPath, std::vector<char>(576, 'x'));
  test::FakeWatcherSystem fake2;
  CDongleWatcher fresh(fake2, SystemUsbStorage(), trust, u"C:\\nowhere");
  EXPECT_EQ(fresh.ReadConfigFileInfo("O:\\.ConnConfig"), -1);
  EXPECT_EQ(fresh.Record().pid, 0);
}

TEST_F(AutostartWin, LauncherInstallsRegistersAndStarts) {
  // As the real main program would, hold its mutex: the new watcher then
  // leaves the installed main program alone while this test reads it.
  HANDLE mainProgram = CreateMutexW(nullptr, TRUE, WStr(kMainAppMutex));
  ASSERT_NE(mainProgram, nullptr);
  struct Release {
    HANDLE h;
    ~Release() { CloseHandle(h); }
  } releaseMain{mainProgram};
  Child launcher(kLauncherExe);
  ASSERT_TRUE(launcher.Ended(60000));
  EXPECT_EQ(launcher.ExitCode(), 0u);
  // Both payloads byte for byte.
  EXPECT_EQ(ReadBytes(InProduct(kMainAppFile)), ReadBytes(kStandInExe));
  EXPECT_EQ(ReadBytes(InProduct(kAutoServiceFile)), ReadBytes(kWatcherExe));
  EXPECT_EQ(RunValue(), InProduct(kAutoServiceFile));
  EXPECT_TRUE(WaitUntil([] { return Exists(InProduct(kMainAppFile) + L".started"); }, 15000))
      << "the main program was not started";
  EXPECT_TRUE(WaitUntil([] { return WatcherWindow() != nullptr; }, 15000)) << "the watcher was not started";

  // The start link reaches the launcher itself (it does not run from USB).
  ASSERT_TRUE(Exists(InProduct(kStartLinkFile)));
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                         reinterpret_cast<void**>(&link))));
  IPersistFile* file = nullptr;
  ASSERT_TRUE(SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
  ASSERT_TRUE(SUCCEEDED(file->Load(InProduct(kStartLinkFile).c_str(), STGM_READ)));
  wchar_t target[MAX_PATH] = {};
  link->GetPath(target, MAX_PATH, nullptr, 0);
  EXPECT_EQ(CompareStringOrdinal(target, -1, kLauncherExe.c_str(), -1, TRUE), CSTR_EQUAL) << target;
  file->Release();
  link->Release();
  CoUninitialize();
}

TEST_F(AutostartWin, LauncherReplacesARunningWatcherAndWritesTheRunValueOnlyWhenItDiffers) {
  {
    Child launcher(kLauncherExe);
    ASSERT_TRUE(launcher.Ended(60000));
  }
  ASSERT_TRUE(WaitUntil([] { return WatcherWindow() != nullptr; }, 15000));
  const DWORD firstWatcher = WindowProcessId(WatcherWindow());
  HANDLE first = OpenProcess(SYNCHRONIZE, FALSE, firstWatcher);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(RunValue(), InProduct(kAutoServiceFile));
  SetRunValueWithTail(InProduct(kAutoServiceFile));
  const DWORD withTail = RunValueBytes();

  {
    Child launcher(kLauncherExe);
    ASSERT_TRUE(launcher.Ended(60000));
  }
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0) << "the old watcher did not stop";
  CloseHandle(first);
  EXPECT_TRUE(WaitUntil([&] { return WatcherWindow() != nullptr && WindowProcessId(WatcherWindow()) != firstWatcher; },
                        15000));
  EXPECT_EQ(RunValueBytes(), withTail) << "the same Run value was written again";

  // A value that differs only in letter case is rewritten.
  std::wstring upper = InProduct(kAutoServiceFile);
  CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
  SetRunValue(upper);
  {
    Child launcher(kLauncherExe);
    ASSERT_TRUE(launcher.Ended(60000));
  }
  EXPECT_EQ(RunValue(), InProduct(kAutoServiceFile));
  EXPECT_EQ(RunValueBytes(), (InProduct(kAutoServiceFile).size() + 1) * sizeof(wchar_t));
  ASSERT_TRUE(WaitUntil([] { return WatcherWindow() != nullptr; }, 15000));
}

TEST_F(AutostartWin, WatcherThatWillNotStopKeepsItsFileAndTheRunValue) {
  const std::vector<char> standIn = ReadBytes(kStandInExe);
  WriteFileBytes(InProduct(kAutoServiceFile), standIn);
  // It lives well past the launcher's longest wait for it.
  Child stubborn(InProduct(kAutoServiceFile), L"--ignore-stop 60000");
  ASSERT_TRUE(stubborn.Started());
  ASSERT_TRUE(WaitUntil([] { return WatcherWindow() != nullptr; }, 15000));
  SetRunValue(L"C:\\old\\QuorvexAutoServiceQ8.exe");

  const auto start = Clock::now();
  Child launcher(kLauncherExe);
  ASSERT_TRUE(launcher.Ended(60000));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2400)) << "the launcher did not wait for the watcher";
  EXPECT_FALSE(stubborn.Ended(0));
  EXPECT_EQ(ReadBytes(InProduct(kAutoServiceFile)), standIn);
  EXPECT_EQ(RunValue(), L"C:\\old\\QuorvexAutoServiceQ8.exe");
  EXPECT_TRUE(WaitUntil([] { return Exists(InProduct(kMainAppFile) + L".started"); }, 15000))
      << "the main program is started in any case";
}

// Processes of this session named like the watcher.
int WatcherProcesses() {
  int n = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (CompareStringOrdinal(entry.szExeFile, -1, WStr(kAutoServiceProcessName), -1, TRUE) == CSTR_EQUAL) ++n;
  }
  CloseHandle(snapshot);
  return n;
}

// The user opens the launcher right after plugging the dongle in: the watcher
// is busy with a start and reads the stop only after the launcher's first
// wait. The launcher starts the main program, then the new watcher once the
// old one has ended: one watcher runs, the new one.
TEST_F(AutostartWin, BusyWatcherIsReplacedOnceItHasEnded) {
  WriteFileBytes(InProduct(kAutoServiceFile), ReadBytes(kStandInExe));
  Child busy(InProduct(kAutoServiceFile), L"--late-stop 6000");
  ASSERT_TRUE(busy.Started());
  ASSERT_TRUE(WaitUntil([] { return WatcherWindow() != nullptr; }, 15000));
  SetRunValue(L"C:\\old\\QuorvexAutoServiceQ8.exe");

  Child launcher(kLauncherExe);
  ASSERT_TRUE(launcher.Ended(60000));
  EXPECT_TRUE(busy.Ended(0)) << "the launcher ended before the busy watcher did";
  EXPECT_TRUE(WaitUntil([] { return Exists(InProduct(kMainAppFile) + L".started"); }, 15000))
      << "the main program was not started";
  EXPECT_EQ(ReadBytes(InProduct(kAutoServiceFile)), ReadBytes(kWatcherExe));
  EXPECT_EQ(RunValue(), InProduct(kAutoServiceFile));
  ASSERT_TRUE(WaitUntil([&] { return WatcherWindow() != nullptr && WindowProcessId(WatcherWindow()) != busy.Id(); },
                        15000))
      << "no new watcher";
  EXPECT_EQ(WatcherProcesses(), 1);
}

TEST_F(AutostartWin, SecondLauncherEndsAtOnceDoingNothing) {
  HANDLE running = CreateMutexW(nullptr, TRUE, WStr(kLauncherMutex));
  ASSERT_NE(running, nullptr);
  Child launcher(kLauncherExe);
  ASSERT_TRUE(launcher.Ended(20000));
  EXPECT_EQ(launcher.ExitCode(), 0u);
  EXPECT_FALSE(Exists(InProduct(kAutoServiceFile)));
  EXPECT_FALSE(Exists(InProduct(kMainAppFile)));
  EXPECT_EQ(RunValue(), L"<none>");
  CloseHandle(running);
}

TEST(ResourceFileWin, WritesTheWholeResourceOverAReadOnlyFile) {
  const std::string dir = ScratchFolder("resources");
  const std::wstring target = BuildPath((dir + "/out.bin").c_str());
  const std::string payload = "payload of resource 200\n";
  WriteFileBytes(target, {'o', 'l', 'd'});
  SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(WriteResourceToFile(200, FromWString(target)), 1);
  EXPECT_EQ(ReadBytes(target), std::vector<char>(payload.begin(), payload.end()));
  EXPECT_EQ(GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);

  // A missing resource writes nothing rather than an empty program file.
  const std::wstring missing = BuildPath((dir + "/missing.bin").c_str());
  DeleteFileW(missing.c_str());
  EXPECT_EQ(WriteResourceToFile(201, FromWString(missing)), 0);
  EXPECT_FALSE(Exists(missing));
  EXPECT_EQ(WriteResourceToFile(200, FromWString(BuildPath((dir + "/no/such/folder/out.bin").c_str()))), 0);
}

TEST(CrashDumpWin, DumpGoesIntoTheFolderBesideTheProgramWhenItExists) {
  struct Case {
    const char* folder;
    bool folderExists;
  };
  for (const Case& c : {Case{"log", true}, Case{"nolog", false}}) {
    const std::string dir = ScratchFolder(c.folder);
    const std::wstring program = BuildPath((dir + "/crasher.exe").c_str());
    WriteFileBytes(program, ReadBytes(kStandInExe));
    const std::wstring dumps = BuildPath((dir + "/dumps").c_str());
    if (c.folderExists) CreateDirectoryW(dumps.c_str(), nullptr);
    Child crasher(program, L"--crash dumps");
    ASSERT_TRUE(crasher.Ended(90000)) << c.folder;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((dumps + L"\\crasher.exe_*.dmp").c_str(), &found);
    EXPECT_EQ(search != INVALID_HANDLE_VALUE, c.folderExists) << c.folder;
    if (search != INVALID_HANDLE_VALUE) {
      const std::wstring name = found.cFileName;
      // "crasher.exe_" + 14 digits + ".dmp"
      EXPECT_EQ(name.size(), 12u + 14u + 4u) << name.c_str();
      EXPECT_GT(found.nFileSizeLow, 0u);
      DeleteFileW((dumps + L"\\" + name).c_str());
      FindClose(search);
    }
  }
}

}  // namespace
}  // namespace quorvex::autostart
