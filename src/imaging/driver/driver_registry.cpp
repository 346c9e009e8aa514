/*
** The driver model: KiDriverCreate turns a driver entry into a record whose
** every operation slot is callable, the registry keeps the records and
** the current driver (of which the context holds a whole copy), the driver
** stack says which driver an operation runs for, and the public calls run
** one operation of a driver.
**
** Gaps in a driver's operations are filled with the null driver's
** functions, except image begin (the recording image begin, which keeps
** the bounds the scan emulations need), scan RGB float and scan RGBA nat8
** (converted to scan RGB nat8), primitive begin and end (nothing, 0) and
** reset (display end, display begin). Gamma in the float scan conversion,
** multiplexing, display parameters and the drawing emulations are not
** built.
*/
#include <bit>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "imaging/driver/driver_private.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kStackGrowth = 5;

bool names_operation(KtNat32 id) {
  return id >= KI_DRIVER_OP_FIRST && id <= KI_DRIVER_OP_LAST && id != KI_DRIVER_OP_NONE &&
         !(id >= KI_DRIVER_SLOT_CONTROL_GET && id <= KI_DRIVER_SLOT_ENTRY) && id != KI_DRIVER_OP_IMAGE_READ;
}

KtFunc &slot(KtDriver d, KtNat32 id) { return d->operations[id - KI_DRIVER_OP_FIRST]; }

template <class F>
F op(KtDriver d, KtNat32 id) { return reinterpret_cast<F>(slot(d, id)); }

// ---- default control and call-back of entries that give none ----

KtStatus default_control(KtNat32, KtData *) { return KI_STATUS_FAIL; }
KtStatus default_call_back(KtNat32 set, KtNat32, KtFunc *function) {
  if (!set && function) *function = nullptr;
  return KI_STATUS_DRIVER_NOT_DONE;
}

// ---- emulations ----

KtDriver top_driver(KvIdContext *c) { return c->top ? c->top : &c->copy; }

// The recording image begin: keeps the bounds, then the driver's own begin.
KtStatus kv_id_image_begin(KtNat32 x_min, KtNat32 x_max, KtNat32 y_min, KtNat32 y_max) {
  KvIdContext *c = kv_id_vars();
  if (!c) return KI_STATUS_FAIL;
  KtDriver t = top_driver(c);
  KtDriver mirror = t == &c->copy ? c->current : (t == c->current ? &c->copy : nullptr);
  for (KtDriver d : {t, mirror}) {
    if (!d) continue;
    d->recorded_x_min = static_cast<KtInt32>(x_min);
    d->recorded_x_max = static_cast<KtInt32>(x_max);
    d->recorded_y_min = static_cast<KtInt32>(y_min);
    d->recorded_y_max = static_cast<KtInt32>(y_max);
    d->image_begun = 1;
  }
  auto own = reinterpret_cast<KtDriverOpBounds>(t->own_image_begin);
  return own ? own(x_min, x_max, y_min, y_max) : KI_STATUS_DRIVER_NOT_DONE;
}

// Grows the shared conversion buffer; false when memory runs out (the old one stays).
bool row_buffer(KvIdContext *c, size_t bytes) {
  if (c->row_size >= bytes) return true;
  auto *grown = static_cast<KtNat8 *>(KiReallocate(c->row_buffer, bytes));
  if (!grown) return false;
  c->row_buffer = grown;
  c->row_size = bytes;
  return true;
}

KtNat8 to_nat8(KtFloat v) {
  if (!(v > 0.0f)) return 0;  // NaN too
  if (v >= 1.0f) return 255;
  return static_cast<KtNat8>(v * 255.0f + 0.5f);
}

// Common start of the scan conversions: the pixel count of the begun image.
KtStatus scan_count(KvIdContext *c, KtDriver t, KtStatus empty, KtNat32 *count) {
  if (!t->image_begun) return KI_STATUS_DRIVER_NO_ANSWER;
  const int64_t n = static_cast<int64_t>(t->recorded_x_max) - t->recorded_x_min + 1;
  if (n <= 0) return empty;
  *count = static_cast<KtNat32>(n);
  return KI_STATUS_OK;
}

KtStatus scan_rgb_float_using_nat8(KtNat32 row, const KtFloat *pixels) {
  KvIdContext *c = kv_id_vars();
  if (!c || !pixels) return KI_STATUS_FAIL;
  KtDriver t = top_driver(c);
  KtNat32 n = 0;
  if (KtStatus s = scan_count(c, t, KI_STATUS_FAIL, &n)) return s;
  if (!row_buffer(c, size_t{n} * 3)) return 6;
  for (size_t i = 0; i < size_t{n} * 3; ++i) c->row_buffer[i] = to_nat8(pixels[i]);
  auto scan = op<KtDriverOpScanNat8>(t, KI_DRIVER_OP_SCAN_RGB_NAT8);
  return scan ? scan(row, c->row_buffer) : KI_STATUS_DRIVER_NOT_DONE;
}

KtStatus scan_rgba_nat8_using_nat8(KtNat32 row, const KtNat8 *pixels) {
  KvIdContext *c = kv_id_vars();
  if (!c || !pixels) return KI_STATUS_FAIL;
  KtDriver t = top_driver(c);
  KtNat32 n = 0;
  if (KtStatus s = scan_count(c, t, KI_STATUS_DRIVER_NOT_DONE, &n)) return s;
  if (!row_buffer(c, size_t{n} * 3)) return 6;
  for (size_t i = 0; i < n; ++i) std::memcpy(c->row_buffer + i * 3, pixels + i * 4, 3);
  auto scan = op<KtDriverOpScanNat8>(t, KI_DRIVER_OP_SCAN_RGB_NAT8);
  return scan ? scan(row, c->row_buffer) : KI_STATUS_DRIVER_NOT_DONE;
}

KtStatus primitive_begin_default(KtNat32) { return KI_STATUS_OK; }
KtStatus primitive_end_default() { return KI_STATUS_OK; }

KtStatus default_reset() {
  KvIdContext *c = kv_id_vars();
  if (!c) return KI_STATUS_FAIL;
  KtDriver t = top_driver(c);
  if (!kv_id_push_driver(c, t)) return KI_STATUS_FAIL;
  auto end = op<KtDriverOpVoid>(t, KI_DRIVER_OP_DISPLAY_END);
  auto begin = op<KtDriverOpVoid>(t, KI_DRIVER_OP_DISPLAY_BEGIN);
  KtStatus s = end ? end() : KI_STATUS_DRIVER_NOT_DONE;
  s |= begin ? begin() : KI_STATUS_DRIVER_NOT_DONE;
  kv_id_pop_driver(c);
  return s;
}

void fill_gaps(KtDriver d, bool has_rgba_nat8) {
  if (!d->own_image_begin) d->own_image_begin = kv_id_null_operation(KI_DRIVER_OP_IMAGE_BEGIN);
  slot(d, KI_DRIVER_OP_IMAGE_BEGIN) = reinterpret_cast<KtFunc>(&kv_id_image_begin);
  auto fill = [d](KtNat32 id, KtFunc f) {
    if (!slot(d, id)) slot(d, id) = f;
  };
  fill(KI_DRIVER_OP_SCAN_RGB_FLOAT, reinterpret_cast<KtFunc>(&scan_rgb_float_using_nat8));
  fill(KI_DRIVER_OP_PRIMITIVE_BEGIN, reinterpret_cast<KtFunc>(&primitive_begin_default));
  fill(KI_DRIVER_OP_PRIMITIVE_END, reinterpret_cast<KtFunc>(&primitive_end_default));
  fill(KI_DRIVER_OP_RESET, reinterpret_cast<KtFunc>(&default_reset));
  if (!has_rgba_nat8) slot(d, KI_DRIVER_OP_SCAN_RGBA_NAT8) = reinterpret_cast<KtFunc>(&scan_rgba_nat8_using_nat8);
  for (KtNat32 id = KI_DRIVER_OP_FIRST; id <= KI_DRIVER_OP_LAST; ++id)
    if (names_operation(id)) fill(id, kv_id_null_operation(id));
}

bool is_builtin_name(const char *name) {
  return name && (!std::strcmp(name, "kidrvnul") || !std::strcmp(name, "kidrvimg") || !std::strcmp(name, "vozoziro"));
}

KtFunc entry_function(KtDriverEntry entry, KtNat32 query) {
  KtData answer{};
  entry(query, &answer);
  return answer.type == KI_TYPE_FUNC ? answer.value.func : nullptr;
}

// The driver lacks the operation and has the null driver's: what that
// answers (258, nothing done) is no failure of the driver.
bool borrowed(KtDriver d, KtNat32 id) { return slot(d, id) == kv_id_null_operation(id); }

bool listed(KvIdContext *c, KtDriver driver) {
  for (KtDriver d = c->drivers; d; d = d->next)
    if (d == driver) return true;
  return false;
}

// Runs one operation on the driver (null: the current driver's copy) as the driver in use.
template <class F, class... A>
KtStatus run(KtDriver driver, KtNat32 id, A... args) {
  KvIdContext *c = kv_id_vars();
  if (!c) return KI_STATUS_FAIL;
  KtDriver d = driver ? driver : &c->copy;
  if (!kv_id_push_driver(c, d)) return KI_STATUS_DRIVER_STACK_FAILED;
  auto f = op<F>(d, id);
  KtStatus s = f ? f(args...) : KI_STATUS_DRIVER_NOT_DONE;
  kv_id_pop_driver(c);
  return s;
}

}  // namespace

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

KtFunc *kv_id_operation_slot(KtDriver driver, KtNat32 operation) noexcept {
  return driver && names_operation(operation) ? &slot(driver, operation) : nullptr;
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

void kv_id_term_drivers(KvIdContext *c) noexcept {
  while (c->drivers) KiDriverDestroy(c->drivers);
  std::memset(&c->copy, 0, sizeof c->copy);
  c->current = nullptr;
}

// ---- registry ----

KtDriver KiDriverCreate(KtDriverEntry entry) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!entry || !c) return nullptr;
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
  if (d->control_get(KI_CONTROL_DRIVER_CAPABILITY, &cap) == 0) d->capability = cap.value.n32;
  for (KtNat32 id = KI_DRIVER_OP_FIRST; id <= KI_DRIVER_OP_LAST; ++id) {
    if (!names_operation(id)) continue;
    KtFunc answer = nullptr;
    d->call_back(0, id, &answer);
    if (id == KI_DRIVER_OP_IMAGE_BEGIN) d->own_image_begin = answer;
    else slot(d, id) = answer;
  }
  fill_gaps(d, slot(d, KI_DRIVER_OP_SCAN_RGBA_NAT8) != nullptr);

  KtData name{};
  entry(KI_QUERY_NAME, &name);
  d->name = name.type == KI_TYPE_STRING ? name.value.str : nullptr;
  d->next = c->drivers;
  c->drivers = d;
  ++c->driver_count;

  if (c->mode == 0 && !c->auto_set && !is_builtin_name(d->name)) {
    if (KI_FAILED(KiDriverSet(d))) {
      KiDiagnosticBegin(KI_STATUS_FAIL, KV_ID_DIAG_MAKE_CURRENT, KI_MODULE_DRIVER);
      KiDiagnosticString(d->name ? d->name : "");
      KiDiagnosticEnd();
      KiDriverDestroy(d);
      return nullptr;
    }
    c->auto_set = 1;
  }
  return d;
}

KtStatus KiDriverDestroy(KtDriver driver) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!driver || !c) return KI_STATUS_DRIVER_REFUSED;
  if (!c->shutting_down && (driver == c->null_driver || driver == c->image_driver)) return KI_STATUS_DRIVER_REFUSED;
  if (!listed(c, driver)) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  if (c->current == driver || (c->copy.name && c->copy.name == driver->name)) {
    if (c->shutting_down) {
      std::memset(&c->copy, 0, sizeof c->copy);
      c->current = nullptr;
    } else {
      status = KiDriverSet(c->null_driver);
    }
  }
  for (KtDriver *link = &c->drivers; *link; link = &(*link)->next)
    if (*link == driver) {
      *link = driver->next;
      break;
    }
  --c->driver_count;
  KiDeallocate(driver);
  return status;
}

KtDriver KiDriverGet(void) noexcept {
  KvIdContext *c = kv_id_vars();
  return c ? c->current : nullptr;
}

KtStatus KiDriverSet(KtDriver driver) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!driver || !c) return KI_STATUS_BAD_ARGUMENT;
  if (c->copy.name && c->copy.name == driver->name) {  // already current: refresh the copy only
    c->copy = *driver;
    c->current = driver;
    KiSystemUpdate();
    return KI_STATUS_OK;
  }
  KtStatus status = KI_STATUS_OK;
  if (!c->shutting_down && c->current) {
    if (!kv_id_push_driver(c, &c->copy)) return status | KI_STATUS_FAIL;
    auto display_end = op<KtDriverOpVoid>(&c->copy, KI_DRIVER_OP_DISPLAY_END);
    KtStatus end = display_end ? display_end() : KI_STATUS_OK;
    if (c->current != c->null_driver && !borrowed(&c->copy, KI_DRIVER_OP_DISPLAY_END)) status |= end;
    kv_id_pop_driver(c);
    c->current->enabled = 0;
  }
  driver->enabled = 1;
  c->copy = *driver;
  c->current = driver;
  KtStatus begin = run<KtDriverOpVoid>(nullptr, KI_DRIVER_OP_DISPLAY_BEGIN);
  if (driver != c->null_driver && !borrowed(driver, KI_DRIVER_OP_DISPLAY_BEGIN)) status |= begin;
  KiSystemUpdate();
  return status;
}

KtDriver KiDriverFindFromName(const char *name) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c || !name) return nullptr;
  for (KtDriver d = c->drivers; d; d = d->next)
    if (d->name && !std::strcmp(d->name, name)) return d;
  return nullptr;
}

KtStatus KiDriverGetControl(KtDriver driver, KtNat32 control, KtData *cell) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c || !cell) return KI_STATUS_BAD_ARGUMENT;
  KtDriver d = driver ? driver : &c->copy;
  return d->control_get ? d->control_get(control, cell) : KI_STATUS_FAIL;
}

KtStatus KiDriverSetControl(KtDriver driver, KtNat32 control, KtData *cell) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c || !cell) return KI_STATUS_BAD_ARGUMENT;
  KtDriver d = driver ? driver : &c->copy;
  if (!d->control_get || !d->control_set) return KI_STATUS_FAIL;
  KtData current{};
  if (KtStatus s = d->control_get(control, &current)) {
    KtData id{};
    d->entry(KI_QUERY_ID, &id);
    KiDiagnosticBegin(s, KV_ID_DIAG_CONTROL_READ, KI_MODULE_DRIVER);
    KiDiagnosticInt32(static_cast<KtInt32>(control));
    KiDiagnosticInt32(static_cast<KtInt32>(id.value.n32));
    KiDiagnosticInt32(static_cast<KtInt32>(control & 0xFFFFu));
    KiDiagnosticEnd();
    return s;
  }
  if (current.type != cell->type) {
    KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_ID_DIAG_CONTROL_TYPE, KI_MODULE_DRIVER);
    KiDiagnosticInt32(static_cast<KtInt32>(cell->type));
    KiDiagnosticInt32(static_cast<KtInt32>(control));
    KiDiagnosticInt32(static_cast<KtInt32>(current.type));
    KiDiagnosticEnd();
    return KI_STATUS_BAD_ARGUMENT;
  }
  return d->control_set(control, cell);
}

KtFunc KiDriverGetCallBack(KtDriver driver, KtNat32 operation) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c) return nullptr;
  KtDriver d = driver ? driver : &c->copy;
  switch (operation) {
    case KI_DRIVER_SLOT_CONTROL_GET: return reinterpret_cast<KtFunc>(d->control_get);
    case KI_DRIVER_SLOT_CONTROL_SET: return reinterpret_cast<KtFunc>(d->control_set);
    case KI_DRIVER_SLOT_CALL_BACK: return reinterpret_cast<KtFunc>(d->call_back);
    case KI_DRIVER_SLOT_ENTRY: return reinterpret_cast<KtFunc>(d->entry);
    default: break;
  }
  KtFunc *s = kv_id_operation_slot(d, operation);
  return s ? *s : nullptr;
}

KtStatus KiDriverSetCallBack(KtDriver driver, KtNat32 operation, KtFunc function) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  KtDriver d = driver ? driver : &c->copy;
  switch (operation) {
    case KI_DRIVER_SLOT_CONTROL_GET: d->control_get = function ? reinterpret_cast<KtDriverControlFunc>(function) : default_control; return 0;
    case KI_DRIVER_SLOT_CONTROL_SET: d->control_set = function ? reinterpret_cast<KtDriverControlFunc>(function) : default_control; return 0;
    case KI_DRIVER_SLOT_CALL_BACK: d->call_back = function ? reinterpret_cast<KtDriverCallBackFunc>(function) : default_call_back; return 0;
    default: break;
  }
  KtFunc *s = kv_id_operation_slot(d, operation);
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  *s = function;
  if (operation == KI_DRIVER_OP_IMAGE_BEGIN && function != reinterpret_cast<KtFunc>(&kv_id_image_begin))
    d->image_begun = 0;
  KiSystemUpdate();
  return KI_STATUS_OK;
}

// ---- operation calls ----

KtStatus KiDriverDisplayBegin(KtDriver driver) noexcept { return run<KtDriverOpVoid>(driver, KI_DRIVER_OP_DISPLAY_BEGIN); }
KtStatus KiDriverDisplayEnd(KtDriver driver) noexcept { return run<KtDriverOpVoid>(driver, KI_DRIVER_OP_DISPLAY_END); }
KtStatus KiDriverImageBegin(KtDriver driver, KtNat32 x_min, KtNat32 x_max, KtNat32 y_min, KtNat32 y_max) noexcept {
  return run<KtDriverOpBounds>(driver, KI_DRIVER_OP_IMAGE_BEGIN, x_min, x_max, y_min, y_max);
}
KtStatus KiDriverImageEnd(KtDriver driver) noexcept { return run<KtDriverOpVoid>(driver, KI_DRIVER_OP_IMAGE_END); }
KtStatus KiDriverClear(KtDriver driver) noexcept { return run<KtDriverOpVoid>(driver, KI_DRIVER_OP_CLEAR); }
KtStatus KiDriverBGColourRGBNat8(KtDriver driver, const KtNat8 *rgb) noexcept {
  return rgb ? run<KtDriverOpColour>(driver, KI_DRIVER_OP_BG_COLOUR_RGB_NAT8, rgb) : KI_STATUS_BAD_ARGUMENT;
}
KtStatus KiDriverScanRGBNat8(KtDriver driver, KtNat32 row, const KtNat8 *pixels) noexcept {
  return pixels ? run<KtDriverOpScanNat8>(driver, KI_DRIVER_OP_SCAN_RGB_NAT8, row, pixels) : KI_STATUS_BAD_ARGUMENT;
}
KtStatus KiDriverScanRGBANat8(KtDriver driver, KtNat32 row, const KtNat8 *pixels) noexcept {
  return pixels ? run<KtDriverOpScanNat8>(driver, KI_DRIVER_OP_SCAN_RGBA_NAT8, row, pixels) : KI_STATUS_BAD_ARGUMENT;
}
KtStatus KiDriverScanRGBFloat(KtDriver driver, KtNat32 row, const KtFloat *pixels) noexcept {
  return pixels ? run<KtDriverOpScanFloat>(driver, KI_DRIVER_OP_SCAN_RGB_FLOAT, row, pixels) : KI_STATUS_BAD_ARGUMENT;
}
KtStatus KiDriverTextOutput(KtDriver driver, const char *text) noexcept {
  return text ? run<KtDriverOpText>(driver, KI_DRIVER_OP_TEXT_OUTPUT, text) : KI_STATUS_BAD_ARGUMENT;
}
KtStatus KiDriverCheckInterrupt(KtDriver driver) noexcept {
  return run<KtDriverOpVoid>(driver, KI_DRIVER_OP_CHECK_INTERRUPT);
}
