/*
 * Unpacks a zip archive into a folder through minizip, which reads the archive via the stdio
 * callbacks below so that the path travels as a filesystem path. ExtractZipToFolder picks the
 * target, opens the archive (also trying a ".zip" suffix), checks the entry count and the sum of
 * declared sizes against the limits, then hands each entry to ExtractEntry. ExtractEntry decodes
 * the name, filters it through SafeEntryPath and writes through an ExtractWriter, which is
 * FileWriter unless the caller passes another. Counts of files, folders, refusals and failures
 * gather in an ExtractReport.
 */
#include "app/logic/zip_extract.h"

#include <minizip/unzip.h>

#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "core/log.h"
#include "core/text.h"

namespace fs = std::filesystem;

namespace quorvex {
namespace {

// Upper half of code page 437, the zip format's default for names without the
// UTF-8 flag.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// minizip reads the archive through these, so the archive path is a
// filesystem path of any length (wide on Windows) rather than a fixed buffer.
voidpf ZCALLBACK OpenArchive(voidpf, const void* filename, int mode) {
  // Only plain read mode is served; any write or create mode returns null, so minizip cannot open
  // the archive for change.
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ || filename == nullptr) return nullptr;
  // The "filename" is the fs::path whose address OpenZip passes to unzOpen2_64, so it must outlive
  // that call.
  const fs::path& path = *static_cast<const fs::path*>(filename);
#if defined(_WIN32)
  return _wfopen(path.c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

uLong ZCALLBACK ReadArchive(voidpf, voidpf stream, void* buf, uLong size) {
  return static_cast<uLong>(std::fread(buf, 1, size, static_cast<FILE*>(stream)));
}

// Writes are refused by reporting zero bytes written.
uLong ZCALLBACK WriteArchive(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK TellArchive(voidpf, voidpf stream) {
#if defined(_WIN32)
  return static_cast<ZPOS64_T>(_ftelli64(static_cast<FILE*>(stream)));
#else
  return static_cast<ZPOS64_T>(ftello(static_cast<FILE*>(stream)));
#endif
}

// minizip's origin constants map onto stdio's, and any other origin is taken as the start; the
// result is 0 on success and -1 on failure.
long ZCALLBACK SeekArchive(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  int whence = SEEK_SET;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) whence = SEEK_CUR;
  if (origin == ZLIB_FILEFUNC_SEEK_END) whence = SEEK_END;
#if defined(_WIN32)
  return _fseeki64(static_cast<FILE*>(stream), static_cast<__int64>(offset), whence) == 0 ? 0 : -1;
#else
  return fseeko(static_cast<FILE*>(stream), static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
#endif
}

int ZCALLBACK CloseArchive(voidpf, voidpf stream) { return std::fclose(static_cast<FILE*>(stream)); }
int ZCALLBACK ErrorArchive(voidpf, voidpf stream) { return std::ferror(static_cast<FILE*>(stream)); }

unzFile OpenZip(const fs::path& path) {
  zlib_filefunc64_def functions{};
  functions.zopen64_file = OpenArchive;
  functions.zread_file = ReadArchive;
  functions.zwrite_file = WriteArchive;
  functions.ztell64_file = TellArchive;
  functions.zseek64_file = SeekArchive;
  functions.zclose_file = CloseArchive;
  functions.zerror_file = ErrorArchive;
  return unzOpen2_64(&path, &functions);
}

// Writes entries to real files and holds at most one open output at a time.
class FileWriter : public ExtractWriter {
 public:
  ~FileWriter() override {
    // Closes an output that an abandoned entry left open.
    if (m_out != nullptr) std::fclose(m_out);
  }
  void MakeFolders(const fs::path& folder) override {
    std::error_code ec;
    fs::create_directories(folder, ec);
  }
  bool Open(const fs::path& file) override {
#if defined(_WIN32)
    m_out = _wfopen(file.c_str(), L"wb");
#else
    m_out = std::fopen(file.c_str(), "wb");
#endif
    return m_out != nullptr;
  }
  // A short write counts as a failure.
  bool Write(const char* data, std::size_t size) override { return std::fwrite(data, 1, size, m_out) == size; }
  bool Close() override {
    // Called only after a successful Open, as ExtractEntry does; the pointer is cleared so the
    // destructor does not close the file a second time.
    const bool ok = std::fclose(m_out) == 0;
    m_out = nullptr;
    return ok;
  }
  void Remove(const fs::path& file) override {
    std::error_code ec;
    fs::remove(file, ec);
  }

 private:
  FILE* m_out = nullptr;
};

// Lets ZipHandle close the archive on every return path of ExtractZipToFolder.
struct ZipCloser {
  void operator()(void* zip) const { unzClose(zip); }
};
using ZipHandle = std::unique_ptr<void, ZipCloser>;

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // A lead byte is read only by its length class; a stray continuation byte, or a byte of 0xF8
    // and up, gives extra 0 and fails.
    const std::size_t extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    if (extra == 0 || i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

// Reads the current entry's information with a name buffer sized from the
// entry itself (plus its terminator), so no name is cut.
bool CurrentEntry(unzFile zip, unz_file_info64* info, std::string* rawName) {
  // The first call only learns size_filename; the second reads the name into a buffer one larger
  // for the terminator.
  if (unzGetCurrentFileInfo64(zip, info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  std::vector<char> name(static_cast<std::size_t>(info->size_filename) + 1, '\0');
  if (unzGetCurrentFileInfo64(zip, info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr, 0) !=
      UNZ_OK)
    return false;
  // Only size_filename bytes are kept, so the terminator is dropped.
  rawName->assign(name.data(), static_cast<std::size_t>(info->size_filename));
  return true;
}

enum class EntryOutcome { kDone, kSkipped, kFailed };

EntryOutcome ExtractEntry(unzFile zip, const fs::path& target, const FileTimeSetter& setTime, ExtractWriter& writer,
                          std::uint64_t* bytesLeft, ExtractReport* report) {
  unz_file_info64 info{};
  std::string raw;
  if (!CurrentEntry(zip, &info, &raw)) return EntryOutcome::kFailed;
  fs::path relative;
  bool isFolder = false;
  // Bit 0x800 of the entry's flags is the zip format's UTF-8 name flag. A refused name is counted
  // and skipped rather than failed, so the other entries are still extracted.
  if (!SafeEntryPath(DecodeEntryName(raw, (info.flag & 0x800) != 0), &relative, &isFolder)) {
    ++report->refused;
    LogPrint(LOG_GENERAL, "unzip: entry outside the target refused");
    return EntryOutcome::kSkipped;
  }
  const fs::path outPath = target / relative;
  // Folder entries are created and counted, then return kSkipped, which the caller treats as
  // success.
  if (isFolder) {
    writer.MakeFolders(outPath);
    ++report->folders;
    return EntryOutcome::kSkipped;
  }
  if (unzOpenCurrentFilePassword(zip, nullptr) != UNZ_OK) return EntryOutcome::kFailed;
  if (outPath.has_parent_path()) writer.MakeFolders(outPath.parent_path());
  // An output that cannot be opened is counted as failed but returns kSkipped, so the loop goes
  // on; ExtractZipToFolder's final check still turns the result into kEntryFailed.
  if (!writer.Open(outPath)) {
    unzCloseCurrentFile(zip);
    ++report->failed;
    return EntryOutcome::kSkipped;
  }
  std::vector<char> buffer(8192);
  bool ok = true;
  for (;;) {
    const int got = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (got < 0) {
      ok = false;
      break;
    }
    if (got == 0) break;
    // bytesLeft is shared by all entries, so the decompressed bytes together stay within
    // maxTotalBytes even when an entry yields more than it declared.
    if (static_cast<std::uint64_t>(got) > *bytesLeft) {
      ok = false;
      break;
    }
    *bytesLeft -= static_cast<std::uint64_t>(got);
    if (!writer.Write(buffer.data(), static_cast<std::size_t>(got))) {
      ok = false;
      break;
    }
  }
  // The writer is closed before anything is removed, so Remove deletes a closed file.
  if (!writer.Close()) ok = false;
  // The close checks the entry's CRC: a damaged entry fails here at the latest.
  if (unzCloseCurrentFile(zip) != UNZ_OK) ok = false;
  // Partial output is deleted, and the kFailed outcome stops the whole extraction.
  if (!ok) {
    writer.Remove(outPath);
    return EntryOutcome::kFailed;
  }
  // The entry's DOS date and time go to the setter only for a complete file, and only when a
  // setter was given.
  if (setTime) setTime(outPath, static_cast<std::uint32_t>(info.dosDate));
  ++report->files;
  return EntryOutcome::kDone;
}

// Windows (10 and earlier) opens a device for these names in any folder,
// whatever follows the first dot, with spaces before that dot ignored and in
// any case: "nul", "Con.txt", "CON .log"; COM and LPT also take a
// superscript 1 to 3 as their digit.
bool IsDeviceName(const std::u16string& part) {
  // The stem is the text before the first dot, with trailing spaces removed and ASCII letters
  // upper-cased: "CON .log" becomes "CON" and matches.
  std::u16string stem = part.substr(0, part.find(u'.'));
  while (!stem.empty() && stem.back() == u' ') stem.pop_back();
  for (char16_t& c : stem)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  static const char16_t* const kPlain[] = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"};
  for (const char16_t* name : kPlain)
    if (stem == name) return true;
  // Only four-character stems qualify: "com1" and "LPT9" match, while "COM10" and "COMX" do not.
  if (stem.size() != 4 || (stem.compare(0, 3, u"COM") != 0 && stem.compare(0, 3, u"LPT") != 0)) return false;
  const char16_t digit = stem[3];
  return (digit >= u'0' && digit <= u'9') || digit == u'\u00b9' || digit == u'\u00b2' || digit == u'\u00b3';
}

}  // namespace

std::u16string DecodeEntryName(std::string_view raw, bool utf8Flag) {
  // The flag, or a name that passes IsValidUtf8, means UTF-8 decoding; any other name is mapped
  // byte by byte, ASCII as it is and upper-half bytes through kCp437High.
  if (utf8Flag || IsValidUtf8(raw)) return Utf8ToWide(std::string(raw));
  std::u16string out;
  out.reserve(raw.size());
  for (char c : raw) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(b < 0x80 ? static_cast<char16_t>(b) : kCp437High[b - 0x80]);
  }
  return out;
}

bool SafeEntryPath(const std::u16string& name, fs::path* relative, bool* isFolder) {
  *relative = fs::path();
  *isFolder = false;
  // Refused: an empty name, a leading slash or backslash, any colon (so no drive letter such as
  // C:), and an embedded zero.
  if (name.empty()) return false;
  if (name.front() == u'/' || name.front() == u'\\') return false;
  if (name.find(u':') != std::u16string::npos) return false;
  if (name.find(u'\0') != std::u16string::npos) return false;
  *isFolder = name.back() == u'/' || name.back() == u'\\';
  std::size_t start = 0;
  // Running to start == size gives a trailing separator one last empty part, which is skipped:
  // "a/./b/" yields a/b with isFolder true.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of(u"/\\", start);
    if (end == std::u16string::npos) end = name.size();
    const std::u16string part = name.substr(start, end - start);
    // A ".." part anywhere refuses the whole entry rather than being resolved.
    if (part == u"..") return false;
    // Windows drops trailing dots and spaces ("a." is "a", ".. " is ".."), so
    // such a name is not what it seems; and a device name is no file.
    if (part != u"." && !part.empty() && (part.back() == u'.' || part.back() == u' ')) return false;
    if (IsDeviceName(part)) return false;
    if (!part.empty() && part != u".") *relative /= fs::u8path(WideToUtf8(part));
    start = end + 1;
  }
  // A name made only of separators and "." parts, such as "./", yields an empty path and is
  // refused.
  return !relative->empty();
}

ExtractResult ExtractZipToFolder(const fs::path& archive, const fs::path& targetIn, const FileTimeSetter& setTime,
                                 const ExtractLimits& limits, ExtractReport* reportOut, ExtractWriter* writerIn) {
  ExtractReport localReport;
  // The report is always reset, and a local one is used when the caller passes none.
  ExtractReport* report = reportOut != nullptr ? reportOut : &localReport;
  *report = ExtractReport{};
  FileWriter files;
  ExtractWriter& writer = writerIn != nullptr ? *writerIn : files;

  std::error_code ec;
  fs::path target = targetIn;
  // A missing or non-folder target falls back to the archive's folder: an empty target with the
  // archive "dl/x.zip" gives "dl".
  const bool derived = target.empty() || !fs::is_directory(target, ec);
  if (derived) {
    if (!archive.has_parent_path()) return ExtractResult::kNoTarget;
    target = archive.parent_path();
  }
  // The target is made absolute against the current folder; a failure here gives kNoTarget.
  target = fs::absolute(target, ec);
  if (ec || !fs::is_directory(target, ec)) return ExtractResult::kNoTarget;

  ZipHandle zip(OpenZip(archive));
  if (!zip) {
    // Example: "dl/PeerScope" is retried as "dl/PeerScope.zip".
    fs::path withSuffix = archive;
    withSuffix += ".zip";
    zip.reset(OpenZip(withSuffix));
  }
  if (!zip) return ExtractResult::kCannotOpen;
  if (derived) {
    // With a derived target, the process's current folder is changed to it; entries are still
    // written under the absolute target.
    fs::current_path(target, ec);
    if (ec) return ExtractResult::kNoTarget;
  }

  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) return ExtractResult::kEntryFailed;
  // The count is checked before any entry is read.
  if (global.number_entry > limits.maxEntries) return ExtractResult::kLimitExceeded;

  // The sizes the archive declares bound what the reader will give; check
  // their sum before anything is written.
  std::uint64_t declared = 0;
  for (int rc = unzGoToFirstFile(zip.get()); rc == UNZ_OK; rc = unzGoToNextFile(zip.get())) {
    unz_file_info64 info{};
    // An unreadable entry header ends the sum early; the extraction pass then meets the same
    // entry.
    if (unzGetCurrentFileInfo64(zip.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    declared += info.uncompressed_size;
    if (declared > limits.maxTotalBytes) return ExtractResult::kLimitExceeded;
  }

  std::uint64_t bytesLeft = limits.maxTotalBytes;
  ExtractResult result = ExtractResult::kOk;
  // The condition only keeps an archive with no entries out of the loop; otherwise the loop ends
  // through rc.
  for (int rc = unzGoToFirstFile(zip.get()); global.number_entry > 0; rc = unzGoToNextFile(zip.get())) {
    if (rc == UNZ_END_OF_LIST_OF_FILE) break;
    if (rc != UNZ_OK) {
      result = ExtractResult::kEntryFailed;
      break;
    }
    // Only kFailed stops the loop; refused names, folders and unopenable outputs carry on.
    if (ExtractEntry(zip.get(), target, setTime, writer, &bytesLeft, report) == EntryOutcome::kFailed) {
      ++report->failed;
      result = ExtractResult::kEntryFailed;
      break;
    }
  }
  // This also catches the failures counted for unopenable outputs, so the result is kEntryFailed
  // even when the loop ran to the end.
  if (report->failed > 0) result = ExtractResult::kEntryFailed;
  LogPrint(LOG_GENERAL, "unzip: %u files, %u folders, %u refused, %u failed", report->files, report->folders,
           report->refused, report->failed);
  return result;
}

}  // namespace quorvex
