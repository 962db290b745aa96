// The dongle's HID interface on Windows: SetupAPI lists the HID interfaces,
// hid.dll reads their attributes, and two overlapped handles carry the
// reports.
#include <windows.h>
#include <setupapi.h>

extern "C" {
#include <hidsdi.h>
}

#include <array>
#include <mutex>

#include "core/log.h"
#include "core/win_util.h"
#include "link/dongle/hid_port.h"

namespace quorvex {
namespace {

// A handle that another thread may close while a transfer uses it: the close
// cancels the transfer, and the handle itself is closed once, after its last
// user let go.
class SharedHandle {
 public:
  // Takes the handle only while none is held, a closing one included; on false the caller still
  // owns `h` and must close it itself.
  bool Set(HANDLE h) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_handle != INVALID_HANDLE_VALUE) return false;
    m_handle = h;
    m_closing = false;
    return true;
  }
  bool IsOpen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handle != INVALID_HANDLE_VALUE && !m_closing;
  }
  // Unlike IsOpen, this stays true while a closed handle still has users, so Open waits until the
  // last transfer has let go.
  bool Busy() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handle != INVALID_HANDLE_VALUE;
  }
  // Each successful Acquire counts one user and needs exactly one Release; once closing has begun
  // it refuses, so no new transfer starts on a dying handle.
  HANDLE Acquire() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_handle == INVALID_HANDLE_VALUE || m_closing) return INVALID_HANDLE_VALUE;
    ++m_users;
    return m_handle;
  }
  // A close that came between Acquire and the start of a transfer cancelled
  // nothing: the transfer, once started, cancels itself.
  void CancelIfClosing(HANDLE h, OVERLAPPED* overlapped) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closing) ::CancelIoEx(h, overlapped);
  }
  // The last user of a closing handle performs the real close, so CloseHandle never runs under a
  // transfer still using it.
  void Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (--m_users == 0 && m_closing) CloseNow();
  }
  // With users present it only marks the handle closing and cancels all of its I/O; the final
  // Release closes it. A repeated Close does nothing.
  void Close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_handle == INVALID_HANDLE_VALUE || m_closing) return;
    m_closing = true;
    if (m_users == 0) {
      CloseNow();
    } else {
      ::CancelIoEx(m_handle, nullptr);
    }
  }

 private:
  // Runs with m_mutex held; clearing m_closing lets a later Set reuse this object.
  void CloseNow() {
    ::CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
    m_closing = false;
  }

  mutable std::mutex m_mutex;
  HANDLE m_handle = INVALID_HANDLE_VALUE;
  int m_users = 0;
  bool m_closing = false;
};

// One overlapped transfer: a manual-reset event, plus the handle its write started on, so that
// FinishWrite completes against that same handle.
struct IoSlot {
  OVERLAPPED overlapped{};
  HANDLE event = nullptr;
  HANDLE file = INVALID_HANDLE_VALUE;  // the handle the pending write runs on
  bool busy = false;
};

// Waits for one overlapped transfer; on a time-out or failure cancels it and
// waits until the system has let go of the buffer.
HidIo Complete(HANDLE file, IoSlot& slot, DWORD timeoutMs, std::size_t* transferred) {
  DWORD done = 0;
  const DWORD wait = ::WaitForSingleObject(slot.event, timeoutMs);
  if (wait == WAIT_OBJECT_0 && ::GetOverlappedResult(file, &slot.overlapped, &done, FALSE)) {
    *transferred = done;
    return HidIo::kDone;
  }
  // The error is taken before CancelIoEx and the second GetOverlappedResult can overwrite the last
  // error.
  const DWORD error = wait == WAIT_OBJECT_0 ? ::GetLastError() : 0;
  if (wait != WAIT_OBJECT_0) ::CancelIoEx(file, &slot.overlapped);
  // The blocking wait returns only once the transfer has ended, so the OVERLAPPED and the buffer
  // are free when Complete returns.
  if (::GetOverlappedResult(file, &slot.overlapped, &done, TRUE)) {
    *transferred = done;  // finished just before the cancel
    return HidIo::kDone;
  }
  *transferred = 0;
  // Only a real time-out gives kTimeout; WAIT_FAILED and a failed completion both give kFailed.
  if (wait == WAIT_TIMEOUT) return HidIo::kTimeout;
  LogPrint(LOG_HID, "HID transfer failed err = %lu", static_cast<unsigned long>(error ? error : ::GetLastError()));
  return HidIo::kFailed;
}

class WinHidPort final : public HidPort {
 public:
  WinHidPort() {
    // Manual-reset events, reset before each transfer; a failed CreateEventW leaves a null event,
    // which StartWrite and Read then reject.
    for (IoSlot& s : m_slots) s.event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_read.event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~WinHidPort() override {
    m_readHandle.Close();
    m_writeHandle.Close();
    for (IoSlot& s : m_slots)
      if (s.event) ::CloseHandle(s.event);
    if (m_read.event) ::CloseHandle(m_read.event);
  }

  std::vector<HidInterfaceInfo> Enumerate() override {
    std::vector<HidInterfaceInfo> found;
    GUID hidGuid;
    ::HidD_GetHidGuid(&hidGuid);
    HDEVINFO set = ::SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return found;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    // The loop ends when SetupDiEnumDeviceInterfaces fails, which it does past the last interface.
    for (DWORD index = 0; ::SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, index, &data); ++index) {
      DWORD needed = 0;
      ::SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr);
      if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
      std::vector<std::uint8_t> buffer(needed);
      auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
      // cbSize must hold the fixed structure size, not `needed`.
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
      if (!::SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, nullptr)) continue;
      HidInterfaceInfo info;
      info.path = FromWString(detail->DevicePath);
      // No access rights: the attributes can be read even from a device that
      // another program holds open.
      HANDLE h = ::CreateFileW(detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof attributes;
        if (::HidD_GetAttributes(h, &attributes)) {
          info.attributesRead = true;
          info.vendorId = attributes.VendorID;
          info.productId = attributes.ProductID;
        }
        ::CloseHandle(h);
      }
      // Interfaces whose attributes could not be read are still listed, with attributesRead left
      // false.
      found.push_back(std::move(info));
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return found;
  }

  bool Open(const std::u16string& path) override {
    // Refuses while an earlier close still waits for a transfer to release its handle.
    if (m_readHandle.Busy() || m_writeHandle.Busy()) return false;  // still draining a close
    const std::wstring wide = ToWString(path);
    HANDLE r = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
    if (r == INVALID_HANDLE_VALUE) return false;
    HANDLE w = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
    if (w == INVALID_HANDLE_VALUE) {
      ::CloseHandle(r);
      return false;
    }
    if (!m_readHandle.Set(r)) ::CloseHandle(r);
    if (!m_writeHandle.Set(w)) ::CloseHandle(w);
    return true;
  }

  bool ReadOpen() const override { return m_readHandle.IsOpen(); }
  bool WriteOpen() const override { return m_writeHandle.IsOpen(); }
  void CloseRead() override { m_readHandle.Close(); }
  void CloseWrite() override { m_writeHandle.Close(); }

  // Rejects an out-of-range slot, a busy slot, a missing event or a closed write handle. On
  // success the user taken by Acquire stays counted until FinishWrite.
  bool StartWrite(int slot, const std::uint8_t* report, std::size_t size) override {
    if (slot < 0 || slot >= kSlotCount) return false;
    IoSlot& s = m_slots[static_cast<std::size_t>(slot)];
    if (s.busy || !s.event) return false;
    HANDLE h = m_writeHandle.Acquire();
    if (h == INVALID_HANDLE_VALUE) return false;
    s.overlapped = OVERLAPPED{};
    s.overlapped.hEvent = s.event;
    ::ResetEvent(s.event);
    // False with ERROR_IO_PENDING means the write started; true means it already finished and set
    // the event. FinishWrite collects both.
    if (!::WriteFile(h, report, static_cast<DWORD>(size), nullptr, &s.overlapped) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      LogPrint(LOG_HID, "Write file failed err  ==%lu,result = %d", static_cast<unsigned long>(::GetLastError()), 0);
      m_writeHandle.Release();
      return false;
    }
    // Covers a Close that ran after Acquire but before WriteFile, when there was no transfer yet
    // for it to cancel.
    m_writeHandle.CancelIfClosing(h, &s.overlapped);
    s.file = h;
    s.busy = true;
    return true;
  }

  HidIo FinishWrite(int slot, std::uint32_t timeoutMs, std::size_t* written) override {
    *written = 0;
    if (slot < 0 || slot >= kSlotCount) return HidIo::kFailed;
    IoSlot& s = m_slots[static_cast<std::size_t>(slot)];
    // A FinishWrite with no StartWrite before it fails without touching the handle's user count.
    if (!s.busy) return HidIo::kFailed;
    const HidIo result = Complete(s.file, s, timeoutMs, written);
    // The slot is freed on every outcome, since Complete has already waited out any cancel.
    s.busy = false;
    s.file = INVALID_HANDLE_VALUE;
    m_writeHandle.Release();
    return result;
  }

  HidIo Read(std::uint8_t* buffer, std::size_t size, std::uint32_t timeoutMs, std::size_t* received) override {
    *received = 0;
    if (!m_read.event) return HidIo::kFailed;
    HANDLE h = m_readHandle.Acquire();
    // A closed or closing handle gives kClosed, so callers can tell a shut link from a failed
    // transfer.
    if (h == INVALID_HANDLE_VALUE) return HidIo::kClosed;
    m_read.overlapped = OVERLAPPED{};
    m_read.overlapped.hEvent = m_read.event;
    ::ResetEvent(m_read.event);
    HidIo result;
    if (!::ReadFile(h, buffer, static_cast<DWORD>(size), nullptr, &m_read.overlapped) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      LogPrint(LOG_HID, "Read file failed err = %lu", static_cast<unsigned long>(::GetLastError()));
      result = HidIo::kFailed;
    } else {
      m_readHandle.CancelIfClosing(h, &m_read.overlapped);
      result = Complete(h, m_read, timeoutMs, received);
    }
    // Released on both paths, so the user count stays balanced.
    m_readHandle.Release();
    return result;
  }

 private:
  SharedHandle m_readHandle;
  SharedHandle m_writeHandle;
  std::array<IoSlot, kSlotCount> m_slots{};
  IoSlot m_read;
};

}  // namespace

std::unique_ptr<HidPort> CreateSystemHidPort() { return std::make_unique<WinHidPort>(); }

}  // namespace quorvex
