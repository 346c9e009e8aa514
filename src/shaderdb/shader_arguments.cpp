/*
** Argument access: reading and writing shader arguments by name, the
** validating setter (type, range and hint checks at the strictness of the
** warning level, read-only and sealed arguments), the argument store (hooks
** that may refuse a change, spreading along the parameter's history, the
** change stamp), the cell copy between two instances of one prototype
** (where no hook, linked parameter or failing check has a say), argument
** flags, parameter enquiries, sealing, the interpreter's view of the
** argument data and version synchronisation.
**
** Warning level (KI_CONTROL_SHADERDB_WARNING_LEVEL): bits 0-1 type-mismatch mode, 2-3 range
** mode, 4-5 hint mode. Sealing moves an instance onto a private copy of its
** prototype; it is refused while sealed shaders are not allowed.
*/
#include <cassert>
#include <cmath>
#include <cstring>

#include "ki/constraint.h"
#include "ki/data.h"
#include "ki/memory.h"
#include "shaderdb/shaderdb_private.h"

namespace {

// Resolves argument names to a definition and a data index and moves values in and out of the
// shader's cells. A checked write goes from db_ShaderSetArg through version synchronisation and
// validating_set to kv_db_set_arg_direct, which stores the cell, runs the hooks, spreads the value
// over the parameter's history and records the change. Synchronisation has to come before the
// lookup, because adaptors may still rewrite values. KvShaderCopyArgCell is a short cut for plain
// values and answers KI_STATUS_INFO when it declines. The interpreter's accessors at the end
// address the same data by kind and index, without hooks or checks.
KtNat32 level() noexcept {
  KvDbState *s = kv_db_state();
  return s ? s->warning_level : 15;
}

const char *shader_name(KtShader shader) noexcept {
  return shader && shader->prototype && shader->prototype->name ? shader->prototype->name : "";
}

KvDbVersions *current_of(KtShader shader) noexcept {
  return shader && shader->prototype ? shader->prototype->current : nullptr;
}

// Looks only in the list of the prototype's current version, so a name that came with a later
// version is not found here. The shader must not be null.
KtStatus find_current(KtShader shader, const char *name, KtParameterDef *def, KtNat32 *index) noexcept {
  KvDbVersions *v = current_of(shader);
  return kv_db_find_in_list(shader->prototype, v ? v->args : nullptr, name, def, index);
}

// Three things must hold together: sealing is allowed, the prototype is sealed and this parameter
// is sealed. With sealing switched off, the marks stay but stop nobody.
bool sealed_access_refused(KtShader shader, KtParameterDef def) noexcept {
  KvDbState *s = kv_db_state();
  return s && s->allow_sealed && shader->prototype->sealed && (kv_db_def_flags(def) & KI_PARAM_TYPE_SEALED);
}

// A held copy of a cell, its string owned, to put a refused value back.
struct SavedCell {
  KtData cell{};
  ~SavedCell() {
    if (cell.type == KI_TYPE_STRING) KiDeallocate(const_cast<char *>(cell.value.str));
  }
  // False means the text could not be copied. The cell then holds a null string, so the destructor
  // has nothing of the shader's to free. A null string needs no copy and counts as taken.
  bool take(const KtData &from) noexcept {
    cell = from;
    if (from.type == KI_TYPE_STRING && from.value.str) return (cell.value.str = kv_db_text_copy(from.value.str));
    return true;
  }
};

// Whether a store on the instance runs no hook for the parameter: the
// instance runs them for shader and interface arguments only.
bool hooks_skipped(KtShader shader, KtParameterDef def) noexcept {
  const KtNat32 type = kv_db_def_type(def);
  return (kv_db_shader_data(shader)->flags[4] & KI_SHADER_STATE_HOOKS_SHADERS_ONLY) && type != KI_TYPE_SHADER &&
         type != KI_TYPE_INTERFACE;
}

// The parameter's own set hook, or null (the prototype's on-set entry runs).
KtShaderEntryFunc param_hook(KtParameterDef def) noexcept {
  KtData selector = kv_cell_nat32(0), hook{};
  // An answer of another type than a function is treated as no hook.
  if (KiParameterGetArg(def, "KVD:param set arg", &selector, &hook) == KI_STATUS_OK && hook.type == KI_TYPE_FUNC)
    return reinterpret_cast<KtShaderEntryFunc>(hook.value.func);
  return nullptr;
}

// The parameter a store of def writes as well, or null.
KtParameterDef linked_of(KtParameterDef def) noexcept {
  KtData linked{};
  if (KiParameterGetArg(def, "KVD:linked param", nullptr, &linked) != KI_STATUS_OK) return nullptr;
  return static_cast<KtParameterDef>(linked.value.ptr);
}

// The parameter's own hook replaces the prototype's on-set entry; the two do not both run. What is
// returned here decides whether the store stands.
KtStatus run_hooks(KtShader shader, KtParameterDef def) noexcept {
  if (hooks_skipped(shader, def)) return KI_STATUS_OK;
  if (KtShaderEntryFunc hook = param_hook(def))
    return hook(static_cast<KtShaderData *>(kv_db_data_field(shader)));
  return kv_db_run_entry(shader, KV_DB_N_ONSETARG);
}

// Stores the value at the data index of the other members of the
// parameter's history: forward until an obsolete member or another data
// type, backward (both ways) until another data type. The first store that
// fails (a text copy refused) is the answer.
KtStatus spread(KtShader shader, KtParameterDef def, const KtData *value, bool both_ways) noexcept {
  KtShaderPrototype p = shader->prototype;
  KtParameterHistory history = kv_db_param_history(p, def);
  if (!history) return KI_STATUS_OK;
  auto h = reinterpret_cast<KtHistory>(history);  // a parameter history is a history
  KtNat32 n = 0, at = 0;
  if (KiCollectionGetCount(h, KI_INDEX_VERSION, &n) != KI_STATUS_OK ||
      KiCollectionGetPosition(h, KI_INDEX_VERSION, def, &at) != KI_STATUS_OK)
    return KI_STATUS_OK;
  const KtNat32 type = kv_db_def_type(def);
  auto member = [h](KtNat32 i) {
    void *e = nullptr;
    KiCollectionGetElement(h, KI_INDEX_VERSION, i, &e);
    return static_cast<KtParameterDef>(e);
  };
  KtStatus status = KI_STATUS_OK;
  // Writes the cell directly, so the other members' hooks do not run. Members without a data index
  // are passed over, and after a failure the remaining calls do nothing.
  auto store = [&](KtParameterDef m) {
    KtNat32 index = 0;
    if (status == KI_STATUS_OK && kv_db_data_index(p, m, &index) == KI_STATUS_OK)
      status = kv_db_set_single_arg(kv_db_shader_data(shader), index, value);
  };
  // With five members and the parameter at position 2, this visits 3 and 4, and the backward loop
  // then visits 1 and 0. The parameter's own cell is not written again.
  for (KtNat32 i = at + 1; i < n; ++i) {
    KtParameterDef m = member(i);
    if ((kv_db_def_flags(m) & KI_PARAM_TYPE_OBSOLETE) || kv_db_def_type(m) != type) break;
    store(m);
  }
  // The decrement sits in the condition so that the unsigned index ends after 0 has been visited.
  // Obsolete members do not stop this direction.
  for (KtNat32 i = at; both_ways && i-- > 0;) {
    KtParameterDef m = member(i);
    if (kv_db_def_type(m) != type) break;
    store(m);
  }
  return status;
}

// Range (item 4) or hint (item 3) check at a mode: 0 none, 3 refusing.
KtStatus check_constraint(KtNat32 item, const KtData *value, KtParameterDef def, KtNat32 mode, bool *ok) noexcept {
  *ok = true;
  // Mode 0 does not even ask for the check, and the value counts as good.
  if (mode == 0) return KI_STATUS_OK;
  KtBoolean good = KI_FALSE;
  // A check that cannot be carried out counts as failed, not as passed.
  if (KvParameterValueCheck(def, value, item, &good) != KI_STATUS_OK) good = KI_FALSE;
  *ok = good != KI_FALSE;
  if (*ok) return KI_STATUS_OK;
  // Modes 1 and 2 both give a warning.
  return mode == 3 ? KV_DB_INVALID : KI_STATUS_WARNING;
}

// Takes the caller's value and not the coerced copy, so that the message names the type that was
// really passed.
void report_mismatch(KtStatus status, const KtData *value, KtNat32 type, KtParameterDef def, KtShader shader) noexcept {
  kv_db_report(status, KV_DB_MSG_TYPE_MISMATCH,
               {KvDbArg::Int(static_cast<KtInt32>(value->type)), KvDbArg::Text(KiTypeGetTypeName(value->type)),
                KvDbArg::Text(kv_db_def_name(def)), KvDbArg::Text(shader_name(shader)),
                KvDbArg::Int(static_cast<KtInt32>(type)), KvDbArg::Text(KiTypeGetTypeName(type))});
}

// Whether `from` is `target` or holds it through shader-valued arguments;
// a chain deeper than shaders may nest counts as holding it.
bool holds(KtShader from, KtShader target, int depth) noexcept {
  // Beyond the nesting limit the answer is yes, which makes the caller refuse the value. This also
  // ends the recursion if the arguments already form a ring.
  if (from == target || depth > KV_DB_NESTING_LIMIT) return true;
  const KtShaderData *d = kv_db_shader_data(from);
  for (KtNat32 i = 0; d && i < d->arg_count; ++i) {
    const KtData &cell = d->args[i];
    if ((cell.type == KI_TYPE_SHADER || cell.type == KI_TYPE_INTERFACE) && cell.value.ptr &&
        holds(static_cast<KtShader>(cell.value.ptr), target, depth + 1))
      return true;
  }
  return false;
}

// The tests run in a fixed order, all before the first write, so a refused value leaves the cell,
// the hooks and the time stamp untouched. Read-only parameters go first, whatever the value is.
KtStatus validating_set(KtShader shader, KtParameterDef def, KtNat32 index, const KtData *value) noexcept {
  const char *arg = kv_db_def_name(def);
  if (kv_db_def_flags(def) & KV_DB_PARAM_READ_ONLY) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_READ_ONLY, {KvDbArg::Text(arg), KvDbArg::Text(shader_name(shader))});
    return KV_DB_INVALID;
  }
  const KtNat32 type = kv_db_def_type(def);
  // Coercion works on this copy; the caller's cell is never written.
  KtData copy = *value;
  // The type's transfer form passes as it is and is not coerced.
  if (copy.type != type && copy.type != KiTypeGetTransferType(type)) {
    const KtInt32 eq = KiDataIsEquivalent(&copy, type);
    // For a coercible type, mode 0 converts silently, mode 1 converts and warns, and modes 2 and 3
    // refuse. A type that is not equivalent is refused in each mode.
    const KtNat32 mode = level() & 3u;
    if (eq == KI_DATA_COERCIBLE) {
      if (mode >= 2) {
        report_mismatch(KV_DB_INVALID, value, type, def, shader);
        return KV_DB_INVALID;
      }
      KiDataCoerce(&copy, type);
      if (mode == 1) report_mismatch(KI_STATUS_WARNING, value, type, def, shader);
    } else if (eq == KI_DATA_NOT_EQUIVALENT) {
      report_mismatch(KV_DB_INVALID, value, type, def, shader);
      return KV_DB_INVALID;
    }
  }
  const bool is_shader = type == KI_TYPE_SHADER;
  // A shader that would hold itself would reset and run without end.
  if ((is_shader || type == KI_TYPE_INTERFACE) && copy.value.ptr && holds(static_cast<KtShader>(copy.value.ptr), shader, 0)) {
    kv_db_report(KI_STATUS_BAD_ARGUMENT, KV_DB_MSG_SET_CYCLE, {KvDbArg::Text(arg), KvDbArg::Text(shader_name(shader))});
    return KI_STATUS_BAD_ARGUMENT;
  }
  // No range lets NaN or an infinity through, whatever the warning level:
  // shading would carry it into the picture.
  if (!kv_db_cell_finite(copy)) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_RANGE, {KvDbArg::Text(arg), KvDbArg::Text(shader_name(shader))});
    return KV_DB_INVALID;
  }
  bool ok = true;
  // Without a database state, level() gives 15, binary 001111: type mode 3, range mode 3, hint
  // mode 0. Such a call refuses mismatches and values out of range but does not check hints.
  KtStatus status = check_constraint(KI_PARAM_QUERY_RANGE, &copy, def, (level() >> 2) & 3u, &ok);
  if (!ok) {
    kv_db_report(status, is_shader ? KV_DB_MSG_RANGE + 1 : KV_DB_MSG_RANGE,
                 {KvDbArg::Text(arg), KvDbArg::Text(shader_name(shader))});
    // Only a failing status ends the call here. In the warning modes the value has been reported
    // and goes on to be stored.
    if (KI_FAILED(status)) return status;
  }
  status = check_constraint(KI_PARAM_QUERY_HINT, &copy, def, (level() >> 4) & 3u, &ok);
  if (!ok)
    kv_db_report(status, is_shader ? KV_DB_MSG_HINT + 1 : KV_DB_MSG_HINT,
                 {KvDbArg::Text(arg), KvDbArg::Text(shader_name(shader))});
  if (sealed_access_refused(shader, def)) return KI_STATUS_ACCESS_DENIED;
  // Passing the definition makes the hooks run, and false limits the spreading to later members of
  // the history.
  if ((status = kv_db_set_arg_direct(shader, def, index, &copy, false)) != KI_STATUS_OK) return status;
  KvShaderAdvanceTime();
  // The linked parameter gets the same value without the type and range checks above. Links are
  // followed here and not in the direct store, so two parameters linked to each other cannot loop.
  if (KtParameterDef other = linked_of(def)) {
    KtNat32 other_index = 0;
    if (kv_db_data_index(shader->prototype, other, &other_index) == KI_STATUS_OK)
      kv_db_set_arg_direct(shader, other, other_index, &copy, false);
  }
  return KI_STATUS_OK;
}

// The adaptor pass from version `from`: values are stored again so that
// hooks run and they spread, then the adaptors of the later versions run.
KtStatus run_adaptors(KtShader shader, KtVersion from) noexcept {
  // The first part stores the values of the version found for the starting point; the second runs
  // the adaptors of the versions above it.
  KtShaderPrototype p = shader->prototype;
  KtStatus lookup = KI_STATUS_OK;
  if (KvDbVersions *v = kv_db_versions_at(p, from, KI_SEARCH_BELOW, &lookup)) {
    KtNat32 n = 0;
    KiCollectionGetCount(v->args, KI_INDEX_INSERTION, &n);
    bool completed = true;
    for (KtNat32 i = 0; i < n && completed; ++i) {
      void *e = nullptr;
      KiCollectionGetElement(v->args, KI_INDEX_INSERTION, i, &e);
      auto def = static_cast<KtParameterDef>(e);
      // Obsolete parameters are not stored again, so their hooks stay quiet.
      if (kv_db_def_flags(def) & KI_PARAM_TYPE_OBSOLETE) continue;
      KtNat32 index = 0;
      completed = kv_db_data_index(p, def, &index) == KI_STATUS_OK;
      if (completed) {
        // The value is copied out first because the store below writes the very cell it is read
        // from, and a hook may change that cell before the value is spread.
        SavedCell held;
        completed = held.take(kv_db_shader_data(shader)->args[index]) &&
                    kv_db_set_arg_direct(shader, def, index, &held.cell, true) == KI_STATUS_OK;
      }
    }
    // The starting point moves only if every value was stored again; a pass that broke off leaves
    // it as the caller gave it.
    if (completed) from = v->version;
  }
  KtNat32 rn = 0;
  KiCollectionGetCount(p->versions, KI_INDEX_VERSION, &rn);
  for (KtNat32 r = 0; r < rn; ++r) {
    void *e = nullptr;
    KiCollectionGetElement(p->versions, KI_INDEX_VERSION, r, &e);
    auto *v = static_cast<KvDbVersions *>(e);
    // The versions come in version order, so each adaptor finds the data as the one before it left
    // it.
    if (v->version <= from) continue;
    bool ran = false;
    const KtStatus status = kv_db_call_adaptor_func(v, kv_db_data_field(shader), &ran);
    // Recorded before the status is looked at, since an adaptor that failed may already have
    // changed the data.
    if (ran) kv_db_record_change(shader);
    if (status != KI_STATUS_OK) return status;
  }
  return KI_STATUS_OK;
}

// Kinds come in pairs, one for the value and one for its address: 0 and 5 flags, 1 and 6
// arguments, 2 and 7 uniforms, 4 and 8 external cells, 9 and 10 unknown_data, which is bounded by
// the argument count. Kind 3 and unlisted kinds give null, like an index out of range.
KtShaderData *data_checked(KtShaderData *data, KtNat32 kind, KtNat32 index) noexcept {
  if (!data) return nullptr;
  switch (kind) {
    case 0: case 5: return index < KI_SHADER_FLAG_WORDS ? data : nullptr;
    case 1: case 6: case 9: case 10: return index < data->arg_count ? data : nullptr;
    case 2: case 7: return index < data->uniform_count ? data : nullptr;
    case 4: case 8: return index < data->external_count ? data : nullptr;
    default: return nullptr;
  }
}

// Sealing works on a private clone of the prototype at its version.
KtStatus prime_for_sealing(KtShader shader) noexcept {
  KtShaderPrototype clone = nullptr;
  KtStatus status = KvShaderPrototypeClone(shader->prototype, &clone);
  if (status != KI_STATUS_OK) {
    // A failed clone may still hand back a partial prototype. It gets one use so that it can be
    // destroyed the ordinary way.
    if (clone) {
      clone->use_count = 1;
      kv_db_shader_prototype_destroy(clone);
    }
    return status;
  }
  // The one use is this shader's. Definitions looked up before the switch below belong to the old
  // prototype and have to be looked up again.
  clone->use_count = 1;
  clone->sealed = 1;
  shader->prototype = clone;
  return KI_STATUS_OK;
}

// Values a cell holds whole: no text, pointer or array the store would own or hold.
bool plain_type(KtNat32 type) noexcept {
  switch (type) {
    case KI_TYPE_INT32: case KI_TYPE_NAT32: case KI_TYPE_FLOAT: case KI_TYPE_DOUBLE: case KI_TYPE_ENUM:
    case KI_TYPE_BOOLEAN: case KI_TYPE_COLOUR: case KI_TYPE_VECTOR: case KI_TYPE_POINT: case KI_TYPE_HPOINT:
    case KI_TYPE_INT16: case KI_TYPE_NAT16: case KI_TYPE_BITFIELD: return true;
    default: return false;
  }
}

// Whether a store of the argument would run code or touch another one:
// a parameter hook, the prototype's on-set entry, a linked parameter.
bool store_has_effects(KtShader shader, KtParameterDef def) noexcept {
  // A linked parameter counts even where the instance skips hooks, because a checked store would
  // write the other cell all the same.
  if (linked_of(def)) return true;
  return !hooks_skipped(shader, def) && (param_hook(def) || kv_db_has_entry(shader->prototype, KV_DB_N_ONSETARG));
}

bool sealing_allowed() noexcept {
  KvDbState *s = kv_db_state();
  return s && s->allow_sealed;
}

}  // namespace

// Looks at as many components as the type has: a colour is tested on f[0] to f[2], a double on
// d[0] alone. Types not listed, arrays and pointers among them, count as finite without being
// looked into.
bool kv_db_cell_finite(const KtData &cell) noexcept {
  int n = 0;
  bool doubles = false;
  switch (cell.type) {
    case KI_TYPE_FLOAT: n = 1; break;
    case KI_TYPE_DOUBLE: n = 1, doubles = true; break;
    case KI_TYPE_COLOUR: case KI_TYPE_VECTOR: case KI_TYPE_POINT: n = 3; break;
    case KI_TYPE_HPOINT: case KI_TYPE_COLOUR4: n = 4; break;
    case KI_TYPE_DOUBLE_POINT: case KI_TYPE_DOUBLE_VECTOR: n = 3, doubles = true; break;
    default: return true;
  }
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(doubles ? cell.value.d[i] : KtDouble(cell.value.f[i]))) return false;
  return true;
}

// The index is taken as valid; callers check it or get it from a lookup.
KtStatus kv_db_set_single_arg(KtShaderData *data, KtNat32 index, const KtData *value) noexcept {
  if (data->external && data->external_flag) {  // bytecode keeps its own store
    // External cell 1 carries the prototype, which leads from the bare data to the bytecode's
    // methods.
    auto p = static_cast<KtShaderPrototype>(data->external[1].value.ptr);
    const KvDbExternal *rep = kv_db_proto_get_external_methods(p, KI_SHADER_CODE_KV_BYTECODE);
    if (rep && rep->words[kv_db_code_word(KI_SHADER_ENTRY_SET_ARG)])
      return kv_db_call_set_arg_func(rep, data, index, value);
  }
  return kv_db_store_cell(&data->args[index], value);
}

KtStatus kv_db_store_cell(KtData *target, const KtData *value) noexcept {
  KtData &cell = *target;
  if (value->type == KI_TYPE_STRING) {
    const char *old = cell.type == KI_TYPE_STRING ? cell.value.str : nullptr;
    // Equal text keeps the old string, so pointers to it stay good. It also makes storing a cell
    // into itself harmless, where the code below would free the text it was given.
    if (old && value->value.str && std::strcmp(old, value->value.str) == 0) return KI_STATUS_OK;
    char *copy = nullptr;
    // Copied before the old text is freed, so that running out of memory leaves the cell as it
    // was.
    if (value->value.str && !(copy = kv_db_text_copy(value->value.str))) return KI_STATUS_NO_MEMORY;
    KiDeallocate(const_cast<char *>(old));
    cell = *value;
    // The assignment above brought in the caller's pointer; this replaces it with the cell's own
    // copy.
    cell.value.ptr = copy;
    return KI_STATUS_OK;
  }
  // A cell that stops being a string gives up its text here, or the text would be lost with the
  // overwritten pointer.
  if (cell.type == KI_TYPE_STRING) KiDeallocate(const_cast<char *>(cell.value.str));
  cell = *value;
  return KI_STATUS_OK;
}

// With a definition given, the hooks run and a refused value is put back. With null, the caller
// wants a plain store: no hooks and no saved copy, and the definition found by index serves only
// for spreading and the change notice.
KtStatus kv_db_set_arg_direct(KtShader shader, KtParameterDef given, KtNat32 index, const KtData *value,
                              bool both_ways) noexcept {
  KtShaderData *d = kv_db_shader_data(shader);
  if (!d || !value || index >= d->arg_count) return KV_DB_INVALID;
  KtParameterDef def = given ? given : kv_db_def_at(shader->prototype, index);
  const KtData previous = d->args[index];
  SavedCell before;
  if (given && !before.take(d->args[index])) return KI_STATUS_NO_MEMORY;
  // The store comes before the hooks because a hook is handed the shader's data and reads the new
  // value there.
  KtStatus status = kv_db_set_single_arg(d, index, value);
  if (status != KI_STATUS_OK) return status;
  if (given) {
    const KtStatus hook = run_hooks(shader, def);
    // Anything but KI_STATUS_OK is a refusal, a warning included. The old value returns before the
    // spreading, so the rest of the history never sees the refused one.
    if (hook != KI_STATUS_OK) {
      kv_db_set_single_arg(d, index, &before.cell);
      const char *arg = kv_db_def_name(def);
      kv_db_report(hook, KV_DB_MSG_HOOK_REFUSED,
                   {KvDbArg::Nat(hook), KvDbArg::Text(arg ? arg : "unknown argument"),
                    KvDbArg::Text(shader_name(shader))});
      return hook;
    }
  }
  if (def) {
    if (const KtStatus spread_status = spread(shader, def, value, both_ways); spread_status != KI_STATUS_OK) {
      if (given) kv_db_set_single_arg(d, index, &before.cell);
      return spread_status;
    }
  }
  // Reached only when the value stands, so a refused store does not mark the shader as changed.
  kv_db_record_change(shader);
  if (def) kv_db_image_arg_changed(def, &previous, value);
  return kv_db_hold_if_held(shader, value);
}

KtStatus kv_db_validating_set(KtShader shader, KtParameterDef def, KtNat32 index, const KtData *value) noexcept {
  return validating_set(shader, def, index, value);
}

bool kv_db_sealed_refused(KtShader shader, KtParameterDef def) noexcept { return sealed_access_refused(shader, def); }

const char *kv_db_shader_name(KtShader shader) noexcept { return shader_name(shader); }

KtStatus kv_db_synchronize_versions(KtShader shader) noexcept {
  KtShaderPrototype p = shader->prototype;
  KtShaderData *d = kv_db_shader_data(shader);
  if (!p || !d) return KI_STATUS_OK;
  const KtVersion current = p->version, recorded = shader->recorded_version;
  KtStatus status = KI_STATUS_OK;
  // Nothing has changed since the last reset, so there are no set values to carry over from the
  // recorded version, and the pass starts at the current one.
  if (d->last_reset >= d->last_change) {
    if (recorded != current) status = run_adaptors(shader, current);
  } else if (p->versions) {
    KvDbVersions *latest = kv_db_versions_latest(p);
    // Skipped only if the recorded, current and latest versions agree. Recorded 3 and current 3
    // with a latest version of 4 still runs the pass from 3.
    if (!(latest && latest->version == current && recorded == current)) status = run_adaptors(shader, recorded);
  }
  // Moved on even if the pass failed; the failure goes back to the caller as the status.
  shader->recorded_version = current;
  return status;
}

extern "C" {

KtStatus db_ShaderSetArg(KtShader shader, const char *name, const KtData *value) noexcept {
  if (!shader) kv_db_report(KV_DB_INVALID, KV_DB_MSG_SET_NULL_SHADER, {KvDbArg::Ptr(nullptr)});
  else if (!value) kv_db_report(KV_DB_INVALID, KV_DB_MSG_SET_NULL_VALUE);
  else if (!name) kv_db_report(KV_DB_INVALID, KV_DB_MSG_SET_NULL_NAME);
  // The reports above name the first missing argument only; this line turns back all three cases.
  if (!shader || !value || !name) return KV_DB_INVALID;
  KtParameterDef def = nullptr;
  KtNat32 index = 0;
  if (kv_db_synchronize_versions(shader) == KI_STATUS_OK && find_current(shader, name, &def, &index) == KI_STATUS_OK)
    return validating_set(shader, def, index, value);
  // A name of a later version: the member of its history valid at the recorded version.
  KtStatus status = KV_DB_INVALID;
  KvDbVersions *latest = kv_db_versions_latest(shader->prototype);
  // Also reached when the synchronisation failed. The definition found belongs to the latest
  // version, so the history is asked for its member at the recorded version, and that member's
  // cell is written.
  if (latest && (status = kv_db_find_in_list(shader->prototype, latest->args, name, &def, &index)) == KI_STATUS_OK) {
    KtParameterHistory history = kv_db_param_history(shader->prototype, def);
    KtParameterDef member = nullptr;
    status = history ? KiParameterHistoryGetDefAtVersion(history, shader->recorded_version, &member) : KV_DB_INVALID;
    if (status == KI_STATUS_OK) status = kv_db_data_index(shader->prototype, member, &index);
    if (status == KI_STATUS_OK) status = validating_set(shader, member, index, value);
    if (status == KI_STATUS_OK) return KI_STATUS_OK;
  }
  // Comes on top of any report validating_set made: that one gives the reason, this one the failed
  // call.
  kv_db_report(status, KV_DB_MSG_SET_FAILED, {KvDbArg::Nat(status), KvDbArg::Text(name), KvDbArg::Text(shader_name(shader))});
  return status;
}

// KI_STATUS_INFO means that the argument was not copied here and is no failure in itself. Other
// statuses that are not OK come from a store that was tried.
KtStatus KvShaderCopyArgCell(KtShader from, KtShader to, const char *name, KtBoolean *changed) noexcept {
  if (changed) *changed = 0;
  // One shared prototype is what lets a single definition and index serve both shaders.
  if (!from || !to || !name || from == to || !from->prototype || from->prototype != to->prototype)
    return KI_STATUS_INFO;
  if (kv_db_synchronize_versions(from) != KI_STATUS_OK || kv_db_synchronize_versions(to) != KI_STATUS_OK)
    return KI_STATUS_INFO;
  KtParameterDef def = nullptr;
  KtNat32 index = 0;
  KtShaderData *source = kv_db_shader_data(from), *target = kv_db_shader_data(to);
  if (!source || !target || !source->arg_flags || !target->arg_flags || find_current(to, name, &def, &index) != KI_STATUS_OK || index >= source->arg_count ||
      index >= target->arg_count)
    return KI_STATUS_INFO;
  const KtData &value = source->args[index];
  const KtNat32 type = kv_db_def_type(def);
  // Both shaders are tested for sealing: the value may neither be read from a sealed argument nor
  // written to one. Effects matter only on the shader written to.
  if ((kv_db_def_flags(def) & KV_DB_PARAM_READ_ONLY) || value.type != type || !plain_type(type) ||
      sealed_access_refused(from, def) || sealed_access_refused(to, def) || store_has_effects(to, def))
    return KI_STATUS_INFO;
  KtBoolean equal = 0;
  // Comparing first keeps an equal value from stamping the target as changed.
  if (KiDataCompare(&value, &target->args[index], &equal) != KI_STATUS_OK) return KI_STATUS_INFO;
  if (!equal) {
    // A value the checks would speak about takes the checked path, which reports it.
    bool ok = true;
    check_constraint(KI_PARAM_QUERY_RANGE, &value, def, (level() >> 2) & 3u, &ok);
    if (ok) check_constraint(KI_PARAM_QUERY_HINT, &value, def, (level() >> 4) & 3u, &ok);
    if (!ok) return KI_STATUS_INFO;
    const KtData copy = value;
    // Stored into the same cell (or the bytecode's own store), so an
    // address bytecode holds of it stays good.
    KtStatus status = kv_db_set_single_arg(target, index, &copy);
    // Forward only, as in the checked path, so that both ways of setting leave the same cells
    // behind.
    if (status == KI_STATUS_OK) status = spread(to, def, &copy, false);
    if (status != KI_STATUS_OK) return status;
    kv_db_record_change(to);
    KvShaderAdvanceTime();
  }
  // Flags are copied even where the values were equal, and a difference in them alone reports the
  // argument as changed.
  if (target->arg_flags[index] != source->arg_flags[index]) {
    target->arg_flags[index] = source->arg_flags[index];
    kv_db_record_change(to);
    equal = 0;
  }
  if (changed) *changed = equal ? 0 : 1;
  return KI_STATUS_OK;
}

// The cell is copied out as it is, so a string in it still belongs to the shader and must not be
// freed by the caller.
KtStatus db_ShaderGetArg(KtShader shader, const char *name, KtData *value) noexcept {
  if (!shader) kv_db_report(KV_DB_INVALID, KV_DB_MSG_GET_NULL_SHADER, {KvDbArg::Ptr(nullptr)});
  else if (!value) kv_db_report(KV_DB_INVALID, KV_DB_MSG_GET_NULL_OUT);
  else if (!name) kv_db_report(KV_DB_INVALID, KV_DB_MSG_GET_NULL_NAME);
  if (!shader || !value || !name) return KV_DB_INVALID;
  KtParameterDef def = nullptr;
  KtNat32 index = 0;
  KtShaderData *d = kv_db_shader_data(shader);
  if (kv_db_synchronize_versions(shader) == KI_STATUS_OK && find_current(shader, name, &def, &index) == KI_STATUS_OK &&
      d) {
    if (sealed_access_refused(shader, def)) {
      // A sealed argument shows its default value instead of the one set, along with the refusing
      // status.
      KiParameterEnquire(def, KI_PARAM_ITEM_DEFAULT, value);
      return KI_STATUS_ACCESS_DENIED;
    }
    *value = d->args[index];
    return KI_STATUS_OK;
  }
  KtStatus status = KV_DB_INVALID;
  KvDbVersions *latest = kv_db_versions_latest(shader->prototype);
  // Reads the cell of the latest definition directly; unlike the setter, it does not go through
  // the history.
  if (latest && d &&
      (status = kv_db_find_in_list(shader->prototype, latest->args, name, &def, &index)) == KI_STATUS_OK) {
    if (!sealed_access_refused(shader, def)) {
      *value = d->args[index];
      return KI_STATUS_OK;
    }
    // On this path a sealed argument is reported and yields a null pointer cell, not the default.
    status = KI_STATUS_ACCESS_DENIED;
  }
  kv_db_report(status, KV_DB_MSG_GET_FAILED, {KvDbArg::Nat(status), KvDbArg::Text(name), KvDbArg::Text(shader_name(shader))});
  *value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  return status;
}

KtStatus db_ShaderSetArgFlags(KtShader shader, const char *name, KtNat32 flags) noexcept {
  if (!shader) kv_db_report(KV_DB_INVALID, KV_DB_MSG_SET_FLAGS_NULL_SHADER);
  else if (!name) kv_db_report(KV_DB_INVALID, KV_DB_MSG_SET_FLAGS_NULL_NAME);
  if (!shader || !name) return KV_DB_INVALID;
  KtParameterDef def = nullptr;
  KtNat32 index = 0;
  // Looks the name up without synchronising versions first, as flags do not depend on adaptors.
  KtStatus status = find_current(shader, name, &def, &index);
  if (status != KI_STATUS_OK || !kv_db_shader_data(shader)) {
    // The lookup can succeed while the shader has no data; the status is then still OK and has to
    // be turned into an error.
    status |= status ? 0 : KV_DB_INVALID;
    kv_db_report(status, KV_DB_MSG_SET_FLAGS_FAILED, {KvDbArg::Nat(status), KvDbArg::Text(name), KvDbArg::Text(shader_name(shader))});
    return status;
  }
  kv_db_shader_data(shader)->arg_flags[index] = flags;
  kv_db_record_change(shader);
  return KI_STATUS_OK;
}

KtStatus db_ShaderGetArgFlags(KtShader shader, const char *name, KtNat32 *flags) noexcept {
  if (!shader) kv_db_report(KV_DB_INVALID, KV_DB_MSG_GET_FLAGS_NULL_SHADER);
  else if (!name) kv_db_report(KV_DB_INVALID, KV_DB_MSG_GET_FLAGS_NULL_NAME);
  else if (!flags) kv_db_report(KV_DB_INVALID, KV_DB_MSG_GET_FLAGS_NULL_OUT);
  if (!shader || !name || !flags) return KV_DB_INVALID;
  KtParameterDef def = nullptr;
  KtNat32 index = 0;
  KtStatus status = find_current(shader, name, &def, &index);
  if (status != KI_STATUS_OK || !kv_db_shader_data(shader)) {
    status |= status ? 0 : KV_DB_INVALID;
    kv_db_report(status, KV_DB_MSG_GET_FLAGS_FAILED, {KvDbArg::Nat(status), KvDbArg::Text(name), KvDbArg::Text(shader_name(shader))});
    return status;
  }
  *flags = kv_db_shader_data(shader)->arg_flags[index];
  return KI_STATUS_OK;
}

KtStatus db_ShaderParameterEnquire(KtShader shader, const char *name, KtNat32 query, KtData *out) noexcept {
  if (!out) return KV_DB_INVALID;
  *out = KtData{};
  if (!shader || !name) return KV_DB_INVALID;
  KtParameterDef def = nullptr;
  KtNat32 index = 0;
  const KtStatus lookup = find_current(shader, name, &def, &index);
  if (query == KI_SHADER_PARAM_DATA_TYPE) {
    // The output was cleared above, so an unknown name leaves it empty, and the lookup's status
    // tells why.
    if (def) KiParameterEnquire(def, KI_PARAM_ITEM_DATA_TYPE, out);
    return lookup;
  }
  if (query < KI_SHADER_PARAM_RANGE_KIND || query > KI_SHADER_PARAM_HINT_TEXT) return KV_DB_INVALID;
  const bool hint = (query >= KI_SHADER_PARAM_HINT_KIND && query <= KI_SHADER_PARAM_HINT_VALUES) ||
                    query == KI_SHADER_PARAM_HINT_TEXT;
  KtData cell{};
  KtParamConstraint c = nullptr;
  if (def && KiParameterEnquire(def, hint ? KI_PARAM_ITEM_HINT : KI_PARAM_ITEM_RANGE, &cell) == KI_STATUS_OK)
    c = static_cast<KtParamConstraint>(cell.value.ptr);
  // 1 kind, 2 base, 3 count, 4 flags, 5 values; the texts after them
  const KtNat32 q = query >= KI_SHADER_PARAM_RANGE_TEXT ? 0xBu
                    : hint ? query - KI_SHADER_PARAM_RANGE_VALUES
                           : query - KI_SHADER_PARAM_DATA_TYPE;
  KtData item{};
  switch (q) {
    case 1: {
      KtNat32 kind = 0;
      if (c && KiParamConstraintEnquire(c, KI_PARAM_CONSTRAINT_ITEM_TYPE, &item) == KI_STATUS_OK) {
        const KtNat32 type = item.value.n32;
        if (type == KI_CONSTRAINT_TYPE_RANGE) {
          KiParamConstraintEnquire(c, KI_PARAM_CONSTRAINT_ITEM_COUNT, &item);
          // A range with a count of 0 or 1 is kind 1, and one with a count of 2 or more is kind 2.
          kind = item.value.n32 < 2 ? 1 : 2;
        } else if (type >= KI_CONSTRAINT_TYPE_ENUMERATION && type <= KI_CONSTRAINT_TYPE_CAPABILITY) {
          kind = 3;
        }
      }
      *out = kv_cell_enum(kind);
      break;
    }
    // From here on, a parameter without a constraint gets an empty answer of a fitting type and
    // not an error.
    case 2: if (c) KiParamConstraintEnquire(c, KI_PARAM_CONSTRAINT_ITEM_BASE_TYPE, out); else *out = kv_cell_enum(0); break;
    case 3: if (c) KiParamConstraintEnquire(c, KI_PARAM_CONSTRAINT_ITEM_COUNT, out); else *out = kv_cell_nat32(0); break;
    case 4: if (c) KiParamConstraintEnquire(c, KI_PARAM_CONSTRAINT_ITEM_FINITE, out); else *out = kv_cell_pointer(KI_TYPE_BOOLEAN_PTR, nullptr); break;
    case 5: if (c) KiParamConstraintEnquire(c, KI_PARAM_CONSTRAINT_ITEM_LIMITS, out); else *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr); break;
    default:
      if (c) KiParamConstraintEnquire(c, KI_PARAM_CONSTRAINT_ITEM_TEXT, out);
      else *out = kv_cell_string("None");
      break;
  }
  // The status speaks of the name only: a known parameter without a range or hint still gives
  // KI_STATUS_OK.
  return lookup;
}

KtBoolean db_ShaderIsSealed(KtShader shader) noexcept {
  return shader && shader->prototype ? shader->prototype->sealed : 0;
}

// Tells whether the mark is there, even while sealing is not allowed and the mark has no effect.
KtBoolean db_ShaderArgIsSealed(KtShader shader, const char *name) noexcept {
  if (!shader || !shader->prototype) return 0;
  KtParameterDef def = KiShaderArgFindFromName(shader->prototype, name);
  return def && (kv_db_def_flags(def) & KI_PARAM_TYPE_SEALED) ? 1 : 0;
}

KtStatus db_ShaderArgSeal(KtShader shader, const char *name) noexcept {
  // Comes before the argument checks: with sealing off the call is a success that does nothing,
  // even for a null shader.
  if (!sealing_allowed()) return KI_STATUS_OK;
  if (!shader || !shader->prototype) return KV_DB_INVALID;
  KtParameterDef def = nullptr;
  KtNat32 index = 0;
  // Looked up before the clone is made, so a wrong name does not cost the shader its shared
  // prototype.
  if (find_current(shader, name, &def, &index) != KI_STATUS_OK) return KV_DB_INVALID;
  if (!shader->prototype->sealed) {
    KtStatus status = prime_for_sealing(shader);
    if (status != KI_STATUS_OK) return status;
    // The clone has its own definitions. Sealing the one found earlier would mark the prototype
    // that other instances may share.
    if (find_current(shader, name, &def, &index) != KI_STATUS_OK) return KV_DB_INVALID;
  }
  return KvParameterSetSealed(def, KI_TRUE);
}

KtStatus db_ShaderSeal(KtShader shader) noexcept {
  if (!sealing_allowed()) return KI_STATUS_OK;
  if (!shader || !shader->prototype) return KI_STATUS_BAD_ARGUMENT;
  // Nothing to seal, so the shader keeps its prototype and no clone is made.
  if (!shader->prototype->parameters) return KI_STATUS_OK;
  if (!shader->prototype->sealed) {
    KtStatus status = prime_for_sealing(shader);
    if (status != KI_STATUS_OK) return status;
  }
  // Read after the switch to the clone, so that the list belongs to the private prototype.
  KtCollection params = shader->prototype->parameters;
  KtNat32 n = 0;
  KiCollectionGetCount(params, KI_INDEX_INSERTION, &n);
  for (KtNat32 i = 0; i < n; ++i) {
    KtStatus status = KvParameterSetSealed(kv_db_def_at(shader->prototype, i), KI_TRUE);
    // Parameters sealed before the failing one stay sealed.
    if (status != KI_STATUS_OK) return status;
  }
  return KI_STATUS_OK;
}

// 0 is the answer for a failed lookup as well as for the first argument, so it does not prove that
// the name exists.
KtNat32 KvShaderGetArgIndex(KtShader shader, const char *name) noexcept {
  if (!shader || !name) return 0;
  KtParameterDef def = nullptr;
  KtNat32 index = 0;
  return find_current(shader, name, &def, &index) == KI_STATUS_OK ? index : 0;
}

KtStatus KvShaderDataGetArg(KtShaderData *data, KtNat32 kind, KtNat32 index, KtData *out) noexcept {
  // An unknown kind is passed over as a success, and the output is not written.
  if (kind > 10) return KI_STATUS_OK;
  if (!out || kind == 3 || !data_checked(data, kind, index)) return KV_DB_INVALID;
  switch (kind) {
    case 0: *out = kv_cell_word(KI_TYPE_BITFIELD, data->flags[index]); break;
    case 1: *out = data->args[index]; break;
    case 2: *out = data->uniforms[index]; break;
    case 4: *out = data->external[index]; break;
    case 5:
      *out = kv_cell_array(KI_TYPE_BITFIELD_ARRAY, KI_SHADER_FLAG_WORDS, &data->flags[index]);
      break;
    case 6: *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &data->args[index]); break;
    // An address into the live data: writing through it goes past the hooks, the checks and the
    // change record.
    case 7: *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &data->uniforms[index]); break;
    case 8: *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &data->external[index]); break;
    case 9: *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, data->unknown_data[index]); break;
    default:
      assert(kind == 10);  // data_checked passes no other kind
      *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &data->unknown_data[index]);
      break;
  }
  return KI_STATUS_OK;
}

KtStatus KvShaderDataSetArg(KtShaderData *data, KtNat32 kind, KtNat32 index, const KtData *value) noexcept {
  if (kind > 10) return KI_STATUS_OK;
  if (!value || !data_checked(data, kind, index)) return KV_DB_INVALID;
  switch (kind) {
    case 0: data->flags[index] = value->value.n32; return KI_STATUS_OK;
    case 1: return kv_db_store_cell(&data->args[index], value);  // the interpreter's own store: no SET_ARG again
    case 2: return kv_db_store_cell(&data->uniforms[index], value);
    // Assigned whole, with no text copied or freed, unlike the argument and uniform cells above.
    case 4: data->external[index] = *value; return KI_STATUS_OK;
    case 9: data->unknown_data[index] = value->value.ptr; return KI_STATUS_OK;
    // The kinds that stand for addresses can be read but not set.
    default: return KV_DB_INVALID;
  }
}

}  // extern "C"
