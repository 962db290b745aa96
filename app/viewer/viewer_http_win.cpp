#include "app/viewer/viewer_http_win.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/logic/viewer_http_body.h"
#include "app/logic/viewer_logic.h"
#include "core/log.h"

namespace quorvex {
namespace {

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

// What one request shares with the internet layer's callback thread. The layer
// may call back after the caller has given up on a cancelled request, so the
// request handle holds a reference of its own until its closing callback.
// A step given up on may also still complete then and write its results: the
// layer is handed places in here, never in the caller's stack frame.
struct RequestState {
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<DWORD_PTR> result{0};
  std::atomic<DWORD> error{0};
  std::atomic<int> refs{1};
  DWORD available = 0;
  DWORD read = 0;
  char block[2048] = {};

  void AddRef() { refs.fetch_add(1); }
  void Release() {
    if (refs.fetch_sub(1) != 1) return;
    if (done != nullptr) CloseHandle(done);
    delete this;
  }
};

void CALLBACK OnRequestStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  // Only the request handle carries a context.
  auto* state = reinterpret_cast<RequestState*>(context);
  if (state == nullptr) return;
  if (status == INTERNET_STATUS_REQUEST_COMPLETE && info != nullptr && length >= sizeof(INTERNET_ASYNC_RESULT)) {
    const auto* r = static_cast<const INTERNET_ASYNC_RESULT*>(info);
    state->result.store(r->dwResult);
    state->error.store(r->dwError);
    SetEvent(state->done);
  } else if (status == INTERNET_STATUS_HANDLE_CLOSING) {
    state->Release();
  }
}

// A step that the internet layer never finishes (it has its own time-outs)
// still ends the wait after this.
constexpr DWORD kStepLimitMs = 3 * kViewerHttpTimeoutMs + 2000;

void SetTimeouts(HINTERNET handle, DWORD ms) {
  for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT}) {
    InternetSetOptionW(handle, option, &ms, sizeof ms);
  }
}

// One GET: session, connection and request handles, each step waited for
// against the cancel.
class Request {
 public:
  explicit Request(HttpCancel* cancel) : m_cancel(cancel), m_state(new RequestState) {}
  ~Request() {
    CloseRequest();
    if (m_connection != nullptr) InternetCloseHandle(m_connection);
    if (m_session != nullptr) InternetCloseHandle(m_session);
    m_state->Release();
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  bool Open(const ParsedUrl& url, const wchar_t* version, DWORD flags) {
    if (m_state->done == nullptr || Cancelled()) return false;
    m_session = InternetOpenW(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC);
    if (m_session == nullptr) return false;
    if (InternetSetStatusCallbackW(m_session, OnRequestStatus) == INTERNET_INVALID_STATUS_CALLBACK) return false;
    SetTimeouts(m_session, kViewerHttpTimeoutMs);
    m_connection = InternetConnectW(m_session, url.host.c_str(), url.port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    if (m_connection == nullptr) return false;
    m_request = HttpOpenRequestW(m_connection, L"GET", url.object.c_str(), version, nullptr, nullptr, flags,
                                 reinterpret_cast<DWORD_PTR>(m_state));
    if (m_request == nullptr) return false;
    m_state->AddRef();  // the request handle's, given back by its closing callback
    // Set on the request itself: not every internet layer takes the session's.
    SetTimeouts(m_request, kViewerHttpTimeoutMs);
    return true;
  }

  void SetOption(DWORD option, DWORD value) {
    if (m_session != nullptr) InternetSetOptionW(m_session, option, &value, sizeof value);
  }
  void AddHeaders(const std::wstring& headers) {
    if (m_request != nullptr && !headers.empty())
      HttpAddRequestHeadersW(m_request, headers.c_str(), static_cast<DWORD>(headers.size()), HTTP_ADDREQ_FLAG_ADD_IF_NEW);
  }

  bool Send() {
    if (m_request == nullptr) return false;
    ResetEvent(m_state->done);
    const BOOL sent = HttpSendRequestW(m_request, nullptr, 0, nullptr, 0);
    return sent || AwaitSuccess();
  }

  DWORD Status() const {
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (m_request == nullptr ||
        !HttpQueryInfoW(m_request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr))
      return 0;
    return status;
  }

  // The Content-Length header's text; empty when there is none.
  std::string LengthText() const {
    wchar_t text[32] = {};
    DWORD size = sizeof(text);
    if (m_request == nullptr || !HttpQueryInfoW(m_request, HTTP_QUERY_CONTENT_LENGTH, text, &size, nullptr)) return {};
    std::string ascii;
    for (const wchar_t* p = text; *p != 0; ++p) ascii += *p < 0x80 ? static_cast<char>(*p) : '?';
    return ascii;
  }

  // Up to `size` bytes of the body; *got 0 at its end. False on failure or cancel.
  bool Read(char* buffer, DWORD size, DWORD* got) {
    *got = 0;
    for (;;) {
      if (m_request == nullptr || Cancelled()) return false;
      ResetEvent(m_state->done);
      m_state->available = 0;
      if (InternetQueryDataAvailable(m_request, &m_state->available, 0, 0)) break;
      // Wait until data came, then ask again: the answer is read as it
      // stands then rather than from the completion.
      if (!AwaitSuccess()) return false;
    }
    if (m_state->available == 0) return true;
    const DWORD want = std::min<DWORD>({m_state->available, size, static_cast<DWORD>(sizeof m_state->block)});
    ResetEvent(m_state->done);
    m_state->read = 0;
    if (!InternetReadFile(m_request, m_state->block, want, &m_state->read) && !AwaitSuccess()) return false;
    *got = std::min(m_state->read, want);
    std::memcpy(buffer, m_state->block, *got);
    return true;
  }

 private:
  bool Cancelled() const { return m_cancel != nullptr && m_cancel->Cancelled(); }

  // After a step that did not finish at once: waits for its completion; false
  // when it failed outright, or on cancel.
  bool Await() {
    if (GetLastError() != ERROR_IO_PENDING) return false;
    HANDLE events[2] = {m_state->done, m_cancel != nullptr ? m_cancel->Event() : nullptr};
    const DWORD w = WaitForMultipleObjects(m_cancel != nullptr ? 2 : 1, events, FALSE, kStepLimitMs);
    if (w == WAIT_OBJECT_0) return true;
    // Cancelled (or never finished): the layer ends the request on its own thread.
    LogPrint(LOG_NETWORK, w == WAIT_OBJECT_0 + 1 ? "viewer request cancelled" : "viewer request never finished");
    CloseRequest();
    return false;
  }

  // The completion's result is the step's own return value. Its error field
  // is no verdict: a data-available wait reports its byte count there.
  bool AwaitSuccess() {
    if (!Await()) return false;
    if (m_state->result.load() != 0) return true;
    LogPrint(LOG_NETWORK, "viewer request failed (%lu)", static_cast<unsigned long>(m_state->error.load()));
    return false;
  }

  void CloseRequest() {
    if (m_request == nullptr) return;
    InternetCloseHandle(m_request);
    m_request = nullptr;
  }

  HttpCancel* m_cancel;
  RequestState* m_state;
  HINTERNET m_session = nullptr;
  HINTERNET m_connection = nullptr;
  HINTERNET m_request = nullptr;
};

class RequestBody final : public HttpBodyReader {
 public:
  explicit RequestBody(Request& request) : m_request(request) {}
  bool Read(char* buffer, std::size_t size, std::size_t* got) override {
    DWORD n = 0;
    const bool ok = m_request.Read(buffer, static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD)), &n);
    *got = n;
    return ok;
  }

 private:
  Request& m_request;
};

class LocalFile final : public DownloadFile {
 public:
  explicit LocalFile(const std::wstring& path) : m_path(path) {}
  ~LocalFile() override { Close(); }
  bool Create() override {
    m_file = CreateFileW(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    return m_file != INVALID_HANDLE_VALUE;
  }
  bool Write(const char* data, std::size_t size) override {
    DWORD written = 0;
    return WriteFile(m_file, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
  }
  void Close() override {
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
  }
  void Remove() override { DeleteFileW(m_path.c_str()); }

 private:
  std::wstring m_path;
  HANDLE m_file = INVALID_HANDLE_VALUE;
};

}  // namespace

HttpCancel::HttpCancel() : m_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

HttpCancel::~HttpCancel() {
  if (m_event != nullptr) CloseHandle(m_event);
}

void HttpCancel::Cancel() {
  m_cancelled.store(true);
  if (m_event != nullptr) SetEvent(m_event);
}

void HttpCancel::Reset() {
  if (m_event != nullptr) ResetEvent(m_event);
  m_cancelled.store(false);
}

bool HttpDownloadFile(const std::wstring& url, const std::wstring& localPath, std::atomic<long long>* contentLength,
                      std::atomic<long long>* received, HttpCancel& cancel) {
  ParsedUrl parsed;
  if (!ParseUrl(url, &parsed) || parsed.scheme != INTERNET_SCHEME_HTTP) return false;
  Request request(&cancel);
  if (!request.Open(parsed, nullptr, INTERNET_FLAG_RELOAD) || !request.Send()) return false;
  if (request.Status() != 200) return false;
  const long long length = ParseContentLength(request.LengthText());
  contentLength->store(length);
  RequestBody body(request);
  LocalFile file(localPath);
  return SaveDownloadBody(body, file, length, received, [&cancel] { return cancel.Cancelled(); });
}

int HttpGetText(const std::wstring& url, const std::wstring& extraHeaders, std::string* body, HttpCancel* cancel) {
  ParsedUrl parsed;
  if (!ParseUrl(url, &parsed)) return -1;
  Request request(cancel);
  if (!request.Open(parsed, L"HTTP/1.1", INTERNET_FLAG_RELOAD | INTERNET_FLAG_EXISTING_CONNECT)) return 0;
  request.SetOption(INTERNET_OPTION_CONNECT_BACKOFF, 500);
  request.SetOption(INTERNET_OPTION_CONNECT_RETRIES, 1);
  request.AddHeaders(extraHeaders);
  if (!request.Send() || request.Status() != 200) return 0;
  RequestBody reader(request);
  AppendHttpText(reader, body);
  return 0;
}

}  // namespace quorvex
