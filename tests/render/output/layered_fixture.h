// The output renderer's tests: the whole engine, a camera and scene of the
// scan-line fixture, and a recording layered-image driver named as the
// module looks for it. The driver takes layers 0 (colour), 1 (depth) and 2
// (material) unless told otherwise, and records the order of image and
// channel-image begins and ends and every row it is handed.
#ifndef VELUM_TEST_OUTPUT_LAYERED_FIXTURE_H
#define VELUM_TEST_OUTPUT_LAYERED_FIXTURE_H

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/image_driver_ext.h"
#include "ki/output_renderer.h"
#include "render/output/output_private.h"
#include "render/scanline/scene_fixture.h"
#include "system/kit/cells.h"

namespace output_test {

struct MaterialSeen {
  KtNat32 index;
  KtNat8 rgb[3];
  std::string name;
};

struct Recorder {
  std::set<KtNat32> supported = {0, 1, 2};
  KtNat32 width = 0;                  // the image's, for the colour rows
  bool interrupt_in_second = false;   // check interrupt answers "interrupted" once a depth or material image began
  std::vector<std::string> trace;     // the order of begins, ends and rows
  std::vector<KtDriverChannelDesc> begun;
  std::map<KtNat32, std::map<KtInt32, std::vector<KtNat8>>> rows;  // layer -> row -> bytes
  std::map<KtNat32, std::vector<KtNat8>> colour_rows;              // from the scan-out hook
  std::vector<MaterialSeen> materials;
  KtOutputDepthCamera camera{};
  bool have_camera = false, second = false;
  bool image_open = false;  // one layered file: a begin while open goes on with it
  int channels_open = 0;
  std::set<KtNat32> executes;  // what ran while the driver was asked about interrupts
};
inline Recorder g_rec;

inline KtDriverChannelHandle g_handles[3] = {{0}, {1}, {2}};

inline KtNat32 LayerElementSize(KtNat32 layer) {
  if (layer == KI_OUTPUT_LAYER_COLOUR) return 3;
  if (layer == KI_OUTPUT_LAYER_DEPTH) return 4;
  KtOutputChannel *c = nullptr;
  KiOutputChannelFindById(KI_OUTPUT_KIND_MATERIAL, &c);
  return c ? c->element_size : 0;
}

inline KtStatus RecImageBegin(KtNat32, KtNat32, KtNat32, KtNat32) {
  g_rec.trace.push_back("image begin");
  g_rec.image_open = true;
  return 0;
}
inline KtStatus RecImageEnd() {
  g_rec.trace.push_back("image end");
  g_rec.image_open = false;
  return 0;
}
inline KtStatus RecScan(KtNat32 row, const KtNat8 *rgb) {
  g_rec.colour_rows[row].assign(rgb, rgb + 3 * g_rec.width);
  return 0;
}
inline KtStatus RecChannelBegin(const KtDriverChannelDesc *d, KtDriverChannelHandle **handle) {
  g_rec.trace.push_back("channel begin " + std::to_string(d->channel));
  g_rec.begun.push_back(*d);
  ++g_rec.channels_open;
  if (d->channel == KI_OUTPUT_LAYER_DEPTH || d->channel == KI_OUTPUT_LAYER_MATERIAL) g_rec.second = true;
  if (d->channel == KI_OUTPUT_LAYER_DEPTH && d->constant) {
    g_rec.camera = *static_cast<const KtOutputDepthCamera *>(d->constant);
    g_rec.have_camera = true;
  }
  if (d->channel == KI_OUTPUT_LAYER_MATERIAL) {
    g_rec.materials.clear();
    for (auto *e = static_cast<const KtOutputMaterialEntry *>(d->constant); e; e = e->next)
      g_rec.materials.push_back({e->index, {e->red, e->green, e->blue}, e->name ? e->name : ""});
  }
  if (handle && d->channel < 3) *handle = &g_handles[d->channel];
  return 0;
}
inline KtStatus RecChannelEnd(KtDriverChannelHandle *h) {
  g_rec.trace.push_back("channel end " + std::to_string(h ? h->channel : 99u));
  --g_rec.channels_open;
  return 0;
}
inline KtStatus RecChannelScan(KtDriverChannelHandle *h, KtInt32 x, KtInt32 y, KtNat32 width, KtNat32 rows,
                               const void *data) {
  const KtNat32 layer = h ? h->channel : 99u;
  g_rec.trace.push_back("row " + std::to_string(layer));
  const auto *b = static_cast<const KtNat8 *>(data);
  EXPECT_EQ(rows, 1u);
  (void)x;
  g_rec.rows[layer][y].assign(b, b + size_t(width) * LayerElementSize(layer));
  return 0;
}
inline KtNat32 RecSupported(KtNat32 layer) { return g_rec.supported.count(layer) ? 1 : 0; }
inline KtStatus RecCheckInterrupt() {
  KtNat32 id = 0;
  if (KiExecuteGet(&id) == 0) g_rec.executes.insert(id);
  return g_rec.interrupt_in_second && g_rec.second ? KI_DRIVER_INTERRUPTED : 0;
}

inline KtStatus RecCallBack(KtNat32 set, KtNat32 op, KtFunc *f) {
  if (set) return 0;
  switch (op) {
    case KI_DRIVER_OP_IMAGE_BEGIN: *f = reinterpret_cast<KtFunc>(&RecImageBegin); break;
    case KI_DRIVER_OP_IMAGE_END: *f = reinterpret_cast<KtFunc>(&RecImageEnd); break;
    case KI_DRIVER_OP_SCAN_RGB_NAT8: *f = reinterpret_cast<KtFunc>(&RecScan); break;
    case KI_DRIVER_OP_CHANNEL_IMAGE_BEGIN: *f = reinterpret_cast<KtFunc>(&RecChannelBegin); break;
    case KI_DRIVER_OP_CHANNEL_IMAGE_END: *f = reinterpret_cast<KtFunc>(&RecChannelEnd); break;
    case KI_DRIVER_OP_CHANNEL_SCAN: *f = reinterpret_cast<KtFunc>(&RecChannelScan); break;
    case KI_DRIVER_OP_CHANNEL_SUPPORTED: *f = reinterpret_cast<KtFunc>(&RecSupported); break;
    case KI_DRIVER_OP_CHECK_INTERRUPT: *f = reinterpret_cast<KtFunc>(&RecCheckInterrupt); break;
    default: *f = nullptr; break;
  }
  return 0;
}
inline KtStatus RecControlGet(KtNat32 control, KtData *cell) {
  if (control == KI_CONTROL_DRIVER_CAPABILITY) return *cell = kv_cell_word(KI_TYPE_BITFIELD, 0), 0;
  return KI_STATUS_FAIL;
}
inline KtStatus RecControlSet(KtNat32, KtData *) { return KI_STATUS_FAIL; }
inline KtStatus RecEntry(KtNat32 query, KtData *answer) {
  switch (query) {
    case KI_QUERY_NAME: *answer = kv_cell_string("kidrvepx"); return 0;
    case KI_QUERY_CALL_BACK: *answer = kv_cell_function(reinterpret_cast<void *>(&RecCallBack)); return 0;
    case KI_QUERY_CONTROL_GET: *answer = kv_cell_function(reinterpret_cast<void *>(&RecControlGet)); return 0;
    case KI_QUERY_CONTROL_SET: *answer = kv_cell_function(reinterpret_cast<void *>(&RecControlSet)); return 0;
    default: return KI_STATUS_FAIL;
  }
}

class LayeredTest : public scanline_test::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    g_rec = Recorder{};
  }
  void TearDown() override {
    if (driver_) KiDriverDestroy(driver_);
    SceneTest::TearDown();
  }
  // The camera, then the recording driver current.
  void Layered(KtNat32 w, KtNat32 h, const KtPoint from, const KtPoint to,
               KtEnum projection = KI_VIEW_PROJECTION_PERSPECTIVE) {
    Camera(w, h, from, to, projection);
    driver_ = KiDriverCreate(RecEntry);
    ASSERT_NE(driver_, nullptr);
    ASSERT_EQ(KiDriverSet(driver_), 0u);
    g_rec.width = w;
  }
  // A w x h rectangle in the plane z, facing +z, corners (x0, y0) .. (x0 + w, y0 + h).
  static scanline_test::Mesh Rect(KtFloat x0, KtFloat y0, KtFloat w, KtFloat h, KtFloat z = 0) {
    scanline_test::Mesh m;
    m.points = {{x0, y0, z}, {x0 + w, y0, z}, {x0 + w, y0 + h, z}, {x0, y0 + h, z}};
    m.Face({0, 1, 2, 3});
    return m;
  }
  // The same seen from the camera of the pixel grid, whose rows run down.
  static scanline_test::Mesh GridRect(KtFloat x0, KtFloat y0, KtFloat w, KtFloat h) {
    scanline_test::Mesh m = Rect(x0, y0, w, h);
    m.indices = {0, 3, 2, 1};
    return m;
  }
  static KtNat32 DepthAt(KtInt32 x, KtInt32 y) {
    const std::vector<KtNat8> &row = g_rec.rows[KI_OUTPUT_LAYER_DEPTH][y];
    KtNat32 v = 0;
    if (row.size() >= size_t(4 * (x + 1))) std::memcpy(&v, row.data() + 4 * x, 4);
    return v;
  }
  static KtNat32 MaterialAt(KtInt32 x, KtInt32 y) {
    const std::vector<KtNat8> &row = g_rec.rows[KI_OUTPUT_LAYER_MATERIAL][y];
    const KtNat32 size = LayerElementSize(KI_OUTPUT_LAYER_MATERIAL);
    if (size == 0 || row.size() < size_t(size * (x + 1))) return 0xDEAD;
    const KtNat8 *p = row.data() + size * x;
    return size == 1 ? p[0] : KtNat32(p[0]) | KtNat32(p[1]) << 8;  // two bytes little-endian
  }
  KtDriver driver_ = nullptr;
};

}  // namespace output_test

#endif
