// x264 behind IH264Encoder: single-threaded, no lookahead, no B-frames, so
// every picture's NAL units come out of the call that took it.
#include <cstring>

#include "core/log.h"
#include "media/video_encoder.h"
#include "media/video_encoder_x264.h"

extern "C" {
#include <x264.h>
}

namespace quorvex {

// Turns off threads, lookahead, B-frames, scene cuts and most of the analysis, so each picture's
// NAL units come out of the call that takes it. Rate control is ABR at kX264BitrateKbps, with the
// VBV ceiling and buffer both at kX264VbvKbps.
void FillX264Param(x264_param_t* p, int nWidth, int nHeight, int nFrameRate) {
  x264_param_default(p);
  p->i_width = nWidth;
  p->i_height = nHeight;
  // i_fps_den keeps its default of 1, so the rate is the numerator alone.
  p->i_fps_num = static_cast<std::uint32_t>(nFrameRate > 0 ? nFrameRate : 25);
  p->i_threads = 1;
  p->i_sync_lookahead = 0;
  p->i_frame_reference = 1;
  // With scene cuts off, an IDR picture comes only after 2000 pictures or on request.
  p->i_keyint_max = 2000;
  p->i_scenecut_threshold = 0;
  p->i_bframe = 0;
  p->i_bframe_adaptive = 0;
  p->b_deblocking_filter = 0;
  p->b_cabac = 0;
  p->i_log_level = X264_LOG_WARNING;
  p->analyse.intra = 0;
  p->analyse.inter = 0;
  p->analyse.b_transform_8x8 = 0;
  p->analyse.i_weighted_pred = 0;
  p->analyse.b_weighted_bipred = 0;
  p->analyse.i_me_method = X264_ME_DIA;
  p->analyse.i_subpel_refine = 0;
  p->analyse.b_mixed_references = 0;
  p->analyse.i_trellis = 0;
  p->rc.i_rc_method = X264_RC_ABR;
  p->rc.i_bitrate = kX264BitrateKbps;
  p->rc.i_vbv_max_bitrate = kX264VbvKbps;
  p->rc.i_vbv_buffer_size = kX264VbvKbps;
  p->rc.i_aq_mode = 0;
  p->rc.b_mb_tree = 0;
  p->rc.i_lookahead = 0;
  // SPS and PPS are repeated before every keyframe, not only at the start of the stream.
  p->b_repeat_headers = 1;
  p->b_vfr_input = 0;
}

namespace {

class CX264Encoder final : public IH264Encoder {
 public:
  ~CX264Encoder() override { Close(); }

  bool Open(int nWidth, int nHeight, int nFrameRate, int /*nQuality*/) override {
    // Any open encoder is closed first; x264 takes no quality row.
    Close();
    x264_param_t param;
    FillX264Param(&param, nWidth, nHeight, nFrameRate);
    LogPrint(LOG_CONFIG, "init encoder param frame rate = %d", nFrameRate);
    m_pEncoder = x264_encoder_open(&param);
    return m_pEncoder != nullptr;
  }

  void Close() override {
    if (m_pEncoder != nullptr) x264_encoder_close(m_pEncoder);
    m_pEncoder = nullptr;
  }

  bool IsOpen() const override { return m_pEncoder != nullptr; }

  EncodeResult Encode(const YuvPicture& picture, bool bForceIdr, std::vector<EncodedRecord>* pRecords) override {
    pRecords->clear();
    m_bLastIdr = false;
    if (m_pEncoder == nullptr) return EncodeResult::kError;
    // The converter's planes are handed over as they are: no copy.
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    for (int i = 0; i < 3; ++i) {
      in.img.plane[i] = picture.aPlanes[i];
      in.img.i_stride[i] = picture.aStrides[i];
    }
    in.i_type = bForceIdr ? X264_TYPE_IDR : X264_TYPE_AUTO;
    // The pts counts pictures for the life of this object; Open does not reset it.
    in.i_pts = m_nPts++;
    x264_picture_t out;
    x264_picture_init(&out);
    x264_nal_t* nals = nullptr;
    int count = 0;
    const int size = x264_encoder_encode(m_pEncoder, &nals, &count, &in, &out);
    // A negative size is a failure; zero bytes means nothing came out for this picture.
    if (size < 0) return EncodeResult::kError;
    if (size == 0) return EncodeResult::kNoOutput;
    m_bLastIdr = out.b_keyframe != 0;
    for (int i = 0; i < count; ++i) {
      // The records point into x264's own NAL buffers; no bytes are copied.
      pRecords->push_back(EncodedRecord{nals[i].p_payload, nals[i].i_payload, nals[i].i_type});
    }
    return EncodeResult::kOutput;
  }

  bool LastWasIdr() const override { return m_bLastIdr; }

 private:
  x264_t* m_pEncoder = nullptr;
  std::int64_t m_nPts = 0;
  bool m_bLastIdr = false;
};

}  // namespace

std::unique_ptr<IH264Encoder> CreateX264Encoder() { return std::make_unique<CX264Encoder>(); }

}  // namespace quorvex
