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
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "imaging/driver_private.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/module.h"

namespace {

// The stack grows by this many slots at a time; a thread's record that starts with two slots has
// seven after its first growth.
constexpr KtNat32 kStackGrowth = 5;

// True for ids that have a usable operation slot. 0x1A0027 to 0x1A002A are left out because they
// name the control, call-back and entry functions, which KiDriverGetCallBack reads from fields of
// their own.
bool names_operation(KtNat32 id) {
  return id >= KI_DRIVER_OP_FIRST && id <= KI_DRIVER_OP_LAST && id != 0x1A0014u &&
         !(id >= 0x1A0027u && id <= 0x1A002Au) && id != 0x1A0035u;
}

// Unchecked index: the id must lie between the first and last operation ids. Ids from outside go
// through kv_id_operation_slot, which tests them first.
KtFunc &slot(KtDriver d, KtNat32 id) { return d->operations[id - KI_DRIVER_OP_FIRST]; }

// F must be the signature that belongs to the id, since nothing checks the cast.
template <class F>
F op(KtDriver d, KtNat32 id) { return reinterpret_cast<F>(slot(d, id)); }

// ---- default control and call-back of entries that give none ----

KtStatus default_control(KtNat32, KtData *) { return KI_STATUS_FAIL; }
KtStatus default_call_back(KtNat32 set, KtNat32, KtFunc *function) {
  // A get must write null, so that KiDriverCreate sees a gap and fill_gaps can close it.
  if (!set && function) *function = nullptr;
  return KV_ID_NOT_DONE;
}

// ---- emulations ----

KtDriver top_driver(KvIdContext *c) { return c->top ? c->top : &c->copy; }

// The recording image begin: keeps the bounds, then the driver's own begin.
KtStatus kv_id_image_begin(KtNat32 x_min, KtNat32 x_max, KtNat32 y_min, KtNat32 y_max) {
  KvIdContext *c = kv_id_vars();
  if (!c) return KI_STATUS_FAIL;
  KtDriver t = top_driver(c);
  // The current driver exists twice, as its registry record and as the context's copy, and either
  // may be on top of the stack. The bounds are written to both, so that an image begun through one
  // can be scanned through the other. A driver that is not current has no second record, and
  // mirror is null.
  KtDriver mirror = t == &c->copy ? c->current : (t == c->current ? &c->copy : nullptr);
  for (KtDriver d : {t, mirror}) {
    if (!d) continue;
    d->recorded_x_min = static_cast<KtInt32>(x_min);
    d->recorded_x_max = static_cast<KtInt32>(x_max);
    d->recorded_y_min = static_cast<KtInt32>(y_min);
    d->recorded_y_max = static_cast<KtInt32>(y_max);
    d->image_begun = 1;
  }
  // The slot holds this recording function, so the driver's own begin has to come from the
  // separate field.
  auto own = reinterpret_cast<KtDriverOpBounds>(t->own_image_begin);
  return own ? own(x_min, x_max, y_min, y_max) : KV_ID_NOT_DONE;
}

// Grows the shared conversion buffer; false when memory runs out (the old one stays).
bool row_buffer(KvIdContext *c, size_t bytes) {
  // The buffer never shrinks; a narrower image reuses the space left by a wider one.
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
  // Adding 0.5 rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128. The tests above keep v
  // below 1, so the sum stays under 256 and the cast cannot overflow.
  return static_cast<KtNat8>(v * 255.0f + 0.5f);
}

// Common start of the scan conversions: the pixel count of the begun image.
KtStatus scan_count(KvIdContext *c, KtDriver t, KtStatus empty, KtNat32 *count) {
  if (!t->image_begun) return KV_ID_NO_ANSWER;
  // Both bounds are inclusive, so 0 to 639 is 640 pixels. The 64-bit type keeps the difference
  // from overflowing. An x_max of 0xFFFFFFFF was recorded as -1 and, with x_min 0, gives a count
  // of 0, for which the caller's own empty status is returned.
  const int64_t n = static_cast<int64_t>(t->recorded_x_max) - t->recorded_x_min + 1;
  if (n <= 0) return empty;
  *count = static_cast<KtNat32>(n);
  return KI_STATUS_OK;
}

// Stands in the float scan slot of drivers without one. It converts the row into the thread's row
// buffer and hands that to the same driver's byte scan. The width comes from the recorded bounds,
// so image begin must have run; otherwise scan_count answers KV_ID_NO_ANSWER.
KtStatus scan_rgb_float_using_nat8(KtNat32 row, const KtFloat *pixels) {
  KvIdContext *c = kv_id_vars();
  if (!c || !pixels) return KI_STATUS_FAIL;
  KtDriver t = top_driver(c);
  KtNat32 n = 0;
  if (KtStatus s = scan_count(c, t, KI_STATUS_FAIL, &n)) return s;
  if (!row_buffer(c, size_t{n} * 3)) return 6;
  for (size_t i = 0; i < size_t{n} * 3; ++i) c->row_buffer[i] = to_nat8(pixels[i]);
  // The operation is called directly, because the driver is already on top of the stack.
  auto scan = op<KtDriverOpScanNat8>(t, KI_DRIVER_OP_SCAN_RGB_NAT8);
  // The pixels lie in the shared buffer, which the next converted row overwrites.
  return scan ? scan(row, c->row_buffer) : KV_ID_NOT_DONE;
}

KtStatus scan_rgba_nat8_using_nat8(KtNat32 row, const KtNat8 *pixels) {
  KvIdContext *c = kv_id_vars();
  if (!c || !pixels) return KI_STATUS_FAIL;
  KtDriver t = top_driver(c);
  KtNat32 n = 0;
  if (KtStatus s = scan_count(c, t, KV_ID_NOT_DONE, &n)) return s;
  if (!row_buffer(c, size_t{n} * 3)) return 6;
  // Copies three bytes of every four and drops the alpha without blending: pixel 2 goes from bytes
  // 8-10 of the source to bytes 6-8 of the buffer.
  for (size_t i = 0; i < n; ++i) std::memcpy(c->row_buffer + i * 3, pixels + i * 4, 3);
  auto scan = op<KtDriverOpScanNat8>(t, KI_DRIVER_OP_SCAN_RGB_NAT8);
  return scan ? scan(row, c->row_buffer) : KV_ID_NOT_DONE;
}

KtStatus primitive_begin_default(KtNat32) { return KI_STATUS_OK; }
KtStatus primitive_end_default() { return KI_STATUS_OK; }

KtStatus default_reset() {
  KvIdContext *c = kv_id_vars();
  if (!c) return KI_STATUS_FAIL;
  KtDriver t = top_driver(c);
  // The driver is pushed once more for the two calls and popped after them, so the depth is the
  // same on return.
  if (!kv_id_push_driver(c, t)) return KI_STATUS_FAIL;
  auto end = op<KtDriverOpVoid>(t, KI_DRIVER_OP_DISPLAY_END);
  auto begin = op<KtDriverOpVoid>(t, KI_DRIVER_OP_DISPLAY_BEGIN);
  KtStatus s = end ? end() : KV_ID_NOT_DONE;
  // Display begin runs even when display end failed; the result combines both statuses.
  s |= begin ? begin() : KV_ID_NOT_DONE;
  kv_id_pop_driver(c);
  return s;
}

// Makes the slots callable. The order matters: the emulations go in first and the null driver's
// functions last, because fill leaves an occupied slot alone and the null functions would
// otherwise take the places meant for the emulations.
void fill_gaps(KtDriver d, bool has_rgba_nat8) {
  // The driver's own begin, or the null driver's in its place, sits in a separate field, because
  // the slot itself is given to the recording begin for every driver.
  if (!d->own_image_begin) d->own_image_begin = kv_id_null_operation(KI_DRIVER_OP_IMAGE_BEGIN);
  slot(d, KI_DRIVER_OP_IMAGE_BEGIN) = reinterpret_cast<KtFunc>(&kv_id_image_begin);
  auto fill = [d](KtNat32 id, KtFunc f) {
    if (!slot(d, id)) slot(d, id) = f;
  };
  fill(KI_DRIVER_OP_SCAN_RGB_FLOAT, reinterpret_cast<KtFunc>(&scan_rgb_float_using_nat8));
  fill(KI_DRIVER_OP_PRIMITIVE_BEGIN, reinterpret_cast<KtFunc>(&primitive_begin_default));
  fill(KI_DRIVER_OP_PRIMITIVE_END, reinterpret_cast<KtFunc>(&primitive_end_default));
  fill(0x1A0026u, reinterpret_cast<KtFunc>(&default_reset));
  if (!has_rgba_nat8) slot(d, KI_DRIVER_OP_SCAN_RGBA_NAT8) = reinterpret_cast<KtFunc>(&scan_rgba_nat8_using_nat8);
  for (KtNat32 id = KI_DRIVER_OP_FIRST; id <= KI_DRIVER_OP_LAST; ++id)
    if (names_operation(id)) fill(id, kv_id_null_operation(id));
}

// Drivers with these names are not made current automatically by KiDriverCreate.
bool is_builtin_name(const char *name) {
  return name && (!std::strcmp(name, "kidrvnul") || !std::strcmp(name, "kidrvimg") || !std::strcmp(name, "vozoziro"));
}

// Asks the entry for one of its functions. An answer of another type counts as none, and the
// caller then installs a default.
KtFunc entry_function(KtDriverEntry entry, KtNat32 query) {
  KtData answer{};
  entry(query, &answer);
  return answer.type == KI_TYPE_FUNC ? answer.value.func : nullptr;
}

// The driver lacks the operation and has the null driver's: what that
// answers (258, nothing done) is no failure of the driver.
bool borrowed(KtDriver d, KtNat32 id) { return slot(d, id) == kv_id_null_operation(id); }

// Compares addresses without reading through the given pointer, so a stale handle can be tested.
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
  if (!kv_id_push_driver(c, d)) return KV_ID_STACK_FAILED;
  auto f = op<F>(d, id);
  KtStatus s = f ? f(args...) : KV_ID_NOT_DONE;
  kv_id_pop_driver(c);
  return s;
}

// Control type the default table gives for reads a driver fails.
struct ControlDefault {
  KtNat32 type;
  // The raw 32 bits of the value, whatever its type: 0xFFFFFFFF reads as -1 in an int32, and
  // 0x3F800000 as 1.0 in a float.
  KtNat32 word;
};

// Chooses the type and value that a failed read reports. A failed read of 0x1A0007, for example,
// answers the float 1.0, and an id not listed answers an unsigned 0.
ControlDefault control_default(KtNat32 control) {
  const KtNat32 minus_one = 0xFFFFFFFFu;
  const KtNat32 one = 0x3F800000u;  // 1.0f
  switch (control) {
    case 0x1A0001u: case 0x1A0003u: return {KI_TYPE_STRING, 0};
    case 0x1A0002u: case 0x1A0008u: case 0x1A001Cu: case 0x1A0020u: return {KI_TYPE_ENUM, 0};
    case 0x1A0006u: case 0x1A000Du: case 0x1A000Eu: case 0x1A0012u: case 0x1A0013u: case 0x1A0022u:
      return {KI_TYPE_GENERIC_PTR, 0};
    case 0x1A0007u: return {KI_TYPE_FLOAT, one};
    case 0x1A0019u: case 0x1A0021u: return {KI_TYPE_FLOAT, 0};
    case 0x1A0014u: case 0x1A0015u: case 0x1A0016u: case 0x1A0017u: case 0x1A0018u: case 0x1A001Bu:
    case 0x1A001Eu:
      return {KI_TYPE_INT32, minus_one};
    case 0x1A001Au: case 0x1A0026u: return {KI_TYPE_BOOLEAN, 0};
    case 0x1A001Fu: return {KI_TYPE_BITFIELD, 0};
    default: return {KI_TYPE_NAT32, 0};
  }
}

}  // namespace

// ---- stack ----

KtDriver kv_id_push_driver(KvIdContext *c, KtDriver driver) noexcept {
  if (!c || !driver) return nullptr;
  // Grows one slot before the stack is full: with capacity 5 the push at depth 4 moves to 10
  // slots. The old block is freed after the new one is filled, so a failed allocation leaves the
  // stack as it was.
  if (c->depth + 1 >= c->capacity) {
    const KtNat32 capacity = c->capacity + kStackGrowth;
    auto *grown = static_cast<KtDriver *>(KiAllocate(capacity * sizeof(KtDriver)));
    if (!grown) return nullptr;
    if (c->depth) std::memcpy(grown, c->stack, c->depth * sizeof(KtDriver));
    KiDeallocate(c->stack);
    c->stack = grown;
    c->capacity = capacity;
  }
  // The stack stores pointers and owns no driver. Each successful push needs one pop, also on
  // error paths.
  c->stack[c->depth++] = driver;
  c->top = driver;
  return driver;
}

KtDriver kv_id_pop_driver(KvIdContext *c) noexcept {
  if (!c || c->depth == 0) return nullptr;
  KtDriver popped = c->stack[--c->depth];
  // An empty stack falls back to the context's copy, so that top_driver still has a driver to
  // give.
  c->top = c->depth ? c->stack[c->depth - 1] : &c->copy;
  return popped;
}

KtFunc *kv_id_operation_slot(KtDriver driver, KtNat32 operation) noexcept {
  return driver && names_operation(operation) ? &slot(driver, operation) : nullptr;
}

// Passes a control to the current driver's copy. A failed set returns the driver's status, while a
// failed read warns, fills the cell with a typed default and answers KI_STATUS_OK.
KtStatus kv_id_forward_control(KvIdContext *c, bool set, KtNat32 control, KtData *cell) noexcept {
  if (control == KI_CONTROL_DRIVER_IMAGE) {  // always the in-memory image driver's
    KtStatus s = kv_id_image_control_variable(set, control, cell);
    if (!s) return KI_STATUS_OK;
    // A failed set leaves the cell alone and raises no warning here; the null image below is for
    // reads.
    if (set) return s;
    cell->type = KI_TYPE_GENERIC_PTR;
    cell->value.ptr = nullptr;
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
    const ControlDefault def = control_default(control);
    *cell = KtData{};
    cell->type = def.type;
    cell->value.n32 = def.word;
  }
  char name[32];
  std::snprintf(name, sizeof name, "%#x", static_cast<unsigned>(control));
  KiDiagnosticBegin(KI_STATUS_WARNING, set ? KV_ID_DIAG_SET_FAILED : KV_ID_DIAG_GET_FAILED, KI_MODULE_DRIVER);
  KiDiagnosticString(name);
  KiDiagnosticString(d->name ? d->name : "");
  KiDiagnosticEnd();
  // Callers of a read cannot tell the default from a real value by the status; the warning is the
  // one sign.
  return set ? s : KI_STATUS_OK;  // a failed read answers the default
}

void kv_id_term_drivers(KvIdContext *c) noexcept {
  while (c->drivers) KiDriverDestroy(c->drivers);
  // The copy holds pointers that came from the destroyed drivers, such as the name, and must not
  // outlive them.
  std::memset(&c->copy, 0, sizeof c->copy);
  c->current = nullptr;
}

// ---- registry ----

KtDriver KiDriverCreate(KtDriverEntry entry) noexcept {
  // Builds a record in stages: control and call-back functions, capability, operations, gaps,
  // name, then registration. The later stages use the earlier ones: the operations are asked for
  // through call_back, and fill_gaps needs to know which slots stayed empty.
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
  // A driver that fails this read keeps the capability 0 from the zeroed record.
  if (d->control_get(KI_CONTROL_DRIVER_CAPABILITY, &cap) == 0) d->capability = cap.value.n32;
  for (KtNat32 id = KI_DRIVER_OP_FIRST; id <= KI_DRIVER_OP_LAST; ++id) {
    if (!names_operation(id)) continue;
    KtFunc answer = nullptr;
    d->call_back(0, id, &answer);
    // The driver's image begin is set aside, because fill_gaps puts the recording begin into its
    // slot.
    if (id == KI_DRIVER_OP_IMAGE_BEGIN) d->own_image_begin = answer;
    else slot(d, id) = answer;
  }
  fill_gaps(d, slot(d, KI_DRIVER_OP_SCAN_RGBA_NAT8) != nullptr);

  KtData name{};
  entry(KI_QUERY_NAME, &name);
  d->name = name.type == KI_TYPE_STRING ? name.value.str : nullptr;
  // New drivers go to the head of the list, so KiDriverFindFromName meets the latest of several
  // with the same name first.
  d->next = c->drivers;
  c->drivers = d;
  ++c->driver_count;

  // The first driver that is not built in becomes current by itself, once per context record and
  // only in mode 0. It is already in the list at this point, which KiDriverDestroy needs in order
  // to find and remove it when the switch fails.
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
  if (!driver || !c) return KV_ID_REFUSED;
  // The null driver is the fallback when the current driver goes away, and the image driver serves
  // the image control, so both stay until shut-down.
  if (!c->shutting_down && (driver == c->null_driver || driver == c->image_driver)) return KV_ID_REFUSED;
  if (!listed(c, driver)) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  // The current driver must be replaced before its record is freed, because KiDriverSet still
  // writes to the old record. The names are compared as pointers, so a record that shares the
  // current one's name string also causes the switch.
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

// Makes a driver current in this order: display end on the old one, copy the new record into the
// context, display begin on the new one. The new driver stays current even if its display begin
// fails; the status tells, and KiDriverCreate undoes the switch by destroying the driver.
KtStatus KiDriverSet(KtDriver driver) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!driver || !c) return KI_STATUS_BAD_ARGUMENT;
  // Pointer comparison again. No display end or begin runs here, but operations that were replaced
  // in the copy alone are overwritten by those of the record.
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
    // The null driver's answers, and those of functions borrowed from it, are left out of the
    // status, since they say nothing about the driver itself.
    if (c->current != c->null_driver && !borrowed(&c->copy, KI_DRIVER_OP_DISPLAY_END)) status |= end;
    kv_id_pop_driver(c);
    c->current->enabled = 0;
  }
  // Set before the record is copied, so that the copy carries the flag too.
  driver->enabled = 1;
  c->copy = *driver;
  c->current = driver;
  // The null argument selects the copy, which by now holds the new driver.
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

// Reads straight from the driver: a failure goes back to the caller without a warning or a default
// value, unlike kv_id_forward_control.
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
  // The control is read first to learn its type, so one that cannot be read cannot be set through
  // this call either.
  if (KtStatus s = d->control_get(control, &current)) {
    KtData id{};
    d->entry(KI_QUERY_ID, &id);
    KiDiagnosticBegin(s, KV_ID_DIAG_CONTROL_READ, KI_MODULE_DRIVER);
    KiDiagnosticInt32(static_cast<KtInt32>(control));
    KiDiagnosticInt32(static_cast<KtInt32>(id.value.n32));
    // The low half is the number within the module: 0x1A0007 is reported as 1703943 above and as 7
    // here.
    KiDiagnosticInt32(static_cast<KtInt32>(control & 0xFFFFu));
    KiDiagnosticEnd();
    return s;
  }
  // No conversion is tried: an int32 cell for a float control is refused before the driver sees
  // it.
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
  // These four ids have fields of their own, and kv_id_operation_slot would answer null for them.
  switch (operation) {
    case 0x1A0027u: return reinterpret_cast<KtFunc>(d->control_get);
    case 0x1A0028u: return reinterpret_cast<KtFunc>(d->control_set);
    case 0x1A0029u: return reinterpret_cast<KtFunc>(d->call_back);
    case 0x1A002Au: return reinterpret_cast<KtFunc>(d->entry);
    default: break;
  }
  KtFunc *s = kv_id_operation_slot(d, operation);
  return s ? *s : nullptr;
}

// Replaces one function in a record, or in the current driver's copy when driver is null; a change
// to one does not reach the other. Null restores the default for the control and call-back
// functions, but leaves an operation slot empty, and running that operation then answers
// KV_ID_NOT_DONE.
KtStatus KiDriverSetCallBack(KtDriver driver, KtNat32 operation, KtFunc function) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  KtDriver d = driver ? driver : &c->copy;
  switch (operation) {
    case 0x1A0027u: d->control_get = function ? reinterpret_cast<KtDriverControlFunc>(function) : default_control; return 0;
    case 0x1A0028u: d->control_set = function ? reinterpret_cast<KtDriverControlFunc>(function) : default_control; return 0;
    case 0x1A0029u: d->call_back = function ? reinterpret_cast<KtDriverCallBackFunc>(function) : default_call_back; return 0;
    default: break;
  }
  KtFunc *s = kv_id_operation_slot(d, operation);
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  *s = function;
  // A replacement begin need not record the bounds. Clearing the flag makes the scan conversions
  // refuse with KV_ID_NO_ANSWER rather than use the width of an earlier image.
  if (operation == KI_DRIVER_OP_IMAGE_BEGIN && function != reinterpret_cast<KtFunc>(&kv_id_image_begin))
    d->image_begun = 0;
  KiSystemUpdate();
  return KI_STATUS_OK;
}

// ---- operation calls ----

KtStatus KiDriverDisplayBegin(KtDriver driver) noexcept { return run<KtDriverOpVoid>(driver, KI_DRIVER_OP_DISPLAY_BEGIN); }
KtStatus KiDriverDisplayEnd(KtDriver driver) noexcept { return run<KtDriverOpVoid>(driver, KI_DRIVER_OP_DISPLAY_END); }
// Bounds are inclusive. The slot normally holds the recording begin, which stores them for the
// float and RGBA scans that follow.
KtStatus KiDriverImageBegin(KtDriver driver, KtNat32 x_min, KtNat32 x_max, KtNat32 y_min, KtNat32 y_max) noexcept {
  return run<KtDriverOpBounds>(driver, KI_DRIVER_OP_IMAGE_BEGIN, x_min, x_max, y_min, y_max);
}
KtStatus KiDriverImageEnd(KtDriver driver) noexcept { return run<KtDriverOpVoid>(driver, KI_DRIVER_OP_IMAGE_END); }
KtStatus KiDriverClear(KtDriver driver) noexcept { return run<KtDriverOpVoid>(driver, KI_DRIVER_OP_CLEAR); }
// Here and in the calls below, a null pointer is refused before anything is pushed, so the driver
// does not see it.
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
