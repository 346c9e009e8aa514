// C++ only.
/*
** The bytecode machine's guest as bound engine functions see it. Programs
** run on a 32-bit machine inside a sandboxed address space: 4-byte
** addresses and 28-byte typed cells (`_data`). A native call hands its
** stub the thread's argument cells and a result record; the stub reaches
** guest memory only through the guest context (KvGuest) that the machine
** installs in a per-thread slot around the call, so this kit never links
** against the machine.
**
** Included by the binding adapters (vm_binding.h), the machine (which
** implements KvGuest) and test fixtures (which implement it over a small
** arena). The slot functions are exported so a test executable sets the
** engine's slot, not a copy of its own.
*/
#ifndef KV_SS_VM_GUEST_H
#define KV_SS_VM_GUEST_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ki/api.h"
#include "ki/types.h"

// An address in the guest space. 0 is never mapped.
using KvGuestAddress = KtNat32;

// A typed cell as bytecode lays it out: the type code, then 24 value bytes
// holding the value from their first byte. 4-aligned, so a double is read
// and written through kv_guest_cell_double / _set_double.
struct _data {
  KtNat32 type;
  union {
    KtInt32 i32;
    KtNat32 n32;
    KtFloat f32;
    KtNat16 n16;
    KtInt16 i16;
    KtNat8 n8;
    KvGuestAddress address;  // strings, pointers, handles
    KtFloat f[6];
    KtNat32 words[6];
    unsigned char bytes[24];
  } value;
};
static_assert(sizeof(_data) == 28 && alignof(_data) == 4, "the guest cell is 28 bytes, 4-aligned");
static_assert(offsetof(_data, value) == 4, "guest value area follows the type word");

// Guest array cells: the element count in value word 0, the elements'
// guest address in value word 1.
constexpr size_t KV_GUEST_ARRAY_COUNT_WORD = 0;
constexpr size_t KV_GUEST_ARRAY_DATA_WORD = 1;

inline KtDouble kv_guest_cell_double(const _data &cell) noexcept {
  KtDouble d;
  std::memcpy(&d, cell.value.bytes, sizeof d);
  return d;
}
inline void kv_guest_cell_set_double(_data &cell, KtDouble d) noexcept { std::memcpy(cell.value.bytes, &d, sizeof d); }

// A guest cell of `type`, zeroed whole.
inline _data kv_guest_cell(KtNat32 type) noexcept {
  _data cell;
  std::memset(&cell, 0, sizeof cell);
  cell.type = type;
  return cell;
}

// What a native call gives back: flag 0 delivers the value (a 32-bit
// result in its first 4 bytes, or a double in all 8), flag 1 none.
struct _KtVMReturnValue {
  KtNat32 flag;
  union {
    KtNat32 n32;
    KtInt32 i32;
    KtFloat f32;
    KtDouble f64;
    KvGuestAddress address;
    KtNat32 words[2];
    unsigned char bytes[8];
  } value;
};
static_assert(sizeof(_KtVMReturnValue::value) == 8, "an 8-byte value area");

constexpr KtNat32 KV_VM_RESULT_VALUE = 0;
constexpr KtNat32 KV_VM_RESULT_NONE = 1;

// The one stub signature: the call's cells in parameter order (the
// thread's native cells, a host view of guest memory), their number, the
// record to fill. The machine ignores nothing else.
using KvVmStub = void (*)(_data *args, unsigned count, _KtVMReturnValue *result);

// Access rights of a mapping or an exported region.
constexpr KtNat32 KV_GUEST_READ = 1;
constexpr KtNat32 KV_GUEST_WRITE = 2;
constexpr KtNat32 KV_GUEST_READ_WRITE = KV_GUEST_READ | KV_GUEST_WRITE;

// Why a binding gave up on a call (KvGuest::fault).
enum KvGuestFault : KtNat32 {
  KV_GUEST_FAULT_ARGUMENTS = 1,  // too few cells, or a cell whose type does not fit the parameter
  KV_GUEST_FAULT_ACCESS = 2,     // an address that maps nothing with the right asked for
  KV_GUEST_FAULT_HANDLE = 3,     // a handle that is unknown or made for another type
  KV_GUEST_FAULT_REFUSED = 4,    // a binding that bytecode may not call
  KV_GUEST_FAULT_EXPORT = 5,     // a result or out value that could not be exported
};

// The guest address space of the run on this thread, as bindings use it.
// Implemented by the machine; every member is safe on any input and never
// throws. Handle kinds tell handles of different C++ types apart
// (kv_guest_kind<T>()), so a handle made for one type is not accepted
// for another.
class KvGuest {
 public:
  // Host view of [address, address + size) when the whole range lies in
  // one region that grants `access`; null otherwise (and for address 0).
  virtual void *map(KvGuestAddress address, size_t size, KtNat32 access) noexcept = 0;
  // A readable, NUL-terminated string of at most `limit` bytes with its
  // NUL at address; null when there is none.
  virtual const char *map_string(KvGuestAddress address, size_t limit) noexcept = 0;
  // Makes [host, host + size) visible to the guest with `access` until the
  // current run ends; its guest address, or 0 when it cannot.
  virtual KvGuestAddress export_region(void *host, size_t size, KtNat32 access) noexcept = 0;
  // A copy of [bytes, bytes + size) the guest sees with `access` until the
  // current run ends, held by the machine (a value whose record may go
  // while the run holds its address); 0 when it cannot.
  virtual KvGuestAddress export_copy(const void *bytes, size_t size, KtNat32 access) noexcept = 0;
  // Ends, before the run does, every export of the current run that
  // reaches into [host, host + size): a binding about to free memory it
  // exported calls this, so a kept guest address traps instead of
  // reaching the freed bytes. Its addresses are not handed out again.
  virtual void revoke(const void *host, size_t size) noexcept = 0;
  // The guest address of [host, host + size) when that lies inside one
  // region the guest maps (memory a binding was handed through map); 0
  // otherwise.
  virtual KvGuestAddress address_of(const void *host, size_t size) noexcept = 0;
  // The handle of an engine object or host function (stable while the
  // machine lives; a handle maps no memory); 0 for null or when none can
  // be made.
  virtual KvGuestAddress handle_of(const void *object, KtNat32 kind) noexcept = 0;
  // The handle of an object the engine only lends for the current run (a
  // node of a ring its owner may free natively once the run is over): the
  // handle it already has of that kind, else one that ends with the
  // outermost run, so a copy the program keeps traps in a later run.
  virtual KvGuestAddress lend(const void *object, KtNat32 kind) noexcept = 0;
  // The object behind a handle of that kind; null for 0, a forged handle
  // or one made for another kind.
  virtual void *object_of(KvGuestAddress handle, KtNat32 kind) noexcept = 0;
  // The handle `object` already has of that kind, or 0: never makes one
  // (a node of a list answers by it only while the program holds it).
  virtual KvGuestAddress known(const void *object, KtNat32 kind) noexcept = 0;
  // Forgets every handle of `object`, of any kind, and of everything it
  // holds (adopt), at any depth: a binding that freed it calls this, so a
  // handle kept by bytecode resolves to nothing after.
  virtual void release(const void *object) noexcept = 0;
  // Records that `holder` holds `child` (a block of a pool, a node of a
  // list): releasing the holder releases the child. `child` has a handle.
  virtual void adopt(const void *child, const void *holder) noexcept = 0;
  // Releases everything `holder` holds, keeping the holder's own handles
  // (a pool made empty).
  virtual void release_held(const void *holder) noexcept = 0;
  // Reports a diagnostic naming the bound function; the machine stops the
  // run once the native returns.
  virtual void fault(KvGuestFault why, const char *function) noexcept = 0;

 protected:
  ~KvGuest() = default;
};

KI_BEGIN_DECLS
// The guest of the calling thread's current native call, or null.
KI_API KvGuest *kv_ss_vm_guest_current(void) KI_NOEXCEPT;
// Installs `guest` for the calling thread and returns the one it replaces
// (nested runs restore it).
KI_API KvGuest *kv_ss_vm_guest_swap(KvGuest *guest) KI_NOEXCEPT;
KI_END_DECLS

// Installs a guest for one scope on this thread.
class KvGuestScope {
 public:
  explicit KvGuestScope(KvGuest *guest) noexcept : previous_(kv_ss_vm_guest_swap(guest)) {}
  ~KvGuestScope() { kv_ss_vm_guest_swap(previous_); }
  KvGuestScope(const KvGuestScope &) = delete;
  KvGuestScope &operator=(const KvGuestScope &) = delete;

 private:
  KvGuest *previous_;
};

// Revokes the current run's exports into [host, host + size), if a run
// is on this thread (KvGuest::revoke).
inline void kv_guest_revoke(const void *host, size_t size) noexcept {
  if (KvGuest *g = kv_ss_vm_guest_current()) g->revoke(host, size);
}

// Whether [p, p + bytes) lies inside one guest region of the current run
// (memory a binding was handed, mapped for its first element only): what a
// binding checks before a function reads further than its arguments say.
// Faults the run, naming `function`, when it does not; false without a run.
inline bool kv_guest_holds(const void *p, uint64_t bytes, const char *function) noexcept {
  KvGuest *g = kv_ss_vm_guest_current();
  if (!g) return false;
  if (p && bytes <= SIZE_MAX && g->address_of(p, size_t(bytes))) return true;
  g->fault(KV_GUEST_FAULT_ACCESS, function);
  return false;
}

// A handle kind per C++ type: a hash of the type's name, the same in every
// library and executable.
constexpr KtNat32 kv_guest_kind_hash(const char *text, size_t n) noexcept {
  KtNat32 h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(text[i])) * 16777619u;
  return h ? h : 1u;
}
template <class T>
constexpr KtNat32 kv_guest_kind() noexcept {
  constexpr const char *name = __PRETTY_FUNCTION__;
  size_t n = 0;
  while (name[n]) ++n;
  return kv_guest_kind_hash(name, n);
}

// The kind under which untyped pointers (void *, KtGenericPtr and pointer
// cells with no element type) travel as handles.
constexpr KtNat32 KV_GUEST_KIND_GENERIC = kv_guest_kind<void>();
// The kind of host functions handed out in cells (KI_TYPE_FUNC) and
// untyped; the same as a KtFunc parameter's.
constexpr KtNat32 KV_GUEST_KIND_FUNCTION = kv_guest_kind<KtFunc>();

// Longest string a binding maps from the guest, NUL included.
constexpr size_t KV_GUEST_STRING_LIMIT = 65536;

// Host blocks kept for an object a binding made (copies of guest strings
// the object holds on to): freed by kv_guest_forget when a binding frees
// the object. Process-wide, under a lock; false when memory runs out.
bool kv_guest_keep(const void *object, void *block) noexcept;
void kv_guest_forget(const void *object) noexcept;

// Converts a guest cell to a host cell: numbers by value; strings mapped
// (read only); typed pointers mapped for one element; arrays mapped for
// their count; untyped pointers, functions and cells of cells through
// handles. `access` is what the callee may do through the cell's
// pointers. False, with `out` a null cell, when an address or handle does
// not resolve.
bool kv_guest_cell_to_host(KvGuest &guest, const _data &in, KtData *out, KtNat32 access) noexcept;
// Whether a guest cell's value lies in guest memory (a string unless
// `text_allowed`, a mapped pointer, a mapped array): what a host that keeps
// the cell must not be handed.
bool kv_guest_cell_reaches_guest(const _data &cell, bool text_allowed) noexcept;
// Whether a guest cell would hand the host a function (a function cell
// that is not null): bytecode has none of its own to give (vm_binding.h).
bool kv_guest_cell_holds_function(const _data &cell) noexcept;
// Whether a guest cell names an untyped host pointer (a generic pointer,
// or an array of them, that is not null): a host's own value, which a
// host that keeps the cell and later reads through it must not take from
// a program.
bool kv_guest_cell_holds_untyped(const _data &cell) noexcept;
// Converts a host cell to a guest cell: numbers by value; strings exported
// read only; typed pointers and arrays exported with `access`; untyped
// pointers and functions as handles (a pointer the guest itself gave,
// mapped back, keeps its guest address). False, with `out` a null cell,
// when something cannot be exported.
bool kv_guest_cell_from_host(KvGuest &guest, const KtData &in, _data *out, KtNat32 access) noexcept;

#endif
