/*
 * Tests CloseFilesOnUsbDisk against a scripted set of the process's own handles. FakeOwnHandles
 * answers each IOwnHandles query from a table of handle values, each with a type name, file type
 * and final path, and treats the letters in its string as USB volumes. It records every Close,
 * path query and current-directory move, so a test can check exactly what one walk did. The cases
 * expect the first matching handle to be released, with a failed directory move not counting, and
 * the onVolumeQuery hook lets a test give up the walk while a drive is being asked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/usb_handles.h"

namespace quorvex {
namespace {

// Both differ from kFileTypeDisk, so handles carrying them must not count as disk files.
constexpr int kFileTypeChar = 2, kFileTypePipe = 3;

// A handle's canned answers; the defaults describe an unnamed disk handle with no path.
struct FakeHandle {
  std::u16string type;
  int fileType = kFileTypeDisk;
  std::u16string path;
};

class FakeOwnHandles : public IOwnHandles {
 public:
  // The table is taken by value and moved in, so each case's own table stays unchanged.
  FakeOwnHandles(std::vector<std::pair<HandleValue, FakeHandle>> handles, std::u16string usbLetters)
      : m_handles(std::move(handles)), m_usb(std::move(usbLetters)) {}

  // Values come out in table order, which is the order the walk visits them.
  std::vector<HandleValue> List() override {
    std::vector<HandleValue> out;
    for (const auto& h : m_handles) out.push_back(h.first);
    return out;
  }
  std::u16string TypeName(HandleValue h) override { return Find(h).type; }
  int FileType(HandleValue h) override { return Find(h).fileType; }
  std::u16string FinalPath(HandleValue h) override {
    // Each path query is logged so a test can prove which handles were asked for a path.
    pathQueries.push_back(h);
    return Find(h).path;
  }
  bool IsUsbVolume(char16_t letter) override {
    // The hook runs before the answer, letting a test change shared state while the walk waits on
    // the drive.
    if (onVolumeQuery) onVolumeQuery();
    return m_usb.find(letter) != std::u16string::npos;
  }
  // Close only records the value; nothing is really closed.
  void Close(HandleValue h) override { closed.push_back(h); }
  bool IsCurrentDirectory(HandleValue h) override { return h == currentDirectory; }
  bool MoveCurrentDirectoryOff(char16_t letter) override {
    moves.push_back(letter);
    // The attempt is logged even when moveWorks is false, so a failed move still shows in moves.
    return moveWorks;
  }

  std::vector<HandleValue> closed, pathQueries;
  // 0 matches no handle in any table here, so by default no handle is the current directory.
  HandleValue currentDirectory = 0;
  bool moveWorks = true;
  std::function<void()> onVolumeQuery;
  std::u16string moves;

 private:
  const FakeHandle& Find(HandleValue h) {
    for (const auto& e : m_handles)
      if (e.first == h) return e.second;
    // An unknown value gets a shared default with an empty type and path, so a lookup never fails.
    static const FakeHandle none;
    return none;
  }
  std::vector<std::pair<HandleValue, FakeHandle>> m_handles;
  std::u16string m_usb;
};

TEST(CloseFilesOnUsbDisk, ClosesOnlyTheFirstOwnFileOnAUsbDisk) {
  struct Case {
    const char* what;
    std::vector<std::pair<HandleValue, FakeHandle>> handles;
    std::vector<HandleValue> closed;
  } cases[] = {
      {"two files on the USB disk: only the first in list order",
       {{0x10, {u"File", kFileTypeDisk, u"\\\\?\\E:\\a.txt"}}, {0x14, {u"File", kFileTypeDisk, u"\\\\?\\E:\\b"}}},
       {0x10}},
      {"a file on the fixed disk stays open",
       {{0x10, {u"File", kFileTypeDisk, u"\\\\?\\C:\\Windows\\x.dll"}}},
       {}},
      {"the type name is compared without regard to case; folders count",
       {{0x08, {u"Event", kFileTypeDisk, u"\\\\?\\E:\\x"}}, {0x0C, {u"FILE", kFileTypeDisk, u"\\\\?\\E:\\dir"}}},
       {0x0C}},
      {"pipes and consoles are not disk files",
       {{0x10, {u"File", kFileTypePipe, u"\\\\?\\E:\\p"}}, {0x14, {u"File", kFileTypeChar, u"\\\\?\\E:\\c"}}},
       {}},
      {"paths without a drive letter of their own are left alone",
       {{0x10, {u"File", kFileTypeDisk, u"\\\\?\\UNC\\server\\share\\f"}},
        {0x14, {u"File", kFileTypeDisk, u"\\\\?\\Volume{1234}\\f"}},
        {0x18, {u"File", kFileTypeDisk, u""}},
        {0x1C, {u"File", kFileTypeDisk, u"\\\\?\\E:"}}},
       {}},
      {"an unreadable type is skipped, the next file still counts",
       {{0x10, {u"", kFileTypeDisk, u"\\\\?\\E:\\a"}}, {0x14, {u"File", kFileTypeDisk, u"\\\\?\\E:\\b"}}},
       {0x14}},
      {"no handles at all", {}, {}},
  };
  for (auto& c : cases) {
    // Only E and U are USB volumes, so the C: path stays open.
    FakeOwnHandles fake(c.handles, u"EU");
    // The return is 0 in every case, whether something was closed or not.
    EXPECT_EQ(CloseFilesOnUsbDisk(fake), 0);
    EXPECT_EQ(fake.closed, c.closed) << c.what;
  }
}

// The current directory's handle belongs to the runtime: closing it would let
// the runtime close it a second time later, taking whatever handle reused the
// value. The directory moves off the volume instead, and that counts as the
// one handle released.
TEST(CloseFilesOnUsbDisk, MovesTheCurrentDirectoryInsteadOfClosingItsHandle) {
  struct Case {
    const char* what;
    HandleValue currentDirectory;
    bool moveWorks;
    std::vector<HandleValue> closed;
    std::u16string moves;
  } cases[] = {
      {"current directory first on the USB disk: moved, nothing closed", 0x0C, true, {}, u"E"},
      {"a move that fails leaves it open and the next one is closed", 0x0C, false, {0x10}, u"E"},
      {"current directory on the fixed disk: left alone, the first USB handle closed", 0x08, true, {0x0C}, u""},
      {"current directory after the first USB handle: that one is closed", 0x14, true, {0x0C}, u""},
  };
  for (const auto& c : cases) {
    // A fixed-disk handle comes first, then three on E:, so where the current directory sits
    // decides what is released.
    FakeOwnHandles fake({{0x08, {u"File", kFileTypeDisk, u"\\\\?\\C:\\Users"}},
                         {0x0C, {u"File", kFileTypeDisk, u"\\\\?\\E:\\"}},
                         {0x10, {u"File", kFileTypeDisk, u"\\\\?\\E:\\a.txt"}},
                         {0x14, {u"File", kFileTypeDisk, u"\\\\?\\E:\\bin"}}},
                        u"E");
    fake.currentDirectory = c.currentDirectory;
    // With moveWorks false the move is still tried and logged, then the walk goes on and closes
    // 0x10, the next USB handle.
    fake.moveWorks = c.moveWorks;
    EXPECT_EQ(CloseFilesOnUsbDisk(fake), 0);
    EXPECT_EQ(fake.closed, c.closed) << c.what;
    EXPECT_EQ(fake.moves, c.moves) << c.what;
    // Whatever else happens, the current directory's own handle never reaches Close.
    for (HandleValue h : fake.closed) EXPECT_NE(h, c.currentDirectory) << c.what;
  }
}

// The exit stops waiting for a walk that a drive holds up: by the time the
// drive answers, the values listed may name other objects, so the walk closes
// and moves nothing more.
TEST(CloseFilesOnUsbDisk, AWalkGivenUpWhileADriveAnswersLeavesEverythingAsItIs) {
  struct Case {
    const char* what;
    HandleValue currentDirectory;
  } cases[] = {
      {"a file on the USB disk", 0},
      {"the current directory on the USB disk", 0x0C},
  };
  for (const auto& c : cases) {
    FakeOwnHandles fake({{0x0C, {u"File", kFileTypeDisk, u"\\\\?\\E:\\a.txt"}},
                         {0x10, {u"File", kFileTypeDisk, u"\\\\?\\E:\\b.txt"}}},
                        u"E");
    fake.currentDirectory = c.currentDirectory;
    std::atomic<bool> givenUp{false};
    int queries = 0;
    // The first volume query sets givenUp while the drive answers, so from then on the walk must
    // act on nothing.
    fake.onVolumeQuery = [&] {
      ++queries;
      givenUp.store(true);
    };
    // The flag is passed by address and read during the walk; the one-argument calls in the other
    // tests never set it.
    EXPECT_EQ(CloseFilesOnUsbDisk(fake, &givenUp), 0);
    EXPECT_TRUE(fake.closed.empty()) << c.what;
    EXPECT_TRUE(fake.moves.empty()) << c.what;
    EXPECT_EQ(queries, 1) << c.what;  // and no further handle is looked at
  }
}

TEST(CloseFilesOnUsbDisk, NeverAsksAPipeForItsPath) {
  FakeOwnHandles fake({{0x10, {u"File", kFileTypePipe, u"\\\\?\\E:\\p"}},
                       {0x14, {u"File", kFileTypeDisk, u"\\\\?\\C:\\f"}}},
                      u"E");
  CloseFilesOnUsbDisk(fake);
  // Only 0x14, the disk file, is asked for its path: the pipe is rejected by its file type before
  // any path query.
  EXPECT_EQ(fake.pathQueries, std::vector<HandleValue>{0x14});
  EXPECT_TRUE(fake.closed.empty());
}

}  // namespace
}  // namespace quorvex
