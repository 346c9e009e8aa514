/*
** The advanced renderer (module 32, "kirenadv"): the module frame. Its
** entry answers, the record and its life cycle, the controls (class
** interrupts, the merge threshold, the edge-on tolerance), the shaders'
** call-backs about the fragment being shaded and the process strings.
**
** One process-wide record made at initialise and freed at terminate; an
** execute holds the module lock and takes its own thread's shading
** globals.
*/
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/shader.h"
#include "ki/shading_pipeline.h"
#include "ki/shading_pixels.h"
#include "ki/view.h"
#include "ki/view_ids.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/ray_core_ids.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "render/advanced/advanced_private.h"
#include "render/advanced/full/full_private.h"
#include "render/advanced/preview/preview_private.h"
#include "system/kit/cells.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

// The one record the renderer works on: null until ar_entry_initialise makes it and null again
// after kv_ar_term_vars. The entry functions for update, controls, process names, execute and
// terminate test it for null. The scan-line call-backs and the helpers for buckets, view values
// and offsets dereference it at once, so they may run only between initialise and terminate.
KtAdvancedRendererVars *kv_ar_record = nullptr;
using R = KtAdvancedRendererVars;

// The ray tracer's render data when no ray tracer offers it.
KtStatus ar_dummy_set_render_data(KtInt32, KtInt32, KtDouble) noexcept { return KI_STATUS_OK; }

// Refreshes what the record caches from other modules. It runs at initialise, on the module's
// update entry and at the start of each execute. With no record there is nothing to refresh, and
// that counts as success.
KtStatus kv_ar_update_vars() noexcept {
  R *v = kv_ar_record;
  if (!v) return 0;
  v->g = KiShaderGetGlobals();
  KtData word{};
  // If the control does not answer, the pointer from before stays; it may be null, so
  // kv_ar_execute tests it before writing through it.
  if (KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &word) == 0) v->global_status = static_cast<KtNat32 *>(word.value.ptr);
  KvCallBackInto(v->hook, KI_CALL_BACK_SYSTEM_STORED_POINTER);
  KvCallBackInto(v->ray_ambient, KI_CALL_BACK_STANDARD_RENDERER_RAY_LIMIT);
  KvCallBackInto(v->render_data, KI_CALL_BACK_RAY_CORE_SET_RENDER_DATA);
  if (!v->render_data) v->render_data = ar_dummy_set_render_data;
  return 0;
}

// Set and get share one switch, so an id cannot be known to one and unknown to the other. A
// missing record or a null value is answered like an unknown id. New interrupt values reach a
// scan-line class only when the next kv_ar_execute copies them into it.
KtStatus kv_ar_control_variable(bool set, KtNat32 id, KtData *value) noexcept {
  R *v = kv_ar_record;
  if (!v || !value) return KI_STATUS_UNKNOWN_ID;
  switch (id) {
    case KI_CONTROL_ADVANCED_PREVIEW_INTERRUPT_FIRST:
    case KI_CONTROL_ADVANCED_PREVIEW_INTERRUPT_INTERVAL:
    case KI_CONTROL_ADVANCED_FULL_INTERRUPT_FIRST:
    case KI_CONTROL_ADVANCED_FULL_INTERRUPT_INTERVAL: {
      // The index needs the four ids to be consecutive in the order of the case labels: preview
      // first and interval land in cells 0 and 1, Full first and interval in 2 and 3.
      // kv_ar_execute reads them back as 2 * in_use and 2 * in_use + 1.
      KtNat32 &cell = v->interrupt[id - KI_CONTROL_ADVANCED_PREVIEW_INTERRUPT_FIRST];
      if (set) cell = value->value.n32;
      else *value = kv_cell_word(KI_TYPE_NAT32, cell);
      return 0;
    }
    case KI_CONTROL_ADVANCED_MERGE_THRESHOLD:
    case KI_CONTROL_ADVANCED_EDGE_ON: {
      KtFloat &cell = id == KI_CONTROL_ADVANCED_MERGE_THRESHOLD ? v->merge_threshold : v->edge_on;
      if (set) cell = value->value.f32;
      else *value = kv_cell_float(cell);
      return 0;
    }
    default: return KI_STATUS_UNKNOWN_ID;
  }
}
KtStatus ar_entry_control_set(KtNat32 id, KtData *value) { return kv_ar_control_variable(true, id, value); }
KtStatus ar_entry_control_get(KtNat32 id, KtData *value) { return kv_ar_control_variable(false, id, value); }

const KvFunctionRow kFunctions[] = {
    KV_CALL_BACK_ONLY(KI_CALL_BACK_ADVANCED_PIXEL_POLYGON, kv_ar_frag_pixel_poly_get),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_ADVANCED_PIXEL_PRIMITIVE, kv_ar_frag_pixel_prim_get),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_ADVANCED_PIXEL_AREA, kv_ar_frag_pixel_poly_screen_area),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_ADVANCED_PIXEL_SAMPLE_HINT, kv_ar_frag_pixel_poly_sample_hint),
};
// The call-back table holds this function and not the pointer itself, because kv_ar_record is
// still null when the constant table is built and changes with initialise and terminate.
void *record() noexcept { return kv_ar_record; }
const KvCallBackTable kCallBacks = {.functions = kFunctions, .record = record};
KtStatus ar_entry_call_back(KtNat32 mode, KtNat32 id, KtData *cell) {
  return kv_call_back_answer(kCallBacks, mode, id, cell);
}

// The kinds are the process_kind values kv_ar_execute sets. Kind 1 covers two execute ids, so the
// id of the latest execute tells them apart; without a record the answer is "Preview". An unknown
// kind gives null.
const char *ar_entry_process_string(KtNat32 kind) {
  const R *v = kv_ar_record;
  switch (kind) {
    case 1: return v && v->execute_id == KI_EXECUTE_ADVANCED_INTERMEDIATE ? "Intermediate" : "Preview";
    case 2: return "Shadow Map";
    case 3: return "Full";
    case 4: return "Simple";
    default: return nullptr;
  }
}

KtStatus ar_entry_update() { return kv_ar_update_vars(); }

// Edge buckets: per line of the run, the edges that start there.
KtStatus kv_ar_insert_edge(KtABufferEdge ***array, KtInt32 *capacity, KtInt32 *count, KtABufferEdge *e) noexcept {
  // Appends to an array that may start as null with capacity 0, the state of a fresh bucket. The
  // larger block is filled before the old one is freed, so when memory runs out the array, its
  // capacity and its count are unchanged and the edge still belongs to the caller.
  if (*count == *capacity) {
    const KtInt32 grown = *capacity + kv_ar_dynarray_inc(*capacity, 32);
    auto *more = static_cast<KtABufferEdge **>(KiAllocate(sizeof(KtABufferEdge *) * size_t(grown)));
    if (!more) return KI_STATUS_NO_MEMORY;
    std::memset(more, 0, sizeof(KtABufferEdge *) * size_t(grown));
    if (*array) std::memcpy(more, *array, sizeof(KtABufferEdge *) * size_t(*count));
    KiDeallocate(*array);
    *array = more, *capacity = grown;
  }
  (*array)[(*count)++] = e;
  return 0;
}

// An edge handed over is the class's: one that finds no place goes at once.
KtStatus kv_ar_sort_on_x(KtScanLinePolygon *, KtInt32 line, KtScanLineEdge *e) {
  R &v = *kv_ar_record;
  if (line < 0) line = 0;
  if (line > v.height) line = v.height;
  // Both scan-line classes use this call-back, and the preview's free list holds KtPreviewEdge
  // records. Through this cast only the common part may be touched unless in_use is 1; the same
  // holds for the other edge casts shared by the two modes.
  auto *edge = reinterpret_cast<KtABufferEdge *>(e);
  const KtStatus status = kv_ar_insert_edge(&v.buckets[line], &v.bucket_capacity[line], &v.bucket_count[line], edge);
  if (status) kv_ar_free_edge(edge);
  return status;
}

void kv_ar_sort_edge(KtInt32 carried) noexcept;

// A polygon whose edges could not all be made goes, and with it the edges
// it got, which wait in the buckets of their lines (its edge count says
// none: no later free would let it go).
void ar_drop_polygon(KtScanLinePolygon *p) noexcept {
  R &v = *kv_ar_record;
  // The edges of one polygon can start on different lines, so each bucket is searched. Survivors
  // are moved down in place and keep their order: a bucket of A, p's edge, B becomes A, B with a
  // count of 2.
  for (KtInt32 k = 0; k <= v.height; ++k) {
    KtInt32 kept = 0;
    for (KtInt32 i = 0; i < v.bucket_count[k]; ++i) {
      KtABufferEdge *e = v.buckets[k][i];
      if (e->common.polygon == p) kv_ar_free_edge(e);
      else v.buckets[k][kept++] = e;
    }
    v.bucket_count[k] = kept;
  }
  kv_ar_discard_polygon(p);
}

KtStatus kv_ar_update(KtInt32 line, KtScanLinePolygon **polygons) {
  R &v = *kv_ar_record;
  KtScanLineClass c = v.classes[v.in_use];
  // Each polygon is unlinked and the list head moved on before its edges are made. After an early
  // return the caller's list therefore holds just the polygons not yet tried, and not the one
  // dropped here.
  while (KtScanLinePolygon *p = *polygons) {
    *polygons = p->next;
    p->next = p->previous = nullptr;
    const KtStatus s = KiScanLineCreateEdges(p);
    if (s) {
      ar_drop_polygon(p);
      return s;
    }
    // A polygon normally goes when kv_ar_free_edge releases its last edge. One that got no edges
    // would never reach that point, so it is discarded at once.
    if (p->edge_count == 0) kv_ar_discard_polygon(p);
  }
  (void)c;
  // The line's edges are gathered in two runs: first those still active from the last line, in
  // their old order, then those whose bucket is this line. The split between the runs is what
  // kv_ar_sort_edge receives as carried.
  v.line_count = 0;
  for (auto *e = static_cast<KtABufferEdge *>(v.active_edges.first); e;
       e = reinterpret_cast<KtABufferEdge *>(e->common.next)) {
    if (v.in_use == 1) {
      // Rings are rebuilt for every line. A tail left from the last line would make
      // kv_ar_sort_edge link new edges into the old ring, which may name edges that have since
      // been freed.
      e->ring = nullptr;
      reinterpret_cast<KtABufferPolygon *>(e->common.polygon)->ring_tail = nullptr;
    }
    if (kv_ar_insert_edge(&v.line_edges, &v.line_capacity, &v.line_count, e)) return KI_STATUS_NO_MEMORY;
  }
  const KtInt32 carried = v.line_count;
  if (line >= 0 && line <= v.height)
    for (KtInt32 k = 0; k < v.bucket_count[line]; ++k)
      if (kv_ar_insert_edge(&v.line_edges, &v.line_capacity, &v.line_count, v.buckets[line][k])) return KI_STATUS_NO_MEMORY;
  // The bucket's edges now belong to the active list, so its count must drop to zero; otherwise
  // kv_ar_term_buckets would free them a second time. The array itself stays allocated until then.
  if (line >= 0 && line <= v.height) v.bucket_count[line] = 0;
  // The list is emptied only after its edges have been copied to line_edges, since the walk above
  // follows their next links. kv_ar_sort_edge then relinks them in sorted order.
  v.active_edges = KtScanLineList{};
  if (!v.line_count) return 0;
  kv_ar_sort_edge(carried);
  return 0;
}

// Ascending segment start x, then slope.
bool ar_sort_edge_criteria(const KtABufferEdge *a, const KtABufferEdge *b) noexcept {
  if (a->common.x != b->common.x) return a->common.x < b->common.x;
  return a->common.slope < b->common.slope;
}

// The line's edges sorted into the active list (equal keys keep their
// order); the A-buffer's edges also into their polygons' rings.
// The edges carried over from the last line stay nearly in order: they are
// sorted in place by insertion, the line's new edges apart, and the two
// merged, the earlier first on equal keys (the order a stable sort of the
// whole gives).
void kv_ar_sort_edge(KtInt32 carried) noexcept {
  R &v = *kv_ar_record;
  KtABufferEdge **edges = v.line_edges, **fresh = edges + carried, **end = edges + v.line_count;
  // Insertion sort costs little when few edges have crossed since the last line: starts 5, 9, 7
  // need a single shift to become 5, 7, 9. The comparison is strict, so an edge never passes one
  // with an equal key, which keeps the order stable.
  for (KtABufferEdge **i = edges + 1; i < fresh; ++i) {
    KtABufferEdge *e = *i;
    KtABufferEdge **j = i;
    for (; j > edges && ar_sort_edge_criteria(e, j[-1]); --j) *j = j[-1];
    *j = e;
  }
  if (fresh < end) {
    std::stable_sort(fresh, end, ar_sort_edge_criteria);
    std::inplace_merge(edges, fresh, end, ar_sort_edge_criteria);
  }
  for (KtInt32 k = 0; k < v.line_count; ++k) {
    KtABufferEdge *e = v.line_edges[k];
    KiScanLineEdgeInsertLast(&v.active_edges, &e->common);
    if (v.in_use != 1) continue;  // rings belong to the A-buffer's edges
    auto *p = reinterpret_cast<KtABufferPolygon *>(e->common.polygon);
    // ring_tail is the polygon's last edge so far, and its ring link leads back to the first.
    // Edges A, B, C arriving in sorted order give A to B to C to A with C as the tail, so
    // ring_tail->ring is the first edge in x order. A lone edge points to itself.
    if (!p->ring_tail) {
      e->ring = e;
    } else {
      e->ring = p->ring_tail->ring;
      p->ring_tail->ring = e;
    }
    p->ring_tail = e;
  }
}

void kv_ar_progress(KtDouble percentage) {
  R *v = kv_ar_record;
  KtData value = {};
  value.type = KI_TYPE_DOUBLE;
  value.value.f64 = percentage;
  // The progress code packs the module number 32 (0x20) in the upper half, the process kind in the
  // next byte and the event in the lowest. A Full render sends 0x200303 before the scan, 0x200305
  // with each percentage and 0x200309 after it.
  KiProgress((0x20u << 16) | (v->process_kind << 8) | 5u, &value);
}

// Keeps a background or foreground shader only if its prototype has code of kind 0 or 1 for the
// entry slot of this mode. A query that succeeds but yields a null pointer counts as no code. A
// null result tells the render to go without that shader.
KtShader keep_if_coded(KtShader s, KtNat32 slot) noexcept {
  if (!s) return nullptr;
  KtShaderPrototype proto = KiShaderGetShaderPrototype(s);
  auto has = [&](KtNat32 kind) {
    KtData code{};
    return KiShaderPrototypeGetEntryCode(proto, slot, kind, &code) == 0 && code.value.ptr;
  };
  return proto && (has(0) || has(1)) ? s : nullptr;
}

KtStatus kv_ar_execute(KtNat32 id) noexcept {
  R *vp = kv_ar_record;
  if (!vp) return KI_STATUS_MODULE_NOT_INITIALISED;
  R &v = *vp;
  // The lock must be taken before kv_ar_update_vars: g is a single field of the shared record, so
  // a waiting thread that stored its own globals early would swap them under the running render.
  std::lock_guard<std::mutex> hold(v.lock);  // one render of the module at a time
  kv_ar_update_vars();  // this thread's shading globals
  if (!v.g) return KI_STATUS_MODULE_NOT_INITIALISED;
  if (v.global_status) *v.global_status = 0;
  v.execute_id = id;
  v.background = KiBackgroundGet();
  v.foreground = KiForegroundGet();
  v.render_data(0, 1, 1.0);
  const bool full = id == KI_EXECUTE_ADVANCED_FULL;
  // Ids other than Full, shadow map and Simple all run as kind 1. Only Full uses the A-buffer
  // class; shadow map and Simple go through the preview class like the rest.
  v.process_kind = full ? 3 : id == KI_EXECUTE_ADVANCED_SHADOW_MAP ? 2 : id == KI_EXECUTE_ADVANCED_SIMPLE ? 4 : 1;
  const KtNat32 slot = full ? KI_SHADER_ENTRY_FULL : KI_SHADER_ENTRY_PREVIEW;
  v.background = keep_if_coded(v.background, slot);
  v.foreground = keep_if_coded(v.foreground, slot);
  v.current_fragment = nullptr;
  KvCallBackInto(v.clip_create, KI_CALL_BACK_VIEW_CLIP_POLY_CREATE);
  KvCallBackInto(v.clip_destroy, KI_CALL_BACK_VIEW_CLIP_POLY_DESTROY);
  // in_use selects the class, the free lists and the interrupt pair. It has to stay set for the
  // whole scan, because kv_ar_free_edge and kv_ar_discard_polygon choose the free list by it.
  v.in_use = full ? 1 : 0;
  KtScanLineClass c = v.classes[v.in_use];
  if (id == KI_EXECUTE_ADVANCED_SIMPLE) {
    const KtData simple = kv_cell_word(KI_TYPE_ENUM, 1);
    // Simple is never Full, so c is the preview class here. Its method goes from 2 to 1 for this
    // run alone.
    KiScanLineSetControl(c, KI_SCAN_LINE_CONTROL_SHADING_METHOD, &simple);
  }
  KtData cell = kv_cell_word(KI_TYPE_NAT32, v.interrupt[2 * v.in_use]);
  KiScanLineSetControl(c, KI_SCAN_LINE_CONTROL_INTERRUPT_FIRST, &cell);
  cell = kv_cell_word(KI_TYPE_NAT32, v.interrupt[2 * v.in_use + 1]);
  KiScanLineSetControl(c, KI_SCAN_LINE_CONTROL_INTERRUPT_INTERVAL, &cell);
  KiProgress((0x20u << 16) | (v.process_kind << 8) | 3u, nullptr);
  const KtStatus status = KiScanLineExecute(c);
  const KtData preview = kv_cell_word(KI_TYPE_ENUM, 2);
  // Puts back the preview method that kv_ar_init_zbuffer set, whatever the scan returned;
  // otherwise a preview after a Simple render would still use method 1. After other modes the call
  // changes nothing.
  KiScanLineSetControl(v.classes[0], KI_SCAN_LINE_CONTROL_SHADING_METHOD, &preview);
  KiProgress((0x20u << 16) | (v.process_kind << 8) | 9u, nullptr);
  v.in_use = 2;
  v.current_fragment = nullptr;
  v.render_data(0, 0, 1.0);
  return status;
}
KtStatus ar_entry_execute(KtNat32 id) { return kv_ar_execute(id); }

KtStatus kv_ar_init_abuffer(R &v) noexcept {
  KtScanLineClass c = KiScanLineCreateClass();
  if (!c) return KI_STATUS_NO_MEMORY;
  // The class is stored in the record as soon as it exists, and so are the free lists below, so
  // that a failure further on leaves ar_entry_terminate able to find and destroy them.
  v.classes[1] = c;
  KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_INIT_POLYGON, reinterpret_cast<void *>(&abuffer_init_poly));
  KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_DISCARD_POLYGON, reinterpret_cast<void *>(&abuffer_term_poly));
  KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_INIT_EDGE, reinterpret_cast<void *>(&abuffer_init_edge));
  KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_INSERT_EDGE, reinterpret_cast<void *>(&kv_ar_sort_on_x));
  KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_UPDATE, reinterpret_cast<void *>(&kv_ar_update));
  KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_CONVERT, reinterpret_cast<void *>(&full_convert));
  KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_INIT_METHOD, reinterpret_cast<void *>(&full_initialise));
  KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_TERM_METHOD, reinterpret_cast<void *>(&full_terminate));
  KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_PROGRESS, reinterpret_cast<void *>(&kv_ar_progress));
  v.polygons[1] = KiFreeListCreate(KI_FREE_LIST_ADVANCED_POLYGONS, sizeof(KtABufferPolygon));
  v.edges[1] = KiFreeListCreate(KI_FREE_LIST_ADVANCED_EDGES, sizeof(KtABufferEdge));
  if (!v.polygons[1] || !v.edges[1]) return KI_STATUS_NO_MEMORY;
  KtData cell = kv_cell_boolean(KI_FALSE);
  KiScanLineSetControl(c, KI_SCAN_LINE_CONTROL_SKIP_LEVEL_EDGES, &cell);
  cell = kv_cell_boolean(KI_TRUE);
  KiScanLineSetControl(c, KI_SCAN_LINE_CONTROL_CLASS_FLAG, &cell);
  cell = kv_cell_word(KI_TYPE_ENUM, 3);
  KiScanLineSetControl(c, KI_SCAN_LINE_CONTROL_SHADING_METHOD, &cell);
  // The class is given the address of the record's field, not of a buffer: at this point none has
  // been allocated, and kv_ar_alloc_image_buffer replaces it later without telling the class.
  cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &v.scan_buffer);
  KiScanLineSetControl(c, KI_SCAN_LINE_CONTROL_SCAN_BUFFER, &cell);
  cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, v.polygons[1]);
  KiScanLineSetControl(c, KI_SCAN_LINE_CONTROL_POLYGON_FREE_LIST, &cell);
  cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, v.edges[1]);
  KiScanLineSetControl(c, KI_SCAN_LINE_CONTROL_EDGE_FREE_LIST, &cell);
  return 0;
}

// Builds the preview class in the same order as the A-buffer one and shares its insert, update and
// progress call-backs. It differs in record sizes and shading method, and it sets neither an edge
// initialiser nor the level-edge control.
KtStatus kv_ar_init_zbuffer(R &v) noexcept {
  KtScanLineClass c = KiScanLineCreateClass();
  if (!c) return KI_STATUS_NO_MEMORY;
  v.classes[0] = c;
  KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_INIT_POLYGON, reinterpret_cast<void *>(&preview_init_poly));
  KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_DISCARD_POLYGON, reinterpret_cast<void *>(&preview_term_poly));
  KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_INSERT_EDGE, reinterpret_cast<void *>(&kv_ar_sort_on_x));
  KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_UPDATE, reinterpret_cast<void *>(&kv_ar_update));
  KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_CONVERT, reinterpret_cast<void *>(&preview_convert));
  KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_INIT_METHOD, reinterpret_cast<void *>(&preview_initialise));
  KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_TERM_METHOD, reinterpret_cast<void *>(&preview_terminate));
  KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_PROGRESS, reinterpret_cast<void *>(&kv_ar_progress));
  v.polygons[0] = KiFreeListCreate(KI_FREE_LIST_ADVANCED_POLYGONS, sizeof(KtPreviewPolygon));
  v.edges[0] = KiFreeListCreate(KI_FREE_LIST_ADVANCED_EDGES, sizeof(KtPreviewEdge));
  if (!v.polygons[0] || !v.edges[0]) return KI_STATUS_NO_MEMORY;
  KtData cell = kv_cell_boolean(KI_TRUE);
  KiScanLineSetControl(c, KI_SCAN_LINE_CONTROL_CLASS_FLAG, &cell);
  cell = kv_cell_word(KI_TYPE_ENUM, 2);
  KiScanLineSetControl(c, KI_SCAN_LINE_CONTROL_SHADING_METHOD, &cell);
  cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &v.scan_buffer);
  KiScanLineSetControl(c, KI_SCAN_LINE_CONTROL_SCAN_BUFFER, &cell);
  cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, v.polygons[0]);
  KiScanLineSetControl(c, KI_SCAN_LINE_CONTROL_POLYGON_FREE_LIST, &cell);
  cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, v.edges[0]);
  KiScanLineSetControl(c, KI_SCAN_LINE_CONTROL_EDGE_FREE_LIST, &cell);
  return 0;
}

void kv_ar_term_zbuffer(R &v) noexcept {
  // The class was given these free lists, so it is destroyed before them. The null tests let this
  // run after an initialise that stopped halfway, and so do those in kv_ar_term_abuffer.
  if (v.classes[0]) KiScanLineDestroyClass(v.classes[0]);
  if (v.polygons[0]) KiFreeListDestroy(v.polygons[0]);
  if (v.edges[0]) KiFreeListDestroy(v.edges[0]);
  v.classes[0] = nullptr, v.polygons[0] = v.edges[0] = nullptr;
}

void kv_ar_term_abuffer(R &v) noexcept {
  if (v.classes[1]) KiScanLineDestroyClass(v.classes[1]);
  if (v.polygons[1]) KiFreeListDestroy(v.polygons[1]);
  if (v.edges[1]) KiFreeListDestroy(v.edges[1]);
  v.classes[1] = nullptr, v.polygons[1] = v.edges[1] = nullptr;
}

KtStatus kv_ar_init_vars() noexcept {
  void *block = KiAllocate(sizeof(R));
  if (!block) return KI_STATUS_NO_MEMORY;
  std::memset(block, 0, sizeof(R));
  R *v = new (block) R;
  // The record is published before it is filled, because kv_ar_update_vars at the end works
  // through kv_ar_record.
  kv_ar_record = v;
  v->in_use = 2;
  v->process_kind = 3;
  v->merge_threshold = 0.99f;
  v->edge_on = 0;
  v->merge = true;
  for (KtNat32 &n : v->interrupt) n = 1;
  v->scan_sample_mode = 2;
  // Starting limits for all six entries. kv_ar_read_limits later overwrites only entries 0 and 3,
  // and only where the controls answer.
  for (KtInt32 &d : v->depth) d = 10;
  for (KtFloat &c : v->contribution) c = 0.05f;
  v->weight = 1.0;
  v->plane_offset = v->position_offset = v->homogeneous_offset = -1;
  KvCallBackInto(v->material_filter, KI_CALL_BACK_SHADING_MATERIAL_GET_FILTER);
  KvCallBackInto(v->shader_filter, KI_CALL_BACK_SHADING_SHADER_GET_FILTER);
  // The background acts as a fragment that covers the whole pixel: all 32 mask bits set, area 1
  // and each depth at the far limit.
  KtABufferPolygon &b = v->background_fragment;
  b.min_depth = b.max_depth = b.run_min = b.run_max = kKvArDepthFar;
  b.mask = 0xFFFFFFFFu;
  b.area = 1.0f;
  b.flags = KI_AR_FRAG_BACKGROUND;
  return kv_ar_update_vars();
}

KtStatus kv_ar_term_vars() noexcept {
  R *v = kv_ar_record;
  KiDeallocate(v->fragments);
  // The record was built by placement new in a block from KiAllocate, so its destructor, which
  // also ends the mutex, is called by hand before the block is returned.
  v->~R();
  KiDeallocate(v);
  kv_ar_record = nullptr;
  return 0;
}

// Steps with nothing to do, kept so the life cycle reads in its order.
KtStatus kv_ar_init_execute() noexcept { return 0; }
KtStatus kv_ar_term_execute() noexcept { return 0; }
KtStatus kv_ar_init_fragments() noexcept { return 0; }
KtStatus kv_ar_term_fragments() noexcept { return 0; }
KtStatus kv_ar_init_control_variable() noexcept { return 0; }
KtStatus kv_ar_term_control_variable() noexcept { return 0; }

// Also the clean-up path of a failed initialise, so each step must accept parts that were never
// made. kv_ar_term_vars has to come last, since it frees the record the others work on. A second
// call finds no record and returns 0.
KtStatus ar_entry_terminate() {
  R *v = kv_ar_record;
  if (!v) return 0;
  KtStatus status = kv_ar_term_control_variable();
  status |= kv_ar_term_fragments();
  kv_ar_term_masks();
  kv_ar_term_zbuffer(*v);
  kv_ar_term_abuffer(*v);
  status |= kv_ar_term_execute();
  return status | kv_ar_term_vars();
}

// A repeated call keeps the existing record. After the first failing step the rest are skipped and
// whatever was made is torn down; the caller gets the status of that step, not that of the
// clean-up.
KtStatus ar_entry_initialise() {
  if (kv_ar_record) return 0;
  KtStatus status = kv_ar_init_vars();
  if (!status) status |= kv_ar_init_execute();
  if (!status) status |= kv_ar_init_abuffer(*kv_ar_record);
  if (!status) status |= kv_ar_init_zbuffer(*kv_ar_record);
  if (!status) status |= kv_ar_init_masks();
  if (!status) status |= kv_ar_init_fragments();
  if (!status) status |= kv_ar_init_control_variable();
  if (KI_FAILED(status)) ar_entry_terminate();
  return status;
}

const KtModuleDescriptor kModule = {
    .id = KI_MODULE_ADVANCED_RENDERER,
    .name = "kirenadv",
    .multithreaded = true,
    .control_set = ar_entry_control_set,
    .control_get = ar_entry_control_get,
    .initialise = ar_entry_initialise,
    .execute = ar_entry_execute,
    .terminate = ar_entry_terminate,
    .update = ar_entry_update,
    .call_back = ar_entry_call_back,
    .process_name = ar_entry_process_string,
};

}  // namespace

KtAdvancedRendererVars *kv_ar_vars() noexcept { return kv_ar_record; }

extern "C" KtStatus KiEntryAdvancedRenderer(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kModule, query, answer);
}

void kv_ar_discard_polygon(KtScanLinePolygon *p) noexcept {
  R &v = *kv_ar_record;
  // Any in_use other than 0 selects the A-buffer's list, even 2 for none. A preview's polygons and
  // edges must therefore be gone before kv_ar_execute sets in_use back to 2, or they would go to
  // the wrong list.
  const int k = v.in_use == 0 ? 0 : 1;
  if (k) abuffer_term_poly(p);
  else preview_term_poly(p);
  KiFreeListDeallocate(v.polygons[k], p);
}

void kv_ar_free_edge(KtABufferEdge *e) noexcept {
  R &v = *kv_ar_record;
  // The owner is read before the edge is released. The scratch vertex is destroyed through the
  // owner's primitive, so the polygon must still exist when its edges are freed.
  KtScanLinePolygon *p = e->common.polygon;
  if (e->common.scratch) KiVertexDestroy(p->primitive, e->common.scratch);
  KiFreeListDeallocate(v.edges[v.in_use == 0 ? 0 : 1], e);
  // The last edge takes its polygon along: three edges count down 2, 1, 0 and the third call
  // discards it, so callers must not use the polygon afterwards. A count already at 0 leaves it
  // alone, which lets ar_drop_polygon discard it exactly once.
  if (p->edge_count && --p->edge_count == 0) kv_ar_discard_polygon(p);
}

void kv_ar_take_view() noexcept {
  R &v = *kv_ar_record;
  KtData d{};
  auto get = [&](KtNat32 kind) -> void * { return KiViewParamGet(kind, &d) == 0 ? d.value.ptr : nullptr; };
  // The record keeps pointers to the view's values rather than copies. A value the view does not
  // give becomes null; kv_ar_setup_ray_param tests extent and origin for that, and a null
  // projection counts as not perspective.
  v.resolution = static_cast<const KtNat32 *>(get(12));
  v.sub_image = static_cast<const KtNat32 *>(get(9));
  v.extent = static_cast<const KtDouble *>(get(28));
  v.origin = static_cast<const KtDouble *>(get(27));
  v.eye = static_cast<const KtFloat *>(get(4));
  v.direction = static_cast<const KtFloat *>(get(19));
  v.projection = static_cast<const KtEnum *>(get(11));
  v.x0 = KtInt32(v.sub_image[0]), v.x1 = KtInt32(v.sub_image[1]);
  v.y0 = KtInt32(v.sub_image[2]), v.y1 = KtInt32(v.sub_image[3]);
  // The sub-image bounds are inclusive: columns 0 to 639 give a width of 640. The first_ values
  // are the centre of the first pixel as a fraction of the full resolution, here 0.5 / 640 =
  // 0.00078125.
  v.width = v.x1 - v.x0 + 1, v.height = v.y1 - v.y0 + 1;
  v.inv_width = 1.0f / KtFloat(v.resolution[0]);
  v.inv_height = 1.0f / KtFloat(v.resolution[1]);
  v.first_xi = (KtFloat(v.x0) + 0.5f) * v.inv_width;
  v.first_yi = (KtFloat(v.y0) + 0.5f) * v.inv_height;
  v.perspective = v.projection && *v.projection == KI_VIEW_PROJECTION_PERSPECTIVE;
}

void kv_ar_read_limits() noexcept {
  R &v = *kv_ar_record;
  KtData d{};
  if (KiControlGet(KI_CONTROL_SHADING_SCAN_SAMPLE_METHOD, &d) == 0) v.scan_sample_mode = KtInt32(d.value.n32);
  const KtNat32 depths[2] = {KI_CONTROL_STANDARD_RENDERER_RAY_DEPTH, KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_DEPTH};
  const KtNat32 limits[2] = {KI_CONTROL_STANDARD_RENDERER_RAY_THRESHOLD, KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_THRESHOLD};
  for (int k = 0; k < 2; ++k) {
    // k = 0 fills entry 0 with the ray limits and k = 1 entry 3 with the transparency limits. A
    // control that does not answer leaves the value from initialise or from an earlier render.
    if (KiControlGet(depths[k], &d) == 0) v.depth[3 * k] = KtInt32(d.value.n32);
    if (KiControlGet(limits[k], &d) == 0) v.contribution[3 * k] = d.value.f32;
  }
}

KtStatus kv_ar_alloc_image_buffer() noexcept {
  R &v = *kv_ar_record;
  KtData d{};
  const KtNat32 format = KiControlGet(KI_CONTROL_SCAN_LINE_OUTPUT, &d) == 0 ? d.value.n32 : 0;
  // Formats 0xC0002 and 0xC0003 take 12 bytes a pixel, 0xC0004 and 0xC0005 take 16, and all others
  // 3, as does a control that fails. A line of 640 pixels in format 0xC0004 needs 10240 bytes. A
  // width of zero or less still gets one pixel.
  v.bytes_per_pixel = format < 0xC0002u ? 3 : format <= 0xC0003u ? 12 : format <= 0xC0005u ? 16 : 3;
  const size_t bytes = size_t(v.bytes_per_pixel) * size_t(v.width > 0 ? v.width : 1);
  KiDeallocate(v.scan_buffer);
  v.scan_buffer = KiAllocate(bytes);
  if (!v.scan_buffer) return KI_STATUS_NO_MEMORY;
  std::memset(v.scan_buffer, 0, bytes);
  KvCallBackInto(v.converter, KI_CALL_BACK_STANDARD_RENDERER_PIXEL_WRITER);
  v.filler = KiCallBackGet(KI_CALL_BACK_STANDARD_RENDERER_BACKGROUND);
  return 0;
}

void kv_ar_setup_ray_param() noexcept {
  R &v = *kv_ar_record;
  // Needs kv_ar_take_view to have run first. Without extent or origin the steps and the base keep
  // their former values.
  if (!v.extent || !v.origin) return;
  for (int i = 0; i < 3; ++i) {
    v.column_step[i] = v.extent[i] / KtDouble(v.resolution[0]);
    v.row_step[i] = v.extent[3 + i] / KtDouble(v.resolution[1]);
    const KtDouble from = v.perspective ? KtDouble(v.eye[i]) : KtDouble(v.direction[i]);
    // The base belongs to the centre of pixel (x0, y0), hence the halves; adding whole column and
    // row steps moves it to other pixels. Along one axis with extent 2, resolution 4, origin -1,
    // eye 0, x0 = 0 and no row step, the column step is 0.5 and the base -1 + 0.25 = -0.75.
    v.ray_base[i] = v.origin[i] - from + v.column_step[i] * (v.x0 + 0.5) + v.row_step[i] * (v.y0 + 0.5);
  }
}

KtStatus kv_ar_init_buckets() noexcept {
  R &v = *kv_ar_record;
  const size_t lines = size_t(v.height) + 1;
  v.line_capacity = 32, v.line_count = 0;
  v.line_edges = static_cast<KtABufferEdge **>(KiAllocate(sizeof(KtABufferEdge *) * 32));
  v.buckets = static_cast<KtABufferEdge ***>(KiAllocate(sizeof(KtABufferEdge **) * lines));
  v.bucket_capacity = static_cast<KtInt32 *>(KiAllocate(sizeof(KtInt32) * lines));
  v.bucket_count = static_cast<KtInt32 *>(KiAllocate(sizeof(KtInt32) * lines));
  // On failure all four arrays are released and set to null, so a later kv_ar_term_buckets skips
  // the bucket walk and frees nothing twice.
  if (!v.line_edges || !v.buckets || !v.bucket_capacity || !v.bucket_count) {
    KiDeallocate(v.line_edges), KiDeallocate(v.buckets), KiDeallocate(v.bucket_capacity), KiDeallocate(v.bucket_count);
    v.line_edges = nullptr, v.buckets = nullptr, v.bucket_capacity = v.bucket_count = nullptr;
    return KI_STATUS_NO_MEMORY;
  }
  std::memset(v.line_edges, 0, sizeof(KtABufferEdge *) * 32);
  std::memset(v.buckets, 0, sizeof(KtABufferEdge **) * lines);
  std::memset(v.bucket_capacity, 0, sizeof(KtInt32) * lines);
  std::memset(v.bucket_count, 0, sizeof(KtInt32) * lines);
  v.active_edges = KtScanLineList{};
  return 0;
}

void kv_ar_term_buckets() noexcept {
  R &v = *kv_ar_record;
  while (auto *e = reinterpret_cast<KtABufferEdge *>(KiScanLineEdgeRemoveFirst(&v.active_edges))) kv_ar_free_edge(e);
  if (v.buckets) {
    for (KtInt32 k = 0; k <= v.height; ++k) {
      for (KtInt32 i = 0; i < v.bucket_count[k]; ++i) kv_ar_free_edge(v.buckets[k][i]);
      KiDeallocate(v.buckets[k]);
    }
  }
  KiDeallocate(v.buckets), KiDeallocate(v.bucket_capacity), KiDeallocate(v.bucket_count), KiDeallocate(v.line_edges);
  v.buckets = nullptr, v.bucket_capacity = v.bucket_count = nullptr, v.line_edges = nullptr;
  v.line_capacity = v.line_count = 0;
}

KtStatus kv_ar_update_offsets(KtContents layout) noexcept {
  R &v = *kv_ar_record;
  // The offsets hold for one layout, so they are looked up again only when the layout handle
  // changes.
  if (layout == v.layout) return 0;
  v.layout = layout;
  v.plane_offset = KiContentsFindOffset(layout, KI_PROP_POLY_PLANE);
  v.position_offset = KiContentsFindOffset(layout, KI_PROP_VERT_WORLD);
  v.homogeneous_offset = KiContentsFindOffset(layout, KI_PROP_VERT_SCREEN);
  return 0;
}
