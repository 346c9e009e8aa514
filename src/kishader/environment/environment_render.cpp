/*
** Cube maps rendered from the scene: the six faces seen from a point with
** a 90-degree pinhole each, rendered by the A-buffer renderer into one
** block of 8-bit RGB rows through the scan-line renderers' scan-out hook,
** then built into a cube map at infinite distance or in the box that the
** farthest clipping distance gives.
**
** Runs on the thread that drives the scene, never while an image renders
** (the renderer and the view it borrows are that render's). The view,
** the shader globals, the scan-out hook and the renderers' pixel format
** are given back on every path; the hook's write position is the calling
** thread's module context.
*/
#include <algorithm>
#include <cstring>

#include "ki/advanced_renderer_ids.h"
#include "ki/control.h"
#include "ki/memory.h"
#include "ki/standard_renderer_ids.h"
#include "ki/status.h"
#include "ki/view.h"
#include "kishader/environment/environment_map.h"
#include "kishader/shading_private.h"
#include "kishader/texture/texture_cache.h"
#include "system/kit/cells.h"

namespace {

constexpr KtInt32 kRenderBegins = 532, kRenderEnds = 533, kNoMemory = 534;
constexpr KtNat32 kLargestFace = 2048;

// Faces in the map's order: the axis looked along and the view's up.
constexpr KtFloat kFaces[6][2][3] = {
    {{1, 0, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 0, 1}}, {{0, 1, 0}, {0, 0, 1}},
    {{0, -1, 0}, {0, 0, 1}}, {{0, 0, 1}, {-1, 0, 0}}, {{0, 0, -1}, {1, 0, 0}},
};

void report(KtStatus severity, KtInt32 number) noexcept { kv_si_texture_report(severity, number); }

KtNat32 face_side(KtInt32 resolution) noexcept {
  if (resolution < 2) return 1;
  KtNat32 n = 1;
  while (n < KtNat32(resolution) && n < kLargestFace) n <<= 1;
  return n;
}

// Each delivered row goes to the next free row of the current face; rows
// past the face are dropped.
KtStatus cube_scan_line(KtNat32, void *pixels) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || !pixels || !c->cube_scan[0]) return KI_STATUS_OK;
  if (size_t(c->cube_scan[1] - c->cube_scan[0]) < c->cube_row_bytes) return KI_STATUS_OK;
  std::memcpy(c->cube_scan[0], pixels, c->cube_row_bytes);
  c->cube_scan[0] += c->cube_row_bytes;
  return KI_STATUS_OK;
}

// Renders face f into its block; the far clipping distance it used.
KtStatus render_face(KtShadingModuleContext *c, KtNat8 *block, KtNat32 n, int f, const KtFloat *point,
                     KtDouble *far_distance) noexcept {
  const size_t face_bytes = size_t(n) * n * 3;
  c->cube_scan[0] = block + face_bytes * size_t(f);  // a short face leaves the next one in place
  c->cube_scan[1] = c->cube_scan[0] + face_bytes;
  KtView view = KiViewGet();
  const KtPoint eye = {point[0], point[1], point[2]};
  const KtPoint target = {point[0] + kFaces[f][0][0], point[1] + kFaces[f][0][1], point[2] + kFaces[f][0][2]};
  KtStatus status = KiViewSetPinhole(view, eye, target, kFaces[f][1], KI_VIEW_PROJECTION_PERSPECTIVE, 90.0);
  if (KI_FAILED(status)) return status;
  status |= KiViewAutoClipping(view);
  KtDouble near_distance = 0;
  if (!KI_FAILED(status)) status |= KiViewGetClipping(view, &near_distance, far_distance);
  if (!KI_FAILED(status)) status |= KiExecute(KI_EXECUTE_ADVANCED_FULL);
  return status;
}

// The six faces rendered into block with the engine's state given back;
// false when a face failed. far_distance: the largest far clipping.
bool render_faces(KtShadingModuleContext *c, KtNat8 *block, KtNat32 n, const KtFloat *point,
                  KtDouble *far_distance) noexcept {
  KtStatus status = KiViewSetResolution(KiViewGet(), n, n, 1.0);
  c->cube_row_bytes = 3 * n;
  KtData format{};
  const bool format_saved = KiControlGet(KI_CONTROL_SCAN_LINE_OUTPUT, &format) == KI_STATUS_OK;
  KtData bytes = kv_cell_enum(KI_SCAN_LINE_PIXEL_RGB_NAT8);
  status |= KiCallBackSet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT, reinterpret_cast<void *>(&cube_scan_line));
  status |= KiControlSet(KI_CONTROL_SCAN_LINE_OUTPUT, &bytes);
  *far_distance = 0;
  for (int f = 0; f < 6 && !KI_FAILED(status); ++f) {
    KtDouble far_face = 0;
    status |= render_face(c, block, n, f, point, &far_face);
    *far_distance = std::max(*far_distance, far_face);
  }
  KiCallBackSet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT, nullptr);
  if (format_saved) KiControlSet(KI_CONTROL_SCAN_LINE_OUTPUT, &format);
  c->cube_scan[0] = c->cube_scan[1] = nullptr;
  return !KI_FAILED(status);
}

// A cube map of the six n x n blocks; null without memory.
KtEnvironment cube_of(const KtNat8 *block, KtNat32 n) noexcept {
  KtImage *faces[6] = {};
  bool made = true;
  for (int f = 0; f < 6 && made; ++f) {
    faces[f] = KiImageCreate();
    made = faces[f] != nullptr;
    if (!made) break;
    faces[f]->Width = faces[f]->Height = n;
    made = !KI_FAILED(KiImageSetDepth(faces[f], 24)) && !KI_FAILED(KiImageSetGamma(faces[f], 1.0)) &&
           !KI_FAILED(KiImageAllocateData(faces[f]));
    for (KtNat32 r = 0; made && r < n; ++r)
      std::memcpy(static_cast<KtNat8 *>(faces[f]->Data) + size_t(r) * faces[f]->RowOffset,
                  block + (size_t(f) * n + r) * n * 3, size_t(n) * 3);
  }
  KtEnvironment e = made ? kv_si_environment_allocate() : nullptr;
  if (e && KI_FAILED(kv_si_environment_populate_cube(e, faces, nullptr))) {
    kv_si_environment_free(e);
    e = nullptr;
  }
  for (KtImage *face : faces)
    if (face) KiImageDestroy(face);
  if (!e) return nullptr;
  e->resolution = KtInt32(n);
  kv_si_environment_built(e);
  kv_si_environment_stamp(e);
  return e;
}

KtEnvironment render_cube(KtInt32 resolution, const KtFloat *point, bool placed) noexcept {
  report(KI_STATUS_INFO, kRenderBegins);
  KtShadingModuleContext *c = kv_si_context();
  const bool busy = !c || !c->shared || __atomic_load_n(&c->shared->images_rendering, __ATOMIC_ACQUIRE);
  if (busy || !point) {  // a render under way owns the renderer and the view
    report(KI_STATUS_INFO, kRenderEnds);
    return nullptr;
  }
  const KtNat32 n = face_side(resolution);
  if (KI_FAILED(kv_si_push_environment(c))) {
    report(KI_STATUS_NO_MEMORY, kNoMemory);
    report(KI_STATUS_INFO, kRenderEnds);
    return nullptr;
  }
  const bool view_pushed = KiViewPush() != nullptr;
  const size_t bytes = size_t(n) * n * 3 * 6;
  auto *block = view_pushed ? static_cast<KtNat8 *>(KiAllocate(bytes)) : nullptr;
  if (!block) {
    kv_si_pop_environment(c);
    if (view_pushed) KiViewPop();
    report(KI_STATUS_NO_MEMORY, kNoMemory);
    report(KI_STATUS_INFO, kRenderEnds);
    return nullptr;
  }
  std::memset(block, 0, bytes);  // rows a face does not deliver stay black
  KtDouble far_distance = 0;
  const bool rendered = render_faces(c, block, n, point, &far_distance);
  kv_si_pop_environment(c);
  KiViewPop();
  KtEnvironment e = rendered ? cube_of(block, n) : nullptr;
  KiDeallocate(block);
  if (rendered && !e) report(KI_STATUS_NO_MEMORY, kNoMemory);
  if (e && placed) kv_si_environment_place(e, point, 2 * far_distance);
  report(KI_STATUS_INFO, kRenderEnds);
  return e;
}

}  // namespace

extern "C" {

KtEnvironment KiEnvironmentRenderCube(KtInt32 resolution, const KtFloat *point) noexcept {
  return render_cube(resolution, point, true);
}

KtEnvironment KiEnvironmentRenderInfiniteCube(KtInt32 resolution, const KtFloat *point) noexcept {
  return render_cube(resolution, point, false);
}

}  // extern "C"
