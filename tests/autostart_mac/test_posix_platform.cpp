#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "autostart/mac/posix_platform.h"

namespace quorvex::macwatch {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(PosixMainLoop, TasksInOrderTimersWhenDue) {
  PosixMainLoop loop;
  std::vector<std::string> seen;  // touched only on the loop's thread
  const auto t0 = std::chrono::steady_clock::now();
  loop.PostAfter(60ms, [&] {
    seen.push_back("late");
    loop.Quit();
  });
  loop.PostAfter(20ms, [&] { seen.push_back("early"); });
  loop.PostAfter(20ms, [&] { seen.push_back("early2"); });
  loop.Post([&] {
    seen.push_back("a");
    loop.Post([&] { seen.push_back("c"); });
  });
  loop.Post([&] { seen.push_back("b"); });
  loop.Run();
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "early", "early2", "late"}));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 60ms);
}

TEST(PosixMainLoop, OtherThreadsPostAndQuit) {
  PosixMainLoop loop;
  std::atomic<int> ran{0};
  std::thread poster([&] {
    for (int i = 0; i < 1000; ++i) loop.Post([&] { ran.fetch_add(1); });
    loop.Post([&] { loop.Quit(); });
  });
  loop.Run();
  poster.join();
  EXPECT_EQ(ran.load(), 1000);

  // Quit from another thread, before or while the loop sleeps with nothing to do.
  std::thread quitter([&] { loop.Quit(); });
  loop.Run();
  quitter.join();
  // A Quit before Run ends that Run (the thread above may well have won the race).
  loop.Quit();
  loop.Run();
  // and does not end the one after it.
  bool timerRan = false;
  loop.PostAfter(30ms, [&] {
    timerRan = true;
    loop.Quit();
  });
  loop.Run();
  EXPECT_TRUE(timerRan);
}

TEST(PosixFiles, CopyRemoveReadAndResolve) {
  std::string tmpl = (fs::temp_directory_path() / "qvfilesXXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path root = tmpl;
  PosixFiles files;
  const fs::path app = root / "vol" / "A.app";
  fs::create_directories(app / "Contents" / "MacOS");
  std::ofstream(app / "Contents" / "MacOS" / "bin") << "exe";
  fs::create_symlink("MacOS/bin", app / "Contents" / "link");

  const std::string dest = (root / "home" / "Lib" / "Q.app").string();
  EXPECT_TRUE(files.CreateDirectories((root / "home" / "Lib").string()));
  EXPECT_TRUE(files.CopyAll(app.string(), dest));
  EXPECT_TRUE(fs::is_symlink(fs::path(dest) / "Contents" / "link")) << "links stay links";
  EXPECT_FALSE(files.CopyAll(app.string(), dest)) << "the destination is removed first, never merged";
  EXPECT_TRUE(files.RemoveAll(dest));
  EXPECT_FALSE(files.Exists(dest));
  EXPECT_TRUE(files.RemoveAll(dest)) << "nothing to remove";

  std::ofstream(root / "small", std::ios::binary) << std::string(100, 'x');
  EXPECT_EQ(files.Read((root / "small").string(), 100)->size(), 100u);
  EXPECT_FALSE(files.Read((root / "small").string(), 99)) << "larger than asked";
  EXPECT_FALSE(files.Read((root / "missing").string(), 100));

  EXPECT_EQ(files.RealPath((root / "vol" / ".." / "vol" / "A.app").string()), fs::canonical(app).string());
  EXPECT_FALSE(files.RealPath((root / "missing").string()));
  fs::remove_all(root);
}

// A record path that names a FIFO (or a link to one) must not hold the
// watcher: the read returns at once and refuses it. A link to a regular file
// is read.
TEST(PosixFiles, ReadRefusesWhatIsNotARegularFile) {
  std::string tmpl = (fs::temp_directory_path() / "qvfifoXXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path root = tmpl;
  const fs::path fifo = root / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, root / "to-fifo");
  std::ofstream(root / "record", std::ios::binary) << std::string(600, 'r');
  fs::create_symlink("record", root / "to-record");
  fs::create_directory(root / "folder");

  struct Case {
    const char* name;
    bool read;
  } cases[] = {{"fifo", false}, {"to-fifo", false}, {"folder", false}, {"to-record", true}};
  PosixFiles files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (root / c.name).string();
    auto reading = std::async(std::launch::async, [&] { return files.Read(path, 4096); });
    const bool atOnce = reading.wait_for(10s) == std::future_status::ready;
    if (!atOnce) {
      // A writer that comes and goes lets a stuck open or read end.
      const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
    }
    const auto data = reading.get();
    EXPECT_TRUE(atOnce) << "the read waited";
    EXPECT_EQ(data.has_value(), c.read);
    if (c.read && data) {
      EXPECT_EQ(data->size(), 600u);
    }
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace quorvex::macwatch
