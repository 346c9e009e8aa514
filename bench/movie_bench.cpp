// An object movie's own cost against ffmpeg muxing the same frames: 684
// precomputed 320 x 240 frames (the default 36 x 19 grid) handed to the
// movie module by its frame renderer, which copies them into the image the
// module gives it, then JPEG through "kidrvjpg" and the atoms into a file;
// against `ffmpeg -f image2 -c:v copy` muxing the same JPEG frames, cut
// from our movie's mdat and written as files first, into a movie, run
// beside it (never linked). Prints both times (medians of 3) and ffmpeg's
// over ours (target >= 1: the engine writes straight from memory), then
// the writer's share of a whole run that ray traces the main job's scene
// at the same size (expected under 2 %).
//
//   velum_bench_movie
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "first_image_scene.h"
#include "ki/full_tracer_ids.h"
#include "ki/image.h"
#include "ki/panorama_ids.h"
#include "ki/qtvr.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kWidth = 320, kHeight = 240;

std::vector<std::vector<KtNat8>> g_frames;

// Frames of a gradient and a moving pattern, so that each JPEG differs.
void MakeFrames(size_t n) {
  g_frames.assign(n, std::vector<KtNat8>(size_t(kWidth) * kHeight * 3));
  for (size_t f = 0; f < n; ++f)
    for (KtNat32 y = 0; y < kHeight; ++y)
      for (KtNat32 x = 0; x < kWidth; ++x) {
        KtNat8 *p = &g_frames[f][(size_t(y) * kWidth + x) * 3];
        p[0] = KtNat8(x * 255 / kWidth), p[1] = KtNat8(y * 255 / kHeight);
        p[2] = KtNat8(((x + 3 * f) / 16 + (y + 2 * f) / 16) % 2 ? 200 : 40);
      }
}

KtStatus CopyFrame(KtImage *image, KtNat32 frame, KtNat32) {
  const std::vector<KtNat8> &f = g_frames[(frame - 1) % g_frames.size()];
  for (KtNat32 y = 0; y < image->Height && y < kHeight; ++y)
    std::memcpy(static_cast<KtNat8 *>(image->Data) + size_t(y) * image->RowOffset, &f[size_t(y) * kWidth * 3],
                size_t(image->Width < kWidth ? image->Width : kWidth) * 3);
  return KI_STATUS_OK;
}

bool Set(KtNat32 id, KtData cell) { return KiControlSet(id, &cell) == KI_STATUS_OK; }

KtStatus Movie(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "wb");
  return f ? KiQuickTimeVRObjectMovie(f) : KI_STATUS_FAIL;  // the movie closes its stream
}

std::vector<unsigned char> Bytes(const std::string &path) {
  std::vector<unsigned char> b;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    unsigned char chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) b.insert(b.end(), chunk, chunk + n);
    std::fclose(f);
  }
  return b;
}

// The JPEG frames of the movie's mdat (the first atom), cut at their
// start and end markers (entropy-coded data stuffs every 0xFF it holds).
size_t WriteFrames(const std::vector<unsigned char> &movie, const std::string &folder) {
  size_t n = 0;
  const size_t end = movie.size() >= 8 ? (size_t(movie[0]) << 24 | size_t(movie[1]) << 16 | size_t(movie[2]) << 8 |
                                          movie[3])
                                       : 0;
  for (size_t i = 8; i + 1 < end && i + 1 < movie.size();) {
    if (movie[i] != 0xFF || movie[i + 1] != 0xD8) return n;
    size_t j = i + 2;
    while (j + 1 < end && !(movie[j] == 0xFF && movie[j + 1] == 0xD9)) ++j;
    char name[64];
    std::snprintf(name, sizeof name, "/f%03zu.jpg", n++);
    if (FILE *f = std::fopen((folder + name).c_str(), "wb")) {
      std::fwrite(&movie[i], 1, j + 2 - i, f);
      std::fclose(f);
    }
    i = j + 2;
  }
  return n;
}

}  // namespace

int main() {
  velum_bench::Engine engine(0);
  // The in-memory driver current: beside the JPEG driver the frames go into
  // an image, not to a display as well.
  KtImage *shown = KiImageCreate();
  if (!engine.ok() || !shown) return 1;
  shown->Width = kWidth, shown->Height = kHeight;
  KtData into = kv_cell_pointer(KI_TYPE_GENERIC_PTR, shown);
  if (KiImageAllocateData(shown) != KI_STATUS_OK || KiDriverSet(KiDriverFindFromName("kidrvimg")) != KI_STATUS_OK ||
      KiControlSet(KI_CONTROL_DRIVER_IMAGE, &into) != KI_STATUS_OK)
    return 1;
  char folder[] = "/tmp/velum-movie-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string dir = folder, ours = dir + "/ours.mov";
  const KtNat32 columns = 36, rows = 19;
  MakeFrames(size_t(columns) * rows);
  if (!Set(KI_CONTROL_QTVR_PAN_COLUMNS, kv_cell_nat32(columns)) || !Set(KI_CONTROL_QTVR_TILT_ROWS, kv_cell_nat32(rows)) ||
      !Set(KI_CONTROL_QTVR_WINDOW_WIDTH, kv_cell_nat32(kWidth)) || !Set(KI_CONTROL_QTVR_WINDOW_HEIGHT, kv_cell_nat32(kHeight)) ||
      KiCallBackSet(KI_CALL_BACK_QTVR_FRAME_RENDERER, reinterpret_cast<void *>(&CopyFrame)) != KI_STATUS_OK)
    return 1;
  KtStatus status = KI_STATUS_OK;
  const double written = velum_bench::MedianSeconds([&] { status |= Movie(ours); }, 3);
  const size_t frames = WriteFrames(Bytes(ours), dir);
  if (KI_FAILED(status) || frames != g_frames.size()) {
    std::printf("movie: the movie failed (0x%08x, %zu frames cut)\n", unsigned(status), frames);
    return 1;
  }
  const std::string mux = std::string(VELUM_FFMPEG) + " -loglevel error -y -f image2 -framerate 30 -i " + dir +
                          "/f%03d.jpg -c:v copy " + dir + "/peer.mov";
  int rc = 0;
  const double muxed = velum_bench::MedianSeconds([&] { rc |= std::system(mux.c_str()); }, 3);
  if (rc) {
    std::printf("movie: ffmpeg failed\n");
    return 1;
  }
  std::printf("movie %zu frames %ux%u: writer %.1f ms, ffmpeg -c:v copy %.1f ms; ffmpeg over ours %.2f (target >= 1)\n",
              frames, kWidth, kHeight, 1e3 * written, 1e3 * muxed, muxed / written);

  // A whole run: the main job's scene ray traced into four frames.
  KiCallBackSet(KI_CALL_BACK_QTVR_FRAME_RENDERER, nullptr);
  first_image_scene::Scene scene;
  const char *step = "";
  if (first_image_scene::Build(kWidth, kHeight, scene, &step) != KI_STATUS_OK ||
      !Set(KI_CONTROL_QTVR_EXECUTE, kv_cell_enum(KI_EXECUTE_FULL_TRACER)) ||
      !Set(KI_CONTROL_QTVR_PAN_COLUMNS, kv_cell_nat32(4)) || !Set(KI_CONTROL_QTVR_TILT_ROWS, kv_cell_nat32(1))) {
    std::printf("movie: the scene failed at %s\n", step);
    return 1;
  }
  const double whole = velum_bench::MedianSeconds([&] { status |= Movie(dir + "/traced.mov"); }, 3);
  first_image_scene::Release(scene);
  std::printf("movie: a ray-traced run of 4 frames %.1f ms; the writer's share %.2f %% (expected under 2 %%)\n",
              1e3 * whole, 100.0 * (written / double(frames) * 4) / whole);
  std::system(("rm -rf " + dir).c_str());
  KiDriverSet(KiDriverFindFromName("kidrvnul"));
  KiImageDestroy(shown);
  return KI_FAILED(status) ? 1 : 0;
}
