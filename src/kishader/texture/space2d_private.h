/*
** Two-dimensional texture spaces: the space record with its three parts
** (replicated layouts, general transform, tile), the current family's
** methods copied in from that family's constant table, and the parts of
** kinds 5 and 6. Record fields in their stated order. Included by the
** texture-space files and their tests.
*/
#ifndef KV_SI_SPACE2D_PRIVATE_H
#define KV_SI_SPACE2D_PRIVATE_H

#include "ki/layouts.h"
#include "ki/status.h"
#include "ki/shading_texture.h"
#include "ki/transform.h"

#include "ki/shader_globals.h"
struct KtTransformCache2D;

// Statuses of the spaces, as their callers compare them.
constexpr KtStatus kKvSiSpaceMissing = 2;       // no space, part or method; an unknown kind
constexpr KtStatus kKvSiSpaceSingular = 10;     // a placement singular in the plane
constexpr KtStatus kKvSiSpaceRefused = 16;      // no part took the argument; a null part or coordinate
constexpr KtStatus kKvSiSpaceNoTile = 18;       // a null tile part in a transform
constexpr KtStatus kKvSiSpaceNotMine = KI_SEVERITY_WARNING | 0x10u;  // an id or type this part does not handle
constexpr KtStatus kKvSiSpaceTooSmall = KI_STATUS_DEGENERATE;  // a scale or aspect near 0

// A family's methods over its part (void: the parts differ by family).
typedef KtStatus (*KvSiSpaceTransform)(void *part, void *scratch, KtFloat *s, KtFloat *t, KtInt32 *element,
                                       KtFloat *ds, KtFloat *dt, KtFloat *dPds, KtFloat *dPdt);
struct KvSiSpaceMethods {
  void *(*create)();
  KtStatus (*destroy)(void *part);
  KtStatus (*reset)(void *part);
  KvSiSpaceTransform transform;
  KtStatus (*filter)(void *part, void *scratch);
};

struct KtTransformLayout2D;
typedef KtStatus (*KvSiTf2dMap)(const KtTransformLayout2D *part, KtTransformCache2D *cache, KtShaderGlobals *g,
                                KtFloat *s, KtFloat *t, KtFloat *ds, KtFloat *dt, KtFloat *dPds, KtFloat *dPdt);

struct KtTransformLayout2D {
  KtNat32 kind;
  KtTransform placement;
  KtTransform inverse;
  KtNat32 mirrored;
  KvSiTf2dMap map;
  KtNat32 cache_slot;
  KtNat32 generation;  // of the slot: a thread's cache of another part misses
  KtDouble plane[6];   // the inverse's plane part (m00, m01, m10, m11, m30, m31), made by reset
  // 1 / m00 and 1 / m11 where a product by it is the quotient exactly (a
  // power of two), else 0: the lengths then divided.
  KtDouble exact_reciprocal[2];
};

struct KtTileLayout2D {
  KtNat32 kind;
  KtTexture *texture;
  KtFloat inverse_scale;
  KtFloat shift;
  KtNat32 direction;
  KtFloat margin;
  KtFloat inverse_aspect;
};

struct _KtTextureSpace2D {
  KtNat32 kind;
  KtNat32 family;  // 0 replicated, 1 general transform, 2 tile
  KtInt32 extra_references;
  void *current;
  KtReplLayout *replicated;
  KtTransformLayout2D *transform_part;
  KtTileLayout2D *tile_part;
  void *(*create)();
  KtStatus (*destroy)(void *part);
  KtStatus (*reset)(void *part);
  KvSiSpaceTransform transform;
  KtStatus (*filter)(void *part, void *scratch);
};

// Kind 5.
KtTransformLayout2D *kv_si_tf2d_create() noexcept;
KtTransformLayout2D *kv_si_tf2d_copy(const KtTransformLayout2D *part) noexcept;
KtStatus kv_si_tf2d_destroy(KtTransformLayout2D *part) noexcept;
KtStatus kv_si_tf2d_set_arg(KtTransformLayout2D *part, KtNat32 id, const KtData *value) noexcept;
KtStatus kv_si_tf2d_get_arg(const KtTransformLayout2D *part, KtNat32 id, KtData *value) noexcept;
KtStatus kv_si_tf2d_reset(KtTransformLayout2D *part) noexcept;
KtStatus kv_si_tf2d_matrix(const KtTransformLayout2D *part, void *scratch, KtFloat *s, KtFloat *t, KtInt32 *element,
                           KtFloat *ds, KtFloat *dt, KtFloat *dPds, KtFloat *dPdt) noexcept;
KtStatus kv_si_tf2d_filter(KtTransformLayout2D *part, void *scratch) noexcept;
KI_API KtStatus kv_si_tf2d_tfm_scale_and_translate(const KtTransformLayout2D *part, KtTransformCache2D *cache,
                                            KtShaderGlobals *g, KtFloat *s, KtFloat *t, KtFloat *ds, KtFloat *dt,
                                            KtFloat *dPds, KtFloat *dPdt) noexcept;
// The scale-and-translate map's arithmetic on the inverse's plane part,
// inline for the callers that skip the family's table.
inline void kv_si_tf2d_scale_translate(const KtTransformLayout2D *part, KtFloat *s, KtFloat *t, KtFloat *ds,
                                       KtFloat *dt) noexcept {
  const KtDouble *i = part->plane, *r = part->exact_reciprocal;
  *s = *s * KtFloat(i[0]) + KtFloat(i[4]);
  *t = *t * KtFloat(i[3]) + KtFloat(i[5]);
  if (!ds || !dt) return;
  *ds = KtFloat(r[0] != 0 ? *ds * r[0] : *ds / i[0]);
  *dt = KtFloat(r[1] != 0 ? *dt * r[1] : *dt / i[3]);
}
// True where a part's map is the plain scale and translation, unmirrored:
// then it needs neither the thread's globals nor its cache.
inline bool kv_si_tf2d_plain(const KtTransformLayout2D *part) noexcept {
  return part->map == kv_si_tf2d_tfm_scale_and_translate && !part->mirrored && part->inverse;
}
KI_API KtStatus kv_si_tf2d_tfm_general_transform(const KtTransformLayout2D *part, KtTransformCache2D *cache,
                                          KtShaderGlobals *g, KtFloat *s, KtFloat *t, KtFloat *ds, KtFloat *dt,
                                          KtFloat *dPds, KtFloat *dPdt) noexcept;

// Kind 6.
KtTileLayout2D *kv_si_tile_create() noexcept;
KtTileLayout2D *kv_si_tile_copy(const KtTileLayout2D *part) noexcept;
KtStatus kv_si_tile_destroy(KtTileLayout2D *part) noexcept;
KI_API KtStatus kv_si_tile_set_arg(KtTileLayout2D *part, KtNat32 id, const KtData *value) noexcept;
KtStatus kv_si_tile_get_arg(const KtTileLayout2D *part, KtNat32 id, KtData *value) noexcept;
KtStatus kv_si_tile_reset(KtTileLayout2D *part) noexcept;
KtStatus kv_si_tile_shift(const KtTileLayout2D *part, void *scratch, KtFloat *s, KtFloat *t, KtInt32 *element,
                          KtFloat *ds, KtFloat *dt, KtFloat *dPds, KtFloat *dPdt) noexcept;
KtStatus kv_si_tile_filter(KtTileLayout2D *part, void *scratch) noexcept;

KI_API KtInt32 kv_si_increment_texturespace2d_ref_count(KtTextureSpace2D *space) noexcept;
KI_API KtInt32 kv_si_decrement_texturespace2d_ref_count(KtTextureSpace2D *space) noexcept;

#endif
