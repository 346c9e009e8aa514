// C++ only.
/*
** The Amber library's private header: the per-thread context record
** (module context 75) and the calls its files share. The record is the
** library's only module state; each render thread works on its own copy,
** so the decal shaders that keep their nesting state in it take no lock.
** Included by the library's own files and its tests (for which its calls
** are exported).
*/
#ifndef KV_AB_AMBER_PRIVATE_H
#define KV_AB_AMBER_PRIVATE_H

#include <cstddef>

#include "ki/api.h"
#include "ki/clock.h"
#include "ki/types.h"

// The view this thread's "two planes" backgrounds project through: taken
// by their prerender in the thread (or at their first shading in a thread
// that never prerendered one, as a ray cube's reflected shader).
struct KvAbPlaneView {
  KtFloat n[3];  // unit viewing direction, eye towards target
  KtFloat m[3];  // unit direction target towards eye
  KtFloat eye_n;  // n . eye
  KtFloat far_distance;
  KtInt32 projection;  // 1 orthographic, 2 perspective
  KtNat32 x_res, y_res;
  KtNat32 ready;
};

// Fields in their stated order; the two state words are pointers on this
// host, so the record is 72 bytes rather than fifteen words. After
// vm_bound, this library's own per-thread additions: the nesting depth of
// the compound backgrounds and the two planes' view.
struct KtAmberShadersContext {
  KtFloat decal_normal[3];    // "N" as the outermost decal reflectance found it
  KtFloat decal_position[3];  // "P" of that evaluation
  KtNat32 pixel_context;      // the shading module's pixel-context control as last seen or set
  KtNat32 reflectance_depth;  // decal reflectance evaluations under way
  KtFloat decal_opacity[3];   // "To" at decal_position
  KtFloat decal_alpha;        // "alpha" with it
  void *colour_state;         // the outermost decal colour's saved state, or null
  void *reflectance_state;    // the outermost decal reflectance's saved state
  KtNat32 vm_bound;           // 1 once the library's functions are bound to bytecode
  KtNat32 background_depth;   // "two planes" and "ray cube" sub-shaders running on this thread
  KvAbPlaneView plane_view;
};
static_assert(offsetof(KtAmberShadersContext, decal_position) == 12);
static_assert(offsetof(KtAmberShadersContext, pixel_context) == 24);
static_assert(offsetof(KtAmberShadersContext, reflectance_depth) == 28);
static_assert(offsetof(KtAmberShadersContext, decal_opacity) == 32);
static_assert(offsetof(KtAmberShadersContext, decal_alpha) == 44);
static_assert(offsetof(KtAmberShadersContext, colour_state) == 48);
static_assert(offsetof(KtAmberShadersContext, reflectance_state) == 48 + sizeof(void *));
static_assert(offsetof(KtAmberShadersContext, vm_bound) == 48 + 2 * sizeof(void *));

// The calling thread's record (KiContext(75)); null before initialise and
// after terminate.
KI_API KtAmberShadersContext *kv_ab_vars() noexcept;

// Binds the library's nine functions to bytecode once (word vm_bound).
KI_API KtStatus kv_ab_register_vm_stubs() noexcept;

// 0 for a real local date and time with an offset of -12 to 12 hours, 2 otherwise.
KI_API KtStatus kv_ab_validate_timedate(const KtTimeDate *timedate) noexcept;

#endif
