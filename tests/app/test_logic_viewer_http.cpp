/*
 * Tests the download helpers against in-memory fakes. Reply serves a body in fixed-size pieces and
 * can fail once the body runs out. File records its creation, writes and removal. The tests fix
 * which Content-Length texts parse, when SaveDownloadBody keeps a file and when it removes or
 * never makes one, and how AppendHttpText stops at a zero byte or at its size limit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/logic/viewer_http_body.h"

namespace quorvex {
namespace {

// A reply body served in pieces, that may end in a failure.
class Reply : public HttpBodyReader {
 public:
  Reply(std::string body, std::size_t piece, bool failAtEnd = false)
      : m_body(std::move(body)), m_piece(piece), m_failAtEnd(failAtEnd) {}
  bool Read(char* buffer, std::size_t size, std::size_t* got) override {
    ++reads;
    // Serves at most one piece per call. After the body ends it serves 0 bytes and succeeds,
    // unless failAtEnd makes that empty read fail.
    const std::size_t n = std::min({size, m_piece, m_body.size() - m_at});
    std::copy_n(m_body.data() + m_at, n, buffer);
    m_at += n;
    *got = n;
    return n > 0 || !m_failAtEnd;
  }
  // Counts every call, including the last empty one; the cancel callback and the read-count check
  // both use it.
  int reads = 0;

 private:
  std::string m_body;
  std::size_t m_piece;
  bool m_failAtEnd;
  std::size_t m_at = 0;
};

class File : public DownloadFile {
 public:
  // Clears the content and fails when createFails is set. made records that creation was tried
  // even if it failed.
  bool Create() override {
    made = true;
    exists = !createFails;
    content.clear();
    return exists;
  }
  bool Write(const char* data, std::size_t size) override {
    // writes counts from 1, so failingWrite 2 makes the second write fail; the default 0 never
    // matches.
    if (++writes == failingWrite) return false;
    content.append(data, size);
    return true;
  }
  void Close() override {}
  // A failed download must call this, since the tests check exists afterwards.
  void Remove() override {
    exists = false;
    content.clear();
  }
  bool createFails = false;
  int failingWrite = 0;
  int writes = 0;
  bool made = false;
  bool exists = false;
  std::string content;
};

TEST(ViewerHttpBody, ContentLengthIsDigitsOnly) {
  struct Case {
    const char* text;
    long long value;
  } cases[] = {
      {"0", 0},          {"2500", 2500},   {"007", 7},         {"9223372036854775807", 9223372036854775807LL},
      {"", -1},          {"-5", -1},       {" 12", -1},        {"12 ", -1},
      {"1e3", -1},       {"0x10", -1},     {"9223372036854775808", -1}, {"99999999999999999999", -1},
  };
  // Only plain decimal digits up to the long long maximum parse. An empty text, signs, blanks,
  // exponents, hex and overflow all give -1.
  for (const Case& c : cases) EXPECT_EQ(ParseContentLength(c.text), c.value) << '"' << c.text << '"';
}

// Each case: the announced length, the body served, and what must be left.
TEST(ViewerHttpBody, OnlyACompleteBodyOfTheAnnouncedLengthIsKept) {
  // With 700-byte pieces and a buffer of at least that size, 2500 bytes arrive in four reads of
  // 700, 700, 700 and 400.
  const std::string body(2500, 'z');
  const std::string errorPage = "<html><title>404 Not Found</title></html>";
  struct Case {
    const char* name;
    long long length;
    std::string served;
    bool failAtEnd = false;
    bool createFails = false;
    int failingWrite = 0;
    int cancelAfterReads = 0;
    // kept defaults to false and made to true. In "write fails", the second 700-byte write fails,
    // so the file is made but removed.
    bool kept = false;
    bool made = true;
  } cases[] = {
      {"whole", 2500, body, false, false, 0, 0, true},
      {"longer than announced", 2000, body},
      {"shorter than announced", 3000, body},
      {"read fails at the end", 2500, body, true},
      {"file cannot be made", 2500, body, false, true},
      {"write fails", 2500, body, false, false, 2},
      {"cancelled", 2500, body, false, false, 0, 2},
      {"no length", -1, body, false, false, 0, 0, false, false},
      {"length 0", 0, body, false, false, 0, 0, false, false},
      {"beyond the limit", 20001, std::string(20001, 'z'), false, false, 0, 0, false, false},
      {"small error page", static_cast<long long>(errorPage.size()), errorPage, false, false, 0, 0, false, false},
      {"large body naming a 404", 12000, errorPage + std::string(12000 - errorPage.size(), ' '), false, false, 0, 0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply(c.served, 700, c.failAtEnd);
    File file;
    file.createFails = c.createFails;
    file.failingWrite = c.failingWrite;
    std::atomic<long long> received{0};
    // The limit is 20000, so the 20001-byte case is refused before any file is made.
    const long long limit = 20000;
    // The callback turns true once the reply has served cancelAfterReads reads. "cancelled" sets
    // 2, so the save stops after the second read and leaves no file.
    const bool kept = SaveDownloadBody(reply, file, c.length, &received,
                                       [&] { return c.cancelAfterReads != 0 && reply.reads >= c.cancelAfterReads; },
                                       limit);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(file.made, c.made);
    EXPECT_EQ(file.exists, c.kept) << "a failed download leaves no file";
    // Even a failed or cancelled save never holds more than the announced length; the max with 0
    // covers length -1.
    EXPECT_LE(static_cast<long long>(file.content.size()), std::max(0LL, c.length));
    if (c.kept) {
      EXPECT_EQ(file.content, c.served);
    }
  }
}

TEST(ViewerHttpBody, TextReplyStopsAtZeroBytesAndTheLimit) {
  std::string served = "ab";
  served += '\0';
  served += "cd";  // one piece: "ab" only
  served += std::string(10, 'e');
  Reply pieces(served, 5);
  std::string text = "<";
  AppendHttpText(pieces, &text, 100);
  // Pieces of 5 are "ab", a zero byte and "cd", then "eeeee" twice. Only "ab" of the first piece
  // is kept, and the leading "<" shows the text is appended to.
  EXPECT_EQ(text, "<ab" + std::string(10, 'e'));

  Reply endless(std::string(5000, 'x'), 1999);
  std::string cut;
  AppendHttpText(endless, &cut, 3000);
  // The first read brings 1999 bytes, the second fills the text to the 3000 limit, and once it is
  // full no further read is made.
  EXPECT_EQ(cut, std::string(3000, 'x'));
  EXPECT_EQ(endless.reads, 2) << "no read once the text is full";
}

}  // namespace
}  // namespace quorvex
