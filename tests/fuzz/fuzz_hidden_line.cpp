// Fuzz target for the hidden-line renderer: the input is read as a camera,
// a few of the module's settings and up to 24 polygons and poly-lines
// (coordinates from signed bytes, sixteenths of a unit), set as the scene
// and drawn by executes 0x190001 and 0x190002 (chain gaps from the mode
// byte) to the null driver. The render must end
// (no hang: the walk limit is part of the input), every piece drawn must
// lie inside the view's clip box, and the scene is given back whole.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_engine.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/poly.h"
#include "ki/vector_ids.h"
#include "ki/view.h"

namespace {

struct Bytes {
  const uint8_t *data;
  size_t size, at = 0;
  int byte() { return at < size ? data[at++] : 0; }
  float coordinate() { return float(int8_t(byte())) / 16.0f; }
  bool more() const { return at < size; }
};

const KtFloat *g_box = nullptr;

KtStatus CheckPiece(KtNat32, KtNat32 count, const void *data) noexcept {
  auto *rec = static_cast<const KtImagePrimitiveData *>(data);
  for (KtNat32 i = 0; i < count && g_box; ++i) {
    const KtFloat *p = rec->screen_vertices[i];
    for (int axis = 0; axis < 2; ++axis)
      if (p[axis] < g_box[2 * axis] - 1e-3f || p[axis] > g_box[2 * axis + 1] + 1e-3f) std::abort();
  }
  return 0;
}

void SetWord(KtNat32 id, KtNat32 type, KtNat32 value) {
  KtData d{};
  d.type = type;
  d.value.n32 = value;
  KiControlSet(id, &d);
}

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp();
  Bytes in{data, size};
  const int mode = in.byte();
  const KtPoint from = {in.coordinate(), in.coordinate(), 4 + std::abs(in.coordinate())}, to = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  const KtEnum projection = (mode & 1) ? KI_VIEW_PROJECTION_PERSPECTIVE : KI_VIEW_PROJECTION_ORTHOGRAPHIC;
  if (KiViewSetPinhole(nullptr, from, to, up, projection, (mode & 1) ? 40 : 8) != 0) return 0;
  KiViewSetResolution(nullptr, 64, 64, 1.0);
  if (KI_FAILED(KiViewEvaluate(nullptr))) return 0;
  KtData box{};
  g_box = KiViewParamGet(1, &box) == 0 ? static_cast<const KtFloat *>(box.value.ptr) : nullptr;
  SetWord(KI_CONTROL_VECTOR_VISIBLE_EDGES, KI_TYPE_BITFIELD, (mode & 2) ? 0x9u : 0x8u);
  SetWord(KI_CONTROL_VECTOR_EDGES, KI_TYPE_BITFIELD, (mode & 4) ? 0xF216u : 0x206u);
  SetWord(KI_CONTROL_VECTOR_KEEP_ALL, KI_TYPE_BOOLEAN, (mode >> 3) & 1);
  SetWord(KI_CONTROL_VECTOR_WALK_LIMIT, KI_TYPE_NAT32, KtNat32(mode >> 5));
  KtData band{};
  band.type = KI_TYPE_DOUBLE;
  band.value.f64 = (mode & 16) ? 0.25 : 0;
  KiControlSet(KI_CONTROL_VECTOR_BACK_FACE_FACTOR, &band);
  std::vector<KtPrim> prims;
  const KtNat32 ids[1] = {KI_PROP_VERT_WORLD};
  while (in.more() && prims.size() < 24) {
    const int head = in.byte();
    const KtNat32 n = 2 + KtNat32(head % 7);
    std::vector<KtFloat> points;
    for (KtNat32 i = 0; i < 3 * n; ++i) points.push_back(in.coordinate());
    KtData cell{};
    cell.type = KI_TYPE_FLOAT_PTR;
    cell.value.ptr = points.data();
    KtPrim p = (head & 0x80) || n < 3 ? KiPrimitiveCreatePolyLine(n, 1, ids, &cell)
                                      : KiPrimitiveCreatePolygon(n, 1, ids, &cell);
    if (p) prims.push_back(p);
  }
  KtPrimRef list = nullptr;
  for (KtPrim p : prims) {
    KtPrimRef r = KiPrimitiveReferenceCreate(p);
    if (r) list = list ? KiPrimitiveReferenceAppend(list, r) : r;
  }
  KiPrimitiveListSet(list);
  void *kept = KiCallBackGet(KI_DRIVER_OP_IMAGE_PRIMITIVE);
  KiCallBackSet(KI_DRIVER_OP_IMAGE_PRIMITIVE, reinterpret_cast<void *>(&CheckPiece));
  KiExecute(KI_EXECUTE_VECTOR);
  // The same scene through the vector store; chains may jump gaps of up
  // to three pixels (the candidates' look-ahead and debris removal).
  SetWord(KI_CONTROL_VECTOR_CHAIN_GAP, KI_TYPE_INT32, KtNat32(mode >> 5) & 3);
  SetWord(KI_CONTROL_VECTOR_LINE_CHAIN_GAP, KI_TYPE_INT32, KtNat32(mode >> 6) & 3);
  KiExecute(KI_EXECUTE_VECTOR_CONTINUOUS);
  SetWord(KI_CONTROL_VECTOR_CHAIN_GAP, KI_TYPE_INT32, 0);
  SetWord(KI_CONTROL_VECTOR_LINE_CHAIN_GAP, KI_TYPE_INT32, 0);
  KiCallBackSet(KI_DRIVER_OP_IMAGE_PRIMITIVE, kept);
  KiPrimitiveListSet(nullptr);
  if (list) KiPrimitiveReferenceDestroy(list, 0);
  for (KtPrim p : prims)
    if (KiPrimitiveDestroy(p) != 0) std::abort();
  SetWord(KI_CONTROL_VECTOR_WALK_LIMIT, KI_TYPE_NAT32, 0);
  SetWord(KI_CONTROL_VECTOR_KEEP_ALL, KI_TYPE_BOOLEAN, 0);
  return 0;
}
