/*
** The built-in channel kinds: colour bytes, colour with alpha (no
** operations of its own), the depth of the visible surface and the
** material number, with the scan-line pair they share. Each kind's
** constant information is made at activation and released at
** deactivation; the per-pixel operations allocate nothing (a row buffer
** only grows, material numbers come from a table made once a pass).
*/
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/image.h"
#include "ki/shading_material.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "ki/view.h"
#include "render/output/output_private.h"

namespace {

// ---- the scan-line pair ----

KtStatus kv_ou_channel_generic_tile_begin(KtOutputChannel *c, KtInt32, KtInt32, KtInt32 width_less_one, KtInt32) noexcept {
  // The width arrives less one, so 639 with three-byte elements gives 640 * 3 = 1920 bytes. The
  // sum and product are made in 64 bits so that they cannot wrap before the range check below.
  const uint64_t bytes = (uint64_t(KtNat32(width_less_one)) + 1) * c->element_size;
  if (bytes > 0xFFFFFFFFu) return KI_STATUS_UNKNOWN_ID;
  return KiOutputBufferSetSize(c->buffer, KtNat32(bytes)) | KiOutputBufferReset(c->buffer);
}

KtStatus kv_ou_channel_generic_tile_end(KtOutputChannel *c) noexcept {
  const KtOutputRendererVars *v = kv_ou_vars();
  // A buffer without data, or a layer set to none by the kind's constant information, sends
  // nothing to the driver and still counts as success.
  if (!v || !c->buffer->data || c->image.channel == KI_OUTPUT_LAYER_NONE) return KI_STATUS_OK;
  // Both ends of the x range are inclusive, hence the + 1: x_min 10 and x_max 19 send ten pixels,
  // one row high, at the context's current y.
  return KiDriverImageExt(nullptr, c->image_handle, v->x_min, v->y, KtNat32(v->x_max - v->x_min + 1), 1,
                          c->buffer->data);
}

KtStatus nothing(KtOutputChannel *, KtOutputChannelImage *) noexcept { return KI_STATUS_OK; }
KtStatus no_pixel(KtOutputChannel *, KtShaderGlobals *) noexcept { return KI_STATUS_OK; }

// The colour kind keeps nothing to release; the colour-with-alpha kind
// has no operations of its own (it writes nothing, its layer is colour).
constexpr KtOutputInfoFunc kv_ou_channel_info_dest_rgb = nothing;
constexpr KtOutputPixelDataFunc kv_ou_channel_data_rgba = no_pixel;
// Unlike the other kinds' constant information, this leaves image->channel and image->constant
// exactly as the caller set them.
constexpr KtOutputInfoFunc kv_ou_channel_info_const_rgba = nothing;
constexpr KtOutputInfoFunc kv_ou_channel_info_dest_rgba = nothing;

// ---- colour ----

KtNat8 colour_byte(KtFloat c) noexcept {
  // Large values, infinity included, are caught before the multiplication, so the cast below only
  // sees values up to 255. An input of 0.5 scales to 127.5 and gives 127.
  if (c > 1) return 255;
  const KtFloat scaled = c * 255;
  return scaled > 0 ? KtNat8(scaled) : 0;  // truncated; negative (and NaN) is 0
}

KtStatus kv_ou_channel_data_rgb(KtOutputChannel *c, KtShaderGlobals *g) noexcept {
  const KtNat8 rgb[3] = {colour_byte(g->Co[0]), colour_byte(g->Co[1]), colour_byte(g->Co[2])};
  // The three bytes must agree with the element size 3 in the kind table, from which the row
  // buffer is sized.
  return KiOutputBufferInsert(c->buffer, rgb, sizeof rgb);
}

KtStatus kv_ou_channel_info_const_rgb(KtOutputChannel *, KtOutputChannelImage *image) noexcept {
  image->flags = 0;
  image->channel = KI_OUTPUT_LAYER_COLOUR;
  image->constant = nullptr;
  return KI_STATUS_OK;
}

// ---- depth ----

// The engine's length unit as the layer names it: (unit, code, scale);
// unit 8 takes its scale from the length-scale control, and every unit
// not listed (metres among them) is code 4, scale 1.
struct UnitRow {
  KtNat32 unit;
  KtInt32 code;
  KtDouble scale;
};
constexpr KtNat32 kScaledUnit = 8;
constexpr UnitRow kUnits[] = {
    {0, 7, 1}, {1, 8, 1}, {2, 4, 0.9143999814987183}, {3, 5, 1.609343994140625}, {4, 2, 1},
    {5, 3, 1}, {7, 5, 1}, {kScaledUnit, 4, 1},       {11, 9, 1},                 {12, 10, 1},
};
constexpr UnitRow kOtherUnit = {0, 4, 1};

KtStatus length_unit(KtOutputDepthCamera &cam) noexcept {
  KtData d{};
  const KtStatus s = KiControlGet(KI_CONTROL_GEOMETRY_UNITS, &d);
  // If the control cannot be read, unit 6 stands in. It is absent from kUnits, so the search below
  // keeps kOtherUnit.
  const KtNat32 unit = s == KI_STATUS_OK ? d.value.n32 : 6;
  UnitRow row = kOtherUnit;
  for (const UnitRow &r : kUnits)
    if (r.unit == unit) row = r;
  cam.unit_code = row.code;
  cam.unit_scale = row.scale;
  // Only the scaled unit needs the second control. Its table row has already set scale 1, which
  // stays if that read does not succeed.
  if (unit != kScaledUnit) return s;
  KtData f{};
  const KtStatus t = KiControlGet(KI_CONTROL_GEOMETRY_LENGTH_SCALE, &f);
  if (t == KI_STATUS_OK) cam.unit_scale = f.value.f32;
  return s | t;
}

KtDouble dot(const KtDouble a[3], const KtDouble b[3]) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void normalise(KtDouble a[3], KtDouble sign = 1) noexcept {
  // The length is taken before any component changes. A zero vector stays zero instead of being
  // divided by zero, and a sign of -1 also reverses the vector.
  const KtDouble l = std::sqrt(dot(a, a));
  for (int i = 0; i < 3; ++i) a[i] = l > 0 ? sign * a[i] / l : 0;
}

const void *param(KtNat32 kind, KtStatus &status) noexcept {
  KtData d{};
  const KtStatus s = KiViewParamGet(kind, &d);
  // The status is gathered by OR, so fill_camera can make a run of reads and test the result once.
  status |= s;
  return s == KI_STATUS_OK ? d.value.ptr : nullptr;
}

// The pixel's ray met with the window plane (through the window origin,
// across the view-plane normal), from the eye, in the camera's axes.
KtStatus corner(KtOutputDepthCamera &cam, const KtDouble origin[3], KtInt32 x, KtInt32 y, KtDouble out[3]) noexcept {
  const KtInt32 pixel[2] = {x, y};
  KtPoint from{}, dir{};
  const KtStatus s = KiViewProjectImageToWorld(pixel, from, dir);
  if (s != KI_STATUS_OK) return s;
  // cam.eye and all three axes must be filled before this call: the normal is used to meet the
  // plane, the eye and the axes to express the result.
  const KtDouble *n = cam.axes[2];
  const KtDouble f[3] = {from[0], from[1], from[2]}, d[3] = {dir[0], dir[1], dir[2]};
  const KtDouble along = dot(d, n);
  const KtDouble to_plane[3] = {origin[0] - f[0], origin[1] - f[1], origin[2] - f[2]};
  // Solves for the ray parameter at the plane: if the plane lies 2 along the normal and the ray
  // advances 0.5 per step, t is 4. A ray parallel to the plane takes t = 0, which leaves its
  // starting point.
  const KtDouble t = along != 0 ? dot(to_plane, n) / along : 0;
  KtDouble p[3];
  for (int i = 0; i < 3; ++i) p[i] = f[i] + t * d[i] - cam.eye[i];
  for (int i = 0; i < 3; ++i) out[i] = dot(p, cam.axes[i]);
  return KI_STATUS_OK;
}

// The camera record from the current (evaluated) view.
KtStatus fill_camera(KtOutputDepthCamera &cam, KtEnum projection) noexcept {
  KtStatus s = KI_STATUS_OK;
  // Perspective is 0; every other projection is recorded as 1.
  cam.projection = projection == KI_VIEW_PROJECTION_PERSPECTIVE ? 0 : 1;
  const auto *eye = static_cast<const KtDouble *>(param(36, s));
  const auto *screen = static_cast<const KtDouble *>(param(29, s));  // screen x, then screen y
  const auto *normal = static_cast<const KtDouble *>(param(42, s));
  const auto *direction = static_cast<const KtDouble *>(param(39, s));
  const auto *origin = static_cast<const KtDouble *>(param(27, s));
  const auto *near_d = static_cast<const KtFloat *>(param(20, s));
  const auto *far_d = static_cast<const KtFloat *>(param(21, s));
  const auto *window = static_cast<const KtNat32 *>(param(9, s));
  if (KI_FAILED(s)) return s;
  std::memcpy(cam.eye, eye, sizeof cam.eye);
  std::memcpy(cam.axes[0], screen, sizeof cam.axes[0]);
  normalise(cam.axes[0]);
  std::memcpy(cam.axes[1], screen + 3, sizeof cam.axes[1]);
  // The second axis is the screen y vector reversed, so coordinates along it grow against screen
  // y.
  normalise(cam.axes[1], -1);
  std::memcpy(cam.axes[2], normal, sizeof cam.axes[2]);
  normalise(cam.axes[2]);
  // Turns the world direction into camera coordinates, one dot product an axis, which is why the
  // axes are normalised first.
  for (int i = 0; i < 3; ++i) cam.direction[i] = dot(direction, cam.axes[i]);
  normalise(cam.direction);
  // The window holds its two x values first and then its two y values, so elements 0 and 2 make
  // one corner and 1 and 3 the other.
  s |= corner(cam, origin, KtInt32(window[0]), KtInt32(window[2]), cam.corners[0]);
  s |= corner(cam, origin, KtInt32(window[1]), KtInt32(window[3]), cam.corners[1]);
  cam.near_distance = *near_d;
  cam.far_distance = *far_d;
  return s | length_unit(cam);
}

void report_depth_range(KtDouble near_d) noexcept {
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_OU_MSG_DEPTH_RANGE, KI_MODULE_OUTPUT_RENDERER);
  KiDiagnosticDouble(near_d);
  KiDiagnosticEnd();
}

KtStatus kv_ou_channel_info_const_z(KtOutputChannel *c, KtOutputChannelImage *image) noexcept {
  // The camera record belongs to this function until the holder takes it at the end; each earlier
  // way out has to free it.
  auto *cam = static_cast<KtOutputDepthCamera *>(KiAllocate(sizeof(KtOutputDepthCamera)));
  if (!cam) return KI_STATUS_NO_MEMORY;
  std::memset(cam, 0, sizeof *cam);
  // The parameter reads work on the current view, so a copy is made current for them and the
  // caller's view is kept here to be put back.
  const KtView previous = KiViewGet();
  const KtView copy = KiViewCopy(previous);
  if (!copy) {
    KiDeallocate(cam);
    return KI_STATUS_NO_MEMORY;
  }
  // The copy, evaluated, its viewport the sub-image, evaluated again and current.
  KtNat32 sub[4] = {};
  // Each step runs only while nothing before it has failed; warnings do not stop the chain but
  // stay in the status.
  KtStatus s = KiViewEvaluate(copy);
  if (!KI_FAILED(s)) s |= KiViewGetSubImage(copy, sub);
  const KtInt32 rect[4] = {KtInt32(sub[0]), KtInt32(sub[1]), KtInt32(sub[2]), KtInt32(sub[3])};
  if (!KI_FAILED(s)) s |= KiViewSetViewport(copy, rect, KI_VIEW_VIEWPORT_RESET | KI_VIEW_VIEWPORT_RESOLUTION |
                                                          KI_VIEW_VIEWPORT_FREEZE);
  if (!KI_FAILED(s)) s |= KiViewEvaluate(copy);
  if (!KI_FAILED(s)) s |= KiViewSet(copy);
  const KtEnum *projection = nullptr;
  if (!KI_FAILED(s)) projection = static_cast<const KtEnum *>(param(11, s));
  if (KI_FAILED(s) || !projection) {
    // The previous view becomes current again before the copy is destroyed, so the current view is
    // never a destroyed one. Whatever failed, the caller gets KI_STATUS_UNKNOWN_ID.
    KiViewSet(previous);
    KiViewDestroy(copy);
    KiDeallocate(cam);
    return KI_STATUS_UNKNOWN_ID;
  }
  // Must run while the copy is still current, because it reads the view parameters and projects
  // the window corners through it.
  s |= fill_camera(*cam, *projection);
  KiViewSet(previous);
  KiViewDestroy(copy);
  // Equal near and far distances leave no depth scale: the layer is
  // refused alone (its status kept for the execute), the others go on.
  if (!KI_FAILED(s) && !(cam->far_distance != cam->near_distance)) {
    KtOutputRendererVars *v = kv_ou_vars();
    // The bit in refused also serves as a marker: while it is set, another refused depth layer
    // adds no second diagnostic.
    if (v && !(v->refused & KI_STATUS_BAD_ARGUMENT)) report_depth_range(cam->near_distance);
    if (v) v->refused |= KI_STATUS_BAD_ARGUMENT;
    KiDeallocate(cam);
    // With no holder, the pixel function writes background and the release function returns at
    // once; the layer set to none keeps the row from the driver.
    c->data = nullptr;
    image->constant = nullptr;
    image->channel = KI_OUTPUT_LAYER_NONE;
    return KI_STATUS_OK;
  }
  KvOuDepthHolder *holder = nullptr;
  if (!KI_FAILED(s)) {
    holder = static_cast<KvOuDepthHolder *>(KiAllocate(sizeof(KvOuDepthHolder)));
    if (!holder) s = KI_STATUS_NO_MEMORY;
  }
  if (KI_FAILED(s)) {
    KiDeallocate(cam);
    c->data = nullptr;
    image->constant = nullptr;
    image->channel = KI_OUTPUT_LAYER_NONE;
    return s;
  }
  if (s != KI_STATUS_OK) {  // a warning: the channel is left as it was
    KiDeallocate(cam);
    KiDeallocate(holder);
    return s;
  }
  holder->camera = cam;
  // Maps near to 0 and far to 4294967294. With near 1 and far 3 the scale is 2147483647, so a
  // surface at distance 2 is stored as 2147483647 once the added half is truncated.
  holder->scale = 4294967294.0 / (cam->far_distance - cam->near_distance);
  image->channel = KI_OUTPUT_LAYER_DEPTH;
  // The image and the holder point to the same camera record. The holder is the owner, and the
  // release function frees the record through it, once.
  image->constant = cam;
  c->data = holder;
  return KI_STATUS_OK;
}

KtStatus kv_ou_channel_data_z(KtOutputChannel *c, KtShaderGlobals *g) noexcept {
  const auto *h = static_cast<const KvOuDepthHolder *>(c->data);
  KtNat32 value = KI_OUTPUT_DEPTH_BACKGROUND;
  // A pixel without primitive or position, or a channel without a holder, keeps the background
  // value.
  if (g->prim && g->Pw && h) {
    const KtOutputDepthCamera &cam = *h->camera;
    const KtDouble p[3] = {KtDouble(g->Pw[0]) - cam.eye[0], KtDouble(g->Pw[1]) - cam.eye[1],
                           KtDouble(g->Pw[2]) - cam.eye[2]};
    // Depth is measured along the view-plane normal, not along the pixel's ray, so points on a
    // plane parallel to the window share one value. The 0.5 rounds to nearest.
    KtDouble d = (dot(p, cam.axes[2]) - cam.near_distance) * h->scale + 0.5;
    // The clamp must come before the cast, since converting an out-of-range double to an unsigned
    // integer is undefined. Points nearer than the near distance give 0.
    d = d > 0 ? (d < 4294967295.0 ? d : 4294967295.0) : 0;  // NaN is 0
    value = KtNat32(d);
  }
  return KiOutputBufferInsert(c->buffer, &value, sizeof value);
}

KtStatus kv_ou_channel_info_dest_z(KtOutputChannel *c, KtOutputChannelImage *image) noexcept {
  auto *h = static_cast<KvOuDepthHolder *>(c->data);
  // Empty after a refused layer or an earlier release, so a repeated call frees nothing twice.
  if (!h) return KI_STATUS_OK;
  KiDeallocate(h->camera);
  KiDeallocate(h);
  image->constant = nullptr;
  c->data = nullptr;
  return KI_STATUS_OK;
}

// ---- material ----

void free_entries(KtOutputMaterialEntry *e) noexcept {
  while (e) {
    // The link is read before the entry that holds it is freed.
    KtOutputMaterialEntry *next = e->next;
    KiDeallocate(e->name);
    KiDeallocate(e);
    e = next;
  }
}

// Rounds to nearest where colour_byte truncates: 0.5 gives 128 here and 127 there.
KtNat8 average_byte(KtFloat c) noexcept { return KtNat8(KtInt32(255 * c + 0.5f)); }

// The name of the material, or "Kavrin ZEzu material <index>" (at most 29 characters).
char *material_name(KtPrim prim, KtMaterial m, KtNat32 index) noexcept {
  char *name = nullptr;
  // The entry takes over this string, and free_entries releases it just as it does the generated
  // one below.
  if (KiMaterialGetName(prim, m, &name) == KI_STATUS_OK && name) return name;
  KiDeallocate(name);
  // The fixed text has 21 characters and the largest number, 65535, adds five, so the generated
  // name fits without being cut.
  constexpr size_t kLimit = 29;
  char *text = static_cast<char *>(KiAllocate(kLimit + 1));
  if (text) std::snprintf(text, kLimit + 1, "%s%u", "Kavrin ZEzu material ", index);
  return text;
}

KtStatus number_materials(KtPrimRef list, KtHashTable table, KtOutputMaterialEntry *&entries, KtNat32 &count) noexcept {
  // The list may be a ring or end in null, and the loop stops at either. The first node is read
  // before any test, so the list must not be empty.
  KtPrimRef n = list;
  do {
    KtPrim prim = n->primitive;
    KtMaterial m = prim ? KiPrimitiveGetMaterial(prim) : nullptr;
    // A primitive without material gets no number: its pixels hold 0, as background does.
    if (m && !KiHashTableExtractRecord(table, reinterpret_cast<uintptr_t>(m))) {
      // Reached only for a material not yet in the table, so primitives sharing numbered materials
      // still pass when all 65535 numbers are used.
      if (count == kKvOuMaxMaterials) return KI_STATUS_UNKNOWN_ID;
      // Numbers start at 1 because the table answers null for an unknown material, which could not
      // be told from a stored 0.
      const KtNat32 index = count + 1;
      KtFloat colour[3] = {};
      if (KtStatus s = KiMaterialGetAverageColour(m, colour)) return s;
      auto *e = static_cast<KtOutputMaterialEntry *>(KiAllocate(sizeof(KtOutputMaterialEntry)));
      if (!e) return KI_STATUS_NO_MEMORY;
      *e = KtOutputMaterialEntry{entries, KtNat16(index), average_byte(colour[0]), average_byte(colour[1]),
                                 average_byte(colour[2]), material_name(prim, m, index)};
      // Linked before the name is checked, so that on a failure the caller's free_entries also
      // releases this entry. Adding at the front makes the list run from the highest number down.
      entries = e;
      if (!e->name) return KI_STATUS_NO_MEMORY;
      // The number itself is stored in the pointer-sized record, so the table owns no memory for
      // it.
      if (KtStatus s = KiHashTableStoreRecord(table, reinterpret_cast<uintptr_t>(m),
                                              reinterpret_cast<void *>(uintptr_t{index})))
        return s;
      count = index;
    }
    n = n->next;
  } while (n && n != list);
  return KI_STATUS_OK;
}

KtStatus kv_ou_channel_info_const_mat(KtOutputChannel *c, KtOutputChannelImage *image) noexcept {
  image->channel = KI_OUTPUT_LAYER_MATERIAL;
  image->constant = nullptr;
  KtPrimRef list = KiRenderPrimitiveListGet();
  if (!list) {
    // Size 0 tells the pixel function to insert nothing.
    c->element_size = 0;
    return KI_STATUS_OK;
  }
  KtHashTable table = KiHashTableCreate(kKvOuMaterialBuckets);
  KtStatus s = table ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
  KtOutputMaterialEntry *entries = nullptr;
  KtNat32 count = 0;
  if (table) s = number_materials(list, table, entries, count);
  // Releases the list obtained above, whether or not the numbering succeeded; the finished table
  // and entries do not refer to its nodes.
  KiRenderPrimitiveListRelease();
  // Any status but OK, a warning included, discards the partial table and entries before they are
  // attached to the channel.
  if (s != KI_STATUS_OK) {
    if (table) KiHashTableDestroy(table);
    free_entries(entries);
    return s;
  }
  if (count == 0) {
    c->element_size = 0;
    KiHashTableDestroy(table);
    return KI_STATUS_OK;
  }
  // Ownership is split here: the table goes to the channel and the entries to the image, and the
  // release function frees each from its place.
  c->data = table;
  image->constant = entries;
  // Since 0 means no material, one byte serves up to 255 materials; the 256th makes every pixel
  // two bytes wide.
  c->element_size = count < 256 ? 1 : 2;
  return KI_STATUS_OK;
}

KtStatus kv_ou_channel_data_mat(KtOutputChannel *c, KtShaderGlobals *g) noexcept {
  if (c->element_size == 0) return KI_STATUS_OK;
  void *table = nullptr;
  const KtStatus s = KiOutputChannelDataGet(c, &table);
  KtMaterial m = g->prim ? KiPrimitiveGetMaterial(static_cast<KtPrim>(g->prim)) : nullptr;
  // No material, no table or a material the table does not know all give 0.
  const KtNat32 index = m && table ? KtNat32(reinterpret_cast<uintptr_t>(
                                         KiHashTableExtractRecord(static_cast<KtHashTable>(table),
                                                                  reinterpret_cast<uintptr_t>(m))))
                                   : 0;
  if (c->element_size == 1) {
    const KtNat8 b = KtNat8(index);
    return s | KiOutputBufferInsert(c->buffer, &b, 1);
  }
  // Low byte first: number 300 is written as 44, then 1.
  const KtNat8 le[2] = {KtNat8(index & 0xFF), KtNat8(index >> 8)};  // little-endian on every host
  return s | KiOutputBufferInsert(c->buffer, le, 2);
}

// Whatever the constant info made goes, even when the layer was turned
// off after it was made (an unsupported layer is set to none first).
KtStatus kv_ou_channel_info_dest_mat(KtOutputChannel *c, KtOutputChannelImage *image) noexcept {
  if (c->data) KiHashTableDestroy(static_cast<KtHashTable>(c->data));
  c->data = nullptr;
  free_entries(static_cast<KtOutputMaterialEntry *>(image->constant));
  image->constant = nullptr;
  return KI_STATUS_OK;
}

}  // namespace

// The kind table: one row a built-in id.
constexpr KvOuKind kKvOuKinds[KI_OUTPUT_KIND_COUNT] = {
    {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {3, 0, kv_ou_channel_data_rgb, kv_ou_channel_generic_tile_begin, kv_ou_channel_generic_tile_end,
     kv_ou_channel_info_const_rgb, kv_ou_channel_info_dest_rgb},
    {4, 4, kv_ou_channel_data_rgba, kv_ou_channel_generic_tile_begin, kv_ou_channel_generic_tile_end,
     kv_ou_channel_info_const_rgba, kv_ou_channel_info_dest_rgba},
    {4, 1, kv_ou_channel_data_z, kv_ou_channel_generic_tile_begin, kv_ou_channel_generic_tile_end,
     kv_ou_channel_info_const_z, kv_ou_channel_info_dest_z},
    {2, 2, kv_ou_channel_data_mat, kv_ou_channel_generic_tile_begin, kv_ou_channel_generic_tile_end,
     kv_ou_channel_info_const_mat, kv_ou_channel_info_dest_mat},
};
