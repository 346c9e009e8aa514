/*
** Binding engine functions to the bytecode machine, shared by every module
** that offers functions to bytecode. The machine is late-bound: a module
** asks for its registration function through call-back
** KI_CALL_BACK_VM_REGISTER_STUB at each update until one registration of
** all its functions succeeds (kv_functions_register_once, function_table.h).
**
** The machine hands a stub its argument cells as host values (it converts
** guest addresses at the boundary) and a result record to fill. Stubs are
** generated from a function's C++ signature (KvVmStubFor), never written
** by hand, except for bindings with no engine function behind them.
*/
#ifndef KV_SS_VM_BINDING_H
#define KV_SS_VM_BINDING_H

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "ki/control.h"
#include "ki/ids.h"
#include "ki/status.h"
#include "ki/types.h"
#include "ki/vm_ids.h"

// What a stub gives back to the machine.
struct KvVmResult {
  KtNat32 flag;  // 0: a value is delivered, 1: none
  KtNat32 reserved;
  union {
    KtNat32 n32;
    void *ptr;
    KtDouble f64;
  } value;
};
static_assert(offsetof(KvVmResult, value) == 8 && sizeof(KvVmResult) == 16,
              "a 32-bit flag, then an 8-byte value area");

using KvVmStub = void (*)(const KtData *cells, KtNat32 count, KvVmResult *result);
using KvVmRegisterStub = KtStatus (*)(const char *name, KvVmStub stub);

constexpr KtNat32 KV_VM_CALL_BACK_REGISTER_STUB = KI_CALL_BACK_VM_REGISTER_STUB;

template <class T>
T kv_vm_argument(const KtData &cell) noexcept {
  if constexpr (std::is_pointer_v<T>) return reinterpret_cast<T>(cell.value.ptr);  // object or function pointer
  else if constexpr (std::is_floating_point_v<T>) return static_cast<T>(cell.value.f64);
  else return static_cast<T>(cell.value.n32);
}

template <auto F>
struct KvVmStubFor;

template <class R, class... A, R (*F)(A...) noexcept>
struct KvVmStubFor<F> {
  static void call(const KtData *cells, KtNat32 count, KvVmResult *result) noexcept {
    std::memset(result, 0, sizeof *result);
    if (count < sizeof...(A)) {  // too few arguments: no call, no value
      result->flag = 1;
      return;
    }
    call_with(cells, result, std::index_sequence_for<A...>{});
  }
  template <size_t... I>
  static void call_with(const KtData *cells, KvVmResult *result, std::index_sequence<I...>) noexcept {
    if constexpr (std::is_void_v<R>) {
      result->flag = 1;
      F(kv_vm_argument<A>(cells[I])...);
    } else if constexpr (std::is_pointer_v<R>) {
      result->value.ptr = const_cast<void *>(static_cast<const void *>(F(kv_vm_argument<A>(cells[I])...)));
    } else if constexpr (std::is_floating_point_v<R>) {
      result->value.f64 = F(kv_vm_argument<A>(cells[I])...);
    } else {
      result->value.n32 = static_cast<KtNat32>(F(kv_vm_argument<A>(cells[I])...));
    }
  }
};

#endif
