// The viewer's HTTP readers as the Windows transfer uses them: the
// Content-Length header's text, the archive body saved to a file, and the key
// reply's text, over a server whose header, body, piece sizes, failures and
// the user's cancel come from the input. The file lives in memory.
//
// Input: byte 0 flags (bit 0 the file cannot be made, bit 1 the body ends in
// a read failure, bits 2-7 a cancel after that many reads, 0 none); byte 1 a
// write that fails (that many writes in, 0 none); byte 2 the piece size the
// server sends at most (1 + 5 * value); then the header text up to the first
// newline; the rest is the body.
//
// A saved file is never longer than announced nor than the limit, and holds
// exactly the announced bytes of the body when the download succeeds; a
// failed, cancelled or refused download leaves no file; an error page is
// never saved. The length is a number only when the header is one. The text
// reader never holds more than its limit and no zero byte.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/logic/viewer_http_body.h"

namespace {

using namespace quorvex;

constexpr long long kLimit = 3000;
constexpr std::size_t kTextLimit = 2500;

class Server final : public HttpBodyReader {
 public:
  Server(std::string_view body, std::size_t piece, bool failAtEnd)
      : m_body(body), m_piece(piece), m_failAtEnd(failAtEnd) {}
  bool Read(char* buffer, std::size_t size, std::size_t* got) override {
    if (m_ended) __builtin_trap();  // read again after the end or a failure
    ++reads;
    *got = 0;
    if (m_at == m_body.size()) {
      m_ended = true;
      return !m_failAtEnd;
    }
    if (size == 0) __builtin_trap();
    const std::size_t n = std::min({size, m_piece, m_body.size() - m_at});
    for (std::size_t i = 0; i < n; ++i) buffer[i] = m_body[m_at + i];
    if (firstPiece.empty() && reads == 1) firstPiece.assign(m_body.data() + m_at, n);
    m_at += n;
    *got = n;
    return true;
  }
  unsigned reads = 0;
  std::string firstPiece;
  std::size_t Sent() const { return m_at; }

 private:
  std::string_view m_body;
  std::size_t m_piece;
  bool m_failAtEnd;
  std::size_t m_at = 0;
  bool m_ended = false;
};

class MemoryFile final : public DownloadFile {
 public:
  MemoryFile(bool createFails, unsigned failingWrite, std::size_t bound)
      : m_createFails(createFails), m_failingWrite(failingWrite), m_bound(bound) {}
  bool Create() override {
    if (m_open || created) __builtin_trap();  // made once per download
    created = true;
    if (m_createFails) return false;
    m_open = exists = true;
    content.clear();
    return true;
  }
  bool Write(const char* data, std::size_t size) override {
    if (!m_open) __builtin_trap();
    if (++m_writes == m_failingWrite) return false;
    content.append(data, size);
    if (content.size() > m_bound) __builtin_trap();  // longer than announced or than the limit
    return true;
  }
  void Close() override {
    if (!m_open) __builtin_trap();
    m_open = false;
  }
  void Remove() override {
    if (m_open) __builtin_trap();  // removed while open
    exists = false;
    content.clear();
  }
  bool Open() const { return m_open; }
  bool created = false;
  bool exists = false;
  std::string content;

 private:
  bool m_createFails;
  unsigned m_failingWrite;
  std::size_t m_bound;
  bool m_open = false;
  unsigned m_writes = 0;
};

// The header's value read on its own terms: -1 unless all digits and at most
// LLONG_MAX.
long long Expected(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return -1;
  const std::size_t lead = text.find_first_not_of('0');
  if (lead == std::string_view::npos) return 0;
  const std::string_view digits = text.substr(lead);
  const std::string max = std::to_string(LLONG_MAX);
  if (digits.size() > max.size() || (digits.size() == max.size() && digits > max)) return -1;
  return std::stoll(std::string(digits));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || size > 16384) return 0;
  const bool createFails = (data[0] & 1) != 0;
  const bool failAtEnd = (data[0] & 2) != 0;
  const unsigned cancelAfter = data[0] >> 2;
  const unsigned failingWrite = data[1];
  const std::size_t piece = 1 + 5u * data[2];
  const std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
  const std::size_t newline = rest.find('\n');
  const std::string_view header = rest.substr(0, newline);
  const std::string_view body = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);

  const long long length = ParseContentLength(header);
  if (length != Expected(header)) __builtin_trap();

  Server server(body, piece, failAtEnd);
  const std::size_t bound = length > 0 ? static_cast<std::size_t>(std::min(length, kLimit)) : 0;
  MemoryFile file(createFails, failingWrite, bound);
  std::atomic<long long> received{0};
  bool cancelSeen = false;
  const bool saved = SaveDownloadBody(server, file, length, &received, [&] {
    const bool now = cancelAfter != 0 && server.reads >= cancelAfter;
    cancelSeen = cancelSeen || now;
    return now;
  }, kLimit);

  if (file.Open()) __builtin_trap();
  if (received.load() < 0 || received.load() > std::max(0LL, length) || received.load() > kLimit) __builtin_trap();
  const bool usable = length > 0 && length <= kLimit;
  if (!usable && (file.created || server.reads != 0)) __builtin_trap();  // refused before anything
  const bool errorPage =
      usable && length < kErrorPageBelow && server.firstPiece.find("<title>404") != std::string::npos;
  if (errorPage && file.created) __builtin_trap();
  if (saved) {
    if (!usable || errorPage || cancelSeen || createFails || failAtEnd || !file.exists) __builtin_trap();
    const auto announced = static_cast<std::size_t>(length);
    if (body.size() != announced || file.content != body) __builtin_trap();
    if (received.load() != length) __builtin_trap();
  } else if (file.exists) {
    __builtin_trap();  // a failed download left its file
  }
  // A complete, uncancelled body of the announced length with a file that
  // takes it is saved.
  if (usable && !errorPage && !createFails && !failAtEnd && cancelAfter == 0 && failingWrite == 0 &&
      body.size() == static_cast<std::size_t>(length) && !saved)
    __builtin_trap();

  // The same body as a text reply, after what the caller already holds.
  Server textServer(body, piece, failAtEnd);
  std::string text = "x";
  AppendHttpText(textServer, &text, kTextLimit);
  if (text.size() > kTextLimit || text.find('\0') != std::string::npos || text[0] != 'x') __builtin_trap();
  // Each piece up to its first zero byte, in order, cut at the limit.
  std::string expected = "x";
  for (std::size_t at = 0; at < body.size() && expected.size() < kTextLimit;) {
    const std::size_t n = std::min({piece, kHttpTextPiece, body.size() - at});
    const std::string_view p = body.substr(at, n);
    expected.append(p.substr(0, std::min(p.find('\0'), kTextLimit - expected.size())));
    at += n;
  }
  if (text != expected) __builtin_trap();
  return 0;
}
