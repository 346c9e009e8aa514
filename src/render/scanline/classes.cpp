/*
** Scan-line classes and the two list families. A class is a record of
** call-back and control cells from the module's class free list; its
** cells are reached by id through the two tables below, so the ids and
** the cells they address are written once. Lists are doubly linked
** through the two pointers every element begins with. Any thread; a
** class or list is used by one thread at a time.
*/
#include <cstddef>

#include "ki/control.h"
#include "ki/status.h"
#include "render/scanline/scanline_private.h"
#include "system/kit/cells.h"

using namespace kv_sr_list;

namespace {

using C = _KtScanLineClass;

// The offset counts bytes from the start of the class record. KiScanLineSetCallBack writes a void
// pointer there, so a row may only name a member that is a function pointer.
struct CallBackCell {
  KtNat32 id;
  size_t offset;
};
// The call-back cells by id.
constexpr CallBackCell kCallBackCells[] = {
    {KI_SCAN_LINE_CALLBACK_INIT_POLYGON, offsetof(C, init_polygon)},
    {KI_SCAN_LINE_CALLBACK_INIT_EDGE, offsetof(C, init_edge)},
    {KI_SCAN_LINE_CALLBACK_PRE_SHADE, offsetof(C, pre_shade)},
    {KI_SCAN_LINE_CALLBACK_POST_SHADE, offsetof(C, post_shade)},
    {KI_SCAN_LINE_CALLBACK_SHADE_EDGE_UP, offsetof(C, shade_up)},
    {KI_SCAN_LINE_CALLBACK_SHADE_EDGE_DOWN, offsetof(C, shade_down)},
    {KI_SCAN_LINE_CALLBACK_INSERT_EDGE, offsetof(C, insert_edge)},
    {KI_SCAN_LINE_CALLBACK_UPDATE, offsetof(C, update)},
    {KI_SCAN_LINE_CALLBACK_INIT_METHOD, offsetof(C, init_method)},
    {KI_SCAN_LINE_CALLBACK_TERM_METHOD, offsetof(C, term_method)},
    {KI_SCAN_LINE_CALLBACK_CONVERT, offsetof(C, convert)},
    {KI_SCAN_LINE_CALLBACK_DISCARD_POLYGON, offsetof(C, discard_polygon)},
    {KI_SCAN_LINE_CALLBACK_PROGRESS, offsetof(C, progress)},
};
// Each of these rows also has a default set in KiScanLineCreateClass, and the pass calls cells
// such as progress, update and convert with no null test. A new call-back therefore needs its row,
// its default and a new count here.
static_assert(std::size(kCallBackCells) == 13);

// The size is the number of bytes a set or get copies. The type is only reported by a get; a set
// does not compare it with the type of the value it is given.
struct ControlCell {
  KtNat32 id, type;
  size_t offset, size;
};
// Offset and size come from the same member, so a copy through the cell cannot run into its
// neighbour when the member's type changes.
#define KV_SR_CELL(id, type, member) ControlCell{id, type, offsetof(C, member), sizeof(C::member)}
// The control cells by id, with the type code a get answers.
constexpr ControlCell kControlCells[] = {
    KV_SR_CELL(KI_SCAN_LINE_CONTROL_SKIP_LEVEL_EDGES, KI_TYPE_BOOLEAN, skip_level_edges),
    KV_SR_CELL(KI_SCAN_LINE_CONTROL_VERTEX_NORMALS, KI_TYPE_BOOLEAN, vertex_normals),
    KV_SR_CELL(KI_SCAN_LINE_CONTROL_POLYGON_FREE_LIST, KI_TYPE_GENERIC_PTR, polygon_list),
    KV_SR_CELL(KI_SCAN_LINE_CONTROL_EDGE_FREE_LIST, KI_TYPE_GENERIC_PTR, edge_list),
    KV_SR_CELL(KI_SCAN_LINE_CONTROL_SCAN_BUFFER, KI_TYPE_GENERIC_PTR, scan_buffer),
    KV_SR_CELL(KI_SCAN_LINE_CONTROL_SHADING_METHOD, KI_TYPE_ENUM, shading_method),
    KV_SR_CELL(KI_SCAN_LINE_CONTROL_CLASS_FLAG, KI_TYPE_BOOLEAN, class_flag),
    KV_SR_CELL(KI_SCAN_LINE_CONTROL_INTERRUPT_FIRST, KI_TYPE_NAT32, interrupt_first),
    KV_SR_CELL(KI_SCAN_LINE_CONTROL_INTERRUPT_INTERVAL, KI_TYPE_NAT32, interrupt_interval),
};
#undef KV_SR_CELL
static_assert(std::size(kControlCells) == 9);

// Answers null for an unknown id. The set and the get both turn that into KI_STATUS_BAD_ARGUMENT
// before they look at the class.
const ControlCell *control_cell(KtNat32 id) noexcept {
  for (const ControlCell &c : kControlCells)
    if (c.id == id) return &c;
  return nullptr;
}

// Default for the init and term methods. Its 0 counts as success, so a class that sets neither
// still gets through the status checks of the pass.
KtStatus null_entry() { return 0; }
// One function serves four ids, since the polygon init, discard, pre-shade and post-shade cells
// all take a single polygon.
void no_polygon(KtScanLinePolygon *) {}
void no_shade(KtScanLineEdge *, KtVert, KtVert) {}
KtStatus no_insert(KtScanLinePolygon *, KtInt32, KtScanLineEdge *) { return 0; }
// With this default the pass goes on to convert and hands out the row buffer as it stands, because
// 0 lets the line continue.
KtStatus no_update(KtInt32, KtScanLinePolygon **) { return 0; }
void no_convert(KtInt32) {}
void progress_entry(KtDouble percentage) { kv_sr_progress(percentage); }

}  // namespace

// The renderer kind sits above the low eight bits of the code: kind 2 gives 2 << 8 = 512, combined
// with the line code. When there is no module record, kind 1 is reported. The percentage travels
// as a double in a local cell, which lasts only for the call.
void kv_sr_progress(KtDouble percentage) noexcept {
  const KtStandardRendererVars *v = kv_sr_vars();
  KtData value = kv_cell_double(percentage);
  KiProgress(((v ? v->progress_kind : 1) << 8) | KI_PROGRESS_STANDARD_RENDERER_LINE, &value);
}

// Answers null when the module has no record or no class free list, or when the list yields no
// element. The record is reset as a whole before the defaults go in, so cells not named below keep
// the values of a fresh C.
extern "C" KtScanLineClass KiScanLineCreateClass(void) noexcept {
  KtStandardRendererVars *v = kv_sr_vars();
  if (!v || !v->classes) return nullptr;
  auto *c = static_cast<C *>(KiFreeListAllocate(v->classes));
  if (!c) return nullptr;
  *c = C{};
  c->skip_level_edges = c->vertex_normals = KI_TRUE;
  c->class_flag = KI_FALSE;
  c->interrupt_first = c->interrupt_interval = 1;
  // The defaults go through the public setter, so the id table alone decides which cell each one
  // lands in.
  KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_INIT_METHOD, reinterpret_cast<void *>(&null_entry));
  KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_TERM_METHOD, reinterpret_cast<void *>(&null_entry));
  for (KtNat32 id : {KI_SCAN_LINE_CALLBACK_INIT_POLYGON, KI_SCAN_LINE_CALLBACK_DISCARD_POLYGON,
                     KI_SCAN_LINE_CALLBACK_PRE_SHADE, KI_SCAN_LINE_CALLBACK_POST_SHADE})
    KiScanLineSetCallBack(c, id, reinterpret_cast<void *>(&no_polygon));
  KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_SHADE_EDGE_UP, reinterpret_cast<void *>(&no_shade));
  KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_SHADE_EDGE_DOWN, reinterpret_cast<void *>(&no_shade));
  KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_INIT_EDGE, reinterpret_cast<void *>(&default_init_edge));
  KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_INSERT_EDGE, reinterpret_cast<void *>(&no_insert));
  KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_UPDATE, reinterpret_cast<void *>(&no_update));
  KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_CONVERT, reinterpret_cast<void *>(&no_convert));
  KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_PROGRESS, reinterpret_cast<void *>(&progress_entry));
  return c;
}

// Only the record goes back, to the list it was allocated from. The polygon list, edge list and
// scan buffer its control cells point to are not touched here.
extern "C" KtStatus KiScanLineDestroyClass(KtScanLineClass c) noexcept {
  KtStandardRendererVars *v = kv_sr_vars();
  if (!c || !v) return KI_STATUS_FAIL;
  return KiFreeListDeallocate(v->classes, c);
}

// The void pointer hides the signature, so the caller must pass a function of the type its cell
// has. A known id with a null class answers 0 and stores nothing, which lets a caller test whether
// an id exists.
extern "C" KtStatus KiScanLineSetCallBack(KtScanLineClass c, KtNat32 id, void *function) noexcept {
  for (const CallBackCell &cell : kCallBackCells)
    if (cell.id == id) {
      if (c) *reinterpret_cast<void **>(reinterpret_cast<char *>(c) + cell.offset) = function;
      return 0;
    }
  return KI_STATUS_BAD_ARGUMENT;
}

// The order of the tests decides the answer: an unknown id fails first, then a null class answers
// 0, and only then is a null value refused. A known id with both null thus gives 0.
extern "C" KtStatus KiScanLineSetControl(KtScanLineClass c, KtNat32 id, const KtData *value) noexcept {
  const ControlCell *cell = control_cell(id);
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  if (!c) return 0;
  if (!value) return KI_STATUS_BAD_ARGUMENT;
  // The value word as it stands: all of a pointer, 32 bits of anything else.
  __builtin_memcpy(reinterpret_cast<char *>(c) + cell->offset, &value->value, cell->size);
  return 0;
}

// With a null class the answer is 0 and the caller's value is left as it was, so a 0 alone does
// not mean that a value was written.
extern "C" KtStatus KiScanLineGetControl(KtScanLineClass c, KtNat32 id, KtData *value) noexcept {
  const ControlCell *cell = control_cell(id);
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  if (!c) return 0;
  if (!value) return KI_STATUS_BAD_ARGUMENT;
  *value = KtData{};
  // The whole answer was cleared just before, so a 32-bit cell leaves no stale bytes in the rest
  // of the value word.
  value->type = cell->type;
  __builtin_memcpy(&value->value, reinterpret_cast<const char *>(c) + cell->offset, cell->size);
  return 0;
}

// Typed wrappers over the untyped link functions of kv_sr_list. The casts in both directions hold
// only while the element type begins with its two link pointers, so a new family must keep that
// layout.
#define KV_SR_LISTS(Family, T)                                                                          \
  extern "C" KtStatus KiScanLine##Family##InsertFirst(KtScanLineList *l, T *e) noexcept {             \
    return insert_first(l, link(e));                                                                  \
  }                                                                                                   \
  extern "C" KtStatus KiScanLine##Family##InsertLast(KtScanLineList *l, T *e) noexcept {              \
    return insert_last(l, link(e));                                                                   \
  }                                                                                                   \
  extern "C" KtStatus KiScanLine##Family##InsertAfter(KtScanLineList *l, T *after, T *e) noexcept {   \
    return insert_after(l, link(after), link(e));                                                     \
  }                                                                                                   \
  extern "C" T *KiScanLine##Family##RemoveFirst(KtScanLineList *l) noexcept {                         \
    return reinterpret_cast<T *>(remove_first(l));                                                    \
  }                                                                                                   \
  extern "C" T *KiScanLine##Family##RemoveLast(KtScanLineList *l) noexcept {                          \
    return reinterpret_cast<T *>(remove_last(l));                                                     \
  }                                                                                                   \
  extern "C" T *KiScanLine##Family##Remove(KtScanLineList *l, T *e) noexcept {                        \
    return reinterpret_cast<T *>(remove(l, link(e)));                                                 \
  }
// Each use makes six functions, here KiScanLineEdgeInsertFirst to KiScanLineEdgeRemove. Their
// names are pasted together, so a text search for the full name does not find the definition.
KV_SR_LISTS(Edge, KtScanLineEdge)
KV_SR_LISTS(Polygon, KtScanLinePolygon)
#undef KV_SR_LISTS
