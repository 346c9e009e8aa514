/*
** What the texture-baking module's files share: the module record, the
** bake-state record a baked primitive carries, the normal list and the
** projection record, the diagnostics and the steps of a bake and an undo.
** Included by src/render/texgen/ and its tests (which reach the KI_API
** ones). One thread runs a bake or
** an undo at a time; the record lives between initialise and terminate.
*/
#ifndef KV_TX_TEXGEN_PRIVATE_H
#define KV_TX_TEXGEN_PRIVATE_H

#include <cstdio>

#include "ki/free_list.h"
#include "ki/geometry.h"
#include "ki/handles.h"
#include "ki/status.h"
#include "ki/texgen_ids.h"
#include "ki/types.h"

// Diagnostic numbers (module 102).
constexpr KtInt32 KV_TX_MSG_UNDO_DISCARDED = 899;    // warning: sources were discarded, no undo
constexpr KtInt32 KV_TX_MSG_NOT_UNDOABLE = 900;      // warning: primitives the undo could not undo
constexpr KtInt32 KV_TX_MSG_MULTIPLEXER = 901;       // warning: the current driver was the multiplexer
constexpr KtInt32 KV_TX_MSG_STARTUP_DRIVER = 902;    // warning: the start-up driver made current
constexpr KtInt32 KV_TX_MSG_DRIVER_KEPT = 903;       // warning: no start-up driver, this one stays
constexpr KtInt32 KV_TX_MSG_FOLDER_FALLBACK = 915;   // warning: old base name, new base name
constexpr KtInt32 KV_TX_MSG_FILE_REFUSED = 916;      // error: the file name
constexpr KtInt32 KV_TX_MSG_NO_DRIVER = 972;         // error: no output driver, or a piece with no size

struct KtTexGenState {
  KtFloat texel_size;
  KtFloat maximum_size;
  KtNat32 limit;
  KtNat32 minimum_pixels;
  KtBoolean square;
  KtBoolean power_of_two;
  KtBoolean discard;
  KtBoolean list_order;
  KtDriver driver;
  char *base_name;  // owned
  KtFloat reserved;
  KtNat32 file_counter;
  KtNat32 baked_count;
  KtNat32 resolution_divisor;
  KtNat32 not_undoable;
  KtNat32 normal_count;
  char *current_file;  // owned
  KtDriver startup_driver;
  KtNat32 bindings_registered;
  // Beyond the stated fields: what the module keeps to run safely.
  char *output_directory;  // owned; every image file is created under it
  KtFreeList states;       // of KtTexGenPrimState
  KtNat32 property;        // the declared property's id (321)
  KtBoolean normals_refused;  // the last normal list ran out of memory: the run fails, not skips
  KtContents walked_contents;  // the layout the two offsets below are of
  KtInt32 vert_world_offset;   // of the position (1025) in its vertex records, -1 when absent
  KtInt32 vert_next_offset;    // of the next vertex (1026)
  KtBoolean polygon_index;     // pieces render through a polygon index of the primitive (off: every polygon walked)
};

struct KtTexGenPrimState {
  KtPrim source;  // the primitive undo puts back, or null
  KtNat32 state;  // KI_TEXGEN_...
};

struct KtTexGenNormal {
  const KtFloat *normal;  // a polygon's plane normal (3 floats)
  KtTexGenNormal *next;
};

struct KtTexGenProjection {
  KtFloat centre[3];
  KtFloat corner[3];
  KtFloat normal[3];
  KtFloat direction[3];  // d, along the longest edge
  KtFloat up[3];         // m = N x d
  KtFloat extent_m;
  KtFloat extent_d;
  KtFloat area;
  KtNat32 vertex_count;
};

// The two end points of the copy's longest edge and d = (P0 - P1) / |P0 - P1|.
struct KtTexGenPlane {
  KtFloat p0[3];
  KtFloat p1[3];
  KtFloat d[3];
};

// The entry as bytecode sees it: value answers only.
KI_API KtStatus kv_tx_entry_for_bytecode(KtNat32 query, KtData *answer) noexcept;

// The record, or null while the module is down.
KI_API KtTexGenState *kv_tx_state() noexcept;
void kv_tx_diagnostic_begin(KtStatus severity, KtInt32 number) noexcept;

// Runs (module/runs.cpp).
KtStatus kv_tx_execute_texgen_simple() noexcept;
KtStatus kv_tx_execute_texgen_undo() noexcept;

// Qualification and normals (prims/qualify.cpp). A built list stays with
// the module until released; its normals belong to the primitive.
KtInt32 kv_tx_process_this_pref(KtPrimRef node, KtTexGenNormal **normals) noexcept;
KtInt32 kv_tx_prim_geometry_acceptable(KtPrim primitive, KtTexGenNormal **normals) noexcept;
void kv_tx_release_normals(KtTexGenNormal **normals) noexcept;
KI_API bool kv_tx_same_normal(const KtFloat *a, const KtFloat *b) noexcept;
// The record a primitive carries (null: none, or unreadable).
KI_API KtTexGenPrimState *kv_tx_prim_state(KtPrim primitive) noexcept;

// A primitive's or a polygon's own property of type T (T{} when absent),
// and a polygon's plane (null when absent).
template <class T>
T kv_tx_prim_value(KtPrim p, KtNat32 id) noexcept {
  KtData cell{};
  if (KI_FAILED(KiPrimitiveGetProperty(p, id, &cell)) || !cell.value.ptr) return T{};
  return *static_cast<T *>(cell.value.ptr);
}
template <class T>
T kv_tx_poly_value(KtPrim p, KtPoly poly, KtNat32 id) noexcept {
  KtData cell{};
  if (KI_FAILED(KiPolygonGetProperty(p, poly, id, &cell)) || !cell.value.ptr) return T{};
  return *static_cast<T *>(cell.value.ptr);
}
inline const KtFloat *kv_tx_poly_plane(KtPrim p, KtPoly poly) noexcept {
  KtData cell{};
  if (KI_FAILED(KiPolygonGetProperty(p, poly, KI_PROP_POLY_PLANE, &cell))) return nullptr;
  return static_cast<const KtFloat *>(cell.value.ptr);
}

// Vertex walks read positions and links at offsets kept for the layout
// being walked, looked up again only when the layout changes
// (prims/copy.cpp). Null when the property is absent.
KtStatus kv_tx_prop_set_prim_offsets(KtPrim primitive) noexcept;
const KtFloat *kv_tx_vert_world(KtVert v) noexcept;
KtVert kv_tx_vert_next(KtVert v) noexcept;

// Textured copies and undo (prims/copy.cpp, prims/undo.cpp).
KtStatus tx_generate_new_prim(KtPrim source, KtPrim *copy, KtTexGenPlane *plane, KtContents *contents,
                              KtNat32 *vertex_count) noexcept;
void kv_tx_set_vert_texture_coords(KtTexGenProjection *projection, KtPrim copy) noexcept;
KtStatus kv_tx_swap_prim_for_textured(KtPrimRef node, KtNat32 kind, KtPrim copy,
                                      KtTexGenProjection *projection) noexcept;
KtStatus kv_tx_prim_undo_texgen(KtPrimRef node, KtInt32 *list_changed) noexcept;

// Baking (bake/).
KtStatus kv_tx_generate_output_prim_simple(KtPrimRef node, KtTexGenNormal *normals) noexcept;
KtStatus kv_tx_generate_prim_bounds(KtPrimRef node, KtPoly polygon, KtPrim copy, const KtTexGenPlane *plane,
                                    KtNat32 count, KtInt32 flag, KtTexGenProjection *projection) noexcept;
void tx_get_plane_equations(const KtFloat normal[3], const KtFloat direction[3], const KtFloat point[3],
                            KtFloat plane1[4], KtFloat plane2[4]) noexcept;
KtFloat tx_get_dist_from_plane(const KtFloat point[3], const KtFloat plane[4]) noexcept;
KtStatus kv_tx_render_to_file(KtPrimRef node, KtTexGenProjection *projection, KtNat32 *code) noexcept;

// The image size of a projection under the module's controls: false when
// the piece is skipped (too small, too few pixels, no size at all).
struct KvTxImageSize {
  KtNat32 width, height;
  KtDouble aspect;
};
KI_API bool kv_tx_image_size(const KtTexGenState &s, const KtTexGenProjection &p, KvTxImageSize *size) noexcept;

// File names (bake/files.cpp): the next name, kept as the current file
// name (null without memory), and the file it names opened for writing
// under the output directory, never over an existing file or through a
// link (null: refused or not creatable; *refused tells which).
KI_API const char *tx_get_unique_file_name() noexcept;
KI_API FILE *kv_tx_open_image_file(const char *name, bool *refused) noexcept;
// A file this module made, removed again (a render that failed into it).
bool kv_tx_remove_image_file(const char *name) noexcept;
bool kv_tx_name_allowed(const char *name) noexcept;

#endif
