// Names that the Windows programs of the product share: named mutexes, the
// watcher's window class, files in the product folder, the Run value.
#pragma once

#include <cstdint>

namespace quorvex::autostart {

inline constexpr char16_t kAutoServiceMutex[] = u"com.Quorvex.autoserviceQ8";
inline constexpr char16_t kAutoServiceWndClass[] = u"WndClassAutoServiceQuorvexQ8";
inline constexpr char16_t kMainAppMutex[] = u"com.Quorvex.mainApplicationQ8";
inline constexpr char16_t kLauncherMutex[] = u"com.Quorvex_Launcher.runningQ8";
inline constexpr char16_t kToolAppMutex[] = u"com.Quorvex.toolNewApplicationQ8";

// Below the user's local application-data folder.
inline constexpr char16_t kProductFolderName[] = u"\\Quorvex";
inline constexpr char16_t kLauncherFile[] = u"\\Quorvex.exe";
inline constexpr char16_t kAutoServiceFile[] = u"\\QuorvexAutoServiceQ8.exe";
inline constexpr char16_t kMainAppFile[] = u"\\QuorvexMain.exe";
inline constexpr char16_t kStartLinkFile[] = u"\\StartLinkQ8.lnk";
inline constexpr char16_t kCursorImageFile[] = u"\\Cursor_Normal.png";
// The watcher's checked copy of the program that the dongle's record names.
inline constexpr char16_t kDongleProgramCopyFile[] = u"\\QuorvexDongleProgram.exe";
inline constexpr char16_t kAutoServiceProcessName[] = u"QuorvexAutoServiceQ8.exe";

inline constexpr char16_t kRunKeyPath[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr char16_t kAutoAgentRunValue[] = u"Auto_Agent_QuorvexQ8";

// Program resources of the launcher (RCDATA).
inline constexpr int kAutoServiceResourceId = 111;
inline constexpr int kMainAppResourceId = 113;

// Product ids of the transmitter dongle (vendor id: the TRANSMITTER_VID setting).
inline constexpr std::uint16_t kPidTransmitterA = 0x50;
inline constexpr std::uint16_t kPidTransmitterC = 0x51;
inline constexpr std::uint16_t kPidTransmitterCA = 0x53;

// Raw-input class of the dongle's HID interface: digitizer, touch screen.
inline constexpr std::uint16_t kDigitizerUsagePage = 0x0D;
inline constexpr std::uint16_t kTouchScreenUsage = 0x04;

}  // namespace quorvex::autostart
