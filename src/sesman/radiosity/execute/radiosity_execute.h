/*
** The session manager's radiosity sub-module ("radio"): one solution per
** session, run by its views in phases with intermediate renders, time
** limits, hybrid direct light and weighted progress. Only one solution
** lives in the solver (module 6) at a time; the others are parked in
** anonymous temporary files. The solver and the faceter (module 13) are
** reached only through their call-backs, controls and executes.
**
** The session-view layer links each view's record to its session's data
** and installs the render hooks; tests of this sub-module alone do that
** themselves. No locks: the solver runs synchronously
** inside KiExecute, which calls the view's interrupt check. C++ only;
** included by src/sesman and the radiosity tests.
*/
#ifndef KV_SN_RADIOSITY_EXECUTE_H
#define KV_SN_RADIOSITY_EXECUTE_H

#include <cstdio>

#include "sesman/views/methods/render_method.h"
#include "ki/api.h"
#include "ki/entity_core.h"
#include "ki/geometry_services.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "ki/stream.h"

// Phases of a solution; -1 when there is none.
constexpr KtInt32 KV_SN_RADIOSITY_NO_PHASE = -1;
constexpr KtInt32 KV_SN_RADIOSITY_LAST_PHASE = 5;
constexpr int KV_SN_RADIOSITY_PHASES = 6;

// Flags of KtRadiosityData.
constexpr KtNat32 KV_SN_RD_SHADOWS_OVERRIDDEN = 0x2;
constexpr KtNat32 KV_SN_RD_DIRECT_STALE = 0x4;   // bring the direct light up to date first
constexpr KtNat32 KV_SN_RD_RENDERED = 0x8;
constexpr KtNat32 KV_SN_RD_AREA_REFINEMENT = 0x10;  // area-direct state around a secondary phase
constexpr KtNat32 KV_SN_RD_AREA_CRITERION = 0x20;
constexpr KtNat32 KV_SN_RD_AREA_ON = 0x40;
constexpr KtNat32 KV_SN_RD_AMBIENT = 0x100;
constexpr KtNat32 KV_SN_RD_AREA_REMOVED = 0x200;
constexpr KtNat32 KV_SN_RD_DIRECT_REMOVED = 0x400;
constexpr KtNat32 KV_SN_RD_FINAL_RENDERED = 0x800;
constexpr KtNat32 KV_SN_RD_HYBRID_INTERRUPTED = 0x1000;
constexpr KtNat32 KV_SN_RD_TONE_1 = 0x10000;
constexpr KtNat32 KV_SN_RD_TONE_2 = 0x20000;
constexpr KtNat32 KV_SN_RD_TONE_BITS = KV_SN_RD_TONE_1 | KV_SN_RD_TONE_2;
constexpr KtNat32 KV_SN_RD_FRESH = 0x1000000;       // just restored or reset
constexpr KtNat32 KV_SN_RD_SCENE_FLAG = 0x2000000;  // scene flag 0x20 at the last view initialise

// View flags and run flags of KtRadiosityViewData.
constexpr KtNat32 KV_SN_RV_NO_HYBRID = 0x1;
constexpr KtNat32 KV_SN_RV_QUIET_PRIMARY = 0x2;
constexpr KtNat32 KV_SN_RV_QUIET_SECONDARY = 0x4;
constexpr KtNat32 KV_SN_RV_EXTENDED_HYBRID = 0x100;
constexpr KtNat32 KV_SN_RUN_RENDER = 0x1;
constexpr KtNat32 KV_SN_RUN_INTERMEDIATE = 0x2;
constexpr KtNat32 KV_SN_RUN_TIME_UP = 0x4;

// The interrupt answer that stops a running solver execute.
constexpr KtStatus KV_SN_RADIOSITY_INTERRUPTED = 64;

struct KtRadiosityViewData;

// One session's radiosity state, shared by its views.
struct KtRadiosityData {
  KtInt32 phase;            // "phase"
  KtBoolean saved_shadows;  // "overridden_shadows": control 0x60013 kept while overridden
  KtNat32 flags;            // "int_flags"
  KtEntity control;         // the radiosity-control entity last applied
  KtNat32 control_stamp;    // its update state; 3 = none
  KtEntity refinement;      // the radiosity-ref entity last applied
  KtNat32 refinement_stamp;
  KtFloat convergence;      // "convergence": the third phase's, percent
  KtFloat fractions[3];     // first/third, second/third, 1
  KtFloat limits[3];        // "phase_limit": where phases 2, 3 and 4 end
  FILE *file;               // the parked solution, or null
  KtNat32 changes;          // grows with every change of the solution or its settings
  KtRadiosityViewData *views;
};

using KvSnRadioInterrupt = KtStatus (*)(KtRadiosityViewData *) noexcept;

// One session view's radiosity run.
struct KtRadiosityViewData {
  KtNat32 view_flags;
  KtNat32 run_flags;
  double last_render;      // seconds on the steady clock
  KtNat32 primaries;       // primaries left at the last render
  KtFloat interval;        // seconds between intermediate renders
  KtFloat time_limit;      // seconds, 0 = none
  KtFloat elapsed;         // solver seconds so far
  double call_start;       // start of the current solver call, or of the last check
  void *session_view;      // the session view entity
  void *session;           // its session, for notifications
  KtRadiosityData *data;
  KtRadiosityViewData *next;  // the next view of the same data
  KvSnRadioInterrupt interrupt;  // installed while a phase below 5 runs
  KtShaderRef shader;
  void *realtime;          // the real-time renderer's cached result
  KtNat32 method_capability;  // 212 or 218 when the session view's render method has it
  KtNat32 progress_count;  // solver steps at the last render
  KtNat32 data_changes;    // the data's change count at the last render
  KtNat32 solutions;       // the module's solution count at the last render
};

// What the session-view layer does for a radiosity view: enable the
// radiosity phase of its render, render it, release a cached real-time
// result. Null hooks do nothing.
struct KvSnRadioHooks {
  KtStatus (*enable)(KtRadiosityViewData *view) noexcept;
  KtStatus (*render)(KtRadiosityViewData *view) noexcept;
  void (*release)(KtRadiosityViewData *view, void *realtime) noexcept;
};


// The radiosity data of the session whose archive element is being read.
typedef KtRadiosityData *(*KvSnRadioSessionLookup)(void *record) KI_NOEXCEPT;

using KvSnRadioPhase = KtStatus (*)(KtRadiosityViewData *, bool changed) noexcept;

// The sub-module's state, in the session manager's record.
struct KvSnRadioSlot {
  KtNat32 solutions;  // grows whenever the solver's solution is replaced
  KtDouble weights[KV_SN_RADIOSITY_PHASES];
  void *facet_refinement;
  KtRenderMethod method;  // of radiosity views: KI_EXECUTE_RENDER_RADIOSITY once assigned
  bool method_assigned;
  // The solver's functions, bound at update while module 6 is initialised.
  KtPrimRef (*get_solution)();
  KtBoolean (*has_solution)();
  KtStatus (*save)();
  KtStatus (*restore)();
  bool initialised;
  bool progress;  // phase brackets, simulated ones included
  KtRadiosityData *current;  // the data whose solution is in the solver
  KvSnRadioPhase phases[KV_SN_RADIOSITY_PHASES];
  KtPrimRef pushed_list;  // the primitive list before the first push
  KtNat32 pushed_depth;
  KvSnRadioHooks hooks;
  FILE *io;  // the file the mesh call-backs write or read while parking
  KvSnRadioSessionLookup session_data;  // the session layer's: a session's data from its read record
  // What the pre-render step saved for the post-render step.
  KvSnRadioInterrupt saved_interrupt;
  KtData saved_facet;   // the faceter's current refinement
  KtData saved_clear;   // the image driver's clear control
  bool have_facet, have_clear;
};

// Sub-module steps (initialise, purge and terminate are declared with the
// other sub-modules').
KtStatus kv_sn_radio_update() noexcept;

KI_BEGIN_DECLS
// The session-view layer's hooks; a null record removes them.
KI_API KtStatus kv_sn_radio_set_hooks(const KvSnRadioHooks *hooks) KI_NOEXCEPT;
// How "RadiosityState" finds its session's data while it is read.
KI_API KtStatus kv_sn_radio_set_session_lookup(KvSnRadioSessionLookup lookup) KI_NOEXCEPT;
// The facet refinement made while the faceter is up, or null.
KI_API void *kv_sn_radio_facet_refinement(void) KI_NOEXCEPT;
// The data whose solution is in the solver, or null.
KI_API KtRadiosityData *kv_sn_radio_current(void) KI_NOEXCEPT;

// Phase weights: 0 above phase 5; sets above 5 are ignored.
KI_API KtDouble kv_sn_radios_weight_get(KtInt32 phase) KI_NOEXCEPT;
KI_API void kv_sn_radios_weight_set(KtInt32 phase, KtDouble value) KI_NOEXCEPT;
KI_API KtDouble kv_sn_radios_weights_sum(KtInt32 from) KI_NOEXCEPT;
// The progress message of a solver process, 0 for others.
KI_API KtNat32 kv_sn_radios_msgID_from_proc_id(KtNat32 process) KI_NOEXCEPT;

// Radiosity data.
KI_API KtStatus kv_sn_radiosity_data_initialise(KtRadiosityData *data) KI_NOEXCEPT;
KI_API KtStatus kv_sn_radiosity_data_terminate(KtRadiosityData *data) KI_NOEXCEPT;
KI_API KtStatus kv_sn_radiosity_data_reset(KtRadiosityData *data, KtBoolean query) KI_NOEXCEPT;
KI_API KtPrimRef kv_sn_radiosity_data_get_solution(KtRadiosityData *data) KI_NOEXCEPT;
KI_API KtStatus kv_sn_radiosity_data_set_tone_mode(KtRadiosityData *data, KtNat32 mode) KI_NOEXCEPT;
KI_API KtNat32 kv_sn_radiosity_data_get_tone_mode(const KtRadiosityData *data) KI_NOEXCEPT;
// Park (null stream: in the data's temporary file) or write to a stream.
KI_API KtStatus kv_sn_radiosity_save(KtRadiosityData *data, _KtStream *stream) KI_NOEXCEPT;
KI_API KtStatus kv_sn_radiosity_restore(KtRadiosityData *data, _KtStream *stream) KI_NOEXCEPT;
// Makes the data's solution the solver's, parking the current one.
KI_API KtStatus sn_radiosity_data_set(KtRadiosityData *data) KI_NOEXCEPT;
KI_API KtStatus sn_radiosity_data_reset_solution(KtRadiosityData *data) KI_NOEXCEPT;
// The fractions from the limits and the convergence (0 when it is not above 0).
void kv_sn_radiosity_data_fractions_from_limits(KtRadiosityData *data) noexcept;
// Checks what a read put in the record: phase -1..5, finite numbers.
KtStatus kv_sn_radiosity_data_check(const KtRadiosityData *data, const char *where) noexcept;

// Views.
KI_API KtStatus kv_sn_radiosity_view_data_initialise(KtRadiosityViewData *view, void *session_view) KI_NOEXCEPT;
KI_API KtStatus kv_sn_radiosity_view_data_terminate(KtRadiosityViewData *view) KI_NOEXCEPT;
// Links the view to its session's data (the session-view layer's part of view initialise).
KI_API KtStatus kv_sn_radiosity_view_data_link(KtRadiosityViewData *view, KtRadiosityData *data, void *session) KI_NOEXCEPT;
KI_API KtStatus kv_sn_radiosity_view_initialise(KtRadiosityViewData *view, KtEntity control, KtEntity refinement) KI_NOEXCEPT;
KI_API KtStatus kv_sn_radiosity_view_execute(KtRadiosityViewData *view) KI_NOEXCEPT;
// Around a session view's render of the radiosity solution.
KI_API KtStatus kv_sn_radiosity_view_pre_render(KtRadiosityViewData *view) KI_NOEXCEPT;
KI_API KtStatus kv_sn_radiosity_view_post_render(KtRadiosityViewData *view) KI_NOEXCEPT;
KI_API KtStatus kv_sn_radiosity_view_start(void) KI_NOEXCEPT;
KI_API KtStatus kv_sn_radiosity_view_finish(void) KI_NOEXCEPT;
KI_API KtStatus kv_sn_radio_interrupt(KtRadiosityViewData *view) KI_NOEXCEPT;
KI_API KtInt32 sn_radiosity_get_phase(KtRadiosityViewData *view) KI_NOEXCEPT;
KI_API KtStatus sn_radiosity_hybrid_action(KtRadiosityViewData *view, KtNat32 action) KI_NOEXCEPT;
// The hybrid action a render wants now (the table of the hybrid states).
KI_API KtNat32 sn_radiosity_hybrid_choice(KtRadiosityViewData *view, KtInt32 phase) KI_NOEXCEPT;
KI_END_DECLS

// Inside the sub-module.
KvSnRadioSlot *kv_sn_radio_slot() noexcept;
double kv_sn_radio_now() noexcept;  // steady-clock seconds
bool kv_sn_radio_number(KtNat32 control, double *out) noexcept;  // a numeric solver control
KtStatus kv_sn_radio_set(KtNat32 control, KtData cell) noexcept;
void kv_sn_radio_install_phases(KvSnRadioSlot *slot) noexcept;
KtStatus kv_sn_radiosity_state_declare() noexcept;  // the "RadiosityState" element
KtStatus kv_sn_radio_push() noexcept;
KtStatus kv_sn_radio_pop() noexcept;

#endif
