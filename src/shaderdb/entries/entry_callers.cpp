/*
** The callers of entry slots: each prefers the method of the prototype's
** bytecode representation, run by the interpreter with the slot's method
** kind and cells (through the interpreter's slot, interpreter_slot.h),
** and falls back to the native function. On top of them
** the named execution functions (inverse, alias pre- and post-render, the
** scattering family), the components the shading core reads directly and
** the uniform lists of the OpenGL renderer.
**
** Nothing here locks: entries run on the caller's thread with its own
** shading globals; what an entry changes is the instance's own data.
*/
#include <cassert>

#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/shader_globals.h"
#include "shaderdb/entries/interpreter_slot.h"
#include "shaderdb/shaderdb_private.h"

namespace {

// One slot serves the whole module, and the bytecode branches below reach it through
// kv_db_interpret. While it is empty, kv_db_interpret answers KV_DB_INVALID with a diagnostic; the
// native function is not tried in its place, because the choice between the two was made before
// the call.
KvLateSlot<KvDbInterpreterCall> g_interpreter;  // filled by the plug-ins module

// How one slot is called; positions are those of the native table.
struct CallSpec {
  // Serves both as the index into the native table and as the position of this record in spec_of's
  // array, so the two must agree.
  KvDbNative native;
  // Leads to the bytecode word through kv_db_code_word and is named in the diagnostic when no
  // interpreter is set. The interpreter itself receives method_kind, not this number.
  KtNat32 slot;
  KtNat32 method_kind;
  bool result_cell;       // the method's returned status comes back in a {21, 0} cell
  // Where this is false, a failing native function is dropped and the caller sees KI_STATUS_OK,
  // while a failing interpreter run of the same entry is still passed on.
  bool native_result;     // the native function's answer counts
  bool native_memory = false;  // only the native function's out-of-memory answer counts
};

constexpr CallSpec kLoad{KV_DB_N_LOAD, KI_SHADER_ENTRY_LOAD, 3, false, false};
constexpr CallSpec kUnload{KV_DB_N_UNLOAD, KI_SHADER_ENTRY_UNLOAD, 4, false, false};
// A uniforms entry whose memory ran out leaves the instance unfit to
// render, as one that raised the memory bit of the status word does: the
// reset around it answers the failure. Its other answers (a range it
// refused, reported with its diagnostic) stay its own.
constexpr CallSpec kUniforms{KV_DB_N_UNIFORMS, KI_SHADER_ENTRY_UNIFORMS, 7, false, false, true};
constexpr CallSpec kPrerender{KV_DB_N_PRERENDER, KI_SHADER_ENTRY_PRERENDER, 10, false, false};
constexpr CallSpec kPostrender{KV_DB_N_POSTRENDER, KI_SHADER_ENTRY_POSTRENDER, 11, false, false};
constexpr CallSpec kInverse{KV_DB_N_INVERSE, KI_SHADER_ENTRY_INVERSE, 12, false, false};
constexpr CallSpec kAutosetup{KV_DB_N_AUTOSETUP, KI_SHADER_ENTRY_AUTOSETUP, 13, false, false, true};
constexpr CallSpec kBounds{KV_DB_N_BOUNDS, KI_SHADER_ENTRY_BOUNDS, 14, false, false};
constexpr CallSpec kPrescatter{KV_DB_N_PRESCATTER, KI_SHADER_ENTRY_PRESCATTER, 15, true, true};
// Here a status returned by the bytecode method counts but one returned by the native function
// does not; prescatter above counts both.
constexpr CallSpec kPostscatter{KV_DB_N_POSTSCATTER, KI_SHADER_ENTRY_POSTSCATTER, 17, true, false};
constexpr CallSpec kOnSetArg{KV_DB_N_ONSETARG, KI_SHADER_ENTRY_ONSETARG, 18, true, true};

// Null stands for three cases alike: no bytecode representation, a slot that has no word
// (kv_db_code_word answers -1), and a word nobody filled. Callers take each of them as the signal
// to use the native function or to do nothing.
void *method_of(const KvDbExternal *rep, KtNat32 slot) noexcept {
  const KtInt32 word = kv_db_code_word(slot);
  return rep && word >= 0 ? rep->words[word] : nullptr;
}

// The common path of entries that take just the data pointer. A bytecode method, when present,
// decides the outcome alone, so a native function in the same slot is not run after it, even when
// the interpreter fails. Without a method the native function runs and its answer is filtered by
// the flags of the spec.
KtStatus call_data(const CallSpec &c, KvDbNatives natives, const KvDbExternal *rep, void *data) noexcept {
  if (void *method = method_of(rep, c.slot)) {
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, data);
    // Preset to 0, so a method that writes no status, or a spec that passes no result cell, adds
    // nothing to the answer below.
    KtData result = kv_cell_word(KI_TYPE_STATUS, 0);
    KtStatus status = kv_db_interpret(c.slot, method, c.method_kind, &cell, c.result_cell ? &result : nullptr);
    if (c.native == KV_DB_N_ONSETARG) {
      // The interpreter does not run this kind yet; such a hook counts as none.
      if (status == KI_STATUS_BAD_ARGUMENT) return KI_STATUS_OK;
      // The interpreter's own failure takes precedence and the hook's answer is used only after a
      // clean run; the two are not merged as they are for other entries, so the caller gets one
      // unmixed status.
      return status ? status : result.value.n32;
    }
    // Statuses are bit words here, so OR keeps the failure bits of the run and of the method's own
    // answer together.
    return c.result_cell ? status | result.value.n32 : status;
  }
  KtFunc fn = natives ? natives[c.native] : nullptr;
  // A missing entry is normal and counts as success, except for uniforms: a prototype with neither
  // a bytecode nor a native uniforms entry answers KV_DB_INVALID, so callers that treat it as
  // optional should ask kv_db_has_entry first.
  if (!fn) return c.native == KV_DB_N_UNIFORMS ? KV_DB_INVALID : KI_STATUS_OK;
  const KtStatus result = reinterpret_cast<KtShaderEntryFunc>(fn)(static_cast<KtShaderData *>(data));
  if (c.native_result) return result;
  // For autosetup an out-of-memory answer comes through and any other native failure turns into
  // KI_STATUS_OK; for load, which sets neither flag, even out of memory turns into KI_STATUS_OK.
  return c.native_memory && kv_db_out_of_memory(result) ? result : KI_STATUS_OK;
}

const CallSpec *spec_of(KvDbNative entry) noexcept {
  // The entry indexes the array below without a further check, and in a release build this
  // assertion is gone, so callers must pass a real table position.
  assert(entry < KV_DB_NATIVE_ENTRIES);
  // The order must follow KvDbNative; a moved entry would run with another entry's slot and method
  // kind. Null marks entries that cannot be called with a data pointer alone, such as the two
  // scatter functions, which take records. For these kv_db_run_entry_with answers KV_DB_INVALID
  // and kv_db_has_entry answers false.
  static constexpr const CallSpec *kByNative[KV_DB_NATIVE_ENTRIES] = {
      &kLoad, &kPrerender, &kPostrender, &kPrescatter, nullptr, nullptr, &kPostscatter, &kInverse,
      &kAutosetup, nullptr, nullptr, &kUniforms, &kUnload, &kBounds, &kOnSetArg,
  };
  return kByNative[entry];
}

KtShaderPrototype prototype_of(KtShader shader) noexcept { return shader ? shader->prototype : nullptr; }

// Refuses a null instance before kv_db_run_entry, which only asserts it. A null name selects the
// form of the diagnostic with one argument, so name and diagnostic number have to be chosen
// together.
KtStatus run_slot(KtShader shader, KvDbNative entry, KtInt32 diagnostic, const char *name) noexcept {
  if (!shader) {
    if (name) kv_db_report(KV_DB_INVALID, diagnostic, {KvDbArg::Ptr(nullptr), KvDbArg::Text(name)});
    else kv_db_report(KV_DB_INVALID, diagnostic, {KvDbArg::Ptr(nullptr)});
    return KV_DB_INVALID;
  }
  return kv_db_run_entry(shader, entry);
}

// Runs the entry of the shader's prototype on the alias's data instead of the shader's own data
// field. The alias is handed over untouched, so it must have the layout that this prototype's
// entry expects. A null alias gets the same diagnostic as a null shader; the pointer printed tells
// the two apart.
KtStatus run_alias(KtShader shader, void *alias, KvDbNative entry, KtInt32 diagnostic) noexcept {
  if (!shader || !alias) {
    kv_db_report(KV_DB_INVALID, diagnostic, {KvDbArg::Ptr(shader)});
    return KV_DB_INVALID;
  }
  return kv_db_run_entry_with(shader->prototype, entry, alias);
}

}  // namespace

// Hands out the slot by reference so that its owner can fill it after this module is loaded.
KvLateSlot<KvDbInterpreterCall> &kv_db_interpreter() noexcept { return g_interpreter; }

// Every bytecode entry of the module runs through here. The call is fetched once into a local, so
// the pointer tested is the pointer called. The slot number serves the diagnostic only.
KtStatus kv_db_interpret(KtNat32 slot, void *method, KtNat32 kind, KtData *cells, KtData *result) noexcept {
  if (const KvDbInterpreterCall call = g_interpreter.get()) return call(method, kind, cells, result);
  kv_db_report(KV_DB_INVALID, KV_DB_MSG_ENTRY_SLOT, {KvDbArg::Int(static_cast<KtInt32>(slot))});
  return KV_DB_INVALID;
}

// Gives each spec a typed function for callers that hold the native table and the representation
// apart from a prototype. Either may be null; with both null the answer is KI_STATUS_OK, or
// KV_DB_INVALID for uniforms.
#define KV_DB_CALLER(name, spec)                                                        \
  KtStatus name(KvDbNatives n, const KvDbExternal *rep, void *data) noexcept {          \
    return call_data(spec, n, rep, data);                                                \
  }
KV_DB_CALLER(kv_db_call_load_func, kLoad)
KV_DB_CALLER(kv_db_call_unload_func, kUnload)
KV_DB_CALLER(kv_db_call_uniforms_func, kUniforms)
KV_DB_CALLER(kv_db_call_prerender_func, kPrerender)
KV_DB_CALLER(kv_db_call_postrender_func, kPostrender)
KV_DB_CALLER(kv_db_call_inverse_func, kInverse)
KV_DB_CALLER(kv_db_call_autosetup_func, kAutosetup)
KV_DB_CALLER(kv_db_call_bounds_func, kBounds)
KV_DB_CALLER(kv_db_call_prescatter_func, kPrescatter)
KV_DB_CALLER(kv_db_call_postscatter_func, kPostscatter)
KV_DB_CALLER(kv_db_call_onsetarg_func, kOnSetArg)
#undef KV_DB_CALLER

KtStatus kv_db_call_scatter_func(KvDbNatives n, const KvDbExternal *rep, KvDbScatter *r) noexcept {
  if (!r) return KI_STATUS_BAD_ARGUMENT;
  if (void *method = method_of(rep, KI_SHADER_ENTRY_SCATTER)) {
    // The cells stand in the order of the native function's arguments. The incoming vector goes in
    // by value, while outgoing, flags and colour go in as pointers into the record, so the method
    // writes its results straight into it and the record must outlive the run.
    KtData cells[8] = {
        kv_cell_pointer(KI_TYPE_GENERIC_PTR, r->globals),
        kv_cell_pointer(KI_TYPE_GENERIC_PTR, r->data),
        kv_cell_pointer(KI_TYPE_GENERIC_PTR, r->scattering),
        kv_cell_nat32(r->selector),
        kv_cell_triple(KI_TYPE_VECTOR, r->incoming[0], r->incoming[1], r->incoming[2]),
        kv_cell_pointer(KI_TYPE_FLOAT_PTR, r->outgoing),
        kv_cell_pointer(KI_TYPE_ENUM_PTR, &r->flags),
        kv_cell_pointer(KI_TYPE_FLOAT_PTR, r->colour),
    };
    KtData result = kv_cell_word(KI_TYPE_STATUS, 0);
    return kv_db_interpret(KI_SHADER_ENTRY_SCATTER, method, 16, cells, &result) | result.value.n32;
  }
  using Scatter = KtStatus (*)(void *, void *, void *, KtNat32, KtFloat *, KtFloat *, KtNat32 *, KtFloat *);
  KtFunc fn = n ? n[KV_DB_N_SCATTER] : nullptr;
  if (!fn) return KI_STATUS_OK;
  // The native status is returned as it is, with none of the filtering that call_data applies.
  return reinterpret_cast<Scatter>(fn)(r->globals, r->data, r->scattering, r->selector, r->incoming, r->outgoing,
                                       &r->flags, r->colour);
}

KtStatus kv_db_call_scatter_integral_func(KvDbNatives n, const KvDbExternal *rep, KvDbScatterIntegral *r) noexcept {
  if (!r) return KI_STATUS_BAD_ARGUMENT;
  if (void *method = method_of(rep, KI_SHADER_ENTRY_SCATTER_INTEGRAL)) {
    // Same pattern as the scatter call with five cells; the only output is the result field,
    // written through its pointer.
    KtData cells[5] = {
        kv_cell_pointer(KI_TYPE_GENERIC_PTR, r->globals),
        kv_cell_pointer(KI_TYPE_GENERIC_PTR, r->data),
        kv_cell_nat32(r->selector),
        kv_cell_triple(KI_TYPE_VECTOR, r->vector[0], r->vector[1], r->vector[2]),
        kv_cell_pointer(KI_TYPE_FLOAT_PTR, &r->result),
    };
    KtData result = kv_cell_word(KI_TYPE_STATUS, 0);
    return kv_db_interpret(KI_SHADER_ENTRY_SCATTER_INTEGRAL, method, 20, cells, &result) | result.value.n32;
  }
  using Integral = KtStatus (*)(void *, void *, KtNat32, KtFloat *, KtFloat *);
  KtFunc fn = n ? n[KV_DB_N_SCATTER_INTEGRAL] : nullptr;
  if (!fn) return KI_STATUS_OK;
  return reinterpret_cast<Integral>(fn)(r->globals, r->data, r->selector, r->vector, &r->result);
}

// Tells through ran whether an adaptor was there, not whether it succeeded: ran is true with a
// failing status when the adaptor itself failed, and false with KI_STATUS_OK when the version has
// none. Callers need both answers. The pointer ran must not be null.
KtStatus kv_db_call_adaptor_func(const KvDbVersions *v, void *data, bool *ran) noexcept {
  *ran = false;
  if (!v) return KI_STATUS_OK;
  if (v->bytecode_adaptor) {
    *ran = true;
    KtData cells[2] = {kv_cell_pointer(KI_TYPE_GENERIC_PTR, data), kv_cell_nat32(v->version)};
    KtData result = kv_cell_nat32(0);
    return kv_db_interpret(KI_SHADER_ENTRY_ADAPTOR, v->bytecode_adaptor, 19, cells, &result);
  }
  if (!v->native_adaptor) return KI_STATUS_OK;
  *ran = true;
  return v->native_adaptor(static_cast<KtShaderData *>(data));
}

// There is no native fallback in this function or the next two. Without a method the results array
// is left untouched, so the caller has to preset its three cells before reading them.
KtStatus kv_db_call_initialise_func(const KvDbExternal *rep, KtShaderPrototype p, KtData results[3]) noexcept {
  void *method = method_of(rep, KI_SHADER_ENTRY_INITIALISE);
  if (!method) return KI_STATUS_OK;
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, p);
  return kv_db_interpret(KI_SHADER_ENTRY_INITIALISE, method, 2, &cell, results);
}

KtStatus kv_db_call_terminate_func(const KvDbExternal *rep, void *data) noexcept {
  void *method = method_of(rep, KI_SHADER_ENTRY_TERMINATE);
  if (!method) return KI_STATUS_OK;
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, data);
  return kv_db_interpret(KI_SHADER_ENTRY_TERMINATE, method, 5, &cell, nullptr);
}

// The value travels as a pointer, not as a copy, so the caller's KtData must stay in place until
// the call returns.
KtStatus kv_db_call_set_arg_func(const KvDbExternal *rep, void *data, KtNat32 index, const KtData *value) noexcept {
  void *method = method_of(rep, KI_SHADER_ENTRY_SET_ARG);
  if (!method) return KI_STATUS_OK;
  KtData cells[3] = {kv_cell_pointer(KI_TYPE_GENERIC_PTR, data), kv_cell_nat32(index),
                     kv_cell_pointer(KI_TYPE_GENERIC_PTR, value)};
  return kv_db_interpret(KI_SHADER_ENTRY_SET_ARG, method, 9, cells, nullptr);
}

// A null prototype is allowed: it yields no natives and no representation, and call_data then
// answers as for a missing entry.
KtStatus kv_db_run_entry_with(KtShaderPrototype p, KvDbNative entry, void *data) noexcept {
  const CallSpec *c = spec_of(entry);
  if (!c) return KV_DB_INVALID;
  return call_data(*c, p ? p->native : nullptr, kv_db_proto_get_external_methods(p, KI_SHADER_CODE_KV_BYTECODE),
                   data);
}

// Looks in the same two places as call_data, so true means that running the entry would reach a
// function; the function may still fail.
bool kv_db_has_entry(KtShaderPrototype p, KvDbNative entry) noexcept {
  const CallSpec *c = spec_of(entry);
  if (!c || !p) return false;
  return method_of(kv_db_proto_get_external_methods(p, KI_SHADER_CODE_KV_BYTECODE), c->slot) ||
         p->native[entry] != nullptr;
}

KtStatus kv_db_run_entry(KtShader shader, KvDbNative entry) noexcept {
  assert(shader);  // the public callers refuse a null instance with their own diagnostic
  return kv_db_run_entry_with(shader->prototype, entry, kv_db_data_field(shader));
}

KtStatus kv_db_scatter(KtShader shader, KvDbScatter *record) noexcept {
  assert(shader && record);
  KtShaderPrototype p = shader->prototype;
  // Only null fields are filled in, so a caller can supply its own globals or data. The values
  // found are written into the caller's record, and a record used again for another shader must
  // have data reset to null, or the first shader's data is used.
  if (!record->globals) record->globals = kv_db_shading_globals();
  if (!record->data) record->data = kv_db_data_field(shader);
  return kv_db_call_scatter_func(p ? p->native : nullptr,
                                 kv_db_proto_get_external_methods(p, KI_SHADER_CODE_KV_BYTECODE), record);
}

KtStatus kv_db_scatter_integral(KtShader shader, KvDbScatterIntegral *record) noexcept {
  assert(shader && record);
  KtShaderPrototype p = shader->prototype;
  if (!record->globals) record->globals = kv_db_shading_globals();
  if (!record->data) record->data = kv_db_data_field(shader);
  return kv_db_call_scatter_integral_func(p ? p->native : nullptr,
                                          kv_db_proto_get_external_methods(p, KI_SHADER_CODE_KV_BYTECODE), record);
}

extern "C" {

KtStatus KiShaderInverse(KtShader shader) noexcept { return run_slot(shader, KV_DB_N_INVERSE, 989, nullptr); }
KtStatus db_ShaderPrescatter(KtShader shader) noexcept {
  return run_slot(shader, KV_DB_N_PRESCATTER, 1409, "KiShaderPrescatter");
}
KtStatus db_ShaderPostscatter(KtShader shader) noexcept {
  return run_slot(shader, KV_DB_N_POSTSCATTER, 1409, "KiShaderPostscatter");
}
KtStatus KiShaderAliasPrerender(KtShader shader, void *alias) noexcept {
  return run_alias(shader, alias, KV_DB_N_PRERENDER, 662);
}
KtStatus KiShaderAliasPostrender(KtShader shader, void *alias) noexcept {
  return run_alias(shader, alias, KV_DB_N_POSTRENDER, 978);
}

KtStatus db_ShaderScatter(KtShader shader, void *globals, void *scattering, KtNat32 selector, const KtFloat *incoming,
                         KtFloat *outgoing, KtNat32 *flags, KtFloat *colour) noexcept {
  if (!shader) {
    kv_db_report(KV_DB_INVALID, 1409, {KvDbArg::Ptr(nullptr), KvDbArg::Text("KiShaderScatter")});
    return KV_DB_INVALID;
  }
  // The record starts with zero vectors and the caller's flags. With no scatter entry, flags of 5
  // come back as 5, outgoing and colour come back as 0, 0, 0 and the status is KI_STATUS_OK.
  KvDbScatter r{globals, nullptr, scattering, selector, {}, {}, flags ? *flags : 0, {}};
  for (int i = 0; incoming && i < 3; ++i) r.incoming[i] = incoming[i];
  KtStatus status = kv_db_scatter(shader, &r);
  // Results are copied back whatever the status, so after a failure the outputs hold whatever the
  // entry had written, or zeros.
  for (int i = 0; i < 3; ++i) {
    if (outgoing) outgoing[i] = r.outgoing[i];
    if (colour) colour[i] = r.colour[i];
  }
  if (flags) *flags = r.flags;
  return status;
}

KtStatus db_ShaderScatterIntegral(KtShader shader, void *globals, KtNat32 selector, const KtFloat *vector,
                                 KtFloat *result) noexcept {
  if (!shader) {
    kv_db_report(KV_DB_INVALID, 1409, {KvDbArg::Ptr(nullptr), KvDbArg::Text("KiShaderScatterIntegral")});
    return KV_DB_INVALID;
  }
  // Data is left null so that kv_db_scatter_integral fills in the shader's own; the result starts
  // at 0, which is what the caller reads when the prototype has no such entry.
  KvDbScatterIntegral r{globals, nullptr, selector, {}, 0.0f};
  for (int i = 0; vector && i < 3; ++i) r.vector[i] = vector[i];
  KtStatus status = kv_db_scatter_integral(shader, &r);
  if (result) *result = r.result;
  return status;
}

KtStatus KvShaderGetComponents(const KtShader *shaders, KtNat32 count, KtShaderPrototype *prototypes, void **data,
                               KtShaderExecuteMethods **pairs) noexcept {
  // Each output array is optional but must hold count elements when given. A null shader leaves
  // nulls at its position, so the arrays stay aligned with the input; a null input array leaves
  // the outputs unwritten.
  for (KtNat32 i = 0; shaders && i < count; ++i) {
    KtShaderPrototype p = prototype_of(shaders[i]);
    if (prototypes) prototypes[i] = p;
    if (data) data[i] = shaders[i] ? kv_db_data_field(shaders[i]) : nullptr;
    // Points into the prototype, so the pair follows later changes of its functions and is valid
    // only as long as the prototype.
    if (pairs) pairs[i] = p ? &p->execute : nullptr;
  }
  return KI_STATUS_OK;
}

KtFunc *KvShaderGetMethods(KtShader shader) noexcept {
  // The prototype's own table, not a copy: a write through it affects the other instances of that
  // prototype too.
  return shader && shader->prototype ? shader->prototype->native : nullptr;
}

// Selects the uniforms that share at least one flag bit with the mask; a mask of 0 selects all.
// For flags 1, 2, 3 and 4 with mask 2 the second and third are returned and count is 2. The caller
// frees the array with KvShaderReleaseUniforms, but the definitions in it stay the collection's.
KtStatus KvShaderGetUniforms(KtShader shader, KtNat32 mask, KtParameterDef **list, KtNat32 *count) noexcept {
  if (!list) {
    if (count) *count = 0;
    return KV_DB_INVALID;
  }
  *list = nullptr;
  if (count) *count = 0;
  if (!shader || !count) return KV_DB_INVALID;
  KtData cell{};
  KtStatus status = KiShaderPrototypeGetArg(shader->prototype, "KVD:uniforms", nullptr, &cell);
  auto uniforms = static_cast<KtCollection>(cell.value.ptr);
  // A prototype without uniforms ends here with KI_STATUS_OK, a null list and a count of 0.
  if (status != KI_STATUS_OK || !uniforms) return status;
  KtNat32 n = 0, selected = 0;
  if ((status = KiCollectionGetCount(uniforms, KI_INDEX_INSERTION, &n)) != KI_STATUS_OK) return status;
  auto chosen = [&](KtNat32 i, KtParameterDef *def) noexcept {
    void *e = nullptr;
    KtStatus st = KiCollectionGetElement(uniforms, KI_INDEX_INSERTION, i, &e);
    *def = static_cast<KtParameterDef>(e);
    return st == KI_STATUS_OK && (mask == 0 || (kv_db_def_flags(*def) & mask));
  };
  KtParameterDef def = nullptr;
  // First pass counts, so that the array can be allocated at its exact size; the second pass
  // applies the same test to fill it.
  for (KtNat32 i = 0; i < n; ++i) selected += chosen(i, &def) ? 1 : 0;
  if (selected == 0) return KI_STATUS_OK;
  auto *out = static_cast<KtParameterDef *>(KiAllocate(selected * sizeof(KtParameterDef)));
  if (!out) return KI_STATUS_NO_MEMORY;
  KtNat32 k = 0;
  // The bound on k keeps the writes inside the allocation should the second pass select more than
  // the first; count is taken from k, so it covers only the elements really written.
  for (KtNat32 i = 0; i < n && k < selected; ++i)
    if (chosen(i, &def)) out[k++] = def;
  *list = out;
  *count = k;
  return KI_STATUS_OK;
}

KtStatus KvShaderReleaseUniforms(KtParameterDef *list) noexcept {
  KiDeallocate(list);
  return KI_STATUS_OK;
}

KtStatus KvShaderGetUniformDataById(KtShader shader, KtNat32 index, KtData *out) noexcept {
  KtShaderData *d = KvShaderGetData(shader);
  // The index is a position in the instance's uniform array, not a parameter uid: with a
  // uniform_count of 3, index 2 is the last one and 3 is refused.
  if (!out || !d || index >= d->uniform_count) return KV_DB_INVALID;
  *out = d->uniforms[index];
  return KI_STATUS_OK;
}

}  // extern "C"
