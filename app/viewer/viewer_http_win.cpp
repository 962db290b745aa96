#include "app/viewer/viewer_http_win.h"

#include <windows.h>
#include <wininet.h>

#include <cstring>
#include <vector>

#include "app/logic/viewer_logic.h"
#include "core/log.h"

namespace quorvex {
namespace {

struct InternetHandle {
  HINTERNET h = nullptr;
  explicit InternetHandle(HINTERNET handle) : h(handle) {}
  ~InternetHandle() {
    if (h != nullptr) InternetCloseHandle(h);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
};

struct ParsedUrl {
  INTERNET_SCHEME scheme = INTERNET_SCHEME_UNKNOWN;
  std::wstring host;
  std::wstring object;
  INTERNET_PORT port = 0;
};

bool ParseUrl(const std::wstring& url, ParsedUrl* out) {
  std::vector<wchar_t> host(256), path(2048), extra(2048);
  URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof(parts);
  parts.lpszHostName = host.data();
  parts.dwHostNameLength = static_cast<DWORD>(host.size());
  parts.lpszUrlPath = path.data();
  parts.dwUrlPathLength = static_cast<DWORD>(path.size());
  parts.lpszExtraInfo = extra.data();
  parts.dwExtraInfoLength = static_cast<DWORD>(extra.size());
  if (url.empty() || !InternetCrackUrlW(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return false;
  out->scheme = parts.nScheme;
  out->host.assign(host.data(), parts.dwHostNameLength);
  out->object.assign(path.data(), parts.dwUrlPathLength);
  out->object.append(extra.data(), parts.dwExtraInfoLength);
  out->port = parts.nPort;
  return !out->host.empty();
}

DWORD StatusCode(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof(status);
  if (!HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr)) return 0;
  return status;
}

// The announced length, or -1 when there is none or it is not a number.
long long ContentLength(HINTERNET request) {
  wchar_t text[32] = {};
  DWORD size = sizeof(text);
  if (!HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH, text, &size, nullptr)) return -1;
  long long value = 0;
  bool any = false;
  for (const wchar_t* p = text; *p != 0; ++p) {
    if (*p < L'0' || *p > L'9' || value > (LLONG_MAX - 9) / 10) return -1;
    value = value * 10 + (*p - L'0');
    any = true;
  }
  return any ? value : -1;
}

// Writes the body to `localPath`. Keeps the file only when it is complete.
bool SaveBody(HINTERNET source, const std::wstring& localPath, long long contentLength,
              std::atomic<long long>* received, const std::atomic<int>& cancel) {
  char block[1024] = {};
  DWORD got = 0;
  if (!InternetReadFile(source, block, sizeof(block), &got)) return false;
  // A small error page served in place of the archive, with status 200.
  if (contentLength < 10240) {
    const std::string head(block, got);
    if (head.find("<title>404") != std::string::npos) {
      LogPrint(LOG_NETWORK, "viewer download: error page instead of the file");
      return false;
    }
  }
  HANDLE file = CreateFileW(localPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  long long total = 0;
  bool ok = true;
  while (got > 0 && cancel.load() == 0) {
    total += got;
    received->store(total);
    DWORD written = 0;
    if (total > contentLength || !WriteFile(file, block, got, &written, nullptr) || written != got) {
      ok = false;
      break;
    }
    if (!InternetReadFile(source, block, sizeof(block), &got)) {
      ok = false;
      break;
    }
  }
  CloseHandle(file);
  if (cancel.load() != 0 || !ok || total != contentLength) {
    LogPrint(LOG_NETWORK, "viewer download: %s after %lld of %lld bytes", cancel.load() != 0 ? "cancelled" : "failed",
             total, contentLength);
    DeleteFileW(localPath.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool HttpDownloadFile(const std::wstring& url, const std::wstring& localPath, std::atomic<long long>* contentLength,
                      std::atomic<long long>* received, const std::atomic<int>& cancel) {
  ParsedUrl parsed;
  if (!ParseUrl(url, &parsed) || parsed.scheme != INTERNET_SCHEME_HTTP) return false;
  InternetHandle internet(InternetOpenW(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (internet.h == nullptr) return false;
  InternetHandle connection(
      InternetConnectW(internet.h, parsed.host.c_str(), parsed.port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  if (connection.h == nullptr) return false;
  InternetHandle request(HttpOpenRequestW(connection.h, L"GET", parsed.object.c_str(), nullptr, nullptr, nullptr,
                                          INTERNET_FLAG_RELOAD, 0));
  if (request.h == nullptr || !HttpSendRequestW(request.h, nullptr, 0, nullptr, 0)) return false;
  if (StatusCode(request.h) != 200) return false;
  const long long length = ContentLength(request.h);
  contentLength->store(length);
  if (length <= 0 || length > kMaxViewerArchiveBytes) {
    LogPrint(LOG_NETWORK, "viewer download: no usable length (%lld)", length);
    return false;
  }
  return SaveBody(request.h, localPath, length, received, cancel);
}

int HttpGetText(const std::wstring& url, const std::wstring& extraHeaders, std::string* body) {
  ParsedUrl parsed;
  if (!ParseUrl(url, &parsed)) return -1;
  InternetHandle internet(InternetOpenW(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (internet.h == nullptr) return 0;
  DWORD timeout = 5000;
  InternetSetOptionW(internet.h, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof(timeout));
  InternetSetOptionW(internet.h, INTERNET_OPTION_SEND_TIMEOUT, &timeout, sizeof(timeout));
  InternetSetOptionW(internet.h, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof(timeout));
  DWORD backoff = 500;
  InternetSetOptionW(internet.h, INTERNET_OPTION_CONNECT_BACKOFF, &backoff, sizeof(backoff));
  DWORD retries = 1;
  InternetSetOptionW(internet.h, INTERNET_OPTION_CONNECT_RETRIES, &retries, sizeof(retries));
  InternetHandle connection(
      InternetConnectW(internet.h, parsed.host.c_str(), parsed.port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  if (connection.h == nullptr) return 0;
  InternetHandle request(HttpOpenRequestW(connection.h, L"GET", parsed.object.c_str(), L"HTTP/1.1", nullptr, nullptr,
                                          INTERNET_FLAG_RELOAD | INTERNET_FLAG_EXISTING_CONNECT, 0));
  if (request.h == nullptr) return 0;
  if (!extraHeaders.empty()) {
    HttpAddRequestHeadersW(request.h, extraHeaders.c_str(), static_cast<DWORD>(extraHeaders.size()), HTTP_ADDREQ_FLAG_ADD_IF_NEW);
  }
  if (!HttpSendRequestW(request.h, nullptr, 0, nullptr, 0) || StatusCode(request.h) != 200) return 0;
  char piece[2000];
  DWORD got = 0;
  // The key reply is a short text: stop reading a unit that keeps sending.
  constexpr std::size_t kMaxTextBytes = 64 * 1024;
  while (body->size() < kMaxTextBytes && InternetReadFile(request.h, piece, sizeof(piece) - 1, &got) && got > 0) {
    piece[got] = '\0';
    body->append(piece, std::strlen(piece));
  }
  return 0;
}

}  // namespace quorvex
