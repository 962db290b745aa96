/*
 * Returns the major version the linked OpenH264 library reports about itself.
 */
#include <wels/codec_api.h>

int OpenH264MajorVersion() {
  OpenH264Version v;
  WelsGetCodecVersionEx(&v);
  return static_cast<int>(v.uMajor);
}
