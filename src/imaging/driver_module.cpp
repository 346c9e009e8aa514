/*
** The image-driver module (26, "kidriver"): its entry, the context record
** with its per-thread copies, the module controls (kept here or forwarded
** to the current driver), the call-back table that reads and replaces the
** current driver's operations, and the bytecode bindings of the functions
** built here.
**
** Start-up order: context, driver stack, null driver, in-memory image
** driver, codecs; shut-down undoes it after destroying every image still
** listed on the calling thread.
*/
#include <cstdio>
#include <cstring>

#include "imaging/driver_private.h"
#include "ki/context.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "system/kit/module_descriptor.h"
#include "system/kit/vm_binding.h"

namespace {

constexpr KtNat32 kBuildTime = 0x509A8269u;
// kv_id_push_driver grows the stack as soon as depth + 1 reaches the capacity, so five slots take
// four drivers and the fifth push moves to a larger block.
constexpr KtNat32 kStackStart = 5;

// Null means the module is not initialised; kv_id_vars tests it before it asks for the thread's
// own record.
KvIdContext *g_main = nullptr;  // the record made by initialise

// ---- context ----

KtStatus contx_copy(void *source, void **slot) {
  // The new record starts as a byte copy of the source and is then cut loose from it: every block
  // that contx_delete frees must be replaced or nulled here, or two records would free the same
  // memory. Pointers that stay as copied, such as the title and the driver list head, still refer
  // to the source's objects.
  auto *c = static_cast<KvIdContext *>(KiAllocate(sizeof(KvIdContext)));
  if (!c) return KI_STATUS_NO_MEMORY;
  std::memcpy(c, source, sizeof *c);
  c->image_head = c->image_tail = nullptr;  // images stay with the thread that made them
  // The thread starts with no current driver. An operation run on the zeroed copy finds an empty
  // slot and answers KV_ID_NOT_DONE until KiDriverSet is called.
  std::memset(&c->copy, 0, sizeof c->copy);
  c->current = nullptr;
  c->interrupted = 0;
  c->binding = nullptr;
  c->row_buffer = nullptr;
  c->row_size = 0;
  // module_control reads this flag to refuse a new title from a thread's record.
  c->is_copy = 1;
  c->stack = static_cast<KtDriver *>(KiAllocate(2 * sizeof(KtDriver)));
  if (!c->stack) {
    // The slot is left unwritten on failure, so the half-made record must be freed here.
    KiDeallocate(c);
    return KI_STATUS_NO_MEMORY;
  }
  c->capacity = 2;
  // The bottom entry is the address of this record's own copy, not of the source's. KiDriverSet
  // overwrites the copy in place, so the entry follows the current driver without a change to the
  // stack.
  c->stack[0] = c->top = &c->copy;
  c->depth = 1;
  *slot = c;
  return KI_STATUS_OK;
}

// Frees what a thread's record owns. The title is left alone, because contx_copy took over the
// source's pointer.
KtStatus contx_delete(void *record) {
  auto *c = static_cast<KvIdContext *>(record);
  if (!c) return KI_STATUS_OK;
  while (c->binding) {  // bindings a worker left open
    KtImageDriverState *b = c->binding;
    // The link is read before its node is freed.
    c->binding = b->previous;
    KiDeallocate(b);
  }
  KiDeallocate(c->row_buffer);
  KiDeallocate(c->stack);
  KiDeallocate(c);
  return KI_STATUS_OK;
}

KtStatus contx_update(void *) { return KI_STATUS_OK; }

// Frees the main record and what hangs on it. It can be called after a failed init_vars: with no
// record it returns at once, and with a partly filled one the zeroed fields are what it sees.
void term_vars() {
  if (!g_main) return;
  KiDeallocate(g_main->title);
  KiDeallocate(g_main->row_buffer);
  KiDeallocate(g_main->stack);
  KiDeallocate(g_main);
  g_main = nullptr;
  KiContextUnregister(KI_MODULE_DRIVER);
}

KtStatus init_vars() {
  g_main = static_cast<KvIdContext *>(KiAllocate(sizeof(KvIdContext)));
  if (!g_main) return KI_STATUS_NO_MEMORY;
  // Fields not set below rely on this zeroing: mode, auto_set and shutting_down all start at 0,
  // which lets KiDriverCreate make the first suitable driver current.
  std::memset(g_main, 0, sizeof *g_main);
  KtStatus status = KiContextRegister(KI_MODULE_DRIVER, g_main, contx_copy, contx_delete, contx_update);
  g_main->enable_32bpp = 1;
  g_main->text_push = KI_TRUE;
  g_main->clear = KI_TRUE;
  g_main->read_gamma = 1.0f;
  g_main->stack = static_cast<KtDriver *>(KiAllocate(kStackStart * sizeof(KtDriver)));
  if (!g_main->stack) status |= KI_STATUS_NO_MEMORY;
  // The capacity must match the block really held; 0 makes the next push allocate one before it
  // writes.
  g_main->capacity = g_main->stack ? kStackStart : 0;
  return status;
}

KtStatus driver_initialise() noexcept {
  // A repeated call leaves the existing record and its drivers as they are.
  if (g_main) return KI_STATUS_OK;
  KtStatus status = init_vars();
  if (KI_FAILED(status)) {
    term_vars();
    return status;
  }
  // The copy goes to the bottom of the stack before any driver exists, so that the top entry is
  // the current driver whenever no operation is running. driver_terminate takes it off again.
  if (!kv_id_push_driver(g_main, &g_main->copy)) status |= KV_ID_STACK_FAILED;
  // The statuses are ORed together, so a failing step is reported but does not keep the later ones
  // from running.
  status |= kv_id_init_kidrvnul(g_main);
  status |= kv_id_init_kidrvimg(g_main);
  status |= kv_id_init_image_codec(g_main);
  return status;
}

KtStatus driver_terminate() noexcept {
  if (!g_main) return KI_STATUS_OK;
  KvIdContext *c = g_main;
  // This must be set before the steps below: KiDriverDestroy refuses the null and image drivers
  // without it, and would answer the loss of the current driver by switching to the null driver
  // instead of clearing the copy.
  c->shutting_down = 1;
  KtStatus status = kv_id_term_image_codec(c);
  status |= kv_id_term_kidrvimg(c);
  status |= kv_id_term_kidrvnul(c);
  kv_id_pop_driver(c);
  kv_id_term_images(c);
  kv_id_term_drivers(c);
  // The record goes last, since all the steps above work on it.
  term_vars();
  return status;
}

// ---- module controls ----

struct ModuleControl {
  KtNat32 id;
  KtNat32 type;
  // module_control moves exactly four bytes at this offset, so a field named in the table must be
  // four bytes wide.
  size_t offset;  // of the value in KvIdContext
};

#define KV_ID_FIELD(f) offsetof(KvIdContext, f)
const ModuleControl kModuleControls[] = {
    {KI_CONTROL_DRIVER_BUFFERING, KI_TYPE_BOOLEAN, KV_ID_FIELD(buffering)},
    {KI_CONTROL_DRIVER_CLEAR, KI_TYPE_BOOLEAN, KV_ID_FIELD(clear)},
    {KI_CONTROL_DRIVER_MODE, KI_TYPE_BITFIELD, KV_ID_FIELD(mode)},
    {KI_CONTROL_DRIVER_SET_AT_ORIGIN, KI_TYPE_BOOLEAN, KV_ID_FIELD(set_at_origin)},
    {KI_CONTROL_DRIVER_DEFER_DECODE, KI_TYPE_BOOLEAN, KV_ID_FIELD(defer_decode)},
    {KI_CONTROL_DRIVER_KEEP_COMPRESSED, KI_TYPE_BOOLEAN, KV_ID_FIELD(keep_compressed)},
    {KI_CONTROL_DRIVER_SUB_IMAGE, KI_TYPE_BOOLEAN, KV_ID_FIELD(sub_image)},
    {KI_CONTROL_DRIVER_READ_GAMMA_MODE, KI_TYPE_ENUM, KV_ID_FIELD(gamma_mode)},
    {KI_CONTROL_DRIVER_READ_GAMMA, KI_TYPE_FLOAT, KV_ID_FIELD(read_gamma)},
    {KI_CONTROL_DRIVER_GAMMA_OUTPUT, KI_TYPE_BOOLEAN, KV_ID_FIELD(gamma_output)},
    {KI_CONTROL_DRIVER_SCAN_GAMMA, KI_TYPE_BOOLEAN, KV_ID_FIELD(scan_gamma)},
    {KI_CONTROL_DRIVER_TEXT_PUSH, KI_TYPE_BOOLEAN, KV_ID_FIELD(text_push)},
};
#undef KV_ID_FIELD

// Null tells module_control that the value is not kept in a plain field; it then tries the title
// and the current driver.
const ModuleControl *module_control(KtNat32 id) {
  for (const ModuleControl &m : kModuleControls)
    if (m.id == id) return &m;
  return nullptr;
}

// Names of the driver controls 0x1A0001-0x1A0021 for diagnostics 585 and 591.
const char *const kControlNames[] = {
    "NAME", "DESCRIPTION", "FILE_SUFFIX", "TITLE", "NBUFFERS", "BUFFER", "GAMMA", "CONVERSION",
    "WIDTH", "HEIGHT", "BUFFERING", "CLEAR", "FILE", "IMAGE", "XOFFSET", "YOFFSET", "MODE",
    "WINDOW", "COLOUR_MAP", "RGB_BASE", "RGB_SIZE", "RGB_R_MULT", "RGB_G_MULT", "RGB_B_MULT",
    "DITHER_AMP", "MAKE_CHILD", "GREYSCALE_MIN", "COMPRESSION", "SET_AT_ORIGIN", "PALETTE_CELLS",
    "CAPABILITY", "LOGICAL_UNITS", "SCALE",
};
static_assert(sizeof kControlNames / sizeof *kControlNames == 0x21, "one name per id 0x1A0001-0x1A0021");

// Raises a warning with the control's name and the driver concerned. The name is found by distance
// from the first id: 0x1A0007 is entry 6 and gives KI_CONTROL_DRIVER_GAMMA. An id outside the
// named range is printed in hexadecimal.
void report_control(KvIdContext *c, KtInt32 number, KtNat32 control) {
  char name[48];
  if (control >= KI_CONTROL_DRIVER_FIRST && control <= 0x1A0021u)
    std::snprintf(name, sizeof name, "KI_CONTROL_DRIVER_%s", kControlNames[control - KI_CONTROL_DRIVER_FIRST]);
  else
    std::snprintf(name, sizeof name, "%#x", static_cast<unsigned>(control));
  // The image control is served by the in-memory image driver whichever driver is current, so that
  // one is named for it.
  const KtDriver named = control == KI_CONTROL_DRIVER_IMAGE ? c->image_driver : &c->copy;
  KiDiagnosticBegin(KI_STATUS_WARNING, number, KI_MODULE_DRIVER);
  KiDiagnosticString(name);
  KiDiagnosticString(named && named->name ? named->name : "");
  KiDiagnosticEnd();
}

// Serves a get or a set in this order: fields of the record, the title, then the current driver
// for other ids in the driver range. An id outside the range gives a warning but still answers
// KI_STATUS_OK, as does a rejected gamma, so the status alone does not tell a caller that a value
// was taken.
KtStatus module_control(bool set, KtNat32 control, KtData *cell) {
  KvIdContext *c = kv_id_vars();
  if (!c || !cell) return KI_STATUS_FAIL;
  if (const ModuleControl *m = module_control(control)) {
    auto *field = reinterpret_cast<unsigned char *>(c) + m->offset;
    if (!set) {
      cell->type = m->type;
      std::memcpy(&cell->value, field, 4);
      return KI_STATUS_OK;
    }
    // Written as a negated comparison so that NaN is rejected along with zero, negative and tiny
    // values.
    if (control == KI_CONTROL_DRIVER_READ_GAMMA && !(cell->value.f32 > 1e-4f)) {
      report_control(c, KV_ID_DIAG_SET_FAILED, control);  // the display gamma stays
      return KI_STATUS_OK;
    }
    std::memcpy(field, &cell->value, 4);
    return KI_STATUS_OK;
  }
  if (control == KI_CONTROL_DRIVER_TITLE) {
    if (!set) {
      cell->type = KI_TYPE_STRING;
      // The caller gets the record's own string, not a duplicate; the next title set on the main
      // record frees it.
      cell->value.str = c->title;
      return KI_STATUS_OK;
    }
    if (c->is_copy) return KI_STATUS_FAIL;  // the title belongs to the main record
    char *copy = nullptr;
    if (cell->value.str) {
      const size_t n = std::strlen(cell->value.str) + 1;
      // The new string is made before the old one is freed. Running out of memory therefore keeps
      // the old title, and a caller may pass back the very pointer that a get returned. A null
      // string clears the title.
      copy = static_cast<char *>(KiAllocate(n));
      if (!copy) return KI_STATUS_NO_MEMORY;
      std::memcpy(copy, cell->value.str, n);
    }
    KiDeallocate(c->title);
    c->title = copy;
    return KI_STATUS_OK;
  }
  if (control >= KI_CONTROL_DRIVER_FIRST && control <= KI_CONTROL_DRIVER_LAST)
    return kv_id_forward_control(c, set, control, cell);
  report_control(c, set ? KV_ID_DIAG_SET_FAILED : KV_ID_DIAG_GET_FAILED, control);
  return KI_STATUS_OK;
}

KtStatus control_set(KtNat32 control, KtData *cell) noexcept { return module_control(true, control, cell); }
KtStatus control_get(KtNat32 control, KtData *cell) noexcept { return module_control(false, control, cell); }

// ---- call-backs ----

struct FunctionId {
  KtNat32 id;
  KtFunc function;
};

// The casts drop the signatures, so a caller must cast an entry back to the function's real type
// before calling it.
#define KV_ID_FN(id, f) {id, reinterpret_cast<KtFunc>(&f)}
const FunctionId kFunctions[] = {
    KV_ID_FN(0x1A003Bu, KiDriverDisplayBegin),   KV_ID_FN(0x1A003Cu, KiDriverDisplayEnd),
    KV_ID_FN(0x1A003Du, KiDriverImageBegin),     KV_ID_FN(0x1A003Eu, KiDriverImageEnd),
    KV_ID_FN(0x1A003Fu, KiDriverClear),          KV_ID_FN(0x1A0044u, KiDriverScanRGBNat8),
    KV_ID_FN(0x1A0045u, KiDriverScanRGBFloat),   KV_ID_FN(0x1A004Bu, KiDriverTextOutput),
    KV_ID_FN(0x1A004Eu, KiDriverCheckInterrupt), KV_ID_FN(0x1A0066u, KiDriverScanRGBANat8),
    KV_ID_FN(0x1A043Fu, KiDriverGetCallBack),    KV_ID_FN(0x1A0440u, KiDriverSetCallBack),
    KV_ID_FN(0x1A0441u, KiImageDeallocateData),  KV_ID_FN(0x1A0442u, KiImageAllocateData),
    KV_ID_FN(0x1A0443u, KiImageDestroy),         KV_ID_FN(0x1A0446u, KiImageCreate),
    KV_ID_FN(0x1A044Au, KiDriverGet),            KV_ID_FN(0x1A044Bu, KiDriverSet),
    KV_ID_FN(0x1A044Cu, KiDriverFindFromName),   KV_ID_FN(0x1A044Eu, KiDriverDestroy),
    KV_ID_FN(0x1A044Fu, KiDriverCreate),         KV_ID_FN(0x1A0450u, KiImageRead),
    KV_ID_FN(0x1A045Eu, KiDriverBGColourRGBNat8), KV_ID_FN(0x1A0461u, KiImageSetDepth),
    KV_ID_FN(0x1A0462u, KiImageSetAttribute),    KV_ID_FN(0x1A0463u, KiImageGetAttribute),
    KV_ID_FN(0x1A0468u, KiImageCodecGetCallBack), KV_ID_FN(0x1A0469u, KiImageCodecSetCallBack),
    KV_ID_FN(0x1A046Au, KiImageDataBegin),       KV_ID_FN(0x1A046Bu, KiImageDataEnd),
    KV_ID_FN(0x1A046Cu, KiImageDataDecode),
};
#undef KV_ID_FN

// Looks first among the operations of the current driver's copy, which can be read and replaced,
// then in the fixed table, which can only be read. Without a context the operation lookup is
// skipped, but a get from the table still works.
KtStatus call_back(KtNat32 mode, KtNat32 callback, KtData *cell) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  KtFunc *slot = c ? kv_id_operation_slot(&c->copy, callback) : nullptr;
  if (slot && mode == KI_CALL_BACK_GET) {
    cell->type = KI_TYPE_FUNC;
    cell->value.func = *slot;
    return KI_STATUS_OK;
  }
  if (slot && mode == KI_CALL_BACK_SET) {
    // The null driver argument selects the current driver's copy, so the replacement lasts until
    // KiDriverSet next overwrites that copy.
    return KiDriverSetCallBack(nullptr, callback, reinterpret_cast<KtFunc>(cell->value.ptr));
  }
  if (mode == KI_CALL_BACK_GET) {
    for (const FunctionId &f : kFunctions)
      if (f.id == callback) {
        cell->type = KI_TYPE_FUNC;
        cell->value.func = f.function;
        return KI_STATUS_OK;
      }
    // An unknown id gives the caller a defined null answer as well as the error status.
    cell->type = KI_TYPE_NULL;
    cell->value.ptr = nullptr;
  }
  return KI_STATUS_BAD_ARGUMENT;
}

// ---- bytecode bindings (the functions built here, in the module's order) ----

const KvVmBinding kBindings[] = {
    {"KiImageCodecGetCallBack", &KvVmStubFor<&KiImageCodecGetCallBack>::call},
    {"KiImageCodecSetCallBack", &KvVmStubFor<&KiImageCodecSetCallBack>::call},
    {"KiDriverScanRGBANat8", &KvVmStubFor<&KiDriverScanRGBANat8>::call},
    {"KiDriverGetControl", &KvVmStubFor<&KiDriverGetControl>::call},
    {"KiDriverSetControl", &KvVmStubFor<&KiDriverSetControl>::call},
    {"KiDriverTextOutput", &KvVmStubFor<&KiDriverTextOutput>::call},
    {"KiDriverScanRGBFloat", &KvVmStubFor<&KiDriverScanRGBFloat>::call},
    {"KiDriverScanRGBNat8", &KvVmStubFor<&KiDriverScanRGBNat8>::call},
    {"KiDriverImageEnd", &KvVmStubFor<&KiDriverImageEnd>::call},
    {"KiDriverImageBegin", &KvVmStubFor<&KiDriverImageBegin>::call},
    {"KiDriverDisplayEnd", &KvVmStubFor<&KiDriverDisplayEnd>::call},
    {"KiDriverDisplayBegin", &KvVmStubFor<&KiDriverDisplayBegin>::call},
    {"KiImageSetDepth", &KvVmStubFor<&KiImageSetDepth>::call},
    {"KiDriverBGColourRGBNat8", &KvVmStubFor<&KiDriverBGColourRGBNat8>::call},
    {"KiDriverClear", &KvVmStubFor<&KiDriverClear>::call},
    {"KiDriverCheckInterrupt", &KvVmStubFor<&KiDriverCheckInterrupt>::call},
    {"KiDriverSetCallBack", &KvVmStubFor<&KiDriverSetCallBack>::call},
    {"KiImageDataDecode", &KvVmStubFor<&KiImageDataDecode>::call},
    {"KiImageDataEnd", &KvVmStubFor<&KiImageDataEnd>::call},
    {"KiImageDataBegin", &KvVmStubFor<&KiImageDataBegin>::call},
    {"KiImageSetAttribute", &KvVmStubFor<&KiImageSetAttribute>::call},
    {"KiImageGetAttribute", &KvVmStubFor<&KiImageGetAttribute>::call},
    {"KiImageDeallocateData", &KvVmStubFor<&KiImageDeallocateData>::call},
    {"KiImageAllocateData", &KvVmStubFor<&KiImageAllocateData>::call},
    {"KiImageDestroy", &KvVmStubFor<&KiImageDestroy>::call},
    {"KiImageCreate", &KvVmStubFor<&KiImageCreate>::call},
    {"KiImageRead", &KvVmStubFor<&KiImageRead>::call},
    {"KiDriverGet", &KvVmStubFor<&KiDriverGet>::call},
    {"KiDriverSet", &KvVmStubFor<&KiDriverSet>::call},
    {"KiDriverFindFromName", &KvVmStubFor<&KiDriverFindFromName>::call},
    {"KiDriverDestroy", &KvVmStubFor<&KiDriverDestroy>::call},
    {"KiDriverCreate", &KvVmStubFor<&KiDriverCreate>::call},
    {"KiEntryDriver", &KvVmStubFor<&KiEntryDriver>::call},
};

KtStatus driver_update() noexcept {
  KvIdContext *c = kv_id_vars();
  // The registration mark lives in the context record; before initialisation there is none, and
  // the call does nothing.
  return c ? kv_vm_register_once(c->bindings_registered, kBindings) : KI_STATUS_OK;
}

const char *process_name(KtNat32 process) noexcept { return process == 1 ? "Read Image" : nullptr; }

// The fields are filled by position, so the null entries hold places and must stay where they are.
const KtModuleDescriptor kDriverModule = {
    KI_MODULE_DRIVER, "kidriver", KV_SS_BANNER, KV_SS_VERSION, KV_SS_BUILD_TAG, kBuildTime, true,
    control_set, control_get,
    driver_initialise, nullptr, nullptr, driver_terminate, driver_update, call_back,
    nullptr, nullptr, process_name, nullptr,
};

}  // namespace

// Gives the calling thread's record, or the main one when the thread has none. Null means that the
// module is not initialised, and callers must check for it.
KvIdContext *kv_id_vars() noexcept {
  if (!g_main) return nullptr;
  auto *c = static_cast<KvIdContext *>(KiContext(KI_MODULE_DRIVER));
  return c ? c : g_main;
}

void kv_id_report(KtStatus status, KtInt32 number) noexcept {
  KiDiagnosticBegin(status, number, KI_MODULE_DRIVER);
  KiDiagnosticEnd();
}

KtStatus KiEntryDriver(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kDriverModule, query, answer);
}
