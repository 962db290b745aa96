// The viewer's HTTP readers without the system: what an announced length
// means, how a download's body becomes a file, and how a text reply is
// gathered. The Windows transfer (WinINet) hands over the header text and
// reads the body through these; it decides nothing itself.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "app/logic/viewer_logic.h"

namespace quorvex {

// A reply body as it arrives.
class HttpBodyReader {
 public:
  virtual ~HttpBodyReader() = default;
  // Up to `size` bytes into `buffer`; *got 0 at the body's end. False on a
  // failure or a cancel.
  virtual bool Read(char* buffer, std::size_t size, std::size_t* got) = 0;
};

// The file a download goes to.
class DownloadFile {
 public:
  virtual ~DownloadFile() = default;
  // Starts the file empty (an existing one is replaced); false when it cannot.
  virtual bool Create() = 0;
  virtual bool Write(const char* data, std::size_t size) = 0;
  virtual void Close() = 0;
  // Deletes the closed file.
  virtual void Remove() = 0;
};

// The value of a Content-Length header: decimal digits only; -1 when there is
// none, it is not a number or it does not fit.
long long ParseContentLength(std::string_view text);

// A small error page served in place of the archive with status 200: its
// length is below this and its first block names a 404.
constexpr long long kErrorPageBelow = 10240;
constexpr std::size_t kDownloadBlock = 1024;

// Saves a 200 reply's body. Refuses (nothing created) a length of 0 or less
// or above `maxBytes`, and an error page in place of the file. The file is
// kept only when exactly `contentLength` bytes came and no cancel came; it is
// never written beyond that length, and any other end removes it. `received`
// counts the bytes taken from the reply.
bool SaveDownloadBody(HttpBodyReader& source, DownloadFile& file, long long contentLength,
                      std::atomic<long long>* received, const std::function<bool()>& cancelled,
                      long long maxBytes = kMaxViewerArchiveBytes);

// A text reply (the key reply) is short: a unit that keeps sending is cut here.
constexpr std::size_t kMaxHttpTextBytes = 64 * 1024;
constexpr std::size_t kHttpTextPiece = 1999;

// Appends a 200 reply's body to `body` in pieces of up to 1999 bytes, each up
// to its first zero byte, until the end, a failure, or `body` holds
// `maxBytes` (the last piece is cut to fit).
void AppendHttpText(HttpBodyReader& source, std::string* body, std::size_t maxBytes = kMaxHttpTextBytes);

}  // namespace quorvex
