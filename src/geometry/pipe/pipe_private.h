/*
** The pipes module's private state and the operations its files share.
** C++ only; included by the files of src/geometry/pipe/ alone.
**
** The variables record is process-wide, made at initialise and freed at
** terminate; expansion and bounds only read it. View values are not kept
** here: each expansion and bounds computation reads the calling thread's
** current view through the views' call-backs (a render thread has its own).
*/
#ifndef KV_PE_PIPE_PRIVATE_H
#define KV_PE_PIPE_PRIVATE_H

#include <span>

#include "ki/faceter.h"
#include "ki/geometry.h"
#include "ki/kva.h"
#include "ki/pipe.h"
#include "ki/status.h"
#include "ki/types.h"

struct kv_pe_vars {
  KtNat32 flags;                     // default pipe flags, 15
  KtMaterial material;               // default material, null
  KtFacetRefinement *own_refinement; // the module's facet refinement (null without a faceter)
  KtFacetRefinement *refinement;     // the current default refinement, first the module's own
  KtDouble width;                    // default width, 1.0
  KtProceduralClass *pipe_class;     // null when it could not be made: no pipes then
  KtNat32 edge_ids[4];               // 268, 529, 772, 775
  KtNat32 stubs_registered;          // set once one registration of every binding succeeded
};

// What one expansion or bounds computation reads of the current view.
struct kv_pe_view {
  KtDouble world_to_screen[16];
  KtDouble screen_to_world[16];
  KtDouble u_step, v_step;  // image-space steps per pixel
  bool known;               // false: no view values could be read (pixel radii are 0)
};

// The module record; null while the module is not initialised.
kv_pe_vars *kv_pe_module() noexcept;
// The module's functions, one row each (function_list.inc).
std::span<const struct KvFunctionRow> kv_pe_functions() noexcept;
// Binds the functions to the bytecode machine unless a pass has succeeded:
// 0 without a machine, else the OR of the registrations.
KtStatus kv_pe_register_vm_stubs() noexcept;

// Refreshes the view values of the calling thread; the evaluation's status.
KtStatus pe_view_evaluate(kv_pe_view &view) noexcept;
// The world radius at a point for the flags and half width.
KtDouble pe_radius(const kv_pe_view &view, KtNat32 flags, const KtFloat point[3], KtDouble half_width) noexcept;

// The class's call-backs.
void pe_pipe_create(KtPrim pipe, void *data) noexcept;
KtStatus pe_pipe_destroy(KtPrim pipe, void *data) noexcept;
KtPrimRef pe_pipe_expand(KtPrim pipe, void *data, KtContents contents, KtNat32 flags) noexcept;
void pe_pipe_bounds(KtPrim pipe, void *data) noexcept;
KtStatus pe_pipe_debug(KtPrim pipe, void *data) noexcept;
KtStatus pe_pipe_read(KtPrim pipe, void **data, void *stream) noexcept;
KtStatus pe_pipe_write(KtPrim pipe, void *data, void *stream) noexcept;
KtStatus pe_pipe_kva_read(KtPrim pipe, void **data, KtKVAChild *child) noexcept;
KtStatus pe_pipe_kva_write(KtPrim pipe, void *data, KcWriter *writer, KcTagAttributes *attributes) noexcept;

// Diagnostic 357 of the geometry module, the procedural debug banner.
constexpr KtInt32 kKvPeMsgDebug = 357;
// Internal flag of primitives a procedural expansion made (render lists look for it).
constexpr KtNat32 kKvPeInternalProceduralMade = 0x4u;

#endif
