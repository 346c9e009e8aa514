/*
** The decal entity type: one material laid over another, limited by a
** selector shader and placed by a texture space, composed into one engine
** material whose reflectance is a "decal" shader. Decals stack: a slot may
** hold a decal, and one without a base (a partial decal) lends its decal
** material, selector and texture space to the decal above it. C++ only;
** included by the type sub-modules (types.cpp), the public entity cores
** and tests.
*/
#ifndef KV_SN_DECAL_H
#define KV_SN_DECAL_H

#include <cstddef>

#include "ki/image.h"
#include "ki/shading_material.h"
#include "sesman/types/type_module.h"

// The four slots, in their order everywhere (archives, streams, expansion).
enum KvSnDecalSlot : int { KV_SN_DECAL_BASE, KV_SN_DECAL_MATERIAL, KV_SN_DECAL_SELECTOR, KV_SN_DECAL_TEXTURE_SPACE };
constexpr int KV_SN_DECAL_SLOTS = 4;

// Decal flags: the stored ones and the transient ones (never written).
constexpr KtNat32 KV_SN_DECAL_SINGLE = 0x1u;          // the decal shader is the reflectance itself
constexpr KtNat32 KV_SN_DECAL_TRANSPARENCY_1 = 0x2u;  // "transparency mode" 1, else 2
constexpr KtNat32 KV_SN_DECAL_STORED = 0x3u;
constexpr KtNat32 KV_SN_DECAL_TO_MATERIAL = 0x10000u; // the next material-like child takes the decal-material slot
constexpr KtNat32 KV_SN_DECAL_USED_SINGLE = 0x20000u; // the last update used the single-shader form
constexpr KtNat32 KV_SN_DECAL_TO_BASE = 0x40000u;     // the next material-like child takes the base slot
constexpr KtNat32 KV_SN_DECAL_TRANSIENT = 0x70000u;

struct KtDecalData {
  KtEntity slots[KV_SN_DECAL_SLOTS];  // children: base, decal material, selector, texture space
  KtMaterial composed;                // made by the update; owned
  KtImage *image;                     // owned, may be null
  KtNat32 image_state;                // KV_SN_IMAGE_... ; 4 at creation
  KtNat32 flags;                      // KV_SN_DECAL_...
  void *unknown;                      // kept unknown sub-elements of the element
};

// The type's own state, the slot's own word.
struct KvSnDecalState {
  KtShader full_square;    // "wrapped square" over the whole square
  KtShader half_square;    // over its lower half
  KtMaterial defaults;     // what a composed material starts as; made at the first update that needs it
  KtNat32 change;          // the change word of the running update (low 15 bits)
  KtBoolean unavailable;   // no "decal" or "wrapped square" (yet): no decal can be made
};

extern const TypeModuleSpec kv_sn_decal_type;

#endif
