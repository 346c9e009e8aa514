/*
** The shading module's functions as one table, made from the rows of
** module/function_list.h: the table answers the module's get-only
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
#include <utility>

#include "kishader/module/function_list.h"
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
// A texture info record's field 0 is a host pointer the texture maker
// dereferences: a program neither reads nor writes it, nor frees it.
KtStatus KiTextureInfoGet(const KtTextureInfo *info, KtNat32 field, KtData *out) noexcept {
  return field == 0 ? KI_STATUS_BAD_ARGUMENT : ::KiTextureInfoGet(info, field, out);
}
KtStatus KiTextureInfoSet(KtTextureInfo *info, KtNat32 field, const KtData *value) noexcept {
  return field == 0 ? KI_STATUS_BAD_ARGUMENT : ::KiTextureInfoSet(info, field, value);
}
KtStatus KiTextureInfoDestroy(KtTextureInfo *info, KtBoolean) noexcept { return ::KiTextureInfoDestroy(info, 0); }
// A texture space's placement transform (12) and tiled texture (13) are
// host objects the space dereferences: a program neither gives nor takes
// them.
KtStatus KiTextureSpace2DSetArg(KtTextureSpace2D *space, KtNat32 id, const KtData *value) noexcept {
  return id == 12 || id == 13 ? KI_STATUS_BAD_ARGUMENT : ::KiTextureSpace2DSetArg(space, id, value);
}
KtStatus KiTextureSpace2DGetArg(const KtTextureSpace2D *space, KtNat32 id, KtData *value) noexcept {
  return id == 12 || id == 13 ? KI_STATUS_BAD_ARGUMENT : ::KiTextureSpace2DGetArg(space, id, value);
}
// The shade-context accessors of three floats (shade_context_triples.h).
using namespace kv_si_sc_triple;
}  // namespace shell

// No call-back id: a name only bytecode sees.
constexpr KtNat32 NONE = 0;

// ---- the rows against signatures, the accessor table and the readers ----

#define KV_LISTED_SHELLS shell
#define KV_LISTED_RECORDS kv_si_accessor
KV_SI_FUNCTIONS(KV_LISTED_KINDS_CHECK)

constexpr KvListedName kListed[] = {KV_SI_FUNCTIONS(KV_LISTED_NAME_OF)};

constexpr const char *binding_of(const char *name) noexcept {
  for (const KvListedName &row : kListed)
    if (kv_bind_name_equal(row.name, name)) return row.binding;
  return "";
}

constexpr KtNat32 kIds[] = {KV_SI_FUNCTIONS(KV_LISTED_ID_OF)};
static_assert(kv_call_back_ids_distinct(kIds), "two rows share a call-back id");

// Every accessor of the table binds, through a shell where it writes three
// floats (bound plain, the guest would map one of them).
#define KV_SC_BINDING_FLOAT "CALL"
#define KV_SC_BINDING_INT "CALL"
#define KV_SC_BINDING_NAT "CALL"
#define KV_SC_BINDING_TRIPLE "BIND_SHELL"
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
  static_assert(kv_bind_name_equal(binding_of("KiShaderContextGet" #name), "CALL"), \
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

const KvFunctionRow kFunctions[] = {KV_SI_FUNCTIONS(KV_LISTED_TYPED)};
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
