// HTTP transfers of the viewer over WinINet, with the system's proxy settings.
#pragma once

#include <atomic>
#include <string>

namespace quorvex {

// Downloads `url` (http only) to `localPath`. Succeeds only with status 200, a
// positive announced length and exactly that many bytes received; a small
// error page served in place of the file fails without writing anything. A
// failed or cancelled download leaves no file behind.
bool HttpDownloadFile(const std::wstring& url, const std::wstring& localPath, std::atomic<long long>* contentLength,
                      std::atomic<long long>* received, const std::atomic<int>& cancel);

// GETs `url` with 5 s time-outs and appends a 200 reply's body (each piece up
// to its first zero byte) to `body`. -1 when the URL cannot be parsed, else 0.
int HttpGetText(const std::wstring& url, const std::wstring& extraHeaders, std::string* body);

}  // namespace quorvex
