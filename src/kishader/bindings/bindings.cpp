/*
** The shading module's bytecode bindings: every row of binding_list.inc
** that is bound, the shade-context accessors of context/accessors.inc, the
** shader-context readers of ki/shader.h, the globals' own rows and the six
** second-tier functions, each adapter generated from its C++ signature
** (KvVmStubFor), which checks the argument count and every cell's type
** code and hands pointers out as guest regions or handles, never as host
** addresses. A function taking a pointer to numbers whose extent the kit's
** table (kKvVmExtents) does not give is bound refused until it does; the
** shade-context accessors of three floats go through the shells of
** shade_context_triples.h. Each listed kind is checked against the
** signature at compile time, so a row cannot drift from its function.
** A refused row is registered with the kit's refusing adapter: a program
** importing it loads, and a call stops it with a diagnostic.
**
** Registration runs last in the module's update, on the thread that runs
** it, until one pass succeeds. A pass after a failed one skips every name
** the machine already holds with our adapter, so a refused registration
** never makes the machine hold a name twice. Names whose functions are not
** linked in stay unregistered; programs importing them fail to load.
*/
#include "kishader/bindings/bindings.h"
#include "kishader/bindings/light_accessors.h"
#include "kishader/bindings/shade_context_triples.h"

#include <iterator>
#include <type_traits>
#include <utility>

#include "kishader/shading_private.h"
#include "ki/antialias.h"
#include "ki/bump.h"
#include "ki/texture.h"
#include "ki/geometry_services.h"
#include "ki/material.h"
#include "ki/shade_context.h"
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
}  // namespace shell

#define KV_SI_BIND(f, r, a) static_assert(kinds_match(&f, #r[0], a), #f " takes or gives other kinds than listed");
#define KV_SI_SHELL(f, r, a) static_assert(kinds_match(&shell::f, #r[0], a), #f " takes or gives other kinds than listed");
#define KV_SI_RECORD(f, r, a) static_assert(kinds_match(&kv_si_accessor::f, #r[0], a), #f " takes or gives other kinds");
#define KV_SI_REFUSED(f, r, a) KV_SI_BIND(f, r, a)
#define KV_SI_UNBUILT(f, r, a)
#define KV_SI_ACCESSOR(f, r, a)
#define KV_SI_BOUND_APART(f, r, a)
#define KV_SI_DIFFERS(f, r, a)
#include "kishader/bindings/binding_list.inc"
#undef KV_SI_BIND
#undef KV_SI_SHELL
#undef KV_SI_RECORD
#undef KV_SI_REFUSED

// A pointer to numbers whose extent the kit's table does not give: the
// guest maps one element, but the function may reach three (a colour or a
// vector) or as many as another argument says.
template <class P>
constexpr bool unsized_numbers() noexcept {
  if constexpr (std::is_pointer_v<P>) {
    using T = std::remove_cv_t<std::remove_pointer_t<P>>;
    return std::is_arithmetic_v<T> && !std::is_same_v<T, char>;
  } else {
    return false;
  }
}
template <KvVmName Name, class... A, size_t... I>
constexpr bool reaches_unsized(std::index_sequence<I...>) noexcept {
  return ((unsized_numbers<A>() && !kv_vm_extent(Name.text, I).listed) || ...);
}
template <KvVmName Name, class R, class... A>
constexpr bool reaches_unsized(R (*)(A...)) noexcept {
  return reaches_unsized<Name, A...>(std::index_sequence_for<A...>{});
}

// The adapter of F: without a result where the row says N; refused (bound,
// but a call stops the program) while a pointer of F could reach past what
// the guest mapped, unless the row knows each such pointer is one element.
template <auto F, KvVmName Name, char Result, bool OneElement = false>
constexpr KvVmStub adapter() noexcept {
  using R = typename decltype(kv_vm_signature_of(F))::Result;
  if constexpr (!OneElement && reaches_unsized<Name>(F)) return &KvVmStubFor<F, Name>::refuse;
  else if constexpr (Result == 'N' && !std::is_void_v<R>) return &KvVmStubFor<F, Name>::call_without_result;
  else return &KvVmStubFor<F, Name>::call;
}

// ---- the second tier ----

// Bytecode passes the lobe's exponent as a 32-bit float.
KtStatus specular_scatter_integral(const KtFloat *a, const KtFloat *b, const KtFloat *c, KtFloat exponent,
                                   KtFloat *out) noexcept {
  return KvSpecularScatterIntegral(a, b, c, exponent, out);
}
static_assert(kinds_match(&specular_scatter_integral, 'W', "wwwww"));
static_assert(kinds_match(&KvEnvironmentCreate, 'W', ""));
static_assert(kinds_match(&KvShaderCheckInterrupt, 'W', ""));

// ---- the rows ----

#define KV_SI_BIND(f, r, a) KvFunctionRow{0, #f, reinterpret_cast<void *>(&f), adapter<&f, #f, #r[0]>()},
#define KV_SI_SHELL(f, r, a) KvFunctionRow{0, #f, reinterpret_cast<void *>(&shell::f), adapter<&shell::f, #f, #r[0]>()},
#define KV_SI_RECORD(f, r, a) \
  KvFunctionRow{0, #f, reinterpret_cast<void *>(&kv_si_accessor::f), adapter<&kv_si_accessor::f, #f, #r[0]>()},
#define KV_SI_REFUSED(f, r, a) KvFunctionRow{0, #f, reinterpret_cast<void *>(&f), &KvVmStubFor<&f, #f>::refuse},
// A one-element accessor is bound as it is; one of three floats through
// its shell, which has the guest map all three.
#define KV_SC_ROW(f) KvFunctionRow{0, #f, reinterpret_cast<void *>(&f), adapter<&f, #f, 'W', true>()}
#define KV_SC_TRIPLE_ROW(f) \
  KvFunctionRow{0, #f, reinterpret_cast<void *>(&kv_si_sc_triple::f), adapter<&kv_si_sc_triple::f, #f, 'W'>()}
#define KV_SC_ROWS_FLOAT(name) KV_SC_ROW(KiShadeContextGet##name), KV_SC_ROW(KiShadeContextSet##name),
#define KV_SC_ROWS_INT(name) KV_SC_ROWS_FLOAT(name)
#define KV_SC_ROWS_NAT(name) KV_SC_ROWS_FLOAT(name)
#define KV_SC_ROWS_TRIPLE(name) KV_SC_TRIPLE_ROW(KiShadeContextGet##name), KV_SC_TRIPLE_ROW(KiShadeContextSet##name),
#define KV_SC_CONTEXT(name, kind, field, group, rule) KV_SC_ROWS_##kind(name)
#define KV_SC_GLOBAL(name, kind, member) KV_SC_CONTEXT(name, kind, member, none, plain)
#define KV_SC_POINTED(name, member) KV_SC_CONTEXT(name, TRIPLE, member, none, plain)
#define KV_SI_READER(kind, name) KV_FUNCTION(0, KiShaderContextGet##name),

const KvFunctionRow kGenerated[] = {
#include "kishader/bindings/binding_list.inc"
#include "kishader/context/accessors.inc"
    KI_SHADER_CONTEXT_READERS(KV_SI_READER)
};

// Registered after the generated ones, in this order; the one whose
// function is not linked in yet (KvBackgroundSampleEnvironment) stays
// unregistered.
const KvFunctionRow kSecondTier[] = {
    {0, "KvSpecularScatterIntegral", reinterpret_cast<void *>(&specular_scatter_integral),
     adapter<&specular_scatter_integral, "KvSpecularScatterIntegral", 'W', true>()},  // its vectors are not read
    KV_FUNCTION(0, KvEnvironmentCreate),
    KV_FUNCTION(0, KvBumpRead),
    KV_FUNCTION(0, KvBumpCreate),
    KV_FUNCTION(0, KvShaderCheckInterrupt),
};

#undef KV_SI_BIND
#undef KV_SI_SHELL
#undef KV_SI_RECORD
#undef KV_SI_REFUSED
#undef KV_SI_DIFFERS
#undef KV_SI_UNBUILT
#undef KV_SI_ACCESSOR
#undef KV_SI_BOUND_APART
#undef KV_SC_CONTEXT
#undef KV_SC_ROW
#undef KV_SC_TRIPLE_ROW
#undef KV_SC_ROWS_FLOAT
#undef KV_SC_ROWS_INT
#undef KV_SC_ROWS_NAT
#undef KV_SC_ROWS_TRIPLE
#undef KV_SC_GLOBAL
#undef KV_SC_POINTED
#undef KV_SI_READER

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
  return register_rows(reg, find, kGenerated) | register_rows(reg, find, kv_si_globals_vm_rows());
}

}  // namespace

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
  const KtStatus status = register_generated(reg, find) | register_rows(reg, find, kSecondTier);
  c->vm_registered = status == KI_STATUS_OK ? 1 : 0;
  return status;
}
