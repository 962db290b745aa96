#include "app/viewer/peer_scope.h"

#include <shlobj.h>

#include <condition_variable>
#include <utility>

#include "app/logic/version_compare.h"
#include "app/logic/zip_extract.h"
#include "app/viewer/viewer_http_win.h"
#include "app/viewer/viewer_library_win.h"
#include "core/log.h"
#include "core/text.h"
#include "core/win_util.h"
#include "quorvex/build_settings.h"

namespace quorvex {

// The open threads that have not reached the viewer library yet, so that
// shutdown can wait for them and stop them from opening a viewer.
struct ViewerOpenGate {
  std::mutex mutex;
  std::condition_variable changed;
  int waiting = 0;
  bool closing = false;
  // Ends the key requests of the threads still asking (at shutdown).
  HttpCancel keyRequests;

  // False when the program is closing: the thread opens nothing then.
  bool Pass() {
    std::lock_guard<std::mutex> lock(mutex);
    --waiting;
    changed.notify_all();
    return !closing;
  }
};

namespace {

std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::string Narrow(const std::wstring& wide) { return WideToUtf8(FromWString(wide)); }

// The record's address text is in the ANSI code page.
std::wstring AddressOf(const DeviceInfo& unit) {
  const std::size_t n = strnlen(unit.szIpAddress, sizeof(unit.szIpAddress));
  return ToWString(AnsiToWide(std::string(unit.szIpAddress, n)));
}

void SetFileDosTime(const std::filesystem::path& file, std::uint32_t dosDateTime) {
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  FILETIME created{}, accessed{}, written{}, local{}, utc{};
  if (GetFileTime(h, &created, &accessed, &written) &&
      DosDateTimeToFileTime(HIWORD(dosDateTime), LOWORD(dosDateTime), &local) && LocalFileTimeToFileTime(&local, &utc)) {
    SetFileTime(h, &utc, &accessed, &utc);
  }
  CloseHandle(h);
}

std::string ReadIniString(const std::wstring& file, const wchar_t* section, const wchar_t* key) {
  wchar_t value[1024] = {};
  GetPrivateProfileStringW(section, key, L"", value, 1024, file.c_str());
  return Narrow(value);
}

std::string ReadIniVersion(const std::wstring& file) { return ReadIniString(file, L"libinfo", L"version"); }

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Left in the viewer folder when the core could not be removed (a viewer ran):
// the next start removes it before anything can load the bundle.
constexpr wchar_t kReplaceMarker[] = L"\\replace.pending";
constexpr wchar_t kCoreFile[] = L"\\libcef.dll";

// Everything one open needs, by value: the thread may outlive the viewer object.
struct OpenRequest {
  std::wstring address;
  std::wstring pageIp;
  std::wstring folder;
  HINSTANCE instance;
  std::shared_ptr<ICodeTrust> trust;
  std::function<std::wstring(UINT)> loadText;
  std::function<void(ViewerOpenOutcome)> onDone;
};

void OpenPeerScope(const OpenRequest& request, ViewerOpenGate& gate) {
  const std::string address = Narrow(request.address);
  std::string body;
  HttpGetText(Widen(ViewerKeyUrl(address)), L"", &body, &gate.keyRequests);
  // Without a token the key is made of the two fixed texts alone.
  const std::string key = MakePageKey(settings::VIEWER_KEY_PREFIX, ParseKeyToken(body), settings::VIEWER_KEY_SUFFIX);
  const std::wstring url = ToWString(Utf8ToWide(BuildPageUrl(address, key, Narrow(request.pageIp))));
  std::wstring caption;
  if (request.loadText) {
    caption = request.loadText(IDS_VIEWER_TITLE);
  } else {
    wchar_t text[512] = {};
    LoadStringW(request.instance, IDS_VIEWER_TITLE, text, 512);
    caption = text;
  }
  const std::wstring title = ToWString(ViewerWindowTitle(FromWString(caption)));
  if (!gate.Pass()) return;
  const ViewerOpenOutcome outcome = CallOpenWebSite(request.instance, request.folder, *request.trust, url, title);
  if (request.onDone) request.onDone(outcome);
}

std::mutex g_instanceMutex;
std::unique_ptr<CPeerScope> g_instance;

}  // namespace

std::wstring GetAppDataFolder() {
  wchar_t base[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base))) return {};
  std::wstring folder = std::wstring(base) + L"\\Quorvex";
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

CPeerScope::CPeerScope(PeerScopeOptions options)
    : m_options([&] {
        PeerScopeOptions o = std::move(options);
        if (!o.codeTrust) o.codeTrust = MakeSystemCodeTrust(Utf8ToWide(settings::CODE_PUBLISHER));
        if (o.instance == nullptr) o.instance = GetModuleHandleW(nullptr);
        return o;
      }()),
      m_folder(m_options.viewerFolder.empty() ? GetAppDataFolder() : m_options.viewerFolder),
      m_openGate(std::make_shared<ViewerOpenGate>()) {
  // A replacement the last run could not make: nothing has loaded the bundle yet.
  const std::wstring marker = m_folder + kReplaceMarker;
  if (!m_folder.empty() && FileExists(marker)) {
    const std::wstring core = m_folder + kCoreFile;
    if (DeleteFileW(core.c_str()) || !FileExists(core)) {
      DeleteFileW(marker.c_str());
      LogPrint(LOG_GENERAL, "viewer core removed for its replacement");
    }
  }
}

CPeerScope::~CPeerScope() { CancelDownload(); }

bool CPeerScope::CheckViewerFiles() const {
  return !m_folder.empty() && ViewerBundlePresent(std::filesystem::path(m_folder));
}

std::wstring CPeerScope::ArchivePath() const { return m_folder + L"\\" + Widen(kViewerArchiveName); }

std::wstring CPeerScope::ArchiveUrl(const std::wstring& address) {
  return ToWString(Utf8ToWide(ViewerArchiveUrl(Narrow(address))));
}

void CPeerScope::SetPageIp(const std::wstring& ip) {
  std::lock_guard<std::mutex> lock(m_mtxPageIp);
  m_strPageIp = ip;
}

ViewerRequestAction CPeerScope::RequestDownload(const DeviceInfo& baseUnit, bool background) {
  if (m_bClosing.load()) return ViewerRequestAction::kNothing;
  ViewerRequestAction action;
  {
    std::lock_guard<std::mutex> lock(m_mtxJobs);
    action = m_mapPendingJobs.Request(FromWString(AddressOf(baseUnit)), baseUnit, background, m_bBusy.load(),
                                      CheckViewerFiles());
    // The run is claimed here, so a second requester only queues.
    if (action != ViewerRequestAction::kNothing) m_bBusy.store(true);
  }
  if (action == ViewerRequestAction::kStartWorker) StartWorker();
  return action;
}

void CPeerScope::CancelDownload() {
  std::lock_guard<std::mutex> lock(m_mtxThread);
  if (!m_WorkerThread.joinable()) return;
  if (m_bBusy.load()) m_CurrentJob.cancel.Cancel();
  m_WorkerThread.join();
}

void CPeerScope::Shutdown() {
  m_bClosing.store(true);
  {
    std::lock_guard<std::mutex> lock(m_openGate->mutex);
    m_openGate->closing = true;
  }
  m_openGate->keyRequests.Cancel();
  m_versionCancel.Cancel();
  CancelDownload();
  std::unique_lock<std::mutex> lock(m_openGate->mutex);
  m_openGate->changed.wait(lock, [&] { return m_openGate->waiting == 0; });
}

void CPeerScope::StartWorker() {
  // The previous run has ended (the busy flag was clear); join its thread.
  std::lock_guard<std::mutex> lock(m_mtxThread);
  if (m_WorkerThread.joinable()) m_WorkerThread.join();
  // Checked under the thread lock: Shutdown's join comes before or after.
  if (m_bClosing.load()) {
    m_bBusy.store(false);
    return;
  }
  m_CurrentJob.cancel.Reset();
  m_bBusy.store(true);
  m_WorkerThread = std::thread([this] { WorkerThread(); });
}

int CPeerScope::WorkerThread() {
  m_bBusy.store(true);
  bool downloaded = false;
  bool oversize = false;  // a failed download was refused for its size
  std::wstring url, path;
  HWND lastWindow = nullptr;  // the window of this run, taken before it ends
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m_mtxJobs);
      // Checked under the lock that requesters queue under, so no job is left
      // behind between the last check and the end of the run.
      std::optional<std::pair<std::u16string, DeviceInfo>> job;
      if (!downloaded && !m_CurrentJob.cancel.Cancelled()) job = m_mapPendingJobs.TakeFirst();
      if (!job) {
        lastWindow = m_CurrentJob.hNotifyWnd.load();
        if (downloaded) {
          m_mapPendingJobs.DropAll();
          // The run succeeded: the next request names its own window again.
          m_CurrentJob.hNotifyWnd.store(nullptr);
        }
        m_bBusy.store(false);
        break;
      }
      url = ArchiveUrl(ToWString(job->first));
      path = ArchivePath();
      m_CurrentJob.strUrl = url;
      m_CurrentJob.strLocalPath = path;
      m_CurrentJob.llContentLength.store(0);
      m_CurrentJob.llReceived.store(0);
    }
    if (!HttpDownloadFile(url, path, &m_CurrentJob.llContentLength, &m_CurrentJob.llReceived, m_CurrentJob.cancel)) {
      // The one failure that is a refusal: more announced than a bundle can be.
      const long long announced = m_CurrentJob.llContentLength.load();
      if (announced > kMaxViewerArchiveBytes) {
        oversize = true;
        LogPrint(LOG_GENERAL, "viewer: download refused for its size (%lld bytes announced, limit %lld)", announced,
                 kMaxViewerArchiveBytes);
      }
    } else {
      downloaded = true;
      const int unpacked = UnpackViewer(path, L"");
      if (unpacked != 0) LogPrint(LOG_GENERAL, "viewer: archive not unpacked (%d)", unpacked);
      const HWND window = m_CurrentJob.hNotifyWnd.load();
      if (window != nullptr && IsWindow(window)) {
        PostMessageW(window, WM_PEERSCOPE_DOWNLOAD_RESULT, unpacked == 0 ? kViewerDownloaded : kViewerUnpackFailed, 0);
      }
    }
  }
  if (!downloaded && lastWindow != nullptr && IsWindow(lastWindow)) {
    PostMessageW(lastWindow, WM_PEERSCOPE_DOWNLOAD_RESULT, oversize ? kViewerRefused : kViewerNoDownload, 0);
  }
  return downloaded ? 1 : 0;
}

int CPeerScope::UnpackViewer(const std::wstring& archive, const std::wstring& folder) const {
  const ExtractResult result =
      ExtractZipToFolder(std::filesystem::path(archive), std::filesystem::path(folder), SetFileDosTime);
  return static_cast<int>(result);
}

std::string CPeerScope::GetLocalVersion() const {
  const std::wstring file = m_folder + L"\\version.ini";
  return FileExists(file) ? ReadIniVersion(file) : "1.0";
}

std::string CPeerScope::GetRemoteVersion(const DeviceInfo& baseUnit) const {
  const std::wstring address = AddressOf(baseUnit);
  if (address.empty() || m_folder.empty()) return "1.0";
  const std::wstring file = m_folder + L"\\remoteversion.ini";
  std::atomic<long long> length{0}, received{0};
  if (!HttpDownloadFile(ToWString(Utf8ToWide(ViewerVersionUrl(Narrow(address)))), file, &length, &received,
                        m_versionCancel) ||
      !FileExists(file))
    return "1.0";
  return ReadIniVersion(file);
}

bool CPeerScope::DeleteViewerCore() const {
  const std::wstring core = m_folder + kCoreFile;
  if (DeleteFileW(core.c_str()) || !FileExists(core)) return true;
  LogPrint(LOG_GENERAL, "viewer core in use (%lu): replaced at the next start", GetLastError());
  // An empty file: its presence is the message.
  HANDLE marker = CreateFileW((m_folder + kReplaceMarker).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
  return false;
}

void CPeerScope::OpenAsync(const DeviceInfo& baseUnit, std::function<void(ViewerOpenOutcome)> onDone) {
  {
    std::lock_guard<std::mutex> lock(m_openGate->mutex);
    if (m_openGate->closing) return;
    ++m_openGate->waiting;
  }
  OpenRequest request;
  request.address = AddressOf(baseUnit);
  {
    std::lock_guard<std::mutex> lock(m_mtxPageIp);
    request.pageIp = m_strPageIp;
  }
  request.folder = m_folder;
  request.instance = m_options.instance;
  request.trust = m_options.codeTrust;
  request.loadText = m_options.loadText;
  request.onDone = [call = std::move(onDone), always = m_options.onOpenDone](ViewerOpenOutcome outcome) {
    if (call) call(outcome);
    if (always) always(outcome);
  };
  // Not joined: the thread owns its request and the gate, and touches nothing
  // else of this object.
  std::thread([request = std::move(request), gate = m_openGate] { OpenPeerScope(request, *gate); }).detach();
}

void InitPeerScopeInstance(PeerScopeOptions options) {
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  if (!g_instance) g_instance = std::make_unique<CPeerScope>(std::move(options));
}

CPeerScope* PeerScopeInstance() {
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  return g_instance.get();
}

void DestroyPeerScopeGlobal() {
  std::unique_ptr<CPeerScope> doomed;
  {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    doomed = std::move(g_instance);
  }
}

}  // namespace quorvex
