// The macOS application: AppKit, IOKit and Security behind the watcher's
// seams. Everything it decides is in the portable core; this file only
// connects system events and services to it.
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>
#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>
#include <IOKit/IOCFPlugIn.h>
#include <IOKit/hid/IOHIDManager.h>
#include <IOKit/usb/IOUSBLib.h>
#include <Security/Security.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "autostart/mac/dongle_watcher.h"
#include "autostart/mac/posix_platform.h"
#include "autostart/mac/usb_device.h"
#include "quorvex/build_settings.h"

namespace quorvex::macwatch {
namespace {

// The SDK's kIOUSBDeviceClassName names IOUSBHostDevice when built for macOS
// 10.15 or later; the watcher matches the device class by its own name.
constexpr char kUsbDeviceClass[] = "IOUSBDevice";
// The serial read blocks the main thread: bounded, as every wait.
constexpr UInt32 kControlRequestTimeoutMs = 1000;

std::string Utf8(NSString* s) {
  const char* text = s.UTF8String;  // nil, or a string that cannot be converted
  return text ? std::string(text) : std::string();
}
// nil when the bytes are not UTF-8.
NSString* Ns(const std::string& s) { return [NSString stringWithUTF8String:s.c_str()]; }
// nil when the path is not UTF-8 (a nil path would raise).
NSURL* FileUrl(const std::string& path) {
  NSString* text = Ns(path);
  return text ? [NSURL fileURLWithPath:text] : nil;
}

NSString* StringIn(NSDictionary* info, NSString* key) {
  id value = info[key];
  return [value isKindOfClass:[NSString class]] ? value : nil;
}

// "NSDevicePath" is the mount path the watcher reads; the volume URL is the
// key AppKit documents for mounts today, so it stands in when the path is missing.
std::string MountPath(NSDictionary* info) {
  if (NSString* path = StringIn(info, @"NSDevicePath")) return Utf8(path);
  id url = info[NSWorkspaceVolumeURLKey];
  return [url isKindOfClass:[NSURL class]] ? Utf8([url path]) : std::string();
}

// Read as 64 bits and cut to the low 32: a location ID with its top bit set
// may be stored either way, and a narrower read of a wider number only
// approximates it.
std::uint32_t NumberProperty(io_service_t service, CFStringRef key) {
  SInt64 value = 0;
  CFTypeRef prop = IORegistryEntryCreateCFProperty(service, key, kCFAllocatorDefault, 0);
  if (prop && CFGetTypeID(prop) == CFNumberGetTypeID()) CFNumberGetValue((CFNumberRef)prop, kCFNumberSInt64Type, &value);
  if (prop) CFRelease(prop);
  return static_cast<std::uint32_t>(value);
}

UsbDeviceEntry EntryOf(io_service_t service) {
  return UsbDeviceEntry{NumberProperty(service, CFSTR(kUSBDevicePropertyLocationID)),
                        static_cast<std::uint16_t>(NumberProperty(service, CFSTR(kUSBVendorID))),
                        static_cast<std::uint16_t>(NumberProperty(service, CFSTR(kUSBProductID)))};
}

class MacVolumeEvents : public IVolumeEvents {
 public:
  void Observe(Handler onMount) override {
    handler_ = std::move(onMount);
    NSNotificationCenter* center = [[NSWorkspace sharedWorkspace] notificationCenter];
    [center addObserverForName:NSWorkspaceDidMountNotification object:nil queue:[NSOperationQueue mainQueue]
                    usingBlock:^(NSNotification* note) {
                      NSString* name = StringIn(note.userInfo, NSWorkspaceVolumeLocalizedNameKey);
                      handler_(MountPath(note.userInfo), Utf8(name));
                    }];
  }

 private:
  Handler handler_;
};

class MacHidWatch : public IHidWatch {
 public:
  // The managers live as long as the watcher; off the run loop first, so no
  // callback reaches a freed context.
  ~MacHidWatch() override {
    for (const auto& kind : kinds_) {
      if (!kind->manager) continue;
      IOHIDManagerUnscheduleFromRunLoop(kind->manager, CFRunLoopGetMain(), kCFRunLoopCommonModes);
      IOHIDManagerClose(kind->manager, kIOHIDOptionsTypeNone);
      CFRelease(kind->manager);
    }
  }

  bool Watch(std::uint16_t vid, std::uint16_t pid, std::function<void()> onArrival,
             std::function<void()> onRemoval) override {
    kinds_.push_back(std::make_unique<Kind>(Kind{std::move(onArrival), std::move(onRemoval), nullptr}));
    Kind* kind = kinds_.back().get();
    NSDictionary* match = @{@kIOHIDVendorIDKey : @(vid), @kIOHIDProductIDKey : @(pid), @"ReportID" : @1};
    kind->manager = IOHIDManagerCreate(kCFAllocatorDefault, kIOHIDOptionsTypeNone);
    if (!kind->manager) return false;
    IOHIDManagerRegisterDeviceMatchingCallback(kind->manager, &Arrived, kind);
    IOHIDManagerRegisterDeviceRemovalCallback(kind->manager, &Removed, kind);
    IOHIDManagerScheduleWithRunLoop(kind->manager, CFRunLoopGetMain(), kCFRunLoopCommonModes);
    IOHIDManagerSetDeviceMatching(kind->manager, (__bridge CFDictionaryRef)match);
    return IOHIDManagerOpen(kind->manager, kIOHIDOptionsTypeNone) == kIOReturnSuccess;
  }

 private:
  struct Kind {
    std::function<void()> onArrival, onRemoval;
    IOHIDManagerRef manager;  // open for the program's life
  };
  static void Arrived(void* ctx, IOReturn, void*, IOHIDDeviceRef) { static_cast<Kind*>(ctx)->onArrival(); }
  static void Removed(void* ctx, IOReturn, void*, IOHIDDeviceRef) { static_cast<Kind*>(ctx)->onRemoval(); }
  std::vector<std::unique_ptr<Kind>> kinds_;
};

class MacLauncher : public ILauncher {
 public:
  bool Launch(const std::string& path) override {
    NSString* app = Ns(path);
    if (!app) return false;
    // Launches by path; deprecated from macOS 11 on, where
    // openApplicationAtURL:configuration:completionHandler: replaces it.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
    return [[NSWorkspace sharedWorkspace] launchApplication:app];
#pragma clang diagnostic pop
  }
};

class MacCodeSignature : public ICodeSignature {
 public:
  bool IsSignedByTeam(const std::string& path, const std::string& teamId) override {
    NSURL* url = FileUrl(path);
    NSString* team = Ns(teamId);
    if (!url || !team) return false;
    SecStaticCodeRef code = nullptr;
    if (SecStaticCodeCreateWithPath((__bridge CFURLRef)url, kSecCSDefaultFlags, &code) != errSecSuccess) return false;
    NSString* text = [NSString
        stringWithFormat:@"anchor apple generic and certificate leaf[subject.OU] = \"%@\"", team];
    SecRequirementRef requirement = nullptr;
    bool ok = false;
    if (SecRequirementCreateWithString((__bridge CFStringRef)text, kSecCSDefaultFlags, &requirement) ==
        errSecSuccess) {
      ok = SecStaticCodeCheckValidity(code, kSecCSCheckAllArchitectures | kSecCSCheckNestedCode | kSecCSStrictValidate,
                                      requirement) == errSecSuccess;
      CFRelease(requirement);
    }
    CFRelease(code);
    return ok;
  }
};

class MacUsbQuery : public IUsbQuery {
 public:
  std::vector<UsbDeviceEntry> AttachedDevices() override {
    std::vector<UsbDeviceEntry> devices;
    const io_iterator_t it = UsbDevices();
    if (!it) return devices;
    while (io_service_t s = IOIteratorNext(it)) {
      devices.push_back(EntryOf(s));
      IOObjectRelease(s);
    }
    IOObjectRelease(it);
    return devices;
  }

  std::vector<std::uint8_t> SerialStringDescriptor(std::uint32_t location) override {
    std::vector<std::uint8_t> bytes;
    const io_iterator_t it = UsbDevices();
    if (!it) return bytes;
    while (io_service_t s = IOIteratorNext(it)) {
      if (bytes.empty() && EntryOf(s).locationId == location) bytes = ReadSerial(s);
      IOObjectRelease(s);
    }
    IOObjectRelease(it);
    return bytes;
  }

 private:
  // Every attached USB device; 0 when the query fails.
  static io_iterator_t UsbDevices() {
    CFMutableDictionaryRef match = IOServiceMatching(kUsbDeviceClass);
    io_iterator_t it = 0;
    // The query takes over the dictionary.
    if (!match || IOServiceGetMatchingServices(MACH_PORT_NULL, match, &it) != KERN_SUCCESS) return 0;
    return it;
  }

  static std::vector<std::uint8_t> ReadSerial(io_service_t service) {
    IOCFPlugInInterface** plugin = nullptr;
    SInt32 score = 0;
    if (IOCreatePlugInInterfaceForService(service, kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID, &plugin,
                                          &score) != kIOReturnSuccess || !plugin)
      return {};
    IOUSBDeviceInterface182** dev = nullptr;
    const HRESULT found =
        (*plugin)->QueryInterface(plugin, CFUUIDGetUUIDBytes(kIOUSBDeviceInterfaceID182), (LPVOID*)&dev);
    IODestroyPlugInInterface(plugin);
    if (found != S_OK || !dev) return {};
    std::vector<std::uint8_t> buf(128);
    UInt8 index = 0;
    if ((*dev)->USBGetSerialNumberStringIndex(dev, &index) == kIOReturnSuccess && index != 0) {
      IOUSBDevRequestTO req{};
      req.bmRequestType = USBmakebmRequestType(kUSBIn, kUSBStandard, kUSBDevice);
      req.bRequest = kUSBRqGetDescriptor;
      req.wValue = static_cast<UInt16>((kUSBStringDesc << 8) | index);
      req.wIndex = 0x0409;
      req.wLength = static_cast<UInt16>(buf.size());
      req.pData = buf.data();
      req.noDataTimeout = kControlRequestTimeoutMs;
      req.completionTimeout = kControlRequestTimeoutMs;
      // Only what arrived counts; the parser bounds the serial by it.
      const bool read = (*dev)->DeviceRequestTO(dev, &req) == kIOReturnSuccess;
      buf.resize(read ? std::min<std::size_t>(req.wLenDone, buf.size()) : 0);
    } else {
      buf.clear();
    }
    (*dev)->Release(dev);
    return buf;
  }
};

// First-match notifications on a thread with its own run loop.
class MacUsbArrivals : public IUsbArrivals {
 public:
  ~MacUsbArrivals() override { Stop(); }

  bool Start(std::function<void(const UsbDeviceEntry&)> onDevice) override {
    onDevice_ = std::move(onDevice);
    stop_ = false;
    state_ = State::kStarting;
    thread_ = std::thread([this] { Watch(); });
    std::unique_lock<std::mutex> l(lock_);
    changed_.wait(l, [this] { return state_ != State::kStarting; });
    if (state_ == State::kFailed) {
      l.unlock();
      thread_.join();
      Release();
      return false;
    }
    return true;
  }

  void Stop() override {
    if (!thread_.joinable()) return;
    stop_ = true;
    // A block runs inside the loop, so the stop cannot come before the loop runs.
    CFRunLoopPerformBlock(loop_, kCFRunLoopCommonModes, ^{ CFRunLoopStop(CFRunLoopGetCurrent()); });
    CFRunLoopWakeUp(loop_);
    thread_.join();
    Release();  // only now, with the thread gone
  }

 private:
  enum class State { kStarting, kRunning, kFailed };
  void Release() {
    if (iterator_) IOObjectRelease(iterator_);
    if (port_) IONotificationPortDestroy(port_);
    if (loop_) CFRelease(loop_);
    iterator_ = 0;
    port_ = nullptr;
    loop_ = nullptr;
  }
  static void Matched(void* ctx, io_iterator_t it) {
    auto* self = static_cast<MacUsbArrivals*>(ctx);
    while (io_service_t s = IOIteratorNext(it)) {
      self->onDevice_(EntryOf(s));
      IOObjectRelease(s);
    }
  }
  void Watch() {
    loop_ = (CFRunLoopRef)CFRetain(CFRunLoopGetCurrent());
    port_ = IONotificationPortCreate(MACH_PORT_NULL);
    bool ok = false;
    if (port_) {
      // Notifications run on this thread's loop.
      CFRunLoopAddSource(loop_, IONotificationPortGetRunLoopSource(port_), kCFRunLoopCommonModes);
      // Made only here, where the call takes it over (also when it fails).
      if (CFMutableDictionaryRef match = IOServiceMatching(kUsbDeviceClass)) {
        ok = IOServiceAddMatchingNotification(port_, kIOFirstMatchNotification, match, &Matched, this, &iterator_) ==
             KERN_SUCCESS;
      }
    }
    if (ok) Matched(this, iterator_);  // devices already attached; also arms the notification
    {
      std::lock_guard<std::mutex> g(lock_);
      state_ = ok ? State::kRunning : State::kFailed;
    }
    changed_.notify_all();
    if (!ok) return;
    while (!stop_) CFRunLoopRun();
  }

  std::function<void(const UsbDeviceEntry&)> onDevice_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::condition_variable changed_;
  State state_ = State::kStarting;
  std::thread thread_;
  IONotificationPortRef port_ = nullptr;
  io_iterator_t iterator_ = 0;
  CFRunLoopRef loop_ = nullptr;
};

class MacCancelSignal : public ICancelSignal {
 public:
  void Observe(std::function<void()> onCancel) override {
    auto fn = std::make_shared<std::function<void()>>(std::move(onCancel));
    observer_ = [[NSNotificationCenter defaultCenter] addObserverForName:@"On_TestCancel" object:nil queue:nil
                                                              usingBlock:^(NSNotification*) { (*fn)(); }];
  }
  void Unobserve() override {
    if (observer_) [[NSNotificationCenter defaultCenter] removeObserver:observer_];
    observer_ = nil;
  }

 private:
  id observer_ = nil;
};

struct MacWatcher {
  MacVolumeEvents volumes;
  MacHidWatch hid;
  MacLauncher launcher;
  PosixLockProbe lockProbe;
  PosixFiles files;
  MacCodeSignature signature;
  MacUsbQuery query;
  MacUsbArrivals arrivals;
  MacCancelSignal cancel;
  SteadyClock clock;
  UsbDevice usb{files, query, arrivals, cancel, clock};
  DongleWatcher watcher{WatcherSystem{volumes, hid, launcher, lockProbe, files, signature}, usb,
                        PathsForHome(Utf8(NSHomeDirectory())), settings::MAC_TEAM_ID};
};

}  // namespace
}  // namespace quorvex::macwatch

@interface AppDelegate : NSObject <NSApplicationDelegate>
@end

@implementation AppDelegate {
  std::unique_ptr<quorvex::macwatch::MacWatcher> _watcher;
}
- (void)applicationDidFinishLaunching:(NSNotification*)notification {
  _watcher = std::make_unique<quorvex::macwatch::MacWatcher>();
  _watcher->watcher.Start();
}
@end

int main(int, const char**) {
  @autoreleasepool {
    NSApplication* app = [NSApplication sharedApplication];
    [app setActivationPolicy:NSApplicationActivationPolicyProhibited];  // no windows, no Dock icon
    // The application holds its delegate weakly; this keeps it for the program's life.
    static AppDelegate* const delegate = [[AppDelegate alloc] init];
    app.delegate = delegate;
    [app run];
  }
  return 0;
}
