// Closing this process's own open handles on USB disks, so that the user can
// unplug the dongle while the program runs from it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvex {

using HandleValue = std::uintptr_t;

// The process's view of its own handles; the Windows implementation asks the
// system, tests give a fake.
class IOwnHandles {
 public:
  virtual ~IOwnHandles() = default;
  // This process's handles, in the order of the system's handle list.
  virtual std::vector<HandleValue> List() = 0;
  // The object type name ("File", "Event", ...); empty when it cannot be read.
  virtual std::u16string TypeName(HandleValue handle) = 0;
  // A FILE_TYPE_* value.
  virtual int FileType(HandleValue handle) = 0;
  // The final path ("\\?\X:\..."); empty when it cannot be read.
  virtual std::u16string FinalPath(HandleValue handle) = 0;
  virtual bool IsUsbVolume(char16_t driveLetter) = 0;
  virtual void Close(HandleValue handle) = 0;
  // Whether the handle is the one the runtime keeps for the current directory.
  virtual bool IsCurrentDirectory(HandleValue handle) = 0;
  // Makes a folder on another volume the current directory, which lets the
  // runtime release its handle on this one. False when it could not.
  virtual bool MoveCurrentDirectoryOff(char16_t driveLetter) = 0;
};

inline constexpr int kFileTypeDisk = 1;  // FILE_TYPE_DISK

// Closes the first own handle of a file or folder on a USB disk. Returns 0.
// The current directory's handle is never closed here (the runtime closes it
// itself later, and would then close whatever reused the value): the current
// directory moves off the volume instead. Once `givenUp` is set (the exit
// began while a drive held the walk up) nothing more is closed or moved: the
// handle values may belong to other objects by then.
int CloseFilesOnUsbDisk(IOwnHandles& handles, const std::atomic<bool>* givenUp = nullptr);

#if defined(_WIN32)
std::unique_ptr<IOwnHandles> CreateSystemOwnHandles();
int CloseFilesOnUsbDisk(const std::atomic<bool>* givenUp = nullptr);
// True when the volume of the drive letter sits on the USB bus.
bool IsUsbVolume(char16_t driveLetter);
#endif

}  // namespace quorvex
