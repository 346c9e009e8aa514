/*
** The shading module's functions as one table, made from the rows of
** module/function_list.inc: the table answers the module's get-only
** call-backs (call_backs.cpp) and registers its bytecode bindings, each
** adapter generated from a C++ signature (the kit's KvVmStubFor), which
** checks the argument count and every cell's type code and hands pointers
** out as guest regions or handles, never as host addresses. A function
** taking a pointer to numbers whose extent the kit's table (kKvVmExtents)
** does not give is bound refused until it does; the shade-context
** accessors of three floats go through the shells of
** shade_context_triples.h. Each row's kinds are checked against the
** signature at compile time, so a row cannot drift from its function, and
** the rows are checked against the accessor table and the shader-context
** readers they bind. A refused row is registered with the kit's refusing
** adapter: a program importing it loads, and a call stops it with a
** diagnostic.
**
** Registration runs last in the module's update, on the thread that runs
** it, until one pass succeeds: the rows in order, the globals' own rows
** where the second tier begins, then the second tier. A pass after a
** failed one skips every name the machine already holds with our adapter,
** so a refused registration never makes the machine hold a name twice.
** Names whose functions are not linked in stay unregistered; programs
** importing them fail to load.
*/
#include "kishader/bindings/bindings.h"
#include "kishader/bindings/light_accessors.h"
#include "kishader/bindings/shade_context_triples.h"

#include <iterator>
#include <type_traits>
#include <utility>

#include "kishader/shading_private.h"
#include "ki/shading_antialias.h"
#include "ki/shading_bump.h"
#include "ki/shading_patterns.h"
#include "ki/shading_texture.h"
#include "ki/geometry_services.h"
#include "ki/shading_material.h"
#include "ki/shading_context.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_environment.h"
#include "ki/shading_events.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_model_state.h"
#include "ki/shading_lights.h"
#include "ki/shading_optics.h"
#include "ki/shading_plugin_lights.h"
#include "ki/shading_pipeline.h"
#include "ki/shading_pixels.h"
#include "ki/shading_rays.h"
#include "ki/shading_shadows.h"
#include "ki/shading_reflectance.h"
#include "ki/shading_tone.h"
#include "ki/shading_utilities.h"
#include "ki/shading_vertex.h"
#include "ki/vm_ids.h"
#include "system/kit/function_table.h"

namespace {

// ---- kinds against signatures ----

template <class T>
constexpr bool is_word() noexcept {  // a 32-bit cell word: integers, floats, pointers
  if constexpr (std::is_void_v<T> || std::is_same_v<T, KtDouble>) return false;
  else return std::is_pointer_v<T> || std::is_enum_v<T> || sizeof(T) <= sizeof(KtNat32);
}

template <class R>
constexpr bool result_is(char kind) noexcept {
  switch (kind) {
    case 'N': return std::is_void_v<R> || (is_word<R>() && !std::is_floating_point_v<R>);  // a status dropped
    case 'D': return std::is_same_v<R, KtDouble>;
    case 'F': return std::is_same_v<R, KtFloat>;
    case 'W': return is_word<R>() && !std::is_floating_point_v<R>;
  }
  return false;
}

template <class A>
constexpr bool argument_is(char kind) noexcept {
  return kind == 'd' ? std::is_same_v<A, KtDouble> : kind == 'w' && is_word<A>();
}

// "*": words only; else one letter per argument, in order.
template <class R, class... A>
constexpr bool kinds_match(R (*)(A...), char result, const char *arguments) noexcept {
  if (!result_is<R>(result)) return false;
  if (arguments[0] == '*' && arguments[1] == 0) return (is_word<A>() && ...);
  size_t n = 0;
  while (arguments[n]) ++n;
  if (n != sizeof...(A)) return false;
  size_t i = 0;
  return (argument_is<A>(arguments[i++]) && ...);
}

// ---- shells: the cells as bytecode passes them ----

// The scattering functions' exponents and indices come as 32-bit floats.
namespace shell {
KtStatus KiSpecularScatter(const KtFloat *N, KtFloat exponent, const KtFloat *I, KtFloat *out, KtFloat *facet) noexcept {
  return ::KiSpecularScatter(N, exponent, I, out, facet);
}
KtStatus KiSpecularFresnelScatter(const KtFloat *N, const KtFloat *n, const KtFloat *k, KtFloat exponent,
                                  const KtFloat *I, KtFloat *out, KtFloat *weight) noexcept {
  return ::KiSpecularFresnelScatter(N, n, k, exponent, I, out, weight);
}
KtStatus KiSpecularSolidScatter(const KtFloat *N, KtFloat exponent, const KtFloat *I, KtFloat eta, KtNat32 *event,
                                KtFloat *out, KtFloat *facet) noexcept {
  return ::KiSpecularSolidScatter(N, exponent, I, eta, event, out, facet);
}
KtStatus KiSpecularSolidFresnelScatter(const KtFloat *N, KtFloat exponent, const KtFloat *I, KtFloat eta,
                                       KtNat32 *event, KtFloat *out, KtFloat *weight) noexcept {
  return ::KiSpecularSolidFresnelScatter(N, exponent, I, eta, event, out, weight);
}
// The lobe's exponent as a 32-bit float; its vectors are not read, so the
// row is bound plain.
KtStatus KvSpecularScatterIntegral(const KtFloat *a, const KtFloat *b, const KtFloat *c, KtFloat exponent,
                                   KtFloat *out) noexcept {
  return ::KvSpecularScatterIntegral(a, b, c, exponent, out);
}
}  // namespace shell

// No call-back id: a name only bytecode sees.
constexpr KtNat32 NONE = 0;

// ---- the rows against signatures, the accessor table and the readers ----

#define KV_SI_ROW(id, f, binding, r, a) KV_SI_KINDS_##binding(f, r, a)
#define KV_SI_KINDS(g, f, r, a) static_assert(kinds_match(&g, #r[0], a), #f " takes or gives other kinds than listed");
#define KV_SI_KINDS_BIND(f, r, a) KV_SI_KINDS(f, f, r, a)
#define KV_SI_KINDS_SHELL(f, r, a) KV_SI_KINDS(shell::f, f, r, a)
#define KV_SI_KINDS_TRIPLE(f, r, a) KV_SI_KINDS(kv_si_sc_triple::f, f, r, a)
#define KV_SI_KINDS_PLAIN(f, r, a) KV_SI_KINDS(f, f, r, a)
#define KV_SI_KINDS_RECORD(f, r, a) KV_SI_KINDS(kv_si_accessor::f, f, r, a)
#define KV_SI_KINDS_REFUSED(f, r, a) KV_SI_KINDS(f, f, r, a)
#define KV_SI_KINDS_LATE(f, r, a) KV_SI_KINDS(f, f, r, a)
#define KV_SI_KINDS_LATE_SHELL(f, r, a) KV_SI_KINDS(shell::f, f, r, a)
#define KV_SI_KINDS_APART(f, r, a)
#define KV_SI_KINDS_DIFFERS(f, r, a)
#define KV_SI_KINDS_UNBUILT(f, r, a)
#define KV_SI_KINDS_ACCESSOR(f, r, a)
#define KV_SI_KINDS_NONE(f, r, a)
#define KV_SI_KINDS_NONE_UNBUILT(f, r, a)
#include "kishader/module/function_list.inc"
#undef KV_SI_ROW
#undef KV_SI_KINDS
#undef KV_SI_KINDS_BIND
#undef KV_SI_KINDS_SHELL
#undef KV_SI_KINDS_TRIPLE
#undef KV_SI_KINDS_PLAIN
#undef KV_SI_KINDS_RECORD
#undef KV_SI_KINDS_REFUSED
#undef KV_SI_KINDS_LATE
#undef KV_SI_KINDS_LATE_SHELL
#undef KV_SI_KINDS_APART
#undef KV_SI_KINDS_DIFFERS
#undef KV_SI_KINDS_UNBUILT
#undef KV_SI_KINDS_ACCESSOR
#undef KV_SI_KINDS_NONE
#undef KV_SI_KINDS_NONE_UNBUILT

struct Listed {
  const char *name;
  const char *binding;
};
#define KV_SI_ROW(id, f, binding, r, a) Listed{#f, #binding},
constexpr Listed kListed[] = {
#include "kishader/module/function_list.inc"
};
#undef KV_SI_ROW

constexpr const char *binding_of(const char *name) noexcept {
  for (const Listed &row : kListed)
    if (kv_bind_name_equal(row.name, name)) return row.binding;
  return "";
}

#define KV_SI_ROW(id, f, binding, r, a) id,
constexpr KtNat32 kIds[] = {
#include "kishader/module/function_list.inc"
};
#undef KV_SI_ROW
static_assert(kv_call_back_ids_distinct(kIds), "two rows share a call-back id");

// Every accessor of the table binds, through a shell where it writes three
// floats (bound plain, the guest would map one of them).
#define KV_SC_BINDING_FLOAT "PLAIN"
#define KV_SC_BINDING_INT "PLAIN"
#define KV_SC_BINDING_NAT "PLAIN"
#define KV_SC_BINDING_TRIPLE "TRIPLE"
#define KV_SC_CONTEXT(name, kind, field, group, rule)                                                     \
  static_assert(kv_bind_name_equal(binding_of("KiShadeContextGet" #name), KV_SC_BINDING_##kind) &&          \
                    kv_bind_name_equal(binding_of("KiShadeContextSet" #name), KV_SC_BINDING_##kind),        \
                "the accessors of " #name " are listed with another binding");
#define KV_SC_GLOBAL(name, kind, member) KV_SC_CONTEXT(name, kind, member, none, plain)
#define KV_SC_POINTED(name, member) KV_SC_CONTEXT(name, TRIPLE, member, none, plain)
#include "kishader/context/accessors.inc"
#undef KV_SC_CONTEXT
#undef KV_SC_GLOBAL
#undef KV_SC_POINTED
#undef KV_SC_BINDING_FLOAT
#undef KV_SC_BINDING_INT
#undef KV_SC_BINDING_NAT
#undef KV_SC_BINDING_TRIPLE
#define KV_SI_READER(kind, name)                                                 \
  static_assert(kv_bind_name_equal(binding_of("KiShaderContextGet" #name), "PLAIN"), \
                "KiShaderContextGet" #name " is listed with another binding");
KI_SHADER_CONTEXT_READERS(KV_SI_READER)
#undef KV_SI_READER

// Where the second tier begins; nothing after it is bound but its rows.
constexpr size_t first_late() noexcept {
  for (size_t i = 0; i < std::size(kListed); ++i)
    if (kv_bind_name_equal(kListed[i].binding, "LATE") || kv_bind_name_equal(kListed[i].binding, "LATE_SHELL")) return i;
  return std::size(kListed);
}
constexpr size_t kFirstLate = first_late();
constexpr bool late_rows_close_the_list() noexcept {
  for (size_t i = kFirstLate; i < std::size(kListed); ++i)
    if (!kv_bind_name_equal(kListed[i].binding, "LATE") && !kv_bind_name_equal(kListed[i].binding, "LATE_SHELL") &&
        !kv_bind_name_equal(kListed[i].binding, "UNBUILT"))
      return false;
  return true;
}
static_assert(late_rows_close_the_list(), "a row after the second tier's first is bound but not of it");

// ---- the table ----

#define KV_SI_ROW(id, f, binding, r, a) KV_SI_ROW_##binding(id, f, r),
#define KV_SI_CHECKED_W kChecked
#define KV_SI_CHECKED_F kChecked
#define KV_SI_CHECKED_D kChecked
#define KV_SI_CHECKED_N kCheckedWithoutResult
#define KV_SI_PLAIN_W kCall
#define KV_SI_PLAIN_F kCall
#define KV_SI_PLAIN_D kCall
#define KV_SI_PLAIN_N kCallWithoutResult
#define KV_SI_ROW_BIND(id, f, r) KV_FUNCTION_AS(id, f, KV_SI_CHECKED_##r)
#define KV_SI_ROW_SHELL(id, f, r) KV_FUNCTION_THROUGH(id, f, shell::f, KV_SI_CHECKED_##r)
#define KV_SI_ROW_TRIPLE(id, f, r) KV_FUNCTION_THROUGH(id, f, kv_si_sc_triple::f, KV_SI_CHECKED_##r)
#define KV_SI_ROW_PLAIN(id, f, r) KV_FUNCTION_AS(id, f, KV_SI_PLAIN_##r)
#define KV_SI_ROW_RECORD(id, f, r) KV_BYTECODE_ONLY(f, kv_si_accessor::f, KV_SI_CHECKED_##r)
#define KV_SI_ROW_REFUSED(id, f, r) KV_FUNCTION_AS(id, f, kRefused)
#define KV_SI_ROW_LATE(id, f, r) KV_FUNCTION_AS(id, f, KV_SI_PLAIN_##r)
#define KV_SI_ROW_LATE_SHELL(id, f, r) KV_FUNCTION_THROUGH(id, f, shell::f, KV_SI_PLAIN_##r)
#define KV_SI_ROW_APART(id, f, r) KV_CALL_BACK_ONLY(id, f)
#define KV_SI_ROW_DIFFERS(id, f, r) KV_CALL_BACK_ONLY(id, f)
#define KV_SI_ROW_NONE(id, f, r) KV_CALL_BACK_ONLY(id, f)
#define KV_SI_ROW_UNBUILT(id, f, r) KV_CALL_BACK_UNBUILT(id, f)
#define KV_SI_ROW_ACCESSOR(id, f, r) KV_CALL_BACK_UNBUILT(id, f)
#define KV_SI_ROW_NONE_UNBUILT(id, f, r) KV_CALL_BACK_UNBUILT(id, f)
const KvFunctionRow kFunctions[] = {
#include "kishader/module/function_list.inc"
};
#undef KV_SI_ROW
#undef KV_SI_ROW_BIND
#undef KV_SI_ROW_SHELL
#undef KV_SI_ROW_TRIPLE
#undef KV_SI_ROW_PLAIN
#undef KV_SI_ROW_RECORD
#undef KV_SI_ROW_REFUSED
#undef KV_SI_ROW_LATE
#undef KV_SI_ROW_LATE_SHELL
#undef KV_SI_ROW_APART
#undef KV_SI_ROW_DIFFERS
#undef KV_SI_ROW_UNBUILT
#undef KV_SI_ROW_ACCESSOR
#undef KV_SI_ROW_NONE
#undef KV_SI_ROW_NONE_UNBUILT
#undef KV_SI_CHECKED_W
#undef KV_SI_CHECKED_F
#undef KV_SI_CHECKED_D
#undef KV_SI_CHECKED_N
#undef KV_SI_PLAIN_W
#undef KV_SI_PLAIN_F
#undef KV_SI_PLAIN_D
#undef KV_SI_PLAIN_N
static_assert(std::size(kFunctions) == std::size(kListed));

using KvVmFindStub = KvVmStub (*)(const char *name);

// Registers the rows the machine does not hold yet; the OR of their
// statuses. Without a finder every row goes in.
KtStatus register_rows(KvVmRegisterStub reg, KvVmFindStub find, std::span<const KvFunctionRow> rows) noexcept {
  KtStatus status = KI_STATUS_OK;
  for (const KvFunctionRow &row : rows) {
    if (!row.stub || (find && find(row.name) == row.stub)) continue;
    status |= reg(row.name, row.stub);
  }
  return status;
}

// The machine's registration and finder; false without a machine (the
// next update asks again).
bool machine(KvVmRegisterStub *reg, KvVmFindStub *find) noexcept {
  *reg = reinterpret_cast<KvVmRegisterStub>(KiCallBackGet(KV_VM_CALL_BACK_REGISTER_STUB));
  *find = reinterpret_cast<KvVmFindStub>(KiCallBackGet(KI_CALL_BACK_VM_FIND_STUB));
  return *reg != nullptr;
}

KtStatus register_generated(KvVmRegisterStub reg, KvVmFindStub find) noexcept {
  return register_rows(reg, find, std::span(kFunctions).first(kFirstLate)) |
         register_rows(reg, find, kv_si_globals_vm_rows());
}

}  // namespace

std::span<const KvFunctionRow> kv_si_functions() noexcept { return kFunctions; }

KtStatus kv_si_register_vm_stubs() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  KvVmRegisterStub reg;
  KvVmFindStub find;
  if (!c || c->vm_registered || !machine(&reg, &find)) return KI_STATUS_OK;
  const KtStatus status = register_generated(reg, find);
  c->vm_registered = status == KI_STATUS_OK ? 1 : 0;
  return status;
}

KtStatus kv_si_register_all_vm_stubs() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  KvVmRegisterStub reg;
  KvVmFindStub find;
  if (!c || c->vm_registered || !machine(&reg, &find)) return KI_STATUS_OK;
  const KtStatus status = register_generated(reg, find) | register_rows(reg, find, std::span(kFunctions).subspan(kFirstLate));
  c->vm_registered = status == KI_STATUS_OK ? 1 : 0;
  return status;
}
