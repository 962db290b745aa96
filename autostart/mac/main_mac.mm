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

std::string Utf8(NSString* s) { return s ? std::string(s.UTF8String) : std::string(); }
NSString* Ns(const std::string& s) { return [NSString stringWithUTF8String:s.c_str()]; }

std::uint32_t NumberProperty(io_service_t service, CFStringRef key) {
  std::uint32_t value = 0;
  CFTypeRef prop = IORegistryEntryCreateCFProperty(service, key, kCFAllocatorDefault, 0);
  if (prop && CFGetTypeID(prop) == CFNumberGetTypeID()) CFNumberGetValue((CFNumberRef)prop, kCFNumberSInt32Type, &value);
  if (prop) CFRelease(prop);
  return value;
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
                      NSString* path = note.userInfo[@"NSDevicePath"];
                      NSString* name = note.userInfo[NSWorkspaceVolumeLocalizedNameKey];
                      handler_(Utf8(path), Utf8(name));
                    }];
  }

 private:
  Handler handler_;
};

class MacHidWatch : public IHidWatch {
 public:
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
    return [[NSWorkspace sharedWorkspace] openURL:[NSURL fileURLWithPath:Ns(path)]];
  }
};

class MacCodeSignature : public ICodeSignature {
 public:
  bool IsSignedByTeam(const std::string& path, const std::string& teamId) override {
    NSURL* url = [NSURL fileURLWithPath:Ns(path)];
    SecStaticCodeRef code = nullptr;
    if (SecStaticCodeCreateWithPath((__bridge CFURLRef)url, kSecCSDefaultFlags, &code) != errSecSuccess) return false;
    NSString* text = [NSString
        stringWithFormat:@"anchor apple generic and certificate leaf[subject.OU] = \"%@\"", Ns(teamId)];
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
    io_iterator_t it = 0;
    if (IOServiceGetMatchingServices(MACH_PORT_NULL, IOServiceMatching(kIOUSBDeviceClassName), &it) != KERN_SUCCESS)
      return devices;
    while (io_service_t s = IOIteratorNext(it)) {
      devices.push_back(EntryOf(s));
      IOObjectRelease(s);
    }
    IOObjectRelease(it);
    return devices;
  }

  std::vector<std::uint8_t> SerialStringDescriptor(std::uint32_t location) override {
    std::vector<std::uint8_t> bytes;
    io_iterator_t it = 0;
    if (IOServiceGetMatchingServices(MACH_PORT_NULL, IOServiceMatching(kIOUSBDeviceClassName), &it) != KERN_SUCCESS)
      return bytes;
    while (io_service_t s = IOIteratorNext(it)) {
      if (bytes.empty() && EntryOf(s).locationId == location) bytes = ReadSerial(s);
      IOObjectRelease(s);
    }
    IOObjectRelease(it);
    return bytes;
  }

 private:
  static std::vector<std::uint8_t> ReadSerial(io_service_t service) {
    IOCFPlugInInterface** plugin = nullptr;
    SInt32 score = 0;
    if (IOCreatePlugInInterfaceForService(service, kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID, &plugin,
                                          &score) != kIOReturnSuccess || !plugin)
      return {};
    IOUSBDeviceInterface182** dev = nullptr;
    (*plugin)->QueryInterface(plugin, CFUUIDGetUUIDBytes(kIOUSBDeviceInterfaceID182), (LPVOID*)&dev);
    IODestroyPlugInInterface(plugin);
    if (!dev) return {};
    std::vector<std::uint8_t> buf(128);
    UInt8 index = 0;
    if ((*dev)->USBGetSerialNumberStringIndex(dev, &index) == kIOReturnSuccess && index != 0) {
      IOUSBDevRequest req{};
      req.bmRequestType = USBmakebmRequestType(kUSBIn, kUSBStandard, kUSBDevice);
      req.bRequest = kUSBRqGetDescriptor;
      req.wValue = static_cast<UInt16>((kUSBStringDesc << 8) | index);
      req.wIndex = 0x0409;
      req.wLength = static_cast<UInt16>(buf.size());
      req.pData = buf.data();
      // Only what arrived counts; the parser bounds the serial by it.
      buf.resize((*dev)->DeviceRequest(dev, &req) == kIOReturnSuccess ? std::min<std::size_t>(req.wLenDone, 128) : 0);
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
    CFMutableDictionaryRef match = IOServiceMatching(kIOUSBDeviceClassName);
    port_ = IONotificationPortCreate(MACH_PORT_NULL);
    loop_ = (CFRunLoopRef)CFRetain(CFRunLoopGetCurrent());
    const bool ok = match && port_ &&
                    (CFRunLoopAddSource(loop_, IONotificationPortGetRunLoopSource(port_), kCFRunLoopCommonModes),
                     IOServiceAddMatchingNotification(port_, kIOFirstMatchNotification, match, &Matched, this,
                                                      &iterator_) == KERN_SUCCESS);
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
    AppDelegate* delegate = [[AppDelegate alloc] init];
    app.delegate = delegate;
    [app run];
  }
  return 0;
}
