/*
 * Implements the body readers declared beside it. ParseContentLength turns the header's text into
 * the length that SaveDownloadBody checks against. SaveDownloadBody streams blocks from an
 * HttpBodyReader into a DownloadFile and removes the file on any shortfall or excess.
 * AppendHttpText gathers a text reply up to a byte limit.
 */
#include "app/logic/viewer_http_body.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/log.h"

namespace quorvex {

long long ParseContentLength(std::string_view text) {
  if (text.empty()) return -1;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    const int digit = c - '0';
    // The check comes before the multiplication: "9223372036854775808", one above LLONG_MAX,
    // returns -1 at its last digit; a sign, a blank or an empty text also give -1.
    if (value > (LLONG_MAX - digit) / 10) return -1;
    value = value * 10 + digit;
  }
  return value;
}

bool SaveDownloadBody(HttpBodyReader& source, DownloadFile& file, long long contentLength,
                      std::atomic<long long>* received, const std::function<bool()>& cancelled, long long maxBytes) {
  if (contentLength <= 0 || contentLength > maxBytes) {
    LogPrint(LOG_NETWORK, "viewer download: no usable length (%lld)", contentLength);
    return false;
  }
  char block[kDownloadBlock] = {};
  std::size_t got = 0;
  // The first block is read before the file is created, so a failed first read or an error page
  // leaves no file behind.
  if (!source.Read(block, sizeof block, &got)) return false;
  got = std::min(got, sizeof block);
  // Only bodies announced under kErrorPageBelow are checked, and only the first block is searched.
  if (contentLength < kErrorPageBelow) {
    const std::string_view head(block, got);
    if (head.find("<title>404") != std::string_view::npos) {
      LogPrint(LOG_NETWORK, "viewer download: error page instead of the file");
      return false;
    }
  }
  if (!file.Create()) return false;
  long long total = 0;
  bool ok = true;
  while (got > 0 && !cancelled()) {
    // More than announced is a fault of the sender: none of it is written.
    if (static_cast<unsigned long long>(got) > static_cast<unsigned long long>(contentLength - total)) {
      total = contentLength + 1;
      ok = false;
      break;
    }
    total += static_cast<long long>(got);
    // The count is stored before the block is written, so it counts bytes taken from the reply
    // rather than bytes on disk.
    if (received != nullptr) received->store(total);
    if (!file.Write(block, got) || !source.Read(block, sizeof block, &got)) {
      ok = false;
      break;
    }
    got = std::min(got, sizeof block);
  }
  file.Close();
  // cancelled is asked again after the close, so a cancel that came during the last write still
  // removes the file.
  const bool wasCancelled = cancelled();
  if (wasCancelled || !ok || total != contentLength) {
    LogPrint(LOG_NETWORK, "viewer download: %s after %lld of %lld bytes", wasCancelled ? "cancelled" : "failed", total,
             contentLength);
    file.Remove();
    return false;
  }
  return true;
}

void AppendHttpText(HttpBodyReader& source, std::string* body, std::size_t maxBytes) {
  char piece[kHttpTextPiece];
  std::size_t got = 0;
  while (body->size() < maxBytes && source.Read(piece, sizeof piece, &got) && got > 0) {
    got = std::min(got, sizeof piece);
    // Bytes after a zero are dropped only from that piece; the next piece is read and appended in
    // full.
    const std::size_t text = std::find(piece, piece + got, '\0') - piece;
    body->append(piece, std::min(text, maxBytes - body->size()));
  }
}

}  // namespace quorvex
