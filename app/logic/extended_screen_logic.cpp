/*
 * Builds the two monitor descriptors, derives the driver's date-based control codes and runs the
 * extended-screen steps through the host, topology and driver interfaces. Each descriptor is built
 * once, on first use, and handed to the driver's plug-in request. SetupExtendedScreen plugs the
 * virtual monitor in, or on older systems switches the topology, and PlugOutVirtualMonitor undoes
 * that. QueryDisplayTopology, called from the poll, re-applies the setting when the system's
 * topology has drifted from the device manager's flag. These steps share m_bPlugged, m_nTopology
 * and m_bDriverMissing; m_bBusy stays set for the whole of OnSettingChanged, so an unforced
 * topology query returns at once meanwhile.
 */
#include "app/logic/extended_screen_logic.h"

#include <vector>

#include "core/log.h"
#include "media/stream_config.h"

namespace quorvex::app {
namespace {

// Device statuses as the main dialog and the device manager keep them.
constexpr int kStatusConnected = 5;
constexpr int kStatusStreaming = 6;

// ---- Control codes ----

constexpr std::uint32_t kDeviceTypeUnknown = 0x22;
constexpr std::uint32_t kMethodBuffered = 0;
constexpr std::uint32_t kAnyAccess = 0;

// Device type goes in bits 16 and up, access at bit 14, the function in bits 2 to 13, and the
// method in the low two bits. For example, function 0x800 gives 0x220000 | 0x2000 = 0x222000. The
// largest function, 0x800 + 1022 + 1 = 0xBFF, still fits in 12 bits.
constexpr std::uint32_t ControlCode(std::uint32_t function) {
  return (kDeviceTypeUnknown << 16) | (kAnyAccess << 14) | (function << 2) | kMethodBuffered;
}

// ---- Descriptor building ----

struct DetailedTiming {
  // Pixel clock in units of 10 kHz, written as two little-endian bytes, so 14850 is 148.5 MHz.
  std::uint32_t pixelClock10kHz;
  // Blank values are the whole blanking interval, not just the porch. Active and blank values may
  // use up to 12 bits each.
  int hActive, hBlank, vActive, vBlank;
  int hSyncOffset, hSyncWidth, vSyncOffset, vSyncWidth;
  std::uint8_t flags;  // digital separate sync and its polarities
};

constexpr std::uint8_t kSyncPosPos = 0x1E;  // +h +v
constexpr std::uint8_t kSyncPosNeg = 0x1A;  // +h -v (reduced blanking)
constexpr int kWidthMm = 400;
constexpr int kHeightMm = 240;

// Fills one 18-byte detailed timing. The high bits of each value share a byte, split into nibbles
// or two-bit fields. For 1080p, hActive 1920 = 0x780 and hBlank 280 = 0x118, so d[2] = 0x80, d[3]
// = 0x18 and d[4] = 0x71. The size 400 × 240 mm gives d[12] = 0x90, d[13] = 0xF0 and d[14] = 0x10.
void PutTiming(std::uint8_t* d, const DetailedTiming& t) {
  d[0] = static_cast<std::uint8_t>(t.pixelClock10kHz & 0xFF);
  d[1] = static_cast<std::uint8_t>(t.pixelClock10kHz >> 8);
  d[2] = static_cast<std::uint8_t>(t.hActive & 0xFF);
  d[3] = static_cast<std::uint8_t>(t.hBlank & 0xFF);
  d[4] = static_cast<std::uint8_t>(((t.hActive >> 8) << 4) | (t.hBlank >> 8));
  d[5] = static_cast<std::uint8_t>(t.vActive & 0xFF);
  d[6] = static_cast<std::uint8_t>(t.vBlank & 0xFF);
  d[7] = static_cast<std::uint8_t>(((t.vActive >> 8) << 4) | (t.vBlank >> 8));
  d[8] = static_cast<std::uint8_t>(t.hSyncOffset & 0xFF);
  d[9] = static_cast<std::uint8_t>(t.hSyncWidth & 0xFF);
  d[10] = static_cast<std::uint8_t>(((t.vSyncOffset & 0xF) << 4) | (t.vSyncWidth & 0xF));
  d[11] = static_cast<std::uint8_t>(((t.hSyncOffset >> 8) << 6) | ((t.hSyncWidth >> 8) << 4) |
                                    ((t.vSyncOffset >> 4) << 2) | (t.vSyncWidth >> 4));
  d[12] = static_cast<std::uint8_t>(kWidthMm & 0xFF);
  d[13] = static_cast<std::uint8_t>(kHeightMm & 0xFF);
  d[14] = static_cast<std::uint8_t>(((kWidthMm >> 8) << 4) | (kHeightMm >> 8));
  d[15] = 0;
  d[16] = 0;
  d[17] = t.flags;
}

// Display descriptor with a 13-byte text, ended by a line feed and padded with blanks.
void PutTextDescriptor(std::uint8_t* d, std::uint8_t tag, const char* text) {
  // Three zero bytes start a display descriptor rather than a timing. Text of up to 13 characters
  // is copied; a shorter text gets a line feed and then blanks. "TCD001" fills bytes 5 to 10, a
  // line feed goes in byte 11, and blanks fill bytes 12 to 17. A text of exactly 13 characters
  // gets no line feed.
  d[0] = d[1] = d[2] = 0;
  d[3] = tag;
  d[4] = 0;
  int i = 0;
  for (; text[i] != '\0' && i < 13; ++i) d[5 + i] = static_cast<std::uint8_t>(text[i]);
  if (i < 13) d[5 + i++] = 0x0A;
  for (; i < 13; ++i) d[5 + i] = 0x20;
}

// 1920×1080 at 148.5 MHz and 1280×720 at 74.25 MHz (both 60 Hz).
constexpr DetailedTiming k1080p{14850, 1920, 280, 1080, 45, 88, 44, 4, 5, kSyncPosPos};
// (1280 + 370) × (720 + 30) = 1,237,500 pixels per frame; at 74.25 MHz that makes 60 frames a
// second.
constexpr DetailedTiming k720p{7425, 1280, 370, 720, 30, 110, 40, 5, 5, kSyncPosPos};
// The extension's timings, all within the 150 MHz range limit: 1920×1200
// at 50 Hz and 1600×1200 at 60 Hz with reduced blanking, 1366×768 and
// 1280×1024 at 60 Hz.
constexpr DetailedTiming k1920x1200{12844, 1920, 160, 1200, 35, 48, 32, 3, 6, kSyncPosNeg};
// 1600 + 160 by 1200 + 35 is 2,173,600 pixels per frame; at 130.25 MHz that makes about 59.9 Hz.
constexpr DetailedTiming k1600x1200{13025, 1600, 160, 1200, 35, 48, 32, 3, 4, kSyncPosNeg};
constexpr DetailedTiming k1366x768{8550, 1366, 426, 768, 30, 70, 143, 3, 3, kSyncPosPos};
// (1280 + 408) × (1024 + 42) = 1,799,408 pixels per frame; at 108 MHz that makes about 60.0 Hz.
// Every clock here stays below the 15000 units that the range limit allows.
constexpr DetailedTiming k1280x1024{10800, 1280, 408, 1024, 42, 48, 112, 1, 3, kSyncPosPos};

// The low two bits of each of the eight values are packed into the first two bytes, and the upper
// eight bits fill the next eight. For example, 655 puts 3 into the top two bits of d[0] and 163
// into d[2].
void PutChromaticity(std::uint8_t* d) {
  // sRGB primaries and D65 white, in 1/1024 steps.
  const int v[8] = {655, 338, 307, 614, 154, 61, 320, 337};
  d[0] = static_cast<std::uint8_t>(((v[0] & 3) << 6) | ((v[1] & 3) << 4) | ((v[2] & 3) << 2) | (v[3] & 3));
  d[1] = static_cast<std::uint8_t>(((v[4] & 3) << 6) | ((v[5] & 3) << 4) | ((v[6] & 3) << 2) | (v[7] & 3));
  for (int i = 0; i < 8; ++i) d[2 + i] = static_cast<std::uint8_t>(v[i] >> 2);
}

MonitorDescriptor BuildDescriptor(const char* name, std::uint8_t established0,
                                  const std::vector<DetailedTiming>& extensionTimings) {
  // The array is zeroed on creation, so any byte not set below stays 0. This includes the unset
  // bytes of the range descriptor.
  MonitorDescriptor e{};
  std::uint8_t* b = e.data();
  const std::uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  for (int i = 0; i < 8; ++i) b[i] = header[i];
  // "TCD" in three five-bit letters (A = 1), big-endian.
  const unsigned id = (('T' - '@') << 10) | (('C' - '@') << 5) | ('D' - '@');
  b[8] = static_cast<std::uint8_t>(id >> 8);
  b[9] = static_cast<std::uint8_t>(id & 0xFF);
  b[10] = 1;  // product code 1
  b[12] = 1;  // serial number 1
  b[16] = 1;                 // week 1
  b[17] = 2014 - 1990;       // of 2014
  b[18] = 1;                 // version 1.3
  b[19] = 3;
  b[20] = 0x80;              // digital input
  b[21] = kWidthMm / 10;     // 40 × 24 cm
  b[22] = kHeightMm / 10;
  b[23] = 220 - 100;         // gamma 2.2
  b[24] = 0x0E;              // RGB colour, sRGB, preferred timing first
  PutChromaticity(b + 25);
  b[35] = established0;      // 640×480 and maybe 800×600 at 60 Hz
  b[36] = 0x08;              // 1024×768 at 60 Hz
  b[37] = 0x00;
  // Standard timings: 1920×1080 and 1280×1024 at 60 Hz, the rest unused.
  const std::uint8_t standard[16] = {0xD1, 0xC0, 0x81, 0x80, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  for (int i = 0; i < 16; ++i) b[38 + i] = standard[i];
  PutTiming(b + 54, k1080p);
  PutTiming(b + 72, k720p);
  // Range limits: 24-75 Hz, 15-135 kHz, 150 MHz, no secondary timing formula.
  std::uint8_t* r = b + 90;
  r[3] = 0xFD;
  r[5] = 24;
  r[6] = 75;
  r[7] = 15;
  r[8] = 135;
  // The maximum pixel clock is stored in 10 MHz units.
  r[9] = 150 / 10;
  r[10] = 0x00;
  r[11] = 0x0A;
  for (int i = 12; i < 18; ++i) r[i] = 0x20;
  PutTextDescriptor(b + 108, 0xFC, name);
  b[126] = 1;  // one extension
  // The checksum is computed last, after every byte before it has been set.
  b[127] = EdidBlockChecksum(b);

  // CEA-861 revision 3, underscanned, one native timing: a video data
  // block (1080p60, 720p60) and a video capability block (RGB
  // quantization selectable, IT and CE underscanned), then the detailed timings.
  std::uint8_t* x = b + 128;
  x[0] = 0x02;
  x[1] = 0x03;
  x[3] = 0x81;
  // Each data block opens with a byte holding a tag in its top three bits and a length in its low
  // five. For example, (2 << 5) | 2 is tag 2 followed by two bytes.
  const std::uint8_t blocks[6] = {(2 << 5) | 2, 16, 4, (7 << 5) | 2, 0x00, 0x4A};
  for (int i = 0; i < 6; ++i) x[4 + i] = blocks[i];
  // The detailed timings start after the 4 header bytes and the 6 data-block bytes. This value
  // must be set before the loop, because the loop reads its start from it. Four timings end at 10
  // + 72 = 82 and three at 64; the rest of the block stays zero up to the checksum.
  x[2] = 4 + 6;
  int offset = x[2];
  for (const DetailedTiming& t : extensionTimings) {
    PutTiming(x + offset, t);
    offset += 18;
  }
  x[127] = EdidBlockChecksum(x);
  return e;
}

}  // namespace

std::uint32_t GetVMonitorIoctlTimeCode(VirtualDisplayRequest request, const LocalDate& date) {
  // For example, a day stamp of 1000 gives 1000 % 512 = 488 and a function of 0x800 + 976 = 3024
  // for plug-in. Plug-out gets 3025. Because the doubled part is always even, the two requests
  // never share a code on the same day.
  const std::uint32_t stamp = static_cast<std::uint32_t>(date.year * 372 + (date.month - 1) * 31 + (date.day - 1));
  const std::uint32_t function = 0x800 + 2 * (stamp % 512) + static_cast<std::uint32_t>(request);
  return ControlCode(function);
}

std::uint8_t EdidBlockChecksum(const std::uint8_t* block128) {
  unsigned sum = 0;
  // Only the first 127 bytes are summed. A sum of 0x1234 keeps 0x34 and returns 0xCC; a low byte
  // of 0 returns 0.
  for (int i = 0; i < 127; ++i) sum += block128[i];
  return static_cast<std::uint8_t>((256 - (sum & 0xFF)) & 0xFF);
}

std::uint64_t TicksToMicroseconds(std::uint64_t ticks, std::uint64_t frequency) {
  if (frequency == 0) return 0;
  // Whole seconds are multiplied separately from the remainder, and the remainder is below
  // frequency, so the product stays small. For example, 25,000,000 ticks at 10 MHz gives 2 × 10^6
  // + 500,000 = 2,500,000 µs. A zero frequency returns 0.
  return ticks / frequency * 1000000ULL + ticks % frequency * 1000000ULL / frequency;
}

// Built once on the first call; later calls return the same object by reference.
const MonitorDescriptor& NetworkMonitorDescriptor() {
  static const MonitorDescriptor d = BuildDescriptor("TCD001", 0x21, {k1920x1200, k1600x1200, k1366x768, k1280x1024});
  return d;
}

const MonitorDescriptor& DongleMonitorDescriptor() {
  // Differs from the network form in the lowest bit of the established-timings byte and in
  // dropping the 1280×1024 timing.
  static const MonitorDescriptor d = BuildDescriptor("TCD002", 0x20, {k1920x1200, k1600x1200, k1366x768});
  return d;
}

// ---- ExtendedScreenLogic ----

bool ExtendedScreenLogic::QueryTopologyNow(int* pathCount) {
  int topology = 0;
  int paths = 0;
  if (!m_topology.QueryTopology(&topology, &paths)) return false;
  // m_nTopology is updated only on success. After a failed read it keeps its previous value.
  m_nTopology = topology;
  if (pathCount != nullptr) *pathCount = paths;
  return true;
}

bool ExtendedScreenLogic::SendPlugIn(const MonitorDescriptor& descriptor, std::uint32_t* code) {
  *code = GetVMonitorIoctlTimeCode(VirtualDisplayRequest::kPlugIn, m_display.Today());
  std::uint32_t error = 0;
  return m_display.Control(*code, descriptor.data(), descriptor.size(), &error);
}

void ExtendedScreenLogic::OnSettingChanged(int code, bool on) {
  // While this is set, an unforced QueryDisplayTopology returns at once. This keeps the poll from
  // re-applying the setting halfway through.
  m_bBusy = 1;
  const bool win10 = m_host.OsVersionClass() == 1;
  // On Windows 10, turning the screen on first checks, without plugging, that the driver opens. If
  // it cannot, the box is cleared and no setting is stored.
  if (on && win10 && SetupExtendedScreen(0, 0) == 0) {
    m_host.SetExtendCheck(false);
    m_bBusy = 0;
    return;
  }
  // The new state is stored before the touch rule reads it, so that the
  // base unit hears the rule the stream settings apply; a refused command
  // puts the old state back.
  const int oldScreen = m_host.StreamValue(STREAM_CFG_EXTEND_SCREEN);
  const int oldMode = m_host.StreamValue(STREAM_CFG_EXTEND_MODE);
  m_host.SetStreamValue(on ? 1 : 0, STREAM_CFG_EXTEND_SCREEN);
  m_host.SetStreamValue(on ? 1 : 0, STREAM_CFG_EXTEND_MODE);
  const int touch = m_host.StreamValue(STREAM_CFG_TOUCH_ENABLE);
  const bool streaming = m_host.MainDeviceStatus() == kStatusStreaming;
  if (!m_host.SendTouchEnable(touch)) {
    m_host.SetStreamValue(oldScreen, STREAM_CFG_EXTEND_SCREEN);
    m_host.SetStreamValue(oldMode, STREAM_CFG_EXTEND_MODE);
    m_host.SetRemoteLockCheck(!on);
  } else {
    if (on) {
      // On Windows 10 the poll's re-apply follows a topology that already
      // has the monitor.
      if (!(code == kExtendCodeReapply && win10)) SetupExtendedScreen(0, 1);
      m_host.SetRemoteLockCheck(true);
      if (streaming) m_host.SetRemoteLockEnabled(false);
    } else {
      // Only a user click unplugs the monitor. A re-apply leaves m_bPlugged set, so the poll keeps
      // comparing the topology.
      if (code != kExtendCodeReapply) PlugOutVirtualMonitor();
      m_host.SetRemoteLockCheck(m_host.StreamValue(STREAM_CFG_REMOTE_CONTROL_LOCK) != 0);
      if (streaming) m_host.SetRemoteLockEnabled(true);
    }
    m_host.SetManagerExtended(on);
    LogPrint(LOG_CONFIG, "Setting enable = %d", on ? 1 : 0);
    if (m_host.ReselectScreen() < 0) {
      LogPrint(LOG_CONFIG, "SetCurrentScreen failed!");
      if (!win10) m_host.RepaintPane();
    }
  }
  // The one-shot repaint is armed on older systems in every outcome, including a refused command.
  if (!win10) m_host.ArmRepaintTimer();
  m_bBusy = 0;
}

int ExtendedScreenLogic::SetupExtendedScreen(int keep, int plug) {
  // With two or more screens and nothing plugged by this code, the real second monitor is used.
  // With keep nonzero the current topology is left as it is.
  if (m_topology.ScreenCount() >= 2 && m_bPlugged == 0) {
    if (plug == 0) return 1;
    QueryTopologyNow();
    if (m_nTopology != kTopoExtend && keep == 0) m_topology.SetTopology(kTopoExtend);
    m_host.RestartTopologyPoll();
    return 1;
  }
  // Older systems switch the topology directly. m_bPlugged then records that switch, which
  // PlugOutVirtualMonitor undoes by going back to the internal topology.
  if (m_host.OsVersionClass() != 1) {
    m_topology.SetTopology(kTopoExtend);
    m_bPlugged = 1;
    return 1;
  }
  // A missing driver stays recorded until ClearDriverMissing. Until then, every later call returns
  // 0 without opening or posting again.
  if (m_bDriverMissing != 0) return 0;
  if (!m_display.IsOpen() && !m_display.Open()) {
    m_bDriverMissing = 1;
    m_host.PostNeedDisplayDriver();
    return 0;
  }
  // With plug 0, this path checks only that the driver can be opened.
  if (plug == 0) return 1;
  if (m_bPlugged != 0) {
    QueryTopologyNow();
    if (m_nTopology != kTopoExtend && keep == 0) m_topology.SetTopology(kTopoExtend);
    return 1;
  }
  int before = 0;
  // With keep nonzero, the topology before the plug-in is recorded. It is restored once the new
  // monitor has arrived, with one more try after 300 ms if the first switch did not take.
  if (keep != 0) {
    QueryTopologyNow();
    before = m_nTopology;
  }
  const std::uint64_t start = m_host.MicrosecondsNow();
  std::uint32_t code = 0;
  const bool plugged = SendPlugIn(m_host.DongleMode() ? DongleMonitorDescriptor() : NetworkMonitorDescriptor(), &code);
  m_bPlugged = plugged ? 1 : 0;
  LogPrint(LOG_SHARE, "IsSetupBroadpane = %u, and result = %d,time = %d", code, m_bPlugged,
           static_cast<int>(m_host.MicrosecondsNow() - start));
  // A failed plug-in returns 0 without restarting the poll.
  if (!plugged) return 0;
  if (keep != 0) {
    m_host.Wait(300);
    if (before != kTopoExtend) {
      m_topology.SetTopology(before);
      QueryTopologyNow();
      if (m_nTopology != before) {
        m_host.Wait(300);
        m_topology.SetTopology(before);
      }
    }
  } else {
    m_host.Wait(100);
    QueryTopologyNow();
  }
  // If the topology is still not extend, wait a further 200 ms before restarting the poll.
  if (m_nTopology != kTopoExtend) m_host.Wait(200);
  m_host.RestartTopologyPoll();
  return 1;
}

void ExtendedScreenLogic::PlugOutVirtualMonitor() {
  // Calls made when nothing is plugged do nothing, so Shutdown can always call this.
  if (m_bPlugged == 0) return;
  if (m_host.OsVersionClass() == 1) {
    LogPrint(LOG_CONFIG, "IOCTL_VMONITOR_PLUGOUT before");
    std::uint32_t error = 0;
    const bool ok =
        m_display.Control(GetVMonitorIoctlTimeCode(VirtualDisplayRequest::kPlugOut, m_display.Today()), nullptr, 0, &error);
    LogPrint(LOG_CONFIG, "IOCTL_VMONITOR_PLUGOUT bRet = %d", ok ? 1 : 0);
    if (!ok && error == kErrorInvalidVariant) LogPrint(LOG_CONFIG, "IOCTL_VMONITOR_PLUGOUT 0x25C");
    // The flag is cleared even when the driver refuses the request.
    m_bPlugged = 0;
    return;
  }
  m_bPlugged = 0;
  m_topology.SetTopology(kTopoInternal);
}

void ExtendedScreenLogic::QueryDisplayTopology(int force) {
  // A nonzero force only refreshes m_nTopology and skips every check below. An unforced call waits
  // until the device is connected and no setting change is running.
  if (force == 0 && (m_host.MainDeviceStatus() < kStatusConnected || m_bBusy != 0)) return;
  int paths = 0;
  if (!QueryTopologyNow(&paths) || force != 0) return;
  if (m_bPlugged == 0) {
    LogPrint(LOG_CONFIG, paths > 1 ? "Query mutil display" : "Query signle display");
    LogPrint(LOG_CONFIG, "Query single and mutil display result!");
    return;
  }
  const bool extended = m_host.ManagerExtended();
  // The system's topology is compared with the device manager's flag. For example, topology 2
  // (clone) while the flag is set clears the box and re-applies off, which leaves the monitor
  // plugged.
  if (m_nTopology == kTopoExtend && !extended) {
    m_host.SetExtendCheck(true);
    OnSettingChanged(kExtendCodeReapply, true);
    m_host.ResendDisplaySize();
  } else if (m_nTopology != kTopoExtend && extended) {
    m_host.SetExtendCheck(false);
    OnSettingChanged(kExtendCodeReapply, false);
    m_host.ResendDisplaySize();
    if (m_host.ManagerDeviceStatus() <= kStatusConnected) m_host.SetRemoteLockEnabled(false);
  }
}

void ExtendedScreenLogic::RefreshVirtualMonitor() {
  // This applies only on Windows 10 with the driver open and a monitor plugged. A failed resend
  // clears m_bPlugged.
  if (m_host.OsVersionClass() != 1 || !m_display.IsOpen() || m_bPlugged == 0) return;
  std::uint32_t code = 0;
  m_bPlugged = SendPlugIn(DongleMonitorDescriptor(), &code) ? 1 : 0;
}

void ExtendedScreenLogic::Shutdown() {
  // Unplugging comes first, because the plug-out request needs the device to still be open.
  PlugOutVirtualMonitor();
  m_display.Close();
}

}  // namespace quorvex::app
