// HTTP transfers of the viewer over WinINet, with the system's proxy settings.
// Every request has connect, send and receive time-outs, and runs in the
// internet layer's asynchronous mode: the calling thread waits for each step
// or for its HttpCancel, whichever comes first, and on a cancel closes the
// request handle and returns at once (the internet layer ends the request on
// its own thread).
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

namespace quorvex {

// Time-outs of every viewer request (connect, send and receive each).
inline constexpr DWORD kViewerHttpTimeoutMs = 5000;

// Ends the transfers that run with it, from any thread; once cancelled it stays
// so until Reset, and transfers started meanwhile fail at once.
class HttpCancel {
 public:
  HttpCancel();
  ~HttpCancel();
  HttpCancel(const HttpCancel&) = delete;
  HttpCancel& operator=(const HttpCancel&) = delete;

  void Cancel();
  void Reset();
  bool Cancelled() const { return m_cancelled.load(); }
  // Manual-reset event, set while cancelled.
  HANDLE Event() const { return m_event; }

 private:
  HANDLE m_event;
  std::atomic<bool> m_cancelled{false};
};

// Downloads `url` (http only) to `localPath`. Succeeds only with status 200, a
// positive announced length and exactly that many bytes received; a small
// error page served in place of the file fails without writing anything. A
// failed or cancelled download leaves no file behind.
bool HttpDownloadFile(const std::wstring& url, const std::wstring& localPath, std::atomic<long long>* contentLength,
                      std::atomic<long long>* received, HttpCancel& cancel);

// GETs `url` and appends a 200 reply's body (each piece up to its first zero
// byte) to `body`. -1 when the URL cannot be parsed, else 0.
int HttpGetText(const std::wstring& url, const std::wstring& extraHeaders, std::string* body,
                HttpCancel* cancel = nullptr);

}  // namespace quorvex
