/*
** A module's functions as one table: one row per function with its
** call-back id, its name, the function and the bytecode stub made from its
** C++ signature. The same rows answer the module's get-only call-back
** queries and register its bytecode bindings, so a function is listed once.
** Settable call-backs are slots in the module's record, listed as rows of
** their own. C++ only; included by module files.
*/
#ifndef KV_SS_FUNCTION_TABLE_H
#define KV_SS_FUNCTION_TABLE_H

#include <cstddef>
#include <span>
#include <type_traits>
#include <utility>

#include "ki/module.h"
#include "ki/status.h"
#include "system/kit/vm_binding.h"

// One function a module offers. id 0: offered to bytecode only; stub null:
// a call-back only, not offered to bytecode. A refused row stays bound by
// name, so images that import it load, but its stub gives bytecode the
// failure value and a fault instead of calling the function.
struct KvFunctionRow {
  KtNat32 id;
  const char *name;
  void *function;
  KvVmStub stub;
  bool refused = false;
};

// The plain row: function f under call-back id (0 for none), bound to
// bytecode through the stub of its signature.
#define KV_FUNCTION(id, f) KvFunctionRow{id, #f, reinterpret_cast<void *>(&f), &KvVmStubFor<&f, #f>::call}
// A function whose result bytecode does not receive (flag 1).
#define KV_FUNCTION_NO_RESULT(id, f) \
  KvFunctionRow{id, #f, reinterpret_cast<void *>(&f), &KvVmStubFor<&f, #f>::call_without_result}
// A function bytecode must not call (the life cycle, call-back setters,
// thread creation, file-system changes): bound, but refused.
#define KV_FUNCTION_REFUSED(id, f) \
  KvFunctionRow{id, #f, reinterpret_cast<void *>(&f), &KvVmStubFor<&f, #f>::refuse, true}
// A call-back the module does not offer to bytecode.
#define KV_CALL_BACK_ONLY(id, f) KvFunctionRow{id, #f, reinterpret_cast<void *>(&f), nullptr}
// A call-back only in a run of ids from `base` (a table of call-backs
// numbered by position).
#define KV_CALL_BACK_AT(base, n, f) KV_CALL_BACK_ONLY((base) + (n), f)
// A call-back whose function is not built yet: its id answers null, and
// bytecode does not see the name.
#define KV_CALL_BACK_UNBUILT(id, name) KvFunctionRow{id, #name, nullptr, nullptr}

// How bytecode reaches a row's function. The checked forms are refused
// while a pointer to numbers could reach further than the kit's extents
// say (kKvVmExtents): the guest maps one element there, and the function
// may read three, or as many as another argument says.
enum class KvBinding : KtNat8 {
  kCall,                  // the stub of the signature
  kCallWithoutResult,     // the same, but bytecode receives no result
  kRefused,               // bound, but refused (as KV_FUNCTION_REFUSED)
  kChecked,               // kCall, or kRefused while a pointer is unsized
  kCheckedWithoutResult,  // kCallWithoutResult, or kRefused likewise
};

template <class P>
constexpr bool kv_bind_unsized_numbers() noexcept {
  if constexpr (std::is_pointer_v<P>) {
    using T = std::remove_cv_t<std::remove_pointer_t<P>>;
    return std::is_arithmetic_v<T> && !std::is_same_v<T, char>;
  } else {
    return false;
  }
}
template <KvVmName Name, class... A, size_t... I>
constexpr bool kv_bind_reaches_unsized(std::index_sequence<I...>) noexcept {
  return ((kv_bind_unsized_numbers<A>() && !kv_bind_extent(Name.text, I).listed) || ...);
}
template <KvVmName Name, class R, class... A>
constexpr bool kv_bind_reaches_unsized(R (*)(A...)) noexcept {
  return kv_bind_reaches_unsized<Name, A...>(std::index_sequence_for<A...>{});
}

// The stub of G under Name as `B` says. A function without a result is
// called alike with or without one.
template <auto G, KvVmName Name, KvBinding B>
constexpr KvVmStub kv_binding_stub() noexcept {
  using R = typename decltype(kv_bind_signature_of(G))::Result;
  constexpr bool checked = B == KvBinding::kChecked || B == KvBinding::kCheckedWithoutResult;
  constexpr bool without = B == KvBinding::kCallWithoutResult || B == KvBinding::kCheckedWithoutResult;
  if constexpr (B == KvBinding::kRefused) return &KvVmStubFor<G, Name>::refuse;
  else if constexpr (checked && kv_bind_reaches_unsized<Name>(G)) return &KvVmStubFor<G, Name>::refuse;
  else if constexpr (without && !std::is_void_v<R>) return &KvVmStubFor<G, Name>::call_without_result;
  else return &KvVmStubFor<G, Name>::call;
}

// A row for f under call-back id, bound to bytecode as `binding` (a
// KvBinding) says through g: f itself, or a shell that takes the cells as
// bytecode passes them and calls f, bound under f's name.
#define KV_FUNCTION_THROUGH(id, f, g, binding)                                                        \
  KvFunctionRow{id, #f, reinterpret_cast<void *>(&f), kv_binding_stub<&g, #f, KvBinding::binding>(), \
                KvBinding::binding == KvBinding::kRefused}
#define KV_FUNCTION_AS(id, f, binding) KV_FUNCTION_THROUGH(id, f, f, binding)
// A row bound through a module's guard: the stub Guard<&f, "f", ...>::call
// reads the cells, checks what the program may reach and calls f; the
// call-back still answers f itself.
#define KV_FUNCTION_GUARDED(id, f, Guard, ...) \
  KvFunctionRow{id, #f, reinterpret_cast<void *>(&f), &Guard<&f, #f, __VA_ARGS__>::call}
// A module's function list names each row's binding: in a list of its
// own (a function_list.inc beside its table) KV_LISTED_FUNCTION(call-back
// id or 0, function, binding); in a list that also gives the kinds
// bytecode passes, KV_LISTED_TYPED(id, function, binding, result,
// arguments) with result W (a 32-bit word), F (float), D (double) or N
// (none: a result the function has is dropped) and the argument cells in
// call order as w (a word, a float included) and d (a double), or "*" for
// words only; in a list that gives the number of cells instead,
// KV_LISTED_COUNTED(id, function, binding, cells). The binding is one of
//   BIND     the adapter generated from the signature, refused while a
//            pointer to numbers reaches further than the kit's extents say;
//   CALL     the adapter generated from the signature, every pointer one
//            element unless the kit's extents say more;
//   SHELL    through the function of that name in KV_LISTED_SHELLS, which
//            checks what the arguments reach in guest memory itself;
//   BIND_SHELL  the same shell, refused as BIND while it reaches unsized;
//   RECORD   a name bytecode alone sees, bound to the function of that
//            name in KV_LISTED_RECORDS (a record's accessor), checked as
//            BIND; its id is 0;
//   STUB     the stub of that name in KV_LISTED_STUBS, which reads the
//            cells itself;
//   REFUSED  bound by name, but a call stops the program (the life cycle);
//   LATE, LATE_SHELL  CALL and SHELL rows of a second tier, which a
//            module registers after rows of its own; they close its list;
//   APART    a call-back here whose name another table binds;
//   UNBINDABLE  a call-back taking what no adapter can pass (a variable
//            argument list, an argument list, a record by value, a
//            function as its result): bytecode does not see the name, and
//            a program importing it does not load;
//   UNBUILT  a name whose function is not built yet: its id answers null,
//            and it is not registered (it takes another binding when the
//            function arrives);
//   NONE     a call-back only, not offered to bytecode;
//   NONE_UNBUILT  such a call-back whose function is not built yet.
#define KV_LISTED_FUNCTION(id, f, binding) KV_LISTED_##binding(id, f, W)
#define KV_LISTED_TYPED(id, f, binding, result, arguments) KV_LISTED_##binding(id, f, result)
#define KV_LISTED_COUNTED(id, f, binding, cells) KV_LISTED_##binding(id, f, W)
#define KV_LISTED_CHECKED_W kChecked
#define KV_LISTED_CHECKED_F kChecked
#define KV_LISTED_CHECKED_D kChecked
#define KV_LISTED_CHECKED_N kCheckedWithoutResult
#define KV_LISTED_PLAIN_W kCall
#define KV_LISTED_PLAIN_F kCall
#define KV_LISTED_PLAIN_D kCall
#define KV_LISTED_PLAIN_N kCallWithoutResult
#define KV_LISTED_BIND(id, f, r) KV_FUNCTION_AS(id, f, KV_LISTED_CHECKED_##r),
#define KV_LISTED_CALL(id, f, r) KV_FUNCTION_AS(id, f, KV_LISTED_PLAIN_##r),
#define KV_LISTED_SHELL(id, f, r) KV_FUNCTION_THROUGH(id, f, KV_LISTED_SHELLS::f, KV_LISTED_PLAIN_##r),
#define KV_LISTED_BIND_SHELL(id, f, r) KV_FUNCTION_THROUGH(id, f, KV_LISTED_SHELLS::f, KV_LISTED_CHECKED_##r),
#define KV_LISTED_RECORD(id, f, r) KV_BYTECODE_ONLY(f, KV_LISTED_RECORDS::f, KV_LISTED_CHECKED_##r),
#define KV_LISTED_STUB(id, f, r) KvFunctionRow{id, #f, reinterpret_cast<void *>(&f), &KV_LISTED_STUBS::f},
#define KV_LISTED_REFUSED(id, f, r) KV_FUNCTION_REFUSED(id, f),
#define KV_LISTED_LATE(id, f, r) KV_LISTED_CALL(id, f, r)
#define KV_LISTED_LATE_SHELL(id, f, r) KV_LISTED_SHELL(id, f, r)
#define KV_LISTED_APART(id, f, r) KV_CALL_BACK_ONLY(id, f),
#define KV_LISTED_UNBINDABLE(id, f, r) KV_CALL_BACK_ONLY(id, f),
#define KV_LISTED_UNBUILT(id, f, r) KV_CALL_BACK_UNBUILT(id, f),
#define KV_LISTED_NONE(id, f, r) KV_CALL_BACK_ONLY(id, f),
#define KV_LISTED_NONE_UNBUILT(id, f, r) KV_CALL_BACK_UNBUILT(id, f),

// Walks of a list written as X(...) rows (`KV_XX_FUNCTIONS(X)`), for the
// module's checks: each row's id; its name and binding as text.
struct KvListedName {
  const char *name;
  const char *binding;
};
#define KV_LISTED_ID_OF(id, f, binding, ...) id,
#define KV_LISTED_NAME_OF(id, f, binding, ...) KvListedName{#f, #binding},

// Each row against the signature bytecode's adapter is made from (f, its
// shell or its record accessor); nothing for a row bytecode does not call:
// KV_LISTED_KINDS_CHECK for KV_LISTED_TYPED rows, KV_LISTED_CELLS_CHECK for
// KV_LISTED_COUNTED rows.
#define KV_LISTED_KINDS_CHECK(id, f, binding, r, a) KV_LISTED_SIGNATURE_##binding(f, KV_LISTED_ASSERT_KINDS, r, a)
#define KV_LISTED_CELLS_CHECK(id, f, binding, cells) KV_LISTED_SIGNATURE_##binding(f, KV_LISTED_ASSERT_CELLS, cells)
#define KV_LISTED_ASSERT_KINDS(g, f, r, a) \
  static_assert(kv_listed_kinds_match(&g, #r[0], a), #f " takes or gives other kinds than listed");
#define KV_LISTED_ASSERT_CELLS(g, f, cells) \
  static_assert(kv_listed_cells(&g) == (cells), #f " takes another number of cells");
#define KV_LISTED_SIGNATURE_BIND(f, check, ...) check(f, f, __VA_ARGS__)
#define KV_LISTED_SIGNATURE_CALL(f, check, ...) check(f, f, __VA_ARGS__)
#define KV_LISTED_SIGNATURE_SHELL(f, check, ...) check(KV_LISTED_SHELLS::f, f, __VA_ARGS__)
#define KV_LISTED_SIGNATURE_BIND_SHELL(f, check, ...) check(KV_LISTED_SHELLS::f, f, __VA_ARGS__)
#define KV_LISTED_SIGNATURE_RECORD(f, check, ...) check(KV_LISTED_RECORDS::f, f, __VA_ARGS__)
#define KV_LISTED_SIGNATURE_REFUSED(f, check, ...) check(f, f, __VA_ARGS__)
#define KV_LISTED_SIGNATURE_LATE(f, check, ...) check(f, f, __VA_ARGS__)
#define KV_LISTED_SIGNATURE_LATE_SHELL(f, check, ...) check(KV_LISTED_SHELLS::f, f, __VA_ARGS__)
#define KV_LISTED_SIGNATURE_STUB(f, check, ...)
#define KV_LISTED_SIGNATURE_APART(f, check, ...)
#define KV_LISTED_SIGNATURE_UNBINDABLE(f, check, ...)
#define KV_LISTED_SIGNATURE_UNBUILT(f, check, ...)
#define KV_LISTED_SIGNATURE_NONE(f, check, ...)
#define KV_LISTED_SIGNATURE_NONE_UNBUILT(f, check, ...)

template <class T>
constexpr bool kv_listed_is_word() noexcept {  // a 32-bit cell word: integers, floats, pointers
  if constexpr (std::is_void_v<T> || std::is_same_v<T, KtDouble>) return false;
  else return std::is_pointer_v<T> || std::is_enum_v<T> || sizeof(T) <= sizeof(KtNat32);
}
template <class R>
constexpr bool kv_listed_result_is(char kind) noexcept {
  switch (kind) {
    case 'N': return std::is_void_v<R> || (kv_listed_is_word<R>() && !std::is_floating_point_v<R>);  // a status dropped
    case 'D': return std::is_same_v<R, KtDouble>;
    case 'F': return std::is_same_v<R, KtFloat>;
    case 'W': return kv_listed_is_word<R>() && !std::is_floating_point_v<R>;
  }
  return false;
}
template <class A>
constexpr bool kv_listed_argument_is(char kind) noexcept {
  return kind == 'd' ? std::is_same_v<A, KtDouble> : kind == 'w' && kv_listed_is_word<A>();
}
template <class R, class... A>
constexpr bool kv_listed_kinds_match(R (*)(A...), char result, const char *arguments) noexcept {
  if (!kv_listed_result_is<R>(result)) return false;
  if (arguments[0] == '*' && arguments[1] == 0) return (kv_listed_is_word<A>() && ...);
  size_t n = 0;
  while (arguments[n]) ++n;
  if (n != sizeof...(A)) return false;
  size_t i = 0;
  return (kv_listed_argument_is<A>(arguments[i++]) && ...);
}
template <class G>
constexpr size_t kv_listed_cells(G g) noexcept {
  return decltype(kv_bind_signature_of(g))::kCount;
}

// A name bytecode alone sees, with no engine function behind it: bound
// through g, which does the work (a record's accessor).
#define KV_BYTECODE_ONLY(name, g, binding)                                                                \
  KvFunctionRow{0, #name, reinterpret_cast<void *>(&g), kv_binding_stub<&g, #name, KvBinding::binding>(), \
                KvBinding::binding == KvBinding::kRefused}

// A stub written by hand for a name with no engine function behind it:
// `how(name, cells, count, result)` reads the cells itself.
template <auto How, KvVmName Name>
void kv_bind_named_stub(_data *cells, unsigned count, _KtVMReturnValue *result) noexcept {
  How(Name.text, cells, count, result);
}
#define KV_BYTECODE_STUB(name, how) KvFunctionRow{0, #name, nullptr, &kv_bind_named_stub<how, #name>}

// A settable call-back: a function-pointer member of the module's record.
struct KvSlotRow {
  KtNat32 id;
  size_t offset;
  size_t size;     // sizeof the member; one pointer
  KtNat32 flags;   // KV_SLOT_SET_ONLY, KV_SLOT_NOT_NULL
};

// A slot that is set but never handed out, and one that refuses null.
#define KV_SLOT_SET_ONLY 0x1u
#define KV_SLOT_NOT_NULL 0x2u

#define KV_SLOT(id, Record, member) KvSlotRow{id, offsetof(Record, member), sizeof(Record::member), 0}
#define KV_SLOT_FLAGS(id, Record, member, flags) \
  KvSlotRow{id, offsetof(Record, member), sizeof(Record::member), flags}

// Everything a module's call-back query is answered from.
struct KvCallBackTable {
  std::span<const KvFunctionRow> functions = {};  // get-only
  std::span<const KvSlotRow> slots = {};          // settable, in the record
  void *(*record)() noexcept = nullptr;           // the record holding the slots; null while it is absent
  KtStatus unknown = KI_STATUS_BAD_ARGUMENT;      // the answer for an id this module does not have
  KtStatus get_only = KI_STATUS_BAD_ARGUMENT;     // the answer for setting a get-only id
};

// Answers a call-back query from the table: a get hands out the function
// (a null slot as a null cell), a set stores into a slot. Unknown ids and
// sets of get-only ids answer the table's statuses; a get of a set-only
// slot and a null set of a slot that refuses null answer
// KI_STATUS_BAD_ARGUMENT.
KtStatus kv_call_back_answer(const KvCallBackTable &table, KtNat32 mode, KtNat32 id, KtData *cell) noexcept;
// The same for a module that refuses a null cell (the table's unknown
// status) and answers a get it cannot serve with a null cell.
KtStatus kv_call_back_answer_strict(const KvCallBackTable &table, KtNat32 mode, KtNat32 id, KtData *cell) noexcept;

// The last get this thread's kv_call_back_answer or kv_call_back_row
// answered from a function row: its id and the row's function. A row is
// constant, so the system's call-back fetch keeps such an answer while the
// set of served modules stays as it was; it clears this before it asks a
// module.
struct KvRowAnswer {
  KtNat32 id;
  void *function;
};
KvRowAnswer &kv_call_back_row_answer() noexcept;
// The row of the id, noted as this thread's row answer when there is one:
// for a module whose own call-back answers a get from its rows.
const KvFunctionRow *kv_call_back_row(std::span<const KvFunctionRow> rows, KtNat32 id) noexcept;

// The same as a module's call-back function, for its descriptor:
// `.call_back = kv_call_back_from<kCallBacks>` (or `_strict_from`).
template <const KvCallBackTable &T>
KtStatus kv_call_back_from(KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
  return kv_call_back_answer(T, mode, id, cell);
}
template <const KvCallBackTable &T>
KtStatus kv_call_back_strict_from(KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
  return kv_call_back_answer_strict(T, mode, id, cell);
}

// Whether no call-back id but 0 comes twice in a module's list: a second
// row of an id would never answer. For a static_assert over the ids.
template <size_t N>
constexpr bool kv_call_back_ids_distinct(const KtNat32 (&ids)[N]) noexcept {
  for (size_t i = 0; i < N; ++i)
    for (size_t j = i + 1; ids[i] && j < N; ++j)
      if (ids[i] == ids[j]) return false;
  return true;
}

// The function of a get-only row with that id, or null. The rows are a
// static table: a large one is indexed by its address on its first search.
const KvFunctionRow *kv_function_find(std::span<const KvFunctionRow> rows, KtNat32 id) noexcept;

// Registers every row that has a stub with the bytecode machine unless
// `registered` is set, and sets it once all succeed. No machine is no
// fault: status 0, and the next update asks again; a refused registration
// is retried too.
template <class Flag>
KtStatus kv_functions_register_once(Flag &registered, std::span<const KvFunctionRow> rows) noexcept {
  if (registered) return KI_STATUS_OK;
  auto reg = reinterpret_cast<KvVmRegisterStub>(KiCallBackGet(KV_VM_CALL_BACK_REGISTER_STUB));
  if (!reg) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  for (const KvFunctionRow &row : rows)
    if (row.stub) status |= reg(row.name, row.stub);
  if (status == KI_STATUS_OK) registered = 1;
  return status;
}

// The same, but a row whose stub the machine already holds under its name
// is not registered again, so a pass after a refused one binds no name
// twice. A machine that cannot be asked (no finder) gets every row.
template <class Flag>
KtStatus kv_functions_register_missing(Flag &registered, std::span<const KvFunctionRow> rows) noexcept {
  if (registered) return KI_STATUS_OK;
  auto reg = reinterpret_cast<KvVmRegisterStub>(KiCallBackGet(KV_VM_CALL_BACK_REGISTER_STUB));
  if (!reg) return KI_STATUS_OK;
  auto find = reinterpret_cast<KvVmStub (*)(const char *)>(KiCallBackGet(KI_CALL_BACK_VM_FIND_STUB));
  KtStatus status = KI_STATUS_OK;
  for (const KvFunctionRow &row : rows)
    if (row.stub && !(find && find(row.name) == row.stub)) status |= reg(row.name, row.stub);
  if (status == KI_STATUS_OK) registered = 1;
  return status;
}

#endif
