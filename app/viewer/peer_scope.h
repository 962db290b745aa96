// The viewer of a base unit's display: downloads the base unit's viewer
// bundle into the user's roaming folder, unpacks it, and opens the base
// unit's page through the bundle's viewer library.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/logic/viewer_logic.h"
#include "app/viewer/viewer_http_win.h"
#include "core/code_trust.h"
#include "link/shared/device_info.h"

namespace quorvex {

// Result of a download run, to DownloadJob::hNotifyWnd. LPARAM is 0.
constexpr UINT WM_PEERSCOPE_DOWNLOAD_RESULT = WM_USER + 100;
enum ViewerDownloadResult : WPARAM {
  kViewerDownloaded = 0,    // downloaded and unpacked
  kViewerNoDownload = 2,    // no download succeeded
  kViewerUnpackFailed = 3,  // downloaded, but the archive could not be unpacked whole
  kViewerRefused = 4,       // refused: a download too large, or a viewer not signed by us
};

// The string-table text the viewer window's title carries after the name.
constexpr UINT IDS_VIEWER_TITLE = 186;

// How one open of the viewer ended (for callers that wait on it, such as tests).
enum class ViewerOpenOutcome { kOpened, kUntrusted, kNoFolder, kLoadFailed, kNoEntryPoint };

struct PeerScopeOptions {
  std::wstring viewerFolder;               // empty: roaming application data + "\Quorvex"
  std::shared_ptr<ICodeTrust> codeTrust;   // empty: the system's check for CODE_PUBLISHER
  HINSTANCE instance = nullptr;            // empty: the program's own module
  // Loads a string-table text; empty: LoadString from `instance`. Called on
  // the thread that opens the viewer, so it must be safe there.
  std::function<std::wstring(UINT id)> loadText;
  // Called on the opening thread when an open has ended.
  std::function<void(ViewerOpenOutcome)> onOpenDone;
};

struct DownloadJob {
  std::wstring strUrl;
  std::wstring strLocalPath;
  std::atomic<HWND> hNotifyWnd{nullptr};
  std::atomic<long long> llContentLength{0};
  std::atomic<long long> llReceived{0};
  // Asks the running download to stop; its waits end at once.
  HttpCancel cancel;
};

class CPeerScope {
 public:
  explicit CPeerScope(PeerScopeOptions options = {});
  virtual ~CPeerScope();
  CPeerScope(const CPeerScope&) = delete;
  CPeerScope& operator=(const CPeerScope&) = delete;

  // Every file of a complete bundle is in the viewer folder.
  bool CheckViewerFiles() const;
  // Queues a download of that base unit's bundle and starts the worker when
  // the bundle is missing. A foreground request drops the other pending jobs
  // first. The download always runs on the worker, never on the caller's
  // thread; kNothing means no run was started for this request (none needed,
  // or a running one picks the job up and reports to the notify window).
  ViewerRequestAction RequestDownload(const DeviceInfo& baseUnit, bool background);
  // The bundle's version text ("1.0" without a version file) and the base
  // unit's ("1.0" when it cannot be had; it asks the unit, so never on the GUI
  // thread). Compare them with CompareVersions.
  std::string GetLocalVersion() const;
  std::string GetRemoteVersion(const DeviceInfo& baseUnit) const;
  // Removes the bundle's core library so the next request downloads it again.
  // False when it is in use (a viewer runs): then the bundle stays as it is
  // for this run and the next start of the program removes the core first.
  bool DeleteViewerCore() const;
  // Opens the base unit's page in the viewer on a thread of its own. `onDone`
  // (then the options' onOpenDone) is called on that thread when it has ended.
  void OpenAsync(const DeviceInfo& baseUnit, std::function<void(ViewerOpenOutcome)> onDone = {});
  // Asks a running download to stop and waits for the worker thread.
  void CancelDownload();
  // At program exit, before the main window goes: no new downloads or opens,
  // the running download cancelled and joined, and opens still asking the base
  // unit for the key waited for. An open already inside the viewer library
  // runs the viewer's window and ends with the process.
  void Shutdown();

  // The window that gets WM_PEERSCOPE_DOWNLOAD_RESULT; kept until a run succeeds.
  void SetNotifyWindow(HWND window) { m_CurrentJob.hNotifyWnd.store(window); }
  // The PC address the page address carries as "&ip="; empty leaves it out.
  void SetPageIp(const std::wstring& ip);

  const std::wstring& ViewerFolder() const { return m_folder; }
  std::wstring ArchivePath() const;
  static std::wstring ArchiveUrl(const std::wstring& address);
  // 0, or the extractor's error code.
  int UnpackViewer(const std::wstring& archive, const std::wstring& folder) const;
  bool Busy() const { return m_bBusy.load(); }

 private:
  void StartWorker();
  int WorkerThread();

  const PeerScopeOptions m_options;
  const std::wstring m_folder;
  DownloadJob m_CurrentJob;
  std::thread m_WorkerThread;
  ViewerJobQueue<DeviceInfo> m_mapPendingJobs;
  std::atomic<bool> m_bBusy{false};
  std::mutex m_mtxJobs;  // guards the pending jobs and the current job's texts
  std::mutex m_mtxThread;  // one joiner or starter of the worker thread at a time
  std::mutex m_mtxPageIp;
  std::wstring m_strPageIp;
  std::atomic<bool> m_bClosing{false};
  std::shared_ptr<struct ViewerOpenGate> m_openGate;
  // The version checks' requests, ended by Shutdown.
  mutable HttpCancel m_versionCancel;
};

// The roaming application-data folder + "\Quorvex", made when missing; empty
// when the system folder cannot be had.
std::wstring GetAppDataFolder();

// Whether the viewer library (loaded by an earlier open) says its window is open.
bool IsViewerOpen();

// The one viewer of the program, made at start-up and destroyed at exit.
void InitPeerScopeInstance(PeerScopeOptions options = {});
CPeerScope* PeerScopeInstance();
void DestroyPeerScopeGlobal();

}  // namespace quorvex
