// C++ only.
/*
** Radiosity sources: the record a shooting step fires (a light of the
** scene, made once per light by the scene build, or a patch re-emitting
** what it received), the primary list with its cursor, and the reference
** rings the scene build hands over. Held by the module-state record;
** module thread only. Included by the module's own files.
*/
#ifndef KV_RP_SOURCES_H
#define KV_RP_SOURCES_H

#include "ki/free_list.h"
#include "ki/handles.h"
#include "ki/types.h"
#include "render/radiosity/mesh/mesh.h"

enum KiRadiositySourceKind : KtNat32 {
  KI_RP_SOURCE_PATCH = 0,
  KI_RP_SOURCE_AREA = 1,
  KI_RP_SOURCE_LIGHT = 2,
  KI_RP_SOURCE_EXTENDED = 3,
  KI_RP_SOURCE_AREA_GONIOMETRIC = 4,
  KI_RP_SOURCE_AREA_SKY = 5,
  KI_RP_SOURCE_PORTAL = 6,
};
constexpr KtNat32 KV_RP_LAST_SOURCE_KIND = KI_RP_SOURCE_PORTAL;

struct KtRadiosityPatchSourceData {
  KtRadiosityPatch *patch;
  KtFloat colour[3];  // patch colour x unshot: what it shoots
  KtNat32 transparent;
};
// The kinds whose data is a KtRadiosityAreaSourceData.
constexpr bool kv_rp_area_source(KtNat32 kind) noexcept {
  return kind == KI_RP_SOURCE_AREA || kind == KI_RP_SOURCE_AREA_GONIOMETRIC || kind == KI_RP_SOURCE_AREA_SKY;
}
struct KtRadiosityAreaSourceData {
  KtRadiosityEntity *entity;  // the emitting geometry
  KtFloat colour[3];          // unshot power per unit area
  KtFloat area;
};
struct KtRadiosityLightSourceData {
  KtNat32 flags;  // bit 0: the power is absolute, else per unit of the scene's area
  KtFloat power;
};

struct KtRadiositySource {
  KtNat32 kind;
  KtNat32 shadows;
  KtNat32 negative;
  KtShader light;
  void *data;
  KtRadiositySource *next;
};

// A circular list designated by its last reference.
struct KtRadiositySourceRef {
  KtRadiositySource *source;
  KtRadiositySourceRef *next;
};

struct KtRadiositySources {
  bool initialised;
  KtFreeList blocks;  // 0x60003
  KtRadiositySource *primaries;
  KtRadiositySource *cursor;  // the first primary not yet shot
  KtNat32 primary_count;
  KtRadiositySource *pending;  // the sources of an interrupted step
  KtRadiositySource *point_primaries, *area_primaries;
  KtRadiosityPatch *reshoot_patch;
  KtFloat reshoot_colour[3];
  KtNat32 transparent_shadows;
};

KtStatus kv_ra_init_sources() noexcept;
KtStatus kv_ra_term_sources() noexcept;
KtStatus kv_ra_reset_sources(KtNat32 kind) noexcept;
extern "C" KI_API KtRadiositySource *kv_ra_init_source_ptr() noexcept;
extern "C" KI_API KtRadiositySource *kv_ra_create_source(KtNat32 kind) noexcept;
extern "C" KI_API KtRadiositySource *rp_copy_source(const KtRadiositySource *source) noexcept;
extern "C" KI_API void kv_ra_delete_source(KtRadiositySource *chain) noexcept;
extern "C" KI_API void kv_ra_set_source_arg(KtRadiositySource *source, const char *name, const KtData *value) noexcept;
extern "C" KI_API KtRadiositySourceRef *kv_rp_create_sref(KtRadiositySource *source) noexcept;
extern "C" KI_API KtRadiositySourceRef *kv_rp_append_sref(KtRadiositySourceRef *ring, KtRadiositySourceRef *ref) noexcept;
extern "C" KI_API void kv_rp_destroy_sref(KtRadiositySourceRef *ring, KtNat32 remove) noexcept;
extern "C" KI_API KtStatus kv_rp_build_src_list(KtRadiositySourceRef *ring) noexcept;
// Lights changed under an existing solution (no caller here): the ring's
// sources put in to be shot next; the ring's primaries unlinked and
// deleted; a light's primaries referenced in rings of those still to go
// and those shot.
extern "C" KI_API KtStatus kv_rp_append_sources(KtRadiositySourceRef *ring) noexcept;
extern "C" KI_API KtStatus kv_rp_delete_sources(KtRadiositySourceRef *ring) noexcept;
extern "C" KI_API KtStatus kv_rp_source_from_shader(KtShader light, KtRadiositySourceRef **to_go,
                                                    KtRadiositySourceRef **shot) noexcept;
extern "C" KI_API KtNat32 kv_rp_its_for_one_primary(const KtRadiositySource *source) noexcept;
extern "C" KI_API KtStatus kv_rp_its_for_all_primaries(KtNat32 kind, KtNat32 *out) noexcept;
extern "C" KI_API KtFloat kv_rp_source_unshot(const KtRadiositySource *chain) noexcept;
// The k patches of largest unshot power, best first (a KiAllocate block the caller frees).
extern "C" KI_API KtRadiosityPatch **rp_find_brightest(KtNat32 k) noexcept;
extern "C" KI_API void kv_ra_get_next_source(KtRadiositySource **out, KtNat32 kind, KtNat32 budget) noexcept;
// Saved solutions: a primary's place in iteration counts, the iterations
// one primary accounted for in a save of that format version, and the
// cursor and iterations done after a restore.
extern "C" KI_API KtStatus kv_rp_src_index(const KtRadiositySource *source, KtNat32 *out) noexcept;
extern "C" KI_API KtNat32 rp_its_per_src_at_save(const KtRadiositySource *source, KtNat32 version) noexcept;
extern "C" KI_API KtStatus kv_rp_restore_src_ptrs(KtNat32 version, KtNat32 done, KtNat32 primary) noexcept;
// A patch source (colour null: the patch's colour times its unshot).
extern "C" KI_API KtRadiositySource *kv_rp_patch_source(KtRadiosityPatch *patch, const KtFloat *colour,
                                                      KtNat32 transparent) noexcept;
// A source of the shot in progress of a saved solution: a patch's (the
// patch found by the caller), or a copy of the primary at the saved
// iteration count, the cursor moved past it; null when none fits.
struct KtRadiositySavedSource;
extern "C" KI_API KtRadiositySource *kv_rp_restore_source(const KtRadiositySavedSource *record, KtRadiosityPatch *patch,
                                                        KtNat32 version, KtNat32 primary) noexcept;
// The progress weight of a light by its prototype, else by its light data.
extern "C" KI_API KtDouble kv_rp_light_weight(KtShader light) noexcept;

#endif
