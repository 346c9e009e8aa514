/*
** The driver model: KiDriverCreate turns a driver entry into a record whose
** every operation field is callable, the process-wide registry keeps the
** records, each thread keeps its current driver (of which its context
** holds a whole copy), its multiplexed list and its driver stack, which
** says which driver an emulated operation acts for.
**
** Locks: the registry (driver list, names, built-in drivers, primary
** display, automatic-set flag, use counts) is guarded by the shared lock;
** no driver operation runs while it is held. A record's use count is the
** number of threads on which it is current or multiplexed, so a thread
** cannot destroy a record another thread is still sending to.
*/
#include <bit>
#include <cassert>
#include <cstdio>
#include <cstring>

#include "imaging/driver/driver_private.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "system/kit/cells.h"

using namespace kv_id_emulations;

namespace {

constexpr KtNat32 kStackGrowth = 5;

// ---- default control and call-back of entries that give none ----

KtStatus default_control(KtNat32, KtData *) { return KI_STATUS_FAIL; }
KtStatus default_call_back(KtNat32 set, KtNat32, KtFunc *function) {
  if (!set && function) *function = nullptr;
  return KI_STATUS_DRIVER_NOT_DONE;
}

KtFunc entry_function(KtDriverEntry entry, KtNat32 query) {
  KtData answer{};
  entry(query, &answer);
  return answer.type == KI_TYPE_FUNC ? answer.value.func : nullptr;
}

bool is_builtin_name(const char *name) {
  return name && (!std::strcmp(name, "kidrvnul") || !std::strcmp(name, "kidrvimg") || !std::strcmp(name, "vozoziro"));
}

bool listed(KvIdShared *s, KtDriver driver) {
  for (KtDriver d = s->drivers; d; d = d->next)
    if (d == driver) return true;
  return false;
}

// The use count moves with the thread's current driver and members; a
// record is enabled while some thread uses it.
void use(KvIdShared *s, KtDriver d, int delta) {
  if (!d) return;
  std::lock_guard<std::mutex> hold(s->lock);
  d->uses = static_cast<KtNat32>(static_cast<int>(d->uses) + delta);
  d->enabled = d->uses ? 1 : 0;
}

// The thread's copy of a record another thread may be enabling.
void copy_record(KvIdContext *c, KtDriver d) {
  std::lock_guard<std::mutex> hold(c->shared->lock);
  c->copy = *d;
}

// The driver's answer when it lacks the operation and has the null
// driver's: that answer (258, nothing done) is no failure of the driver.
bool borrowed_display_end(KtDriver d) { return d->display_end == kv_id_null_operations().display_end; }
bool borrowed_display_begin(KtDriver d) { return d->display_begin == kv_id_null_operations().display_begin; }

KtStatus call_display(KvIdContext *c, KtDriver d, bool begin) {
  if (!kv_id_push_driver(c, d)) return KI_STATUS_FAIL;
  KtStatus s = begin ? d->display_begin() : d->display_end();
  kv_id_pop_driver(c);
  return s;
}

}  // namespace

// ---- operations by id ----

bool kv_id_get_operation(KtDriver d, KtNat32 operation, KtFunc *function) noexcept {
  switch (operation) {
#define KV_ID_GET(suffix, field, ...)                   \
  case KI_DRIVER_OP_##suffix:                           \
    *function = reinterpret_cast<KtFunc>(d->field);     \
    return true;
    KV_ID_DRIVER_OPS(KV_ID_GET)
#undef KV_ID_GET
    default: return false;
  }
}

bool kv_id_set_operation(KtDriver d, KtNat32 operation, KtFunc function) noexcept {
  switch (operation) {
#define KV_ID_SET(suffix, field, ...)                                \
  case KI_DRIVER_OP_##suffix:                                        \
    d->field = reinterpret_cast<decltype(d->field)>(function);       \
    return true;
    KV_ID_DRIVER_OPS(KV_ID_SET)
#undef KV_ID_SET
    default: return false;
  }
}

// ---- gap filling ----
// Thirteen steps in order. A row whose filler is kv_id_from_null takes the
// null driver's function, one whose filler is an emulation takes it, each
// only where the driver gave none; the special rows are decided by their
// step's own code after the step's plain rows.

namespace {

template <class F, class G>
void fill(F &field, G with) {
  if (!field) field = with;
}

void fill_step(KtDriver d, int step) {
  const _KtDriver &nul = kv_id_null_operations();
#define KV_ID_FILL_ONE(suffix, field, result, params, args, call, wrap, fid, filler, row_step, ...) \
  if (row_step == step) fill(d->field, KV_ID_FILLER_##filler(field));
#define KV_ID_FILLER_kv_id_from_null(field) nul.field
#define KV_ID_FILLER_kv_id_special(field) d->field
#define KV_ID_FILLER_colour_rgb_float_using_nat8(field) &colour_rgb_float_using_nat8
#define KV_ID_FILLER_bgcol_rgb_float_using_nat8(field) &bgcol_rgb_float_using_nat8
#define KV_ID_FILLER_line3_using_line2(field) &line3_using_line2
#define KV_ID_FILLER_line4_using_line2(field) &line4_using_line2
#define KV_ID_FILLER_point3_using_point2(field) &point3_using_point2
#define KV_ID_FILLER_point4_using_point2(field) &point4_using_point2
#define KV_ID_FILLER_primitive_begin_default(field) &primitive_begin_default
#define KV_ID_FILLER_primitive_end_default(field) &primitive_end_default
#define KV_ID_FILLER_scan_rgb_float_using_nat8(field) &scan_rgb_float_using_nat8
#define KV_ID_FILLER_edge_flag_using_colour_rgb_nat8(field) &edge_flag_using_colour_rgb_nat8
#define KV_ID_FILLER_default_reset(field) &default_reset
#define KV_ID_FILLER_image_begin_ext(field) &image_begin_ext
#define KV_ID_FILLER_image_end_ext(field) &image_end_ext
#define KV_ID_FILLER_image_ext(field) &image_ext
#define KV_ID_FILLER_channel_supported(field) &channel_supported
  KV_ID_DRIVER_OPS(KV_ID_FILL_ONE)
#undef KV_ID_FILL_ONE
}

}  // namespace

void kv_id_fill_gaps(KtDriver d, bool has_rgba_nat8) noexcept {
  const _KtDriver &nul = kv_id_null_operations();
  for (int step = 1; step <= 13; ++step) {
    fill_step(d, step);
    switch (step) {
      case 1:  // the field always records; the driver's own begin is called by it
        fill(d->own_image_begin, nul.own_image_begin);
        d->image_begin = &kv_id_image_begin;
        break;
      case 5:
        if (!d->line2 && d->image_primitive) {
          d->line2 = &line2_using_image_primitive;
        } else if (!d->line2) {
          d->line2 = nul.line2;
          d->image_primitive = nul.image_primitive;
        } else if (!d->image_primitive) {
          d->image_primitive = &image_primitive_using_line2;
        }
        break;
      case 8:
        if (!d->point2) {
          d->point2 = &point2_using_line2;
          d->saved_primitive_begin = d->primitive_begin;
          d->primitive_begin = &primitive_begin_set_flag;
        }
        break;
      case 11:
        if (!d->scan_rgba_float)
          d->scan_rgba_float = has_rgba_nat8 ? &scan_rgba_float_using_rgba_nat8 : &scan_rgba_float_using_nat8;
        fill(d->scan_rgba_nat8, &scan_rgba_nat8_using_nat8);
        break;
      default: break;
    }
  }
}

// ---- the driver controls ----

namespace {

constexpr KtNat32 kMinusOne = ~0u;
const KtNat32 kOne = std::bit_cast<KtNat32>(1.0f);

// Every driver control with the value a failed forwarded read answers.
const KvIdDriverControl kDriverControls[] = {
    {KI_CONTROL_DRIVER_NAME, "NAME", KI_TYPE_STRING, 0},
    {KI_CONTROL_DRIVER_DESCRIPTION, "DESCRIPTION", KI_TYPE_ENUM, 0},
    {KI_CONTROL_DRIVER_FILE_SUFFIX, "FILE_SUFFIX", KI_TYPE_STRING, 0},
    {KI_CONTROL_DRIVER_TITLE, "TITLE", KI_TYPE_NAT32, 0},
    {KI_CONTROL_DRIVER_NBUFFERS, "NBUFFERS", KI_TYPE_NAT32, 0},
    {KI_CONTROL_DRIVER_BUFFER, "BUFFER", KI_TYPE_GENERIC_PTR, 0},
    {KI_CONTROL_DRIVER_GAMMA, "GAMMA", KI_TYPE_FLOAT, kOne},
    {KI_CONTROL_DRIVER_CONVERSION, "CONVERSION", KI_TYPE_ENUM, 0},
    {KI_CONTROL_DRIVER_WIDTH, "WIDTH", KI_TYPE_NAT32, 0},
    {KI_CONTROL_DRIVER_HEIGHT, "HEIGHT", KI_TYPE_NAT32, 0},
    {KI_CONTROL_DRIVER_BUFFERING, "BUFFERING", KI_TYPE_NAT32, 0},
    {KI_CONTROL_DRIVER_CLEAR, "CLEAR", KI_TYPE_NAT32, 0},
    {KI_CONTROL_DRIVER_FILE, "FILE", KI_TYPE_GENERIC_PTR, 0},
    {KI_CONTROL_DRIVER_IMAGE, "IMAGE", KI_TYPE_GENERIC_PTR, 0},
    {KI_CONTROL_DRIVER_XOFFSET, "XOFFSET", KI_TYPE_NAT32, 0},
    {KI_CONTROL_DRIVER_YOFFSET, "YOFFSET", KI_TYPE_NAT32, 0},
    {KI_CONTROL_DRIVER_MODE, "MODE", KI_TYPE_NAT32, 0},
    {KI_CONTROL_DRIVER_WINDOW, "WINDOW", KI_TYPE_GENERIC_PTR, 0},
    {KI_CONTROL_DRIVER_COLOUR_MAP, "COLOUR_MAP", KI_TYPE_GENERIC_PTR, 0},
    {KI_CONTROL_DRIVER_RGB_BASE, "RGB_BASE", KI_TYPE_INT32, kMinusOne},
    {KI_CONTROL_DRIVER_RGB_SIZE, "RGB_SIZE", KI_TYPE_INT32, kMinusOne},
    {KI_CONTROL_DRIVER_RGB_R_MULT, "RGB_R_MULT", KI_TYPE_INT32, kMinusOne},
    {KI_CONTROL_DRIVER_RGB_G_MULT, "RGB_G_MULT", KI_TYPE_INT32, kMinusOne},
    {KI_CONTROL_DRIVER_RGB_B_MULT, "RGB_B_MULT", KI_TYPE_INT32, kMinusOne},
    {KI_CONTROL_DRIVER_DITHER_AMP, "DITHER_AMP", KI_TYPE_FLOAT, 0},
    {KI_CONTROL_DRIVER_MAKE_CHILD, "MAKE_CHILD", KI_TYPE_BOOLEAN, 0},
    {KI_CONTROL_DRIVER_GREYSCALE_MIN, "GREYSCALE_MIN", KI_TYPE_INT32, kMinusOne},
    {KI_CONTROL_DRIVER_COMPRESSION, "COMPRESSION", KI_TYPE_ENUM, 0},
    {KI_CONTROL_DRIVER_SET_AT_ORIGIN, "SET_AT_ORIGIN", KI_TYPE_NAT32, 0},
    {KI_CONTROL_DRIVER_PALETTE_CELLS, "PALETTE_CELLS", KI_TYPE_INT32, kMinusOne},
    {KI_CONTROL_DRIVER_CAPABILITY, "CAPABILITY", KI_TYPE_BITFIELD, 0},
    {KI_CONTROL_DRIVER_LOGICAL_UNITS, "LOGICAL_UNITS", KI_TYPE_ENUM, 0},
    {KI_CONTROL_DRIVER_SCALE, "SCALE", KI_TYPE_FLOAT, 0},
    {KI_CONTROL_DRIVER_UNNAMED_POINTER, nullptr, KI_TYPE_GENERIC_PTR, 0},
    {KI_CONTROL_DRIVER_RGB_R_MASK, "RGB_R_MASK", KI_TYPE_NAT32, 0},
    {KI_CONTROL_DRIVER_RGB_G_MASK, "RGB_G_MASK", KI_TYPE_NAT32, 0},
    {KI_CONTROL_DRIVER_RGB_B_MASK, "RGB_B_MASK", KI_TYPE_NAT32, 0},
    {KI_CONTROL_DRIVER_REFRESH_REQUEST, nullptr, KI_TYPE_BOOLEAN, 0},
};
static_assert(sizeof kDriverControls / sizeof *kDriverControls == KI_CONTROL_DRIVER_LAST - KI_CONTROL_DRIVER_FIRST + 1,
              "one row per driver control, in id order");

}  // namespace

const KvIdDriverControl *kv_id_driver_control(KtNat32 control) noexcept {
  if (control < KI_CONTROL_DRIVER_FIRST || control > KI_CONTROL_DRIVER_LAST) return nullptr;
  const KvIdDriverControl *row = &kDriverControls[control - KI_CONTROL_DRIVER_FIRST];
  assert(row->id == control);
  return row;
}

// ---- built-in driver entries ----

KtStatus kv_id_built_in_entry(const KvIdBuiltInDriver &d, KtNat32 query, KtData *answer) noexcept {
  if (!answer) return KI_STATUS_BAD_ARGUMENT;
  if (query == KI_QUERY_NAME) {
    *answer = kv_cell_string(d.name);
    return KI_STATUS_OK;
  }
  KtFunc f = nullptr;
  if (query == KI_QUERY_CONTROL_SET) f = reinterpret_cast<KtFunc>(d.control_set);
  else if (query == KI_QUERY_CONTROL_GET) f = reinterpret_cast<KtFunc>(d.control_get);
  else if (query == KI_QUERY_CALL_BACK) f = reinterpret_cast<KtFunc>(d.call_back);
  else if (query == KI_QUERY_INITIALISE || query == KI_QUERY_TERMINATE) f = reinterpret_cast<KtFunc>(d.life);
  if (!f) return KiEntryDriver(query, answer);
  *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(f));
  return KI_STATUS_OK;
}

// ---- stack ----
// Invariant: stack[0] is the context's copy while the module runs; the
// array grows by five entries when a push finds depth == capacity - 1.

KtDriver kv_id_push_driver(KvIdContext *c, KtDriver driver) noexcept {
  if (!c || !driver) return nullptr;
  if (c->depth + 1 >= c->capacity) {
    const KtNat32 capacity = c->capacity + kStackGrowth;
    auto *grown = static_cast<KtDriver *>(KiAllocate(capacity * sizeof(KtDriver)));
    if (!grown) return nullptr;
    if (c->depth) std::memcpy(grown, c->stack, c->depth * sizeof(KtDriver));
    KiDeallocate(c->stack);
    c->stack = grown;
    c->capacity = capacity;
  }
  c->stack[c->depth++] = driver;
  c->top = driver;
  return driver;
}

KtDriver kv_id_pop_driver(KvIdContext *c) noexcept {
  if (!c || c->depth == 0) return nullptr;
  KtDriver popped = c->stack[--c->depth];
  c->top = c->depth ? c->stack[c->depth - 1] : &c->copy;
  return popped;
}

KtStatus kv_id_forward_control(KvIdContext *c, bool set, KtNat32 control, KtData *cell) noexcept {
  if (control == KI_CONTROL_DRIVER_IMAGE) {  // always the in-memory image driver's
    KtStatus s = kv_id_image_control_variable(set, control, cell);
    if (!s) return KI_STATUS_OK;
    if (set) return s;
    *cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
    KiDiagnosticBegin(KI_STATUS_WARNING, KV_ID_DIAG_GET_FAILED, KI_MODULE_DRIVER);
    KiDiagnosticString("KI_CONTROL_DRIVER_IMAGE");
    KiDiagnosticString("kidrvimg");
    KiDiagnosticEnd();
    return KI_STATUS_OK;
  }
  KtDriver d = &c->copy;
  KtStatus s = set ? (d->control_set ? d->control_set(control, cell) : KI_STATUS_FAIL)
                   : (d->control_get ? d->control_get(control, cell) : KI_STATUS_FAIL);
  if (!s) return KI_STATUS_OK;
  if (!set) {
    const KvIdDriverControl *row = kv_id_driver_control(control);
    *cell = row ? kv_cell_word(row->type, row->fallback) : kv_cell_nat32(0);
  }
  char name[32];
  std::snprintf(name, sizeof name, "%#x", static_cast<unsigned>(control));
  KiDiagnosticBegin(KI_STATUS_WARNING, set ? KV_ID_DIAG_SET_FAILED : KV_ID_DIAG_GET_FAILED, KI_MODULE_DRIVER);
  KiDiagnosticString(name);
  KiDiagnosticString(d->name ? d->name : "");
  KiDiagnosticEnd();
  return set ? s : KI_STATUS_OK;  // a failed read answers the default
}

// ---- threads ----

void kv_id_thread_start(KvIdContext *c) noexcept {
  KvIdShared *s = c->shared;
  KtDriver nul = s ? s->null_driver : nullptr;
  if (!nul) return;
  copy_record(c, nul);  // every field callable before the thread sets a driver
  c->current = nul;
  use(s, nul, +1);
}

void kv_id_thread_end(KvIdContext *c) noexcept {
  KvIdShared *s = c->shared;
  while (c->mux_head) {
    KvIdMuxNode *n = c->mux_head;
    c->mux_head = n->next;
    use(s, n->driver, -1);
    KiDeallocate(n);
  }
  c->mux_tail = nullptr;
  use(s, c->current, -1);
  c->current = nullptr;
}

// The shared record starts with an empty list (its initialisers).
KtStatus kv_id_init_driver(KvIdContext *c) noexcept {
  std::memset(&c->copy, 0, sizeof c->copy);
  c->current = nullptr;
  return kv_id_push_driver(c, &c->copy) ? KI_STATUS_OK : KI_STATUS_DRIVER_STACK_FAILED;
}

void kv_id_term_driver(KvIdContext *c) noexcept {
  KvIdShared *s = c->shared;
  while (s->drivers) KiDriverDestroy(s->drivers);
  KiDeallocate(s->names);
  s->names = nullptr;
  s->names_capacity = 0;
  std::memset(&c->copy, 0, sizeof c->copy);
  c->current = nullptr;
}

// ---- registry ----

KtDriver KiDriverCreate(KtDriverEntry entry) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!entry || !c) return nullptr;
  KvIdShared *s = c->shared;
  auto d = static_cast<KtDriver>(KiAllocate(sizeof(struct _KtDriver)));
  if (!d) return nullptr;
  std::memset(d, 0, sizeof *d);
  d->entry = entry;
  KtFunc f = entry_function(entry, KI_QUERY_CONTROL_GET);
  d->control_get = f ? reinterpret_cast<KtDriverControlFunc>(f) : default_control;
  f = entry_function(entry, KI_QUERY_CONTROL_SET);
  d->control_set = f ? reinterpret_cast<KtDriverControlFunc>(f) : default_control;
  f = entry_function(entry, KI_QUERY_CALL_BACK);
  d->call_back = f ? reinterpret_cast<KtDriverCallBackFunc>(f) : default_call_back;

  KtData cap{};
  if (KiDriverGetControl(d, KI_CONTROL_DRIVER_CAPABILITY, &cap) == 0) d->capability = cap.value.n32;
  for (KtNat32 id = KI_DRIVER_OP_FIRST; id <= KI_DRIVER_OP_LAST; ++id) {
    KtFunc answer = nullptr;
    if (!kv_id_get_operation(d, id, &answer)) continue;  // names no operation
    answer = nullptr;
    d->call_back(0, id, &answer);
    if (id == KI_DRIVER_OP_IMAGE_BEGIN) d->own_image_begin = reinterpret_cast<decltype(d->own_image_begin)>(answer);
    else kv_id_set_operation(d, id, answer);
  }
  kv_id_fill_gaps(d, d->scan_rgba_nat8 != nullptr);

  KtData name{};
  entry(KI_QUERY_NAME, &name);
  d->name = name.type == KI_TYPE_STRING ? name.value.str : nullptr;
  bool make_current = false;
  {
    std::lock_guard<std::mutex> hold(s->lock);
    d->next = s->drivers;
    s->drivers = d;
    ++s->driver_count;
    make_current = c->mode == 0 && !s->auto_set && !is_builtin_name(d->name);
    if (make_current) s->auto_set = 1;
  }
  if (make_current && KI_FAILED(KiDriverSet(d))) {
    KiDiagnosticBegin(KI_STATUS_FAIL, KV_ID_DIAG_MAKE_CURRENT, KI_MODULE_DRIVER);
    KiDiagnosticString(d->name ? d->name : "");
    KiDiagnosticEnd();
    {
      std::lock_guard<std::mutex> hold(s->lock);
      s->auto_set = 0;
    }
    KiDriverDestroy(d);
    return nullptr;
  }
  KtData again{};
  if (d->control_get(KI_CONTROL_DRIVER_CAPABILITY, &again) == 0 && (again.value.n32 & KI_DRIVER_CAPABILITY_PRIMARY_DISPLAY)) {
    std::lock_guard<std::mutex> hold(s->lock);
    s->primary_display = d;
  }
  return d;
}

KtStatus KiDriverDestroy(KtDriver driver) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!driver || !c) return KI_STATUS_DRIVER_REFUSED;
  KvIdShared *s = c->shared;
  KvIdMuxNode *member = nullptr;
  for (KvIdMuxNode *n = c->mux_head; n; n = n->next)
    if (n->driver == driver) member = n;
  const bool current_here = !c->mux_head && c->current == driver;
  {
    std::lock_guard<std::mutex> hold(s->lock);
    if (!s->shutting_down &&
        (driver == s->null_driver || driver == s->image_driver || driver == s->multiplexer))
      return KI_STATUS_DRIVER_REFUSED;
    if (!listed(s, driver)) return KI_STATUS_BAD_ARGUMENT;
    // Still in use on another thread: its copies would outlive the record.
    const KtNat32 here = (member ? 1u : 0u) + (c->current == driver ? 1u : 0u);
    if (!s->shutting_down && driver->uses > here) return KI_STATUS_DRIVER_REFUSED;
  }
  KtStatus status = KI_STATUS_OK;
  if (member) {
    if (!s->shutting_down) {
      if (!kv_id_push_driver(c, driver)) return KI_STATUS_FAIL;
      driver->display_end();
      kv_id_pop_driver(c);
    }
    for (KvIdMuxNode **link = &c->mux_head, *prev = nullptr; *link; prev = *link, link = &(*link)->next)
      if (*link == member) {
        *link = member->next;
        if (c->mux_tail == member) c->mux_tail = prev;
        break;
      }
    use(s, driver, -1);
    KiDeallocate(member);
  } else if (current_here) {
    if (s->shutting_down) {
      std::memset(&c->copy, 0, sizeof c->copy);
      use(s, driver, -1);
      c->current = nullptr;
    } else {
      status = KiDriverSet(s->null_driver);
    }
  }
  std::lock_guard<std::mutex> hold(s->lock);
  if (s->primary_display == driver) s->primary_display = nullptr;
  for (KtDriver *link = &s->drivers; *link; link = &(*link)->next)
    if (*link == driver) {
      *link = driver->next;
      break;
    }
  --s->driver_count;
  KiDeallocate(driver);
  return status;
}

KtDriver KiDriverGet(void) noexcept {
  KvIdContext *c = kv_id_vars();
  return c ? c->current : nullptr;
}

namespace {

// KiDriverSet without its closing system update; *update says whether the
// set went far enough to want one.
KtStatus driver_set(KtDriver driver, bool *update) noexcept {
  *update = false;
  KvIdContext *c = kv_id_vars();
  if (!driver || !c || driver == c->shared->multiplexer) return KI_STATUS_BAD_ARGUMENT;
  KvIdShared *s = c->shared;
  KtStatus status = KI_STATUS_OK;
  bool dissolved = false, was_member = false;
  if (c->mux_head) {  // setting one driver ends multiplexing
    while (c->mux_head) {
      KvIdMuxNode *n = c->mux_head;
      if (n->driver == driver) {
        was_member = true;
      } else {
        if (!kv_id_push_driver(c, n->driver)) return status | KI_STATUS_FAIL;
        // A member whose display never began has nothing to end: that is no failure of the set.
        if (!s->shutting_down)
          if (const KtStatus ended = n->driver->display_end(); ended != KI_STATUS_DRIVER_NOT_DONE) status |= ended;
        kv_id_pop_driver(c);
      }
      c->mux_head = n->next;
      use(s, n->driver, -1);
      KiDeallocate(n);
    }
    c->mux_tail = nullptr;
    if (s->multiplexer) call_display(c, s->multiplexer, false);
    use(s, c->current, -1);  // the multiplexer was current
    c->current = nullptr;
    dissolved = true;
  }
  const bool unbegun = c->current && c->current == c->unbegun;
  if ((c->current == driver && !unbegun) || was_member) {  // already current: refresh the copy only
    if (c->current != driver) {
      use(s, c->current, -1);
      use(s, driver, +1);
    }
    copy_record(c, driver);
    c->current = driver;
    *update = true;
    return status;
  }
  if (!dissolved && !s->shutting_down && c->current && c->copy.display_end && !unbegun) {
    if (!kv_id_push_driver(c, &c->copy)) return status | KI_STATUS_FAIL;
    KtStatus end = c->copy.display_end();
    if (c->current != s->null_driver && !borrowed_display_end(&c->copy)) status |= end;
    kv_id_pop_driver(c);
  }
  use(s, c->current, -1);
  use(s, driver, +1);
  copy_record(c, driver);
  c->current = driver;
  KtStatus begin = call_display(c, &c->copy, true);
  if (driver != s->null_driver && !borrowed_display_begin(driver)) status |= begin;
  c->unbegun = KI_FAILED(begin) ? driver : nullptr;
  *update = true;
  return status;
}

}  // namespace

KtStatus KiDriverSet(KtDriver driver) noexcept {
  bool update;
  const KtStatus status = driver_set(driver, &update);
  if (update) KiSystemUpdate();
  return status;
}

KtStatus KiDriverEnable(KtDriver driver) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!driver || !c) return KI_STATUS_DRIVER_REFUSED;
  KvIdShared *s = c->shared;
  KtDriver mux = s->multiplexer;
  auto start = [&]() -> KtStatus {  // the multiplexer takes over, the old current its first member
    auto *n = static_cast<KvIdMuxNode *>(KiAllocate(sizeof(KvIdMuxNode)));
    if (!n) return KI_STATUS_NO_MEMORY;
    *n = KvIdMuxNode{c->current, nullptr};
    c->mux_head = c->mux_tail = n;  // the old current's use passes to its node
    use(s, mux, +1);
    copy_record(c, mux);
    c->current = mux;
    return KI_STATUS_OK;
  };
  if (driver == mux) {
    if (c->current == mux) return KI_STATUS_OK;
    KtStatus st = start();
    KiSystemUpdate();
    return st;
  }
  if (driver == c->current || driver == &c->copy) return KI_STATUS_OK;
  for (KvIdMuxNode *n = c->mux_head; n; n = n->next)
    if (n->driver == driver) {
      KiSystemUpdate();
      return KI_STATUS_OK;
    }
  if (!c->mux_head)
    if (KtStatus st = start()) return st;
  auto *n = static_cast<KvIdMuxNode *>(KiAllocate(sizeof(KvIdMuxNode)));
  if (!n) return KI_STATUS_NO_MEMORY;
  *n = KvIdMuxNode{driver, nullptr};
  c->mux_tail->next = n;
  c->mux_tail = n;
  use(s, driver, +1);
  KtStatus status = call_display(c, driver, true);
  KiSystemUpdate();
  return status;
}

KtStatus KiDriverGetEnabled(KtNat32 *count, KtDriver **drivers) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!count || !drivers || !c) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 n = 0;
  for (KvIdMuxNode *m = c->mux_head; m; m = m->next) ++n;
  KtDriver *list = nullptr;
  if (n) {
    list = static_cast<KtDriver *>(KiAllocate(n * sizeof(KtDriver)));
    if (!list) return KI_STATUS_NO_MEMORY;
    KtNat32 i = 0;
    for (KvIdMuxNode *m = c->mux_head; m; m = m->next) list[i++] = m->driver;
  }
  *count = n;
  *drivers = list;
  return KI_STATUS_OK;
}

KtDriver KiDriverFindFromName(const char *name) noexcept {
  KvIdShared *s = kv_id_shared();
  if (!s || !name) return nullptr;
  std::lock_guard<std::mutex> hold(s->lock);
  for (KtDriver d = s->drivers; d; d = d->next)
    if (d->name && !std::strcmp(d->name, name)) return d;
  return nullptr;
}

KtStatus KiDriverGetControl(KtDriver driver, KtNat32 control, KtData *cell) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c || !cell) return KI_STATUS_BAD_ARGUMENT;
  KtDriver d = driver ? driver : &c->copy;
  if (!kv_id_push_driver(c, d)) return KI_STATUS_DRIVER_STACK_FAILED;
  KtStatus s = d->control_get ? d->control_get(control, cell) : KI_STATUS_FAIL;
  kv_id_pop_driver(c);
  return s;
}

KtStatus KiDriverSetControl(KtDriver driver, KtNat32 control, KtData *cell) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c || !cell) return KI_STATUS_BAD_ARGUMENT;
  KtDriver d = driver ? driver : &c->copy;
  if (!d->control_get || !d->control_set) return KI_STATUS_FAIL;
  if (!kv_id_push_driver(c, d)) return KI_STATUS_DRIVER_STACK_FAILED;
  KtData current{};
  KtStatus s = d->control_get(control, &current);
  if (s) {
    KtData id{};
    d->entry(KI_QUERY_ID, &id);
    KiDiagnosticBegin(s, KV_ID_DIAG_CONTROL_READ, KI_MODULE_DRIVER);
    KiDiagnosticInt32(static_cast<KtInt32>(control));
    KiDiagnosticInt32(static_cast<KtInt32>(id.value.n32));
    KiDiagnosticInt32(static_cast<KtInt32>(control & 0xFFFFu));
    KiDiagnosticEnd();
  } else if (current.type != cell->type) {
    KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_ID_DIAG_CONTROL_TYPE, KI_MODULE_DRIVER);
    KiDiagnosticInt32(static_cast<KtInt32>(cell->type));
    KiDiagnosticInt32(static_cast<KtInt32>(control));
    KiDiagnosticInt32(static_cast<KtInt32>(current.type));
    KiDiagnosticEnd();
    s = KI_STATUS_BAD_ARGUMENT;
  } else {
    s = d->control_set(control, cell);
  }
  kv_id_pop_driver(c);
  return s;
}

namespace {

// The function a record holds for an operation or one of its own slots.
KtFunc slot_function(KtDriver d, KtNat32 operation) noexcept {
  KtFunc f = nullptr;
  switch (operation) {
    case KI_DRIVER_SLOT_CONTROL_GET: f = reinterpret_cast<KtFunc>(d->control_get); break;
    case KI_DRIVER_SLOT_CONTROL_SET: f = reinterpret_cast<KtFunc>(d->control_set); break;
    case KI_DRIVER_SLOT_CALL_BACK: f = reinterpret_cast<KtFunc>(d->call_back); break;
    case KI_DRIVER_SLOT_ENTRY: f = reinterpret_cast<KtFunc>(d->entry); break;
    default: kv_id_get_operation(d, operation, &f); break;
  }
  return f;
}

}  // namespace

bool kv_id_entry_registered(KtDriverEntry entry) noexcept {
  KvIdShared *s = kv_id_shared();
  if (!s || !entry) return false;
  std::lock_guard<std::mutex> hold(s->lock);
  for (KtDriver d = s->drivers; d; d = d->next)
    if (d->entry == entry) return true;
  return false;
}

bool kv_id_function_fits(KtNat32 operation, KtFunc function) noexcept {
  KvIdShared *s = kv_id_shared();
  if (!s || !function) return false;
  std::lock_guard<std::mutex> hold(s->lock);
  for (KtDriver d = s->drivers; d; d = d->next)
    if (slot_function(d, operation) == function) return true;
  return false;
}

KtFunc KiDriverGetCallBack(KtDriver driver, KtNat32 operation) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c) return nullptr;
  KtDriver d = driver ? driver : c->current;
  if (!d) return nullptr;
  const KtFunc f = slot_function(d, operation);
  bool enabled;
  {
    std::lock_guard<std::mutex> hold(c->shared->lock);
    enabled = d->enabled || d == &c->copy;
  }
  if (f && !enabled) {
    KiDiagnosticBegin(KI_SEVERITY_WARNING, KV_ID_DIAG_NOT_ENABLED, KI_MODULE_DRIVER);
    KiDiagnosticString(d->name ? d->name : "");
    KiDiagnosticEnd();
  }
  return f;
}

namespace {

// KiDriverSetCallBack without its closing system update (which a set that
// stored the function wants).
KtStatus driver_set_call_back(KtDriver driver, KtNat32 operation, KtFunc function) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  KtDriver d = driver ? driver : c->current;
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  switch (operation) {
    case KI_DRIVER_SLOT_CONTROL_GET:
      d->control_get = function ? reinterpret_cast<KtDriverControlFunc>(function) : default_control;
      break;
    case KI_DRIVER_SLOT_CONTROL_SET:
      d->control_set = function ? reinterpret_cast<KtDriverControlFunc>(function) : default_control;
      break;
    case KI_DRIVER_SLOT_CALL_BACK:
      d->call_back = function ? reinterpret_cast<KtDriverCallBackFunc>(function) : default_call_back;
      break;
    case KI_DRIVER_SLOT_ENTRY:
      if (!function) return KI_STATUS_BAD_ARGUMENT;
      d->entry = reinterpret_cast<KtDriverEntry>(function);
      break;
    default:
      if (!kv_id_set_operation(d, operation, function)) return KI_STATUS_BAD_ARGUMENT;
      if (operation == KI_DRIVER_OP_IMAGE_BEGIN && function != reinterpret_cast<KtFunc>(&kv_id_image_begin))
        d->image_begun = 0;
      if (!function) return KI_STATUS_BAD_ARGUMENT;  // stored, and said to be no function
      break;
  }
  if (d == c->current) {  // the copy follows the current driver
    if (operation >= KI_DRIVER_SLOT_CONTROL_GET && operation <= KI_DRIVER_SLOT_ENTRY) {
      c->copy.control_get = d->control_get;
      c->copy.control_set = d->control_set;
      c->copy.call_back = d->call_back;
      c->copy.entry = d->entry;
    } else {
      kv_id_set_operation(&c->copy, operation, function);
      if (operation == KI_DRIVER_OP_IMAGE_BEGIN) c->copy.image_begun = d->image_begun;
    }
  }
  return KI_STATUS_OK;
}

}  // namespace

KtStatus KiDriverSetCallBack(KtDriver driver, KtNat32 operation, KtFunc function) noexcept {
  const KtStatus status = driver_set_call_back(driver, operation, function);
  if (status == KI_STATUS_OK) KiSystemUpdate();
  return status;
}

KtStatus KvDriverSetWithCallBack(KtDriver driver, KtNat32 operation, KtFunc function, KtFunc *previous) noexcept {
  bool update;
  KtStatus status = driver_set(driver, &update);
  if (previous) *previous = KiDriverGetCallBack(driver, operation);
  const KtStatus set = driver_set_call_back(driver, operation, function);
  if (update || set == KI_STATUS_OK) KiSystemUpdate();
  return status | set;
}

KtStatus KiDriverGetList(const char ***names, KtNat32 *count) noexcept {
  KvIdShared *s = kv_id_shared();
  if (!names || !count || !s) return KI_STATUS_BAD_ARGUMENT;
  std::lock_guard<std::mutex> hold(s->lock);
  *count = s->driver_count;
  *names = nullptr;
  if (!s->driver_count) return KI_STATUS_OK;
  auto *list = static_cast<const char **>(KiAllocate(s->driver_count * sizeof(const char *)));
  if (!list) return KI_STATUS_NO_MEMORY;
  KtNat32 i = s->driver_count;
  for (KtDriver d = s->drivers; d; d = d->next) list[--i] = d->name;  // oldest first
  *names = list;
  return KI_STATUS_OK;
}
