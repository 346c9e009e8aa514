/*
** Pulse generators: the generic operations, which call a kind through the
** operations its kind function handed out, the lattice kind and the three
** map tests. A generator comes from the generator pool; a kind whose state
** cannot be made gives none. Arguments are capped so scene data cannot ask
** for unbounded work a pixel. One thread at a time per generator.
*/
#include <cstring>

#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/shading_rays.h"
#include "render/filter/filter_private.h"

namespace {

using CreateOp = KtStatus (*)(void **slot);
using StateOp = KtStatus (*)(void *state);
using ContextOp = KtStatus (*)(void *state, KtShadeContext context);
using ArgOp = KtStatus (*)(void *state, KtNat32 index, KtData *cell);

// A cursor over a lattice of columns by rows points. x, y, column and row describe the point the
// next call will hand out, not the one handed out last.
struct KtPulseBoxState {
  KtNat32 columns, rows;
  // The steps and the first point are derived from the counts by reset alone; changing a count
  // does not refresh them.
  KtFloat column_step, row_step;
  KtFloat x, y;
  KtNat32 column, row;
  KtFloat first_x, first_y;
  KtNat32 done;
};

KtStatus pulse_box_create(void **slot) noexcept {
  auto *s = static_cast<KtPulseBoxState *>(KiAllocate(sizeof(KtPulseBoxState)));
  if (!s) return KI_STATUS_NO_MEMORY;
  std::memset(s, 0, sizeof *s);
  // Only the counts get a default. Steps and position stay zero until reset, so a reset has to
  // come before the first point is asked for.
  s->columns = s->rows = 2;
  *slot = s;
  return KI_STATUS_OK;
}
KtStatus pulse_box_destroy(void *state) noexcept {
  KiDeallocate(state);
  return KI_STATUS_OK;
}
KtStatus pulse_box_reset(void *state) noexcept {
  auto &s = *static_cast<KtPulseBoxState *>(state);
  // set_arg stores a zero count without complaint, so it is refused here, before the steps or the
  // position change.
  if (s.columns == 0 || s.rows == 0) return KI_STATUS_FAIL;
  // Dividing by the count plus one keeps the points off the square's edges: 2 columns give a step
  // of 1/3 and points at 1/3 and 2/3, and 1 column gives the middle, 1/2.
  s.column_step = s.first_x = 1.0f / KtFloat(s.columns + 1);
  s.row_step = s.first_y = 1.0f / KtFloat(s.rows + 1);
  s.x = s.first_x, s.y = s.first_y;
  s.column = s.row = 0;
  s.done = 0;
  return KI_STATUS_OK;
}
KtStatus pulse_box_next(void *state, KtShadeContext c) noexcept {
  auto &s = *static_cast<KtPulseBoxState *>(state);
  // Past the last point the context gets -1, -1, outside the unit square, and the call fails. With
  // 2 by 2 that is the fifth call after a reset.
  if (s.row >= s.rows) {
    c->Xo = -1.0f;
    c->Yo = -1.0f;
    s.done = 1;
    return KI_STATUS_FAIL;
  }
  c->Xo = s.x;
  c->Yo = s.y;
  s.x += s.column_step;
  // Columns run fastest. x restarts from first_x on each row, so rounding from repeated adding
  // does not carry over from one row to the next.
  if (++s.column == s.columns) {
    s.column = 0;
    s.x = s.first_x;
    ++s.row;
    s.y += s.row_step;
  }
  return KI_STATUS_OK;
}
// The result is a truth value in a status type. It turns true as soon as the last point is handed
// out, because next has by then moved row up to rows; no failing call is needed first.
KtStatus pulse_box_finished(void *state) noexcept {
  const auto &s = *static_cast<const KtPulseBoxState *>(state);
  return s.done || s.row == s.rows;
}
KtStatus pulse_box_get_arg(void *state, KtNat32 index, KtData *cell) noexcept {
  const auto &s = *static_cast<const KtPulseBoxState *>(state);
  // Past this check an index that is not the columns one is taken as rows, so the range has to be
  // tested first.
  if (index > KI_PULSE_ARG_ROWS || !cell) return KI_STATUS_BAD_ARGUMENT;
  *cell = KtData{};
  cell->type = KI_TYPE_INT32;
  cell->value.i32 = KtInt32(index == KI_PULSE_ARG_COLUMNS ? s.columns : s.rows);
  return KI_STATUS_OK;
}
KtStatus pulse_box_set_arg(void *state, KtNat32 index, KtData *cell) noexcept {
  auto &s = *static_cast<KtPulseBoxState *>(state);
  if (index > KI_PULSE_ARG_ROWS || !cell) return KI_STATUS_BAD_ARGUMENT;
  // A count above the limit is lowered with a warning and the call still succeeds. The spacing
  // follows only at the next reset, so arguments belong before it.
  const KtNat32 n = kv_ft_capped(cell->value.n32, kv_ft_max_lattice, index == 0 ? "columns" : "rows");
  (index == KI_PULSE_ARG_COLUMNS ? s.columns : s.rows) = n;
  return KI_STATUS_OK;
}

// Feedback (7) is answered with no function; pre-sample (8) not at all.
constexpr KvFtOpRow kLatticeOps[] = {&kv_ft_op<&pulse_box_create>, &kv_ft_op<&pulse_box_destroy>, &kv_ft_op<&pulse_box_reset>,
                                  &kv_ft_op<&pulse_box_next>,   &kv_ft_op<&pulse_box_finished>, &kv_ft_op<&pulse_box_get_arg>,
                                  &kv_ft_op<&pulse_box_set_arg>, nullptr};

}  // namespace

// A value equal to the limit passes silently. With a limit of 10, 12 is reported and comes back as
// 10.
KtNat32 kv_ft_capped(KtNat32 value, KtNat32 limit, const char *what) noexcept {
  if (value <= limit) return value;
  KiDiagnosticBegin(KI_STATUS_WARNING, kKvFtMsgCapped, KI_MODULE_FILTER);
  KiDiagnosticString(what);
  KiDiagnosticNat32(value);
  KiDiagnosticNat32(limit);
  KiDiagnosticEnd();
  return limit;
}

void kv_ft_report_no_memory(const char *what) noexcept {
  KiDiagnosticBegin(KI_STATUS_NO_MEMORY, kKvFtMsgNoMemory, KI_MODULE_FILTER);
  KiDiagnosticString(what);
  KiDiagnosticEnd();
}

// Kinds are recognised by function address, so a further built-in kind must be added here to count
// as one.
bool kv_ft_own_pulse_kind(KtPulseKindFunc f) noexcept { return f == &KiPulseLatticeRect || f == &KiPulseAdaptiveRect; }
bool kv_ft_own_map(KtPulseMapFunc f) noexcept {
  return f == &KiPulseMapScreen || f == &KiPulseMapWorld || f == &KiPulseMapTexture;
}

// The code selects by position in kLatticeOps, so the order of that table must follow the
// operation codes.
extern "C" KtStatus KiPulseLatticeRect(KtNat32 code, KtData *cell) noexcept {
  return kv_ft_answer(kLatticeOps, code, cell);
}

extern "C" KtPulseGenerator *KiPulseGeneratorCreate(KtPulseKindFunc kind) noexcept {
  KvFtThread *t = kv_ft_thread();
  if (!t || !kind) return nullptr;
  auto *g = static_cast<KtPulseGenerator *>(KiFreeListAllocate(t->shared->generators));
  if (!g) return nullptr;
  // Clearing makes an operation the kind does not supply a null pointer, which the generic calls
  // below test for.
  std::memset(g, 0, sizeof *g);
  g->kind = kind;
  const struct {
    KtNat32 code;
    KvFtOp *slot;
  } chain[] = {{KI_PULSE_OP_CREATE, &g->create},     {KI_PULSE_OP_DESTROY, &g->destroy},
               {KI_PULSE_OP_RESET, &g->reset},       {KI_PULSE_OP_NEXT, &g->next},
               {KI_PULSE_OP_FINISHED, &g->finished}, {KI_PULSE_OP_FEEDBACK, &g->feedback},
               {KI_PULSE_OP_PRE_SAMPLE, &g->pre_sample}};
  // The order of the chain matters, as the first refusal ends it. The lattice kind answers
  // feedback with a null function, which counts as an answer, so the loop goes on and ends at
  // pre-sample.
  for (const auto &link : chain) {
    KtData cell{};
    if (kind(link.code, &cell) != KI_STATUS_OK) break;  // this and later operations stay empty
    *link.slot = cell.value.func;
  }
  // The argument operations are asked for outside the chain, so a kind without arguments can still
  // offer feedback, and one that ended the chain early can still take arguments.
  KtData cell{};
  if (kind(KI_PULSE_OP_GET_ARG, &cell) == KI_STATUS_OK) g->get_arg = cell.value.func;
  cell = KtData{};
  if (kind(KI_PULSE_OP_SET_ARG, &cell) == KI_STATUS_OK) g->set_arg = cell.value.func;
  // A kind whose state could not be made gives no generator.
  if (g->create && (reinterpret_cast<CreateOp>(g->create)(&g->state) != KI_STATUS_OK || !g->state)) {
    KiFreeListDeallocate(t->shared->generators, g);
    kv_ft_report_no_memory("KiPulseGeneratorCreate");
    return nullptr;
  }
  // A kind that offers no create also gets here; its operations are then called with a null state.
  return g;
}

extern "C" KtStatus KiPulseGeneratorDestroy(KtPulseGenerator *g) noexcept {
  if (!g) return KI_STATUS_OK;
  // The kind's destroy runs before the record goes back to the pool, because the state pointer is
  // read from that record.
  const KtStatus status = g->destroy ? reinterpret_cast<StateOp>(g->destroy)(g->state) : KI_STATUS_OK;
  if (KvFtThread *t = kv_ft_thread()) KiFreeListDeallocate(t->shared->generators, g);
  return status;
}
extern "C" KtStatus KiPulseGeneratorReset(KtPulseGenerator *g) noexcept {
  return g && g->reset ? reinterpret_cast<StateOp>(g->reset)(g->state) : KI_STATUS_OK;
}
extern "C" KtStatus KiPulseGeneratorNext(KtPulseGenerator *g, KtShadeContext c) noexcept {
  // A missing generator or operation counts as success and leaves the context untouched, so a loop
  // must end on KiPulseGeneratorFinished, which answers 1 in that case.
  if (!g || !g->next) return KI_STATUS_OK;
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  return reinterpret_cast<ContextOp>(g->next)(g->state, c);
}
extern "C" KtInt32 KiPulseGeneratorFinished(KtPulseGenerator *g) noexcept {
  if (!g || !g->finished) return 1;  // nothing to run
  // Any nonzero answer from the kind becomes 1.
  return reinterpret_cast<StateOp>(g->finished)(g->state) != 0;
}
extern "C" KtStatus KiPulseGeneratorFeedback(KtPulseGenerator *g, KtShadeContext c) noexcept {
  return g && g->feedback ? reinterpret_cast<ContextOp>(g->feedback)(g->state, c) : KI_STATUS_OK;
}
extern "C" KtStatus KiPulseGeneratorPreSample(KtPulseGenerator *g) noexcept {
  return g && g->pre_sample ? reinterpret_cast<StateOp>(g->pre_sample)(g->state) : KI_STATUS_OK;
}
extern "C" KtStatus KiPulseGeneratorSetArg(KtPulseGenerator *g, KtNat32 index, const KtData *cell) noexcept {
  if (!g || !g->set_arg || !cell) return KI_STATUS_BAD_ARGUMENT;
  // The operation takes a writable cell, so it gets a copy and the caller's const cell cannot be
  // changed through it.
  KtData copy = *cell;
  return reinterpret_cast<ArgOp>(g->set_arg)(g->state, index, &copy);
}
extern "C" KtStatus KiPulseGeneratorGetArg(KtPulseGenerator *g, KtNat32 index, KtData *cell) noexcept {
  if (!g || !g->get_arg || !cell) return KI_STATUS_BAD_ARGUMENT;
  return reinterpret_cast<ArgOp>(g->get_arg)(g->state, index, cell);
}

// The shading core answers 1 inside, 0 outside.
extern "C" KtStatus KiPulseMapScreen(KtShadeContext c, KtSCref ring) noexcept {
  // KI_STATUS_FAIL here means the point lies outside the ring, not that the test went wrong.
  return KiShadeContextPointInOffsetPolygon(c, ring) ? KI_STATUS_OK : KI_STATUS_FAIL;
}
extern "C" KtStatus KiPulseMapWorld(KtShadeContext c, KtSCref ring) noexcept {
  return KiShadeContextPointInWorldPolygon(c, ring) ? KI_STATUS_OK : KI_STATUS_FAIL;
}
extern "C" KtStatus KiPulseMapTexture(KtShadeContext c, KtSCref ring) noexcept {
  return KiShadeContextPointInTexturePolygon(c, ring) ? KI_STATUS_OK : KI_STATUS_FAIL;
}
