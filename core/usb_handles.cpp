/*
 * Walks this process's own handles through IOwnHandles and frees one that keeps a USB disk busy.
 * Only handles whose type name is File and whose file type is disk have their final path read. The
 * first path whose drive letter is on a USB volume ends the walk. That handle is either closed or,
 * when it is the runtime's current-directory handle, freed by moving the current directory to
 * another volume.
 */
#include "core/usb_handles.h"

#include "core/log.h"
#include "core/text.h"

namespace quorvex {
namespace {

// Folds only ASCII A to Z to lowercase, and b must end with a zero. The strings are equal only
// when both end at the same place, so "Files" does not match "File".
bool EqualsNoCase(const std::u16string& a, const char16_t* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return i == a.size() && b[i] == 0;
}

// The drive letter of a "\\?\X:\..." path, or 0 for any other form (UNC,
// device or volume-GUID paths have no letter of their own).
char16_t DriveLetterOf(const std::u16string& path) {
  // The prefix takes four characters and the letter, colon and backslash sit at 4 to 6, so seven
  // is the shortest form: "\\?\E:\a.txt" gives 'E'.
  if (path.size() < 7 || path.compare(0, 4, u"\\\\?\\") != 0) return 0;
  const char16_t letter = path[4];
  const bool isLetter = (letter >= u'A' && letter <= u'Z') || (letter >= u'a' && letter <= u'z');
  return isLetter && path[5] == u':' && path[6] == u'\\' ? letter : 0;
}

}  // namespace

int CloseFilesOnUsbDisk(IOwnHandles& handles, const std::atomic<bool>* givenUp) {
  auto gaveUp = [givenUp] { return givenUp != nullptr && givenUp->load(); };
  const std::vector<HandleValue> own = handles.List();
  LogPrint(LOG_GENERAL, "pInfo->NumberOfHandles = %d,array count = %d", static_cast<int>(own.size()),
           static_cast<int>(own.size()));
  int count = 0;
  for (const HandleValue handle : own) {
    if (gaveUp()) break;
    if (!EqualsNoCase(handles.TypeName(handle), u"File")) continue;
    ++count;
    const int fileType = handles.FileType(handle);
    // Only disk files are asked for their path: the query can block for ever on
    // a pipe with a pending synchronous read.
    if (fileType != kFileTypeDisk) {
      LogPrint(LOG_GENERAL, "index = %d,File Type = %d,File Path = %s", count, fileType, "");
      continue;
    }
    const std::u16string path = handles.FinalPath(handle);
    const std::string ansiPath = WideToAnsi(path);
    LogPrint(LOG_GENERAL, "index = %d,File Type = %d,File Path = %s", count, fileType, ansiPath.c_str());
    const char16_t letter = DriveLetterOf(path);
    if (letter == 0 || !handles.IsUsbVolume(letter)) continue;
    if (gaveUp()) break;
    // Each call acts at most once: it stops after closing a handle or after moving the current
    // directory, while a failed move goes on to the next handle.
    if (handles.IsCurrentDirectory(handle)) {
      if (handles.MoveCurrentDirectoryOff(letter)) {
        LogPrint(LOG_GENERAL, "current directory moved off the USB disk, index = %d,File Path = %s", count,
                 ansiPath.c_str());
        break;
      }
      LogPrint(LOG_GENERAL, "current directory on the USB disk could not be moved, index = %d", count);
      continue;
    }
    LogPrint(LOG_GENERAL, "close handle index = %d,File Type = %d,File Path = %s,handle = 0x%llx,info handle = 0x%llx",
             count, 1, ansiPath.c_str(), static_cast<unsigned long long>(handle),
             static_cast<unsigned long long>(handle));
    handles.Close(handle);
    break;
  }
  return 0;
}

}  // namespace quorvex
