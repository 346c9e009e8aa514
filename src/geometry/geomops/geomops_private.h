/*
** The geometric-operations module's private state and what its files
** share. C++ only; included by the files of src/geometry/geomops/ alone.
**
** Three kinds of state:
** - the variables record (KtGeopsVars): one per process, made at
**   initialise and freed at terminate, reached through kv_go_vars(); its
**   controls, free lists and refinements are shared by every thread and
**   taken without a lock, as the operations run one at a time;
** - the per-thread context (KtGeopsContext), registered under module 22:
**   every thread copy gets child segment and loop lists and a node list of
**   its own, so a worker that triangulates segment loops never touches the
**   main thread's unlocked lists; reached through kv_go_context();
** - per-call state (KvGoCall): what one triangulation works with (the
**   refinement in force, the mesh-state words, a kept mesh), on the
**   caller's stack, so two threads triangulating at once share nothing.
**
** Other areas are reached by call-back id only (KvGoOutside), fetched at
** every update.
*/
#ifndef KV_GO_GEOMOPS_PRIVATE_H
#define KV_GO_GEOMOPS_PRIVATE_H

#include <initializer_list>
#include <span>

#include "ki/free_list.h"
#include "ki/geomops.h"
#include "ki/kva.h"
#include "ki/kva_calls.h"
#include "ki/kva_module.h"
#include "ki/kva_object_io.h"
#include "ki/object_io_types.h"
#include "ki/status.h"
#include "ki/transform_calls.h"
#include "ki/types.h"

struct KvFunctionRow;
struct KvGoOffsetsBlock;

// Diagnostics of the module.
constexpr KtInt32 kKvGoMsgNoMemory = 102;        // exhausted memory (intersection)
constexpr KtInt32 kKvGoMsgControlClamped = 546;  // warning: a control value clamped or negated; the id
constexpr KtInt32 kKvGoMsgTriMeshDebug = 785;    // debug: address, strips, references
constexpr KtInt32 kKvGoMsgRefinementDebug = 1027;
constexpr KtInt32 kKvGoMsgCallBacksDebug = 1067;
constexpr KtInt32 kKvGoMsgEdgeLength = 1069;     // warning: a maximum edge length of at most 1e-6
constexpr KtInt32 kKvGoMsgSegmentLoopShort = 1285;

// The functions of other areas the module calls, fetched at every update.
struct KvGoOutside {
  KtStatus (*check_interrupt)() = nullptr;  // the current image driver's interrupt check
  KtNat32 *global_status = nullptr;         // the system's status word (bit 0x40: interrupted)
  KvKvaElementCalls archive;  // the archive module's, while it is initialised
  // The data-object streams' (the object types are declared through the kit's rows).
  KtStatus (*data_write)(KtNat32 type_word, void *object, _KtStream *stream) noexcept = nullptr;
  KtStatus (*data_read)(KtNat32 type_word, void *destination, _KtStream *stream) noexcept = nullptr;
  // The transforms module's, for transformed primitives; a null member: that
  // module is not there (the operation answers KI_STATUS_ERROR_BAD_ARGUMENT
  // for a transformed primitive). A split part shares its source's transform
  // (set_on, one use more).
  KvTransformCalls transforms;
};

// Block sizes of the records of the meshing code (18.104-style mesh,
// face, edge and edge reference) and of the loop triangulation's nodes:
// the records are laid out below and each asserts it fits.
struct KtGeopsMesh;
struct KtGeopsFace {
  KtNat32 flags;           // bits 0-23 the number of its source polygon; KV_GO_FACE_...
  KtPoly polygon;
  struct KtGeopsEdgeRef *edges;
  KtGeopsFace *next;
};
struct KtGeopsEdge {
  KtVert start, end;
  KtGeopsFace *first;      // runs from start to end here
  KtGeopsFace *second;     // runs from end to start; null on a border
  KtGeopsEdge *next;
  KtDouble length;
};
struct KtGeopsEdgeRef {
  KtGeopsEdge *edge;
  KtGeopsEdgeRef *next;
};
struct KtGeopsMesh {
  KtPrim primitive;
  KtPoly last_triangle;    // of the ring of new triangles, null when none
  KtNat32 triangles;
  KtGeopsEdge *edges;      // ring head: the most recent edge
  KtGeopsFace *faces;
  KtInt32 offsets[5];      // polygon ring 262, corners 514, ring link 516, plane 518, vertex position 1025
  KtInt32 stack_top;       // -1 when empty
  KtInt32 stack_capacity;
  KtGeopsEdge **stack;
  void *index;             // the edge lookup by vertex pair and the stack marks (triangulate/)
};
// A node of the loop triangulation, one per point of the loop.
struct KvGoNode2d {
  KtDouble area2, quality;
  KtDouble centre[2];
  KtDouble radius, radius2;
  KtDouble turn;           // 1 convex, -1 reflex, 0 straight
  KvGoNode2d *next, *previous;
  KtSegment *segment;
  KtSegment *twin;
  KtNat32 flags;
};

// The variables record.
struct KtGeopsVars {
  KtNat32 edges_removed;   // triangulation's primitive check removed the edges

  // Controls, in their stored forms.
  KtNat32 interrupt_period;     // 0x160001
  KtBoolean self_intersect;     // 0x160002
  KtBoolean edges_to_both;      // 0x160003
  KtFloat epsilon_factor;       // 0x160005
  KtFloat snap_fraction;        // 0x160006
  KtFloat snap_complement;      //   1 - the fraction
  KtFloat coplanar_radians;     // 0x160007, set in degrees
  KtFloat coplanar_sine;
  KtBoolean strip_swaps;        // 0x160008
  KtBoolean weld_edges;         // 0x160009
  KtBitfield coplanar_flags;    // 0x16000A
  KtNat32 quick_threshold;      // 0x16000B
  KtFloat min_edge_length;      // 0x16000C
  KtBoolean no_split;           // 0x16000D
  KtBitfield strip_settings;    // 0x16000E
  KtMeshingRefinement *default_refinement;  // 0x16000F, a counted reference
  KtNat32 progress_interval;    // 0x160010
  KtFloat simplify_cosine;      // 0x160011, set in radians

  KvGoOutside outside;

  // Free lists of the operations (the segment lists are the context's).
  KtFreeList strip_work;        // 0x160003
  KtFreeList tri_meshes;        // 0x160008
  KtFreeList tri_strips;        // 0x160009
  KtFreeList meshes, faces, edges, edge_refs;  // 0x16000B-E
  KtFreeList refinements;       // 0x160010
  KtFreeList call_back_sets;    // 0x160011
  KtFreeList lv_go_nm_face_flist, lv_go_nm_face_ref_flist, lv_go_nm_edge_flist;  // 0x160012-14: consistency's side records

  // Refinements: the module's own (holding its own set) for primitives without one.
  KtMeshingRefinement *own_refinement;
  KtMeshingCallBacks *own_call_backs;
  bool refinement_given;        // some primitive was given a refinement; never cleared

  KtNat32 process;              // 1, "Interpenetration"

  // The offsets cache (utils/): blocks that never move, records in use.
  KvGoOffsetsBlock *offset_blocks = nullptr;
  KtNat32 offsets_count = 0;

  KtNat32 codecs_declared, interpreters_declared, stubs_registered;
};

// The per-thread context.
struct KtGeopsContext {
  KtFreeList segments;          // 0x160001 (the main list in every copy)
  KtFreeList loops;             // 0x160002
  KtFreeList current_segments;  // what segment creation uses: the main list, or a copy's child
  KtFreeList current_loops;
  KtFreeList nodes;             // 0x16000A, the thread's own
  KtNat32 loop_mode;            // of the loop triangulation in progress
  KtDouble loop_work[7];
  KvGoNode2d *loop_node;
  bool copy;                    // a thread's copy
};

// What one triangulation works with. Made by the caller, filled by
// kv_go_meshref_merge, given back by kv_go_call_release.
struct KvGoCall {
  KtMeshingRefinement in_force{};  // its set is a counted reference
  KtNat32 mesh_state[2] = {9, 0};
  KtGeopsMesh *kept_mesh = nullptr;
};

// The module record, null while the module is not initialised.
KtGeopsVars *kv_go_vars() noexcept;
// The calling thread's context, null while the module is not initialised.
KtGeopsContext *kv_go_context() noexcept;

// Warning diagnostic number (module 22) with Nat32 arguments; answers status.
KtStatus kv_go_report(KtStatus status, KtInt32 number, std::initializer_list<KtNat32> args = {}) noexcept;

// 64 (and bit 0x40 in the global status word) when the driver reports an
// interrupt or the word already says so; else 0.
KtStatus kv_go_check_interrupt() noexcept;
// Reports a percentage under (22 << 16) | (process << 8) | 5.
KtStatus kv_go_progress(KtDouble percent) noexcept;
// Fetches the outside functions (see KvGoOutside).
KtStatus kv_go_update_outside(KtGeopsVars &v) noexcept;

// Controls (controls.cpp).
void kv_go_controls_default(KtGeopsVars &v) noexcept;
KtStatus kv_go_control_set(KtNat32 id, KtData *cell) noexcept;
KtStatus kv_go_control_get(KtNat32 id, KtData *cell) noexcept;

// The function rows (functions.cpp): call-backs and bytecode bindings.
std::span<const KvFunctionRow> kv_go_functions() noexcept;
KtStatus kv_go_call_back(KtNat32 mode, KtNat32 id, KtData *cell) noexcept;
KtStatus kv_go_register_vm_stubs() noexcept;

// Context (context.cpp).
KtStatus kv_go_init_context(KtGeopsVars &v) noexcept;
KtStatus kv_go_term_context() noexcept;
KtStatus kv_go_init_api() noexcept;
KtStatus kv_go_term_api() noexcept;
KtStatus KvInitialiseSegs2dTriangulate() noexcept;
KtStatus KvTerminateSegs2dTriangulate() noexcept;
KtStatus kv_go_purge_context() noexcept;

// Meshing refinements and call-back sets (refinement.cpp, call_backs.cpp).
KtStatus kv_go_init_call_backs() noexcept;
KtStatus kv_go_term_call_backs() noexcept;
KtStatus kv_go_init_refinements() noexcept;
KtStatus kv_go_term_refinements() noexcept;
// A free list of the record: made and destroyed by rows (each list refuses
// a second make and a destroy without one).
struct KvGoListRow {
  KtFreeList KtGeopsVars::*list;
  KtNat32 id, size;
};
KtStatus kv_go_make_lists(std::span<const KvGoListRow> rows) noexcept;
KtStatus kv_go_destroy_lists(std::span<const KvGoListRow> rows) noexcept;
KtStatus kv_go_init_mesh_lists() noexcept;
KtStatus kv_go_term_mesh_lists() noexcept;
// Counted assignment of a set to a slot; the status of the release.
KtStatus kv_go_callbacks_assign(KtMeshingCallBacks *&slot, KtMeshingCallBacks *set) noexcept;
// One reference more; one less (freed at 0, its status).
void kv_go_callbacks_hold(KtMeshingCallBacks *set) noexcept;
KtStatus kv_go_callbacks_release(KtMeshingCallBacks *set) noexcept;
void kv_go_refinement_hold(KtMeshingRefinement *r) noexcept;
KtStatus kv_go_refinement_release(KtMeshingRefinement *r) noexcept;
// The default refinement of control 0x16000F (counted, null clears).
KtStatus kv_go_set_default_refinement(KtGeopsVars &v, KtMeshingRefinement *r) noexcept;
// Fills call.in_force for a triangulation of primitive (the criteria it
// sets over the base); 0 or the status of the property read.
KtStatus kv_go_meshref_merge(KtPrim primitive, KvGoCall &call) noexcept;
// Gives back what the call holds.
void kv_go_call_release(KvGoCall &call) noexcept;
// The calls triangulation makes: the refinement's set's, else the default.
KtMeshingInsertBridgeFunc kv_go_call_insert_bridge(const KtMeshingRefinement &r) noexcept;
KtMeshingEdgeSplitFunc kv_go_call_edge_split(const KtMeshingRefinement &r) noexcept;
KtMeshingEdgeSwapFunc kv_go_call_edge_swap(const KtMeshingRefinement &r) noexcept;
KtMeshingTriPropertiesFunc kv_go_call_tri_properties(const KtMeshingRefinement &r) noexcept;

// Triangle meshes (strips/).
KtStatus kv_go_init_tri_mesh() noexcept;
KtStatus kv_go_term_tri_mesh() noexcept;
KtStatus kv_go_declare_tri_mesh_codecs(KtGeopsVars &v) noexcept;
KtStatus kv_go_declare_tri_mesh_interpreters(KtGeopsVars &v) noexcept;

// Property 531 of the polygons (edge loops of intersection).
KtStatus kv_go_init_d0_prop() noexcept;

// Orientation's side lists (orient/).
KtStatus kv_go_norm_initialise() noexcept;
KtStatus kv_go_norm_terminate() noexcept;

// Executes.
KtStatus kv_go_execute(KtNat32 id) noexcept;
// Execute 0x160003: the input list's two-sided primitives duplicated.
KtStatus kv_go_exec_duplicate_sides() noexcept;
// The current geometry state's input list, or null.
KtPrimRef kv_go_input_list() noexcept;
// Execute 0x160002, "Interpenetration".
KtStatus kv_go_poly_interpenetrate() noexcept;
// Execute 0x160001: the input list triangulated.
KtStatus kv_go_exec_triangulate() noexcept;

#endif
