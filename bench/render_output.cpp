// The output renderer's two-pass layered render (the A-buffer's Full mode
// into the colour layer, then the Intermediate mode farming every pixel
// into the colour, depth and material channels) against one Full render
// of the same scene into an image in memory, in the same run: 512 x 512,
// about 10^4 constant-colour triangles. Prints the medians of five
// renders and the ratio (layered over Full; target at most 2.2).
//
// The layered driver here takes every layer and copies each row it is
// handed into a row of its own, as a file driver would before writing.
//
//   velum_bench_render_output [k]   (a k x k grid of cells instead of 71)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ki/advanced_renderer_ids.h"
#include "ki/image_driver_ext.h"
#include "ki/module.h"
#include "ki/output_renderer.h"
#include "scanline_scene.h"
#include "system/kit/cells.h"

namespace {

constexpr int kPicture = 512;

// The layered driver: rows copied, nothing else.
std::vector<KtNat8> g_row(16 * kPicture);
size_t g_rows = 0;
KtDriverChannelHandle g_handles[3] = {{0}, {1}, {2}};

KtStatus Begin(KtNat32, KtNat32, KtNat32, KtNat32) { return 0; }
KtStatus End() { return 0; }
KtStatus Scan(KtNat32, const KtNat8 *rgb) {
  std::memcpy(g_row.data(), rgb, 3 * kPicture);
  return ++g_rows, 0;
}
KtStatus ChannelBegin(const KtDriverChannelDesc *d, KtDriverChannelHandle **h) {
  if (h && d->channel < 3) *h = &g_handles[d->channel];
  return 0;
}
KtStatus ChannelEnd(KtDriverChannelHandle *) { return 0; }
KtStatus ChannelScan(KtDriverChannelHandle *h, KtInt32, KtInt32, KtNat32 width, KtNat32, const void *data) {
  const size_t bytes = h && h->channel == 1 ? 4 : h && h->channel == 0 ? 3 : 2;
  std::memcpy(g_row.data(), data, std::min(g_row.size(), bytes * width));
  return ++g_rows, 0;
}
KtNat32 Supported(KtNat32 layer) { return layer < 3; }
KtStatus CallBack(KtNat32 set, KtNat32 op, KtFunc *f) {
  if (set) return 0;
  switch (op) {
    case KI_DRIVER_OP_IMAGE_BEGIN: *f = reinterpret_cast<KtFunc>(&Begin); break;
    case KI_DRIVER_OP_IMAGE_END: *f = reinterpret_cast<KtFunc>(&End); break;
    case KI_DRIVER_OP_SCAN_RGB_NAT8: *f = reinterpret_cast<KtFunc>(&Scan); break;
    case KI_DRIVER_OP_CHANNEL_IMAGE_BEGIN: *f = reinterpret_cast<KtFunc>(&ChannelBegin); break;
    case KI_DRIVER_OP_CHANNEL_IMAGE_END: *f = reinterpret_cast<KtFunc>(&ChannelEnd); break;
    case KI_DRIVER_OP_CHANNEL_SCAN: *f = reinterpret_cast<KtFunc>(&ChannelScan); break;
    case KI_DRIVER_OP_CHANNEL_SUPPORTED: *f = reinterpret_cast<KtFunc>(&Supported); break;
    default: *f = nullptr; break;
  }
  return 0;
}
KtStatus ControlGet(KtNat32 control, KtData *cell) {
  if (control == KI_CONTROL_DRIVER_CAPABILITY) return *cell = kv_cell_word(KI_TYPE_BITFIELD, 0), 0;
  return KI_STATUS_FAIL;
}
KtStatus ControlSet(KtNat32, KtData *) { return KI_STATUS_FAIL; }
KtStatus Entry(KtNat32 query, KtData *answer) {
  switch (query) {
    case KI_QUERY_NAME: *answer = kv_cell_string("kidrvepx"); return 0;
    case KI_QUERY_CALL_BACK: *answer = kv_cell_function(reinterpret_cast<void *>(&CallBack)); return 0;
    case KI_QUERY_CONTROL_GET: *answer = kv_cell_function(reinterpret_cast<void *>(&ControlGet)); return 0;
    case KI_QUERY_CONTROL_SET: *answer = kv_cell_function(reinterpret_cast<void *>(&ControlSet)); return 0;
    default: return KI_STATUS_FAIL;
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  scanline_bench::Picture picture(kPicture);
  if (!picture.ok) return 1;
  const int k = argc > 1 ? std::atoi(argv[1]) : 71;
  const std::vector<float> xyz = scanline_bench::Tiling(k, kPicture);
  const double n = double(xyz.size() / 9);
  if (!scanline_bench::EngineScene(xyz)) return 1;
  KtDriver image = KiDriverGet();
  KtDriver layered = KiDriverCreate(Entry);
  if (!layered) return 1;
  KtStatus status = 0;
  KiDriverSet(image);
  const double full = scanline_bench::median_seconds([&] { status |= KiExecute(KI_EXECUTE_ADVANCED_FULL); });
  KiDriverSet(layered);
  g_rows = 0;
  const double ours = scanline_bench::median_seconds([&] { status |= KiExecute(KI_EXECUTE_OUTPUT_RENDERER); });
  const size_t rows = g_rows;
  KiDriverSet(image);
  KiDriverDestroy(layered);
  if (status || rows == 0) {
    std::printf("render.output: a render failed with 0x%08x (%zu rows)\n", unsigned(status), rows);
    return 1;
  }
  std::printf("render.output %.0f triangles %d x %d: layered (2 passes, 3 layers) %.2f ms, A-buffer Full %.2f ms, "
              "ratio %.2f (target <= 2.2), %zu rows a render\n",
              n, kPicture, kPicture, 1e3 * ours, 1e3 * full, ours / full, rows / 5);
  return 0;
}
