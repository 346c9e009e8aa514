/*
** The standard-library bindings (see vm_stdlib.h). Most are generated from
** the C library's own signatures like any engine binding, with the buffer
** lengths of kKvVmExtents; strcpy, strcat and strncmp are written here
** because how far they reach depends on the strings themselves. Stubs run
** on the calling bytecode thread and keep no state.
*/
#include "vm/stdlib/vm_stdlib.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

// fgetpos and fsetpos hand the guest the position record itself: it holds
// no host pointer.
template <>
struct KvVmGuestRecord<fpos_t> : std::true_type {};

namespace {

// A hand-written stub's frame: the guest, the cells, the fault; the failure
// value of R when anything does not resolve.
template <class R, class Body>
void hand_stub(const char *name, unsigned needed, _data *cells, unsigned count, _KtVMReturnValue *result,
               Body body) noexcept {
  std::memset(result, 0, sizeof *result);
  KvGuest *guest = kv_ss_vm_guest_current();
  if (!guest) return kv_bind_failure_value<R>(result, KI_STATUS_BAD_ARGUMENT);
  KvVmCall call{guest, name, cells, 0};
  if (count < needed) call.fail(KV_GUEST_FAULT_ARGUMENTS);
  else body(call, result);
  if (call.fault) {
    kv_bind_failure_value<R>(result, KI_STATUS_BAD_ARGUMENT);
    guest->fault(static_cast<KvGuestFault>(call.fault), name);
  }
}

// The string at cell i, or null with a fault.
const char *string_at(KvVmCall &call, unsigned i, KvGuestAddress *address) noexcept {
  if (!call.address(i, address)) return nullptr;
  const char *s = call.guest->map_string(*address, KV_GUEST_STRING_LIMIT);
  if (!s) call.fail(KV_GUEST_FAULT_ACCESS);
  return s;
}

// strcpy and strcat: the destination must be writable as far as the
// copy reaches. Overlapping strings copy as memmove would.
void stub_strcpy(_data *cells, unsigned count, _KtVMReturnValue *result) noexcept {
  hand_stub<char *>("strcpy", 2, cells, count, result, [&](KvVmCall &call, _KtVMReturnValue *r) {
    KvGuestAddress to, from;
    if (!call.address(0, &to)) return;
    const char *source = string_at(call, 1, &from);
    if (!source) return;
    const size_t n = std::strlen(source) + 1;
    char *destination = static_cast<char *>(call.guest->map(to, n, KV_GUEST_READ_WRITE));
    if (!destination) return call.fail(KV_GUEST_FAULT_ACCESS);
    std::memmove(destination, source, n);
    r->value.address = to;
  });
}

void stub_strcat(_data *cells, unsigned count, _KtVMReturnValue *result) noexcept {
  hand_stub<char *>("strcat", 2, cells, count, result, [&](KvVmCall &call, _KtVMReturnValue *r) {
    KvGuestAddress to, from;
    const char *head = string_at(call, 0, &to);
    const char *tail = head ? string_at(call, 1, &from) : nullptr;
    if (!tail) return;
    const size_t h = std::strlen(head), t = std::strlen(tail) + 1;
    char *destination = static_cast<char *>(call.guest->map(to, h + t, KV_GUEST_READ_WRITE));
    if (!destination) return call.fail(KV_GUEST_FAULT_ACCESS);
    std::memmove(destination + h, tail, t);
    r->value.address = to;
  });
}

// strncmp reads up to n bytes of each side, or to its NUL if that comes
// first.
void stub_strncmp(_data *cells, unsigned count, _KtVMReturnValue *result) noexcept {
  hand_stub<int>("strncmp", 3, cells, count, result, [&](KvVmCall &call, _KtVMReturnValue *r) {
    KvGuestAddress a, b;
    if (!call.address(0, &a) || !call.address(1, &b)) return;
    if (!kv_bind_code_is_word(cells[2].type)) return call.fail(KV_GUEST_FAULT_ARGUMENTS);
    const size_t n = cells[2].value.n32;
    if (n == 0) return;
    auto bounded = [&](KvGuestAddress at) -> const char * {
      if (const char *s = call.guest->map_string(at, n)) return s;
      return static_cast<const char *>(call.guest->map(at, n, KV_GUEST_READ));
    };
    const char *x = bounded(a), *y = bounded(b);
    if (!x || !y) return call.fail(KV_GUEST_FAULT_ACCESS);
    r->value.i32 = std::strncmp(x, y, n);
  });
}

void stub_nothing(_data *, unsigned, _KtVMReturnValue *result) noexcept { result->flag = KV_VM_RESULT_NONE; }

struct StdRow {
  const char *name;
  KvVmStub stub;
};

#define KV_VM_STD(f) StdRow{#f, &KvVmStubFor<&::f, #f>::call}
#define KV_VM_STD_AS(f, T) StdRow{#f, &KvVmStubFor<static_cast<T>(&::f), #f>::call}
// Closing, re-buffering, removing and renaming reach past what the guest
// was given (a stream the host owns, the file system): bound, refused.
#define KV_VM_STD_REFUSED(f) StdRow{#f, &KvVmStubFor<&::f, #f>::refuse}

using Unary = double (*)(double);

// The fixed registration order.
const StdRow kStdlib[] = {
    KV_VM_STD(strcoll),
    KV_VM_STD(strcspn),
    StdRow{"strncmp", &stub_strncmp},
    KV_VM_STD(strspn),
    KV_VM_STD(strxfrm),
    KV_VM_STD_AS(ceil, Unary),
    KV_VM_STD_AS(floor, Unary),
    KV_VM_STD_AS(frexp, double (*)(double, int *)),
    KV_VM_STD_AS(ldexp, double (*)(double, int)),
    KV_VM_STD_AS(modf, double (*)(double, double *)),
    KV_VM_STD_AS(hypot, double (*)(double, double)),
    KV_VM_STD(clearerr),
    KV_VM_STD_REFUSED(fclose),
    KV_VM_STD(feof),
    KV_VM_STD(ferror),
    KV_VM_STD(fflush),
    KV_VM_STD(fgetc),
    KV_VM_STD(fgetpos),
    KV_VM_STD(fputc),
    KV_VM_STD(fputs),
    KV_VM_STD(fread),
    KV_VM_STD(fsetpos),
    KV_VM_STD(fseek),
    KV_VM_STD(ftell),
    KV_VM_STD(fwrite),
    KV_VM_STD(getc),
    KV_VM_STD(getchar),
    KV_VM_STD(perror),
    KV_VM_STD(putc),
    KV_VM_STD(putchar),
    KV_VM_STD(puts),
    KV_VM_STD_REFUSED(remove),
    KV_VM_STD_REFUSED(rename),
    KV_VM_STD(rewind),
    KV_VM_STD_REFUSED(setbuf),
    KV_VM_STD_REFUSED(setvbuf),
    KV_VM_STD(ungetc),
    StdRow{"memcpy", &KvVmStubFor<&::memmove, "memcpy">::call},  // overlapping blocks are no fault of the host
    KV_VM_STD(memcmp),
    KV_VM_STD(memset),
    StdRow{"strcpy", &stub_strcpy},
    StdRow{"strcat", &stub_strcat},
    KV_VM_STD(strcmp),
    KV_VM_STD(strlen),
    StdRow{"__dummy_kicomp_function__", &stub_nothing},
};
static_assert(sizeof kStdlib / sizeof kStdlib[0] == 45, "the standard library binds 45 names");

}  // namespace

KtStatus kv_vm_default_stubs_register(KvVmRegisterStub register_stub) noexcept {
  if (!register_stub) return KI_STATUS_OK;
  for (const StdRow &row : kStdlib) register_stub(row.name, row.stub);
  return KI_STATUS_OK;
}
