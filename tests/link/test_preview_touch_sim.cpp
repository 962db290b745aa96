// The preview picture and remote input end to end: the device manager with the
// real command interface and network client, its dispatch hooked to a
// CPreviewShot and a CRemoteInput, against the simulated base unit
// (with-basesim.sh). The simulator asks for previews (as a request and as a
// control command), reassembles, decrypts and decodes them; it sends touch
// packets, which reach the injector only from the unit and only during a share.
// Natively the screen and the input are fakes; under Wine they are GDI and the
// system's cursor.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "link/device_manager/device_manage.h"
#include "link/net/net_client.h"
#include "link/preview/preview_host.h"
#include "link/preview/remote_input_session.h"
#include "link/shared/net_socket.h"
#include "media/frame_queue.h"
#include "support/sim_control.h"
#include "tests/link/device_manage_fixture.h"

#ifndef _WIN32
#include <jpeglib.h>
#endif

namespace quorvex {
namespace {

using namespace test;

const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

#ifndef _WIN32
// A 1920x1080 screen whose picture is a real JPEG of the asked size.
class JpegGrabber : public IScreenGrabber {
 public:
  bool PrimaryScreenSize(int* width, int* height) override {
    *width = 1920;
    *height = 1080;
    return true;
  }
  bool GrabJpeg(int width, int height, std::vector<std::uint8_t>* jpeg) override {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> line(static_cast<std::size_t>(width) * 3);
    // A band of noise over a gradient: a full-width picture needs two
    // chunks, a small one fits one.
    std::uint32_t seed = 12345;
    while (info.next_scanline < info.image_height) {
      const bool noise = info.next_scanline < 24;
      for (std::size_t i = 0; i < line.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        line[i] = static_cast<JSAMPLE>(noise ? seed >> 24 : (i / 3 + info.next_scanline) & 0xFF);
      }
      JSAMPROW row = line.data();
      jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg->assign(out, out + size);
    jpeg_destroy_compress(&info);
    std::free(out);
    return true;
  }
};

// Records what would be injected.
class RecordingInjector : public IInputInjector {
 public:
  void SetCursorPos(ScreenPoint p) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_cursor = p;
    m_log.push_back("cursor " + Text(p));
  }
  std::optional<ScreenPoint> GetCursorPos() override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_cursor;
  }
  void MoveTo(ScreenPoint p) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_log.push_back("move " + Text(p));
  }
  void Button(MouseButton button, bool down, ScreenPoint at) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_log.push_back(std::string(button == MouseButton::kLeft ? "left " : "right ") + (down ? "down " : "up ") + Text(at));
  }
  void KeyStroke(std::uint16_t) override {}
  bool MapToSharedWindow(const ScreenRect&, ScreenPoint*) override { return true; }

  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_log;
  }

 private:
  static std::string Text(ScreenPoint p) { return std::to_string(p.x) + "," + std::to_string(p.y); }
  std::mutex m_lock;
  ScreenPoint m_cursor;
  std::vector<std::string> m_log;
};
#endif

// Fields of the simulator's "preview" answer: count, width, height, encrypted, mode.
struct PreviewSeen {
  int count = 0, width = 0, height = 0, encrypted = -1, mode = -1;
};
PreviewSeen ParsePreview(const std::string& line) {
  PreviewSeen seen;
  std::istringstream in(line);
  std::string got;
  in >> got >> seen.count >> seen.width >> seen.height >> seen.encrypted >> seen.mode;
  return got == "got" ? seen : PreviewSeen{};
}

int Stat(SimControlChannel& sim, const std::string& name) {
  std::istringstream in(sim.Call("stats"));
  std::string pair;
  while (in >> pair)
    if (pair.rfind(name + "=", 0) == 0) return std::atoi(pair.c_str() + name.size() + 1);
  return -1;
}

class SimulatorLink : public ::testing::Test {
 protected:
  virtual bool EncryptedMedia() const { return false; }
  void SetUp() override {
    const char* address = Env("QV_SIM_ADDR");
    const char* control = Env("QV_SIM_CONTROL");
    if (!address || !control) GTEST_SKIP() << "run through with-basesim.sh";
    address_ = address;
    ASSERT_TRUE(sim_.Open(address_, static_cast<std::uint16_t>(std::atoi(control))));
    // Encrypted media: the PC fetches the unit's key, which an encrypted preview needs.
    ASSERT_EQ(sim_.Call(EncryptedMedia() ? "encrypt 2" : "encrypt 0"), "ok");
    ASSERT_EQ(sim_.Call("model TCR2"), "ok");

#ifdef _WIN32
    grabber_ = MakePlatformScreenGrabber();
    injector_ = MakePlatformInputInjector();
#else
    grabber_ = std::make_unique<JpegGrabber>();
    auto recording = std::make_unique<RecordingInjector>();
    recording_ = recording.get();
    injector_ = std::move(recording);
#endif
    ASSERT_TRUE(grabber_->PrimaryScreenSize(&screenWidth_, &screenHeight_));

    net_ = std::make_unique<CNetClient>(cmd_, CNetClient::Options{});
    cmd_.SetNetLink(net_.get());
    CDeviceManage::Deps deps;
    deps.cmd = &cmd_;
    deps.crypto = &crypto_;
    deps.config = &CStreamConfig::Instance();
    deps.host = &host_;
    deps.camera = &camera_;
    deps.mic = &mic_;
    deps.rebuildNetLink = [this] { net_->RebuildCommandLink(); };
    // The same hooks the process-wide device manager uses, on this test's objects.
    deps.sendPreviewScreen = [this](std::uint32_t width, bool encrypted, bool on) {
      PreviewScreenHook(*shot_)(width, encrypted, on);
    };
    deps.injectTouch = [this](const DatagramSource& source, const std::uint8_t* datagram, std::size_t size) {
      TouchHook(*input_)(source, datagram, size);
    };
    manage_ = std::make_unique<CDeviceManage>(deps, CDeviceManage::Options{});
    previewHost_ = std::make_unique<DeviceManagePreviewHost>(*manage_);
    shot_ = std::make_unique<CPreviewShot>(*previewHost_, *grabber_, crypto_);
    session_ = std::make_unique<DeviceManageInputSession>(*manage_, CStreamConfig::Instance());
    input_ = std::make_unique<CRemoteInput>(*session_, *injector_, SystemInputClock());
    host_.manage.store(manage_.get());
    // As the main window does when it connects: touch is taken from this unit only.
    DeviceInfo target{};
    std::snprintf(target.szIpAddress, sizeof target.szIpAddress, "%s", address_.c_str());
    manage_->SetConnectTarget(target);
    manage_->Start();
    ApiConnect(cmd_, 1, address_.c_str());
    ASSERT_TRUE(WaitUntil([&] { return host_.CountEvent(EVT_SETTINGS_REFRESH) >= 1; }, 20s)) << "no link-up";
  }
  void TearDown() override {
    if (!manage_) return;
    host_.sharing.store(false);
    manage_->StopShare();
    manage_->WaitShareIdle(10s);
    manage_->m_pVideoQueue.store(nullptr);
    manage_->m_pAudioQueue.store(nullptr);
    ApiConnect(cmd_, 0, nullptr);
    manage_->Stop();
    host_.manage.store(nullptr);
    manage_.reset();
    cmd_.SetNetLink(nullptr);
    net_.reset();
  }

  // A control command through the dispatch: once it is acknowledged, every
  // datagram the unit sent before it has been handled.
  void Barrier() { ASSERT_EQ(sim_.Call("control 5 00").rfind("ack ", 0), 0u); }

  PreviewSeen WaitPreview(int count) {
    PreviewSeen seen;
    EXPECT_TRUE(WaitUntil(
        [&] {
          seen = ParsePreview(sim_.Call("preview"));
          return seen.count >= count;
        },
        10s))
        << sim_.Call("stats");
    return seen;
  }

  void StartShare() {
    manage_->m_pVideoQueue.store(&video_);
    manage_->m_pAudioQueue.store(&audio_);
    manage_->m_nSrcWidth.store(screenWidth_);
    manage_->m_nSrcHeight.store(screenHeight_);
    const CDeviceManage::Rect screen{0, 0, screenWidth_, screenHeight_};
    manage_->SetScreenRects(screen, screen);
    manage_->SetDisplaySize(0, false, screenWidth_, screenHeight_);
    manage_->StartShare();
    host_.sharing.store(true);
    ASSERT_TRUE(WaitUntil([&] { return manage_->m_nDeviceStatus.load() == DEVICE_STATUS_STREAMING; }, 20s))
        << "share not accepted";
  }

  // Where the cursor is: the fake's, or the system's under Wine.
  std::optional<ScreenPoint> Cursor() { return injector_->GetCursorPos(); }

  std::string address_;
  SimControlChannel sim_;
  CDeviceCmd cmd_;
  std::unique_ptr<CNetClient> net_;
  CCryptoStore crypto_;
  CCameraRelay camera_{&crypto_};
  CMicRelay mic_{&crypto_};
  FakeHost host_;
  std::unique_ptr<IScreenGrabber> grabber_;
  std::unique_ptr<IInputInjector> injector_;
#ifndef _WIN32
  RecordingInjector* recording_ = nullptr;
#endif
  int screenWidth_ = 0, screenHeight_ = 0;
  std::unique_ptr<CDeviceManage> manage_;
  std::unique_ptr<DeviceManagePreviewHost> previewHost_;
  std::unique_ptr<CPreviewShot> shot_;
  std::unique_ptr<DeviceManageInputSession> session_;
  std::unique_ptr<CRemoteInput> input_;
  CCycleFrameQueue<CFrameData> video_{4}, audio_{8};
};

class PreviewWithSimulator : public SimulatorLink, public ::testing::WithParamInterface<bool> {
 protected:
  bool EncryptedMedia() const override { return GetParam(); }
};
using TouchWithSimulator = SimulatorLink;

TEST_P(PreviewWithSimulator, RequestsGiveDecodablePictures) {
  const bool encrypted = EncryptedMedia();
  const std::string enc = encrypted ? "01" : "00";
  // The simulator counts every picture of this program's run.
  const int before = ParsePreview(sim_.Call("preview")).count;
  const int badBefore = Stat(sim_, "preview-bad");
  // A base-unit request 7 for 200 pixels: a picture of the screen's proportions.
  EXPECT_EQ(sim_.Call("request-bytes 7 000000c8" + enc).rfind("ack ", 0), 0u);
  PreviewSeen seen = WaitPreview(before + 1);
  EXPECT_EQ(seen.width, 200);
  EXPECT_EQ(seen.height, screenHeight_ * 200 / screenWidth_);
  EXPECT_EQ(seen.encrypted, encrypted ? 1 : 0);
  EXPECT_EQ(seen.mode, 1);
  EXPECT_EQ(manage_->m_bPreviewEncrypted.load(), encrypted ? 1 : 0);

  // The control-command form, code 6, with a width beyond the screen: the
  // screen's width (several chunks natively).
  EXPECT_EQ(sim_.Call("control 6 00002710" + enc).rfind("ack ", 0), 0u);
  seen = WaitPreview(before + 2);
  EXPECT_EQ(seen.width, screenWidth_);
  EXPECT_EQ(seen.height, screenHeight_);
  EXPECT_EQ(seen.mode, 0);

  // Width zero, and a width whose top bit makes it negative: nothing is sent.
  EXPECT_EQ(sim_.Call("control 7 00000000" + enc).rfind("ack ", 0), 0u);
  EXPECT_EQ(sim_.Call("control 7 80000000" + enc).rfind("ack ", 0), 0u);
  Barrier();
  EXPECT_EQ(ParsePreview(sim_.Call("preview")).count, before + 2);
  EXPECT_EQ(Stat(sim_, "preview-bad"), badBefore);

  // The picture was saved where the simulator keeps its output.
  if (const char* out = Env("QV_SIM_OUTPUT")) {
    const std::string path = std::string(out) + "/preview.jpg";
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    unsigned char soi[2] = {};
    EXPECT_EQ(std::fread(soi, 1, 2, f), 2u);
    std::fclose(f);
    EXPECT_EQ(soi[0], 0xFF);
    EXPECT_EQ(soi[1], 0xD8);
  }
}

TEST_F(TouchWithSimulator, ReachesTheInjectorOnlyFromTheUnitDuringAShare) {
  const int touchesBefore = Stat(sim_, "touches");
  // Before any share: dropped.
  const std::optional<ScreenPoint> before = Cursor();
  ASSERT_EQ(sim_.Call("touch 1 2048 2048"), "ok");
  ASSERT_EQ(sim_.Call("touch 0 2048 2048"), "ok");
  Barrier();
  EXPECT_EQ(Cursor(), before);
#ifndef _WIN32
  EXPECT_TRUE(recording_->Log().empty());
#endif

  StartShare();
  if (HasFatalFailure()) return;

  // Another sender on the unit's network: the network client drops it, and the
  // remote input refuses a datagram from anyone but the unit on its own.
  const std::string other = address_.substr(0, address_.rfind('.')) + ".77";
  ASSERT_EQ(sim_.Call("touch 1 6144 6144 " + other), "ok");
  Barrier();
  Bytes touch(28 + 68, 0);
  touch[0] = 'D', touch[1] = 'C', touch[2] = 'T';
  touch[8] = 162;
  touch[28 + 8] = 1;
  touch[28 + 10] = 0x00, touch[28 + 11] = 0x18;  // 6144
  touch[28 + 12] = 0x00, touch[28 + 13] = 0x18;
  DatagramSource foreign;
  ASSERT_TRUE(net::ParseIpv4(other.c_str(), &foreign.address));
  CDeviceManage::NotifyEventFrom(NOTIFY_CONTROL_PACKET, touch.data(), touch.size(), foreign, manage_.get());
  EXPECT_EQ(Cursor(), before);
#ifndef _WIN32
  EXPECT_TRUE(recording_->Log().empty());
#endif

  // From the unit, but one byte short of point 0: the reader does not run past it.
  Bytes shortTouch(touch.begin(), touch.begin() + 41);
  std::string hex;
  for (std::uint8_t b : shortTouch) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  ASSERT_EQ(sim_.Call("udp " + hex), "ok");
  Barrier();
  EXPECT_EQ(Cursor(), before);
#ifndef _WIN32
  EXPECT_TRUE(recording_->Log().empty());
#endif

  // From the unit: the cursor goes to the touched point, a press and a release.
  const ScreenPoint quarter{screenWidth_ / 4, screenHeight_ / 4};
  ASSERT_EQ(sim_.Call("touch 1 2048 2048"), "ok");
  ASSERT_EQ(sim_.Call("touch 0 2048 2048"), "ok");
  Barrier();
  EXPECT_TRUE(WaitUntil([&] { return Cursor() == quarter; }));
#ifndef _WIN32
  const std::string at = std::to_string(quarter.x) + "," + std::to_string(quarter.y);
  EXPECT_EQ(recording_->Log(),
            (std::vector<std::string>{"cursor " + at, "move " + at, "left down " + at, "move " + at, "left up " + at}));
#endif

  // The share ends: touch is dropped again.
  host_.sharing.store(false);
  manage_->StopShare();
  ASSERT_TRUE(manage_->WaitShareIdle(10s));
  ASSERT_EQ(sim_.Call("touch 1 6144 6144"), "ok");
  Barrier();
  EXPECT_EQ(Cursor(), quarter);
  EXPECT_EQ(Stat(sim_, "touches"), touchesBefore + 6);
}

INSTANTIATE_TEST_SUITE_P(Clear, PreviewWithSimulator, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Encrypted, PreviewWithSimulator, ::testing::Values(true));

}  // namespace
}  // namespace quorvex
