// C++ only.
// OpenImageIO's texture system as the peer of the texture benchmarks: a
// square 8-bit image written as a tiled, mip-mapped texture file,
// periodic in both directions, in a folder of its own that goes with the
// object, and the lookup options of a closest-texel read without
// mip-mapping (point) or a trilinear one (area). For the benchmark
// programs linked with OpenImageIO; one thread makes and destroys it,
// lookups from any with their own per-thread record.
#ifndef VELUM_BENCH_OIIO_TEXTURE_PEER_H
#define VELUM_BENCH_OIIO_TEXTURE_PEER_H

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/texture.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace velum_bench {

class OiioTexturePeer {
 public:
  // side x side texels of `channels` bytes each, rows from the top.
  OiioTexturePeer(const void *pixels, int side, int channels) {
    char dir[] = "/tmp/velum_oiio_peer_XXXXXX";
    if (mkdtemp(dir)) folder_ = dir;
    file_ = folder_ + "/texture.tx";
    OIIO::ImageBuf source(OIIO::ImageSpec(side, side, channels, OIIO::TypeDesc::UINT8), const_cast<void *>(pixels));
    OIIO::ImageSpec config;
    config.attribute("wrapmodes", "periodic,periodic");
    ok_ = !folder_.empty() && OIIO::ImageBufAlgo::make_texture(OIIO::ImageBufAlgo::MakeTxTexture, source, file_, config);
    system = OIIO::TextureSystem::create(false);
    name = OIIO::ustring(file_);
  }
  ~OiioTexturePeer() {
    OIIO::TextureSystem::destroy(system);
    if (!folder_.empty()) {
      std::remove(file_.c_str());
      rmdir(folder_.c_str());
    }
  }
  OiioTexturePeer(const OiioTexturePeer &) = delete;
  OiioTexturePeer &operator=(const OiioTexturePeer &) = delete;
  bool ok() const { return ok_; }

  static OIIO::TextureOpt Options(bool point) {
    OIIO::TextureOpt o;
    o.swrap = o.twrap = OIIO::TextureOpt::WrapPeriodic;
    o.interpmode = point ? OIIO::TextureOpt::InterpClosest : OIIO::TextureOpt::InterpBilinear;
    o.mipmode = point ? OIIO::TextureOpt::MipModeNoMIP : OIIO::TextureOpt::MipModeTrilinear;
    return o;
  }

  OIIO::TextureSystem *system = nullptr;
  OIIO::ustring name;

 private:
  std::string folder_, file_;
  bool ok_ = false;
};

}  // namespace velum_bench

#endif
