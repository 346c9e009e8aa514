/*
** Making shadow maps: the common preparation around the depth render (the
** engine state it changes is saved and given back on every path), the
** scan-line hook that collects the rows, the cropping and packing of each
** face to the cells that saw something, and the spot, orthographic and
** omni creators. The depth render is the advanced renderer's shadow-map
** mode with the light as the camera.
**
** Runs on the thread that prepares a render, before shading threads
** start; the hook's write state is that thread's module context. The
** depth block is allocated once for every face and shrunk in place.
*/
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "kishader/shadows/shadows_private.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/geometry.h"
#include "ki/memory.h"
#include "ki/shading.h"
#include "ki/standard_renderer_ids.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "ki/view.h"
#include "system/kit/cells.h"

namespace {

// prerender makes this context current before the depth render, and postrender puts back the
// number it read first.
constexpr KtNat32 kShadowContext = 1;  // geometry context whose render list is the shadow list
constexpr KtDouble kMaxFieldOfView = 179.0;
// 89.5 degrees is about 1.56207 radians. At this cap the screen factor is 0.5 / tan(1.56207),
// about 0.00436, small but not zero.
constexpr KtDouble kMaxHalfAngle = 1.5620697;  // radians: half of 179 degrees as the screen factor takes it

// What the preparation changed, for the finishing step.
struct Saved {
  KtShadingModuleContext *c = nullptr;
  KtData repeat{};
  // Each flag is set only once its step has taken effect, so postrender undoes just what was done,
  // even when prerender returns half-way.
  bool repeat_saved = false;
  KtNat32 geometry_context = 0;
  bool context_saved = false;
  KtShaderRef lights = nullptr;
  bool environment_pushed = false;
  bool view_pushed = false;
  bool hook_set = false;
};

KtStatus set_hook(void *hook) noexcept { return KiCallBackSet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT, hook); }

// Status bits are gathered with |= rather than returned at the first warning, so the result can
// hold an interruption or a warning without being a failure. Callers test KI_FAILED and
// KV_SI_INTERRUPTED separately, and call postrender whatever comes back.
KtStatus prerender(KtShadowMap *map, KtInt32 resolution, KtInt32 faces, Saved &s) noexcept {
  KtShadingModuleContext *c = s.c = kv_si_context();
  if (!c) return KI_STATUS_MODULE_NOT_INITIALISED;
  if (c->render_status) std::atomic_ref<KtNat32>(*c->render_status).store(0, std::memory_order_relaxed);
  KtStatus status = 0;
  // The control is changed only if its old value could be read; otherwise there would be nothing
  // to give back.
  if (KiControlGet(KI_CONTROL_SYSTEM_EXECUTE_REPEAT, &s.repeat) == KI_STATUS_OK) {
    s.repeat_saved = true;
    KtData one = kv_cell_nat32(1);
    status |= KiControlSet(KI_CONTROL_SYSTEM_EXECUTE_REPEAT, &one);
  }
  const KtStatus pushed = kv_si_push_environment(c);
  s.environment_pushed = !KI_FAILED(pushed);
  status |= pushed;
  KtGeometryState state = KiGeometryStateGet();
  if (state && KiGeometryStateGetContext(state, &s.geometry_context) == KI_STATUS_OK) {
    s.context_saved = true;
    status |= KiGeometryStateSetContext(state, kShadowContext);
  }
  if (c->shadow_bounds_set) status |= KiBoundsSet(c->shadow_bounds);
  // The list has to be read before it is emptied, as this is the only copy postrender can restore
  // from.
  s.lights = KiLightListGet();
  status |= KiLightListSet(nullptr);  // no light takes part in a depth render
  // Checked before the view is pushed and the block allocated, so an interrupted call has little
  // to undo.
  if (kv_si_check_interrupt() || kv_si_interrupted(c)) return status | KV_SI_INTERRUPTED;
  if (!KiViewPush()) return status | KI_STATUS_NO_MEMORY;
  s.view_pushed = true;
  kv_si_shadow_map_free_depths(map);
  map->requested_resolution = resolution;
  // A resolution of -1 becomes 4294967295 and is cut to the maximum. Zero stays zero, makes the
  // byte count zero and ends below as KI_STATUS_NO_MEMORY.
  const KtNat32 r = std::min<KtNat32>(KtNat32(resolution), KI_SHADOW_MAP_MAX_RESOLUTION);  // unsigned: negatives give the most
  map->resolution = KtInt32(r);
  // sizeof makes the whole product size_t, so it is not computed in 32-bit integers. Six faces at
  // resolution 4 take 4 * 16 * 6 = 384 bytes.
  const size_t bytes = sizeof(KtFloat) * size_t(r) * r * size_t(faces);
  auto *block = static_cast<KtFloat *>(bytes ? KiAllocate(bytes) : nullptr);
  if (!block) {
    map->valid = 0;
    return status | KI_STATUS_NO_MEMORY;
  }
  // Until pack runs, region 0 owns the uncropped block for all faces; face f starts at cell f * r
  // * r.
  map->regions[0].depths = block;
  // The hook copies this many bytes per delivered row, so it has to agree with the r by r view
  // resolution set below.
  c->shadow_row_bytes = KtNat32(sizeof(KtFloat) * r);
  c->shadow_map_scan[0] = block;
  c->shadow_map_scan[1] = block + size_t(r) * r;  // the first face's end
  status |= KiViewSetResolution(KiViewGet(), r, r, 1.0);
  // Installed only after the write position, end and row size are in place, since the hook relies
  // on all three.
  status |= set_hook(reinterpret_cast<void *>(&si_shadow_map_scanline_func));
  s.hook_set = true;
  return status;
}

// The smallest rectangle of seen cells of one face, packed to `to`; the
// number of floats it holds.
size_t crop_face(const KtFloat *face, KtInt32 r, KtFloat *to, KiShadowMapRegion &region) noexcept {
  region = KiShadowMapRegion{};
  // The starting limits are inverted so that the first seen cell replaces them all; first_row
  // below zero means that none has been found.
  KtInt32 first_row = -1, last_row = -1, first_column = r, last_column = -1;
  for (KtInt32 y = 0; y < r; ++y) {
    const KtFloat *row = face + size_t(y) * r;
    for (KtInt32 x = 0; x < r; ++x)
      if (row[x] < KI_SHADOW_MAP_EMPTY_DEPTH) {
        if (first_row < 0) first_row = y;
        last_row = y;
        first_column = std::min(first_column, x);
        last_column = std::max(last_column, x);
      }
  }
  if (first_row < 0) return 0;
  region.first_column = first_column, region.last_column = last_column;
  region.first_row = first_row, region.last_row = last_row;
  // With r = 4 and seen cells at column 1, row 1 and column 2, row 3, the rectangle is columns 1-2
  // and rows 1-3: width 2, six floats. Unseen cells inside it are kept with their empty depth.
  const size_t width = size_t(last_column - first_column + 1);
  // Source and target share one block and may overlap, hence memmove and ascending rows. In the 4
  // by 4 example, rows starting at cells 5, 9 and 13 move to 0, 2 and 4.
  for (KtInt32 y = first_row; y <= last_row; ++y)  // the packed rows never overtake their sources
    std::memmove(to + size_t(y - first_row) * width, face + size_t(y) * r + first_column, width * sizeof(KtFloat));
  return width * size_t(last_row - first_row + 1);
}

// Faces are packed in ascending order, each behind the one before. The packed total never exceeds
// the cells already scanned, so a face is not overwritten before it has been read.
KtStatus pack(KtShadowMap *map, KtInt32 faces) noexcept {
  // Taken before the loop, because crop_face resets region 0 and with it the map's only pointer to
  // the block.
  KtFloat *block = map->regions[0].depths;
  const KtInt32 r = map->resolution;
  // Offsets are kept instead of pointers because the reallocation below may move the block.
  size_t offsets[KI_SHADOW_MAP_FACES] = {}, packed = 0;
  for (KtInt32 f = 0; f < faces; ++f) {
    offsets[f] = packed;
    packed += crop_face(block + size_t(f) * r * r, r, block + packed, map->regions[f]);
  }
  map->regions[0].depths = nullptr;
  // Seeing nothing is not an error: the creator still hands out a map, with valid 0 and no depths.
  if (packed == 0) {
    KiDeallocate(block);
    map->valid = 0;
    return KI_STATUS_OK;
  }
  if (packed < size_t(r) * r * size_t(faces)) {
    auto *shrunk = static_cast<KtFloat *>(KiReallocate(block, packed * sizeof(KtFloat)));
    if (!shrunk) {
      KiDeallocate(block);
      // The rectangles found by crop_face would otherwise describe cells that no longer exist.
      for (KiShadowMapRegion &g : map->regions) g = KiShadowMapRegion{};
      map->valid = 0;
      return KI_STATUS_NO_MEMORY;
    }
    block = shrunk;
  }
  // A face that saw nothing shares its offset with the next one: face sizes 6, 0 and 4 give
  // offsets 0, 6 and 6. Only region 0 points at the start of the allocation, so that is the
  // pointer to free.
  for (KtInt32 f = 0; f < faces; ++f) map->regions[f].depths = block + offsets[f];
  map->valid = 1;
  return KI_STATUS_OK;
}

KtStatus postrender(KtShadowMap *map, KtInt32 faces, Saved &s, KtStatus status) noexcept {
  // The hook goes first, so that no later scan-out writes into a block that pack is about to move
  // or free.
  if (s.hook_set) set_hook(nullptr);
  if (s.view_pushed) KiViewPop();
  // Any status bit, even a warning or an interruption, discards the depths; only a completely
  // clear status is packed.
  if (status == KI_STATUS_OK && map->regions[0].depths) {
    status = pack(map, faces);
  } else {
    kv_si_shadow_map_free_depths(map);
    map->valid = 0;
  }
  KtStatus restored = 0;
  // A failure to restore the context joins the result and so costs the caller the map, while a
  // light list that cannot be restored only gives a warning and is left empty.
  if (s.context_saved) restored = KiGeometryStateSetContext(KiGeometryStateGet(), s.geometry_context);
  if (KiLightListSet(s.lights) != KI_STATUS_OK) {
    KiDiagnosticBegin(KI_STATUS_WARNING, KV_SI_MSG_SHADOW_LIGHT_LIST, KI_MODULE_SHADING);
    KiDiagnosticEnd();
    KiLightListSet(nullptr);
  }
  if (s.repeat_saved) KiControlSet(KI_CONTROL_SYSTEM_EXECUTE_REPEAT, &s.repeat);
  if (s.environment_pushed && s.c) kv_si_pop_environment(s.c);
  // A null write position tells the hook, begin_face and end_face that no depth render is under
  // way.
  if (s.c) s.c->shadow_map_scan[0] = s.c->shadow_map_scan[1] = nullptr;
  return status | restored;
}

// A new record of the kind, or null.
KtShadowMap *new_map(KtInt32 kind) noexcept {
  auto *map = static_cast<KtShadowMap *>(KiAllocate(sizeof(KtShadowMap)));
  if (!map) return nullptr;
  // Zeroing gives null depth pointers and valid 0, so the record can be passed to the freeing and
  // destroying calls before anything is rendered. Fields a creator does not fill stay 0.
  std::memset(static_cast<void *>(map), 0, sizeof *map);
  map->kind = kind;
  return map;
}

void copy3(KtFloat to[3], const KtFloat from[3]) noexcept { std::memcpy(to, from, 3 * sizeof(KtFloat)); }

// dimension is the cone angle in degrees for a spot map and the requested width for an
// orthographic one. The clip distances are stored as the caller gave them, also when they select
// automatic clipping.
KtShadowMap *new_view_map(KtInt32 kind, const KtFloat position[3], const KtFloat direction[3], const KtFloat up[3],
                          KtFloat dimension, KtDouble near_clip, KtDouble far_clip) noexcept {
  KtShadowMap *map = new_map(kind);
  if (!map) return nullptr;
  copy3(map->position, position);
  copy3(map->direction, direction);
  copy3(map->up, up);
  map->angle_or_size = dimension;
  map->near_clip = near_clip, map->far_clip = far_clip;
  return map;
}

// A scene without primitives has no bounds to clip by and shows nothing.
bool nothing_to_see() noexcept {
  KtFloat bounds[6];
  // Only this status counts as an empty scene; with any other the render goes ahead.
  return KiBoundsGet(bounds) == KI_STATUS_BAD_ARGUMENT;
}

// The hook writes one face's rows, from its start to its end.
void begin_face(KtInt32 face, const KtShadowMap *map) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || !c->shadow_map_scan[0]) return;
  const size_t cells = size_t(map->resolution) * size_t(map->resolution);
  // At resolution 4 a face has 16 cells, so face 2 is written from cell 32 up to, but not
  // including, cell 48.
  c->shadow_map_scan[0] = map->regions[0].depths + cells * size_t(face);
  c->shadow_map_scan[1] = map->regions[0].depths + cells * size_t(face + 1);
}

// Rows a render did not deliver are cells that saw nothing: the face ends
// where it should, and no depth is left unwritten.
void end_face(KtInt32 face, const KtShadowMap *map) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || !c->shadow_map_scan[0]) return;
  const size_t cells = size_t(map->resolution) * size_t(map->resolution);
  KtFloat *end = map->regions[0].depths + cells * size_t(face + 1);
  // Filling starts where the hook stopped: at resolution 4 with three rows delivered, the last
  // four cells are filled. If the render was skipped for an empty scene the whole face is filled,
  // and crop_face then finds nothing in it.
  for (auto *at = static_cast<KtFloat *>(c->shadow_map_scan[0]); at < end; ++at) *at = KI_SHADOW_MAP_EMPTY_DEPTH;
}

KtStatus render_depths() noexcept {
  return nothing_to_see() ? KI_STATUS_OK : KiExecute(KI_EXECUTE_ADVANCED_SHADOW_MAP);
}

KtStatus clip_and_render(KtDouble near_clip, KtDouble far_clip) noexcept {
  // Tested before clipping is touched, so that automatic clipping is not asked for without bounds,
  // and an empty scene counts as success.
  if (nothing_to_see()) return KI_STATUS_OK;
  KtView view = KiViewGet();
  // Explicit distances are used only when far lies beyond near; the 0, 0 passed by the unclipped
  // creators therefore selects automatic clipping.
  KtStatus status = far_clip > near_clip ? KiViewSetClipping(view, near_clip, far_clip) : KiViewAutoClipping(view);
  if (KI_FAILED(status)) return status;
  return status | render_depths();
}

// The finishing result of a creator: a failed map is destroyed.
KtStatus conclude(KtShadowMap *map, KtStatus status, KtShadowMap **out) noexcept {
  // A warning is enough to destroy the map: the caller gets either a map with KI_STATUS_OK or null
  // with the status bits.
  if (status != KI_STATUS_OK) {
    status |= KiLightShadowMapDestroy(map);
    *out = nullptr;
    return status;
  }
  *out = map;
  return KI_STATUS_OK;
}

KtStatus si_image_for_point_light(const KtFloat position[3], const KvSiCubeFace &face) noexcept {
  const KtPoint eye = {position[0], position[1], position[2]};
  const KtPoint target = {position[0] + face.direction[0], position[1] + face.direction[1],
                          position[2] + face.direction[2]};
  const KtVector up = {face.up[0], face.up[1], face.up[2]};
  // Six square views of 90 degrees along the axis directions meet at their edges and together
  // cover every direction around the light.
  const KtStatus status = KiViewSetPinhole(KiViewGet(), eye, target, up, KI_VIEW_PROJECTION_PERSPECTIVE, 90.0);
  if (KI_FAILED(status)) return status;
  return status | clip_and_render(0, 0);
}

}  // namespace

// An index here is also the region index in an omni map, so the order must not change on one side
// only. The last two faces look along z and take x as up, since up must not be parallel to the
// view direction.
const KvSiCubeFace kv_si_cube_faces[KI_SHADOW_MAP_FACES] = {
    {{1, 0, 0}, {0, 0, 1}}, {{-1, 0, 0}, {0, 0, 1}}, {{0, 1, 0}, {0, 0, 1}},
    {{0, -1, 0}, {0, 0, 1}}, {{0, 0, 1}, {1, 0, 0}}, {{0, 0, -1}, {1, 0, 0}},
};

extern "C" {

// The row number is ignored: rows are stored in the order they arrive, each at the current write
// position.
KtStatus si_shadow_map_scanline_func(KtNat32, void *depths) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || !depths || !c->shadow_map_scan[0]) return KI_STATUS_BAD_ARGUMENT;
  auto *at = static_cast<char *>(c->shadow_map_scan[0]);
  const auto *end = static_cast<const char *>(c->shadow_map_scan[1]);
  if (size_t(end - at) < c->shadow_row_bytes) return KI_STATUS_BAD_ARGUMENT;  // a row past the block
  std::memcpy(at, depths, c->shadow_row_bytes);
  // At resolution 4 a row is 16 bytes; after four rows the position equals the end, and a fifth
  // row is refused by the test above.
  c->shadow_map_scan[0] = at + c->shadow_row_bytes;
  return KI_STATUS_OK;
}

KtStatus KiLightClippedSpotShadowMapCreate(KtInt32 resolution, const KtFloat position[3], const KtFloat direction[3],
                                           const KtFloat up[3], KtFloat cone_angle, KtDouble near_clip,
                                           KtDouble far_clip, KtShadowMap **out) noexcept {
  if (!out || !position || !direction || !up) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  KtShadowMap *map = new_view_map(KI_SHADOW_MAP_SPOT, position, direction, up, cone_angle, near_clip, far_clip);
  if (!map) return KI_STATUS_NO_MEMORY;
  Saved saved;
  KtStatus status = prerender(map, resolution, 1, saved);
  if (!KI_FAILED(status) && !(status & KV_SI_INTERRUPTED)) {
    copy3(map->view_direction, direction);
    KtDouble fov = 0, factor = 0;
    // Written as a negated comparison because every comparison with NaN is false; NaN and angles
    // from 179 up take the cap.
    if (!(cone_angle < kMaxFieldOfView)) {  // NaN too
      fov = kMaxFieldOfView;
      factor = 0.5 / std::tan(kMaxHalfAngle);
    } else if (cone_angle > 0) {
      fov = cone_angle;
      const KtDouble half = cone_angle * 0.5 * M_PI / 180.0;
      // For a 90 degree cone the half angle is 45 degrees and the factor 0.5. Half angles under
      // 0.001 radians get 0, which avoids a huge quotient.
      factor = std::fabs(half) >= 0.001 ? 0.5 / std::tan(half) : 0;
    }
    KiLightCalculateScreen(direction, up, map->right, map->down);
    // At the cone's edge the sideways offset over the depth is tan(half), so scaling a unit axis
    // by 0.5 / tan(half) brings the edge to 0.5 from the centre.
    for (int i = 0; i < 3; ++i) map->right[i] = KtFloat(map->right[i] * factor), map->down[i] = KtFloat(map->down[i] * factor);
    const KtPoint eye = {position[0], position[1], position[2]};
    const KtPoint target = {position[0] + direction[0], position[1] + direction[1], position[2] + direction[2]};
    const KtVector u = {up[0], up[1], up[2]};
    status |= KiViewSetPinhole(KiViewGet(), eye, target, u, KI_VIEW_PROJECTION_PERSPECTIVE, fov);
    if (!KI_FAILED(status)) status |= clip_and_render(near_clip, far_clip);
    // begin_face is not needed for a single face, as prerender already set the range to face 0.
    // end_face is, or cells of missing rows would reach crop_face uninitialised.
    end_face(0, map);
  }
  return conclude(map, postrender(map, 1, saved, status), out);
}

KtStatus KiLightSpotShadowMapCreate(KtInt32 resolution, const KtFloat position[3], const KtFloat direction[3],
                                    const KtFloat up[3], KtFloat cone_angle, KtShadowMap **out) noexcept {
  return KiLightClippedSpotShadowMapCreate(resolution, position, direction, up, cone_angle, 0, 0, out);
}

KtStatus KiLightClippedOrthoShadowMapCreate(KtInt32 resolution, const KtFloat position[3], const KtFloat direction[3],
                                            const KtFloat up[3], KtFloat width, KtDouble near_clip, KtDouble far_clip,
                                            KtShadowMap **out) noexcept {
  if (!out || !position || !direction || !up) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  KtShadowMap *map = new_view_map(KI_SHADOW_MAP_ORTHOGRAPHIC, position, direction, up, width, near_clip, far_clip);
  if (!map) return KI_STATUS_NO_MEMORY;
  Saved saved;
  KtStatus status = prerender(map, resolution, 1, saved);
  if (!KI_FAILED(status) && !(status & KV_SI_INTERRUPTED)) {
    // a and b span the plane across the light's direction. The scene box is measured along them to
    // centre the view on it and to make it no wider than needed.
    const KtFloat back[3] = {-direction[0], -direction[1], -direction[2]};
    KtFloat a[3], b[3];
    kv_si_cross3(back, up, a);
    kv_si_normalise3(a);
    kv_si_cross3(back, a, b);
    KtFloat bounds[6];
    KtStatus got = KiShadowBoundsGet(bounds);
    // The scene's bounds stand in when there are no shadow bounds; only the status of the last
    // query joins the result.
    if (got != KI_STATUS_OK) got = KiBoundsGet(bounds);
    status |= got;
    KtFloat range[2][2] = {{1e20f, -1e20f}, {1e20f, -1e20f}};
    for (int k = 0; k < 8; ++k) {
      // The three bits of k pick the low or high bound on x, y and z. k = 5 is binary 101 and
      // takes bounds[1], bounds[2] and bounds[5]: high x, low y, high z.
      const KtFloat p[3] = {bounds[(k & 1)] - position[0], bounds[2 + ((k >> 1) & 1)] - position[1],
                            bounds[4 + ((k >> 2) & 1)] - position[2]};
      const KtFloat pa = p[0] * a[0] + p[1] * a[1] + p[2] * a[2], pb = p[0] * b[0] + p[1] * b[1] + p[2] * b[2];
      range[0][0] = std::min(range[0][0], pa), range[0][1] = std::max(range[0][1], pa);
      range[1][0] = std::min(range[1][0], pb), range[1][1] = std::max(range[1][1], pb);
    }
    const KtFloat ma = 0.5f * (range[0][0] + range[0][1]), mb = 0.5f * (range[1][0] + range[1][1]);
    // The centre moves only within the plane of a and b, so the eye is shifted sideways and not
    // along the light's direction.
    for (int i = 0; i < 3; ++i) map->centre[i] = position[i] + ma * a[i] + mb * b[i];
    // Ranges of -2 to 6 and -1 to 3 have extents 8 and 4. The larger, 8, is used for the square
    // view unless width is smaller: a width of 5 gives 5.
    const KtFloat used = std::min(std::max(range[0][1] - range[0][0], range[1][1] - range[1][0]), width);
    copy3(map->view_direction, direction);
    map->ortho_width = used;
    // Without any width there is no reciprocal to store and nothing to project, so the creator
    // fails before the division.
    if (used == 0) {
      status |= KI_STATUS_FAIL;
    } else if (!KI_FAILED(status)) {
      map->inverse_ortho_width = 1.0f / used;
      kv_si_cross3(direction, up, map->right);
      kv_si_normalise3(map->right);
      kv_si_cross3(direction, map->right, map->down);
      kv_si_normalise3(map->down);
      const KtPoint eye = {map->centre[0], map->centre[1], map->centre[2]};
      const KtPoint target = {eye[0] + direction[0], eye[1] + direction[1], eye[2] + direction[2]};
      const KtVector u = {up[0], up[1], up[2]};
      KtView view = KiViewGet();
      status |= KiViewSetPinhole(view, eye, target, u, KI_VIEW_PROJECTION_ORTHOGRAPHIC, used);
      if (!KI_FAILED(status)) {
        if (far_clip > near_clip) {
          status |= KiViewSetClipping(view, near_clip, far_clip);
          map->near_distance = KtFloat(near_clip);
        } else {
          status |= KiViewAutoClipping(view);
          KtDouble n = 0, f = 0;
          // Read back because automatic clipping picks the distances itself; near_distance has to
          // be the near plane the depths were rendered with.
          status |= KiViewGetClipping(view, &n, &f);
          map->near_distance = KtFloat(n);
        }
        // Clipping is already set in both branches, so this calls render_depths directly instead
        // of going through clip_and_render.
        if (!KI_FAILED(status)) status |= render_depths();
        end_face(0, map);
      }
    }
  }
  return conclude(map, postrender(map, 1, saved, status), out);
}

KtStatus KiLightOrthoShadowMapCreate(KtInt32 resolution, const KtFloat position[3], const KtFloat direction[3],
                                     const KtFloat up[3], KtFloat width, KtShadowMap **out) noexcept {
  return KiLightClippedOrthoShadowMapCreate(resolution, position, direction, up, width, 0, 0, out);
}

KtStatus KiLightOmniShadowMapCreate(KtInt32 resolution, const KtFloat position[3], KtShadowMap **out) noexcept {
  if (!out || !position) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  KtShadowMap *map = new_map(KI_SHADOW_MAP_OMNI);
  if (!map) return KI_STATUS_NO_MEMORY;
  copy3(map->position, position);
  Saved saved;
  KtStatus status = prerender(map, resolution, KI_SHADOW_MAP_FACES, saved);
  // The first failed or interrupted face ends the loop, and postrender then frees the block for
  // all faces: an omni map is not kept half-made.
  for (int f = 0; f < KI_SHADOW_MAP_FACES && !KI_FAILED(status) && !(status & KV_SI_INTERRUPTED); ++f) {
    // prerender set the write range for the first face only, so each face needs its own before its
    // rows arrive.
    begin_face(f, map);
    status |= si_image_for_point_light(position, kv_si_cube_faces[f]);
    end_face(f, map);
  }
  return conclude(map, postrender(map, KI_SHADOW_MAP_FACES, saved, status), out);
}

}  // extern "C"
