/*
** Shader instances: the instance record and its argument data, creation
** with default arguments, copy, use counts, destruction, flag words,
** protection, reset, and the running of native entries (the numbered entry
** interface and the shading functions in effect).
**
** An instance holds no use of its prototype unless the prototype is a
** private copy. String arguments are owned copies; uniform strings too, so
** that the data record can free every string it holds. Instances of
** prototypes with bytecode keep the four external cells that the INITIALISE
** method fills and the TERMINATE method ends. A light instance's data is
** a generic light of the shading module, made and ended through that
** module's call-backs: without the module no light instance is made.
*/
#include <algorithm>
#include <atomic>
#include <cstring>

#include "ki/control.h"
#include "ki/kva_ids.h"
#include "ki/memory.h"
#include "ki/shader_globals.h"
#include "shaderdb/shaderdb_private.h"


namespace {

KtNat32 collection_count(KtCollection c) noexcept {
  KtNat32 n = 0;
  if (c) KiCollectionGetCount(c, KI_INDEX_INSERTION, &n);
  return n;
}

void free_string_cell(KtData *cell) noexcept {
  if (cell->type == KI_TYPE_STRING) KiDeallocate(const_cast<char *>(cell->value.str));
  cell->value.ptr = nullptr;
}

KtStatus data_destroy(KtShaderData *d) noexcept {
  if (!d) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  if (d->external && d->external_flag) {  // the bytecode's own end of the data
    auto p = static_cast<KtShaderPrototype>(d->external[1].value.ptr);
    status = kv_db_call_terminate_func(kv_db_proto_get_external_methods(p, KI_SHADER_CODE_KV_BYTECODE), d);
  }
  KiDeallocate(d->external);
  for (KtNat32 i = 0; d->args && i < d->arg_count; ++i) {
    free_string_cell(&d->args[i]);
    status |= kv_db_release_unknown(d->unknown_data[i]);
  }
  KiDeallocate(d->args);
  KiDeallocate(d->arg_flags);
  KiDeallocate(d->unknown_data);
  for (KtNat32 i = 0; d->uniforms && i < d->uniform_count; ++i) free_string_cell(&d->uniforms[i]);
  KiDeallocate(d->uniforms);
  KiDeallocate(d);
  return status;
}

template <class T>
T *zeroed(KtNat32 n) noexcept {
  if (n == 0) return nullptr;
  auto *block = static_cast<T *>(KiAllocate(n * sizeof(T)));
  if (block) std::memset(static_cast<void *>(block), 0, n * sizeof(T));
  return block;
}

KtStatus data_create(KtShaderPrototype p, KtShader owner, KtShaderData **out) noexcept {
  *out = nullptr;
  if (!p) return KI_STATUS_OK;
  KtShaderData *d = zeroed<KtShaderData>(1);
  if (!d) return KI_STATUS_NO_MEMORY;
  KtStatus status = KI_STATUS_OK;
  const KtNat32 n = collection_count(p->parameters), m = collection_count(p->uniforms);
  d->args = zeroed<KtData>(n);
  d->arg_flags = zeroed<KtNat32>(n);
  d->unknown_data = zeroed<void *>(n);
  d->uniforms = zeroed<KtData>(m);
  if (n && (!d->args || !d->arg_flags || !d->unknown_data)) status = KI_STATUS_NO_MEMORY;
  if (m && !d->uniforms) status = KI_STATUS_NO_MEMORY;
  if (status != KI_STATUS_OK) {
    data_destroy(d);
    return status;
  }
  d->arg_count = n;
  d->uniform_count = m;
  for (KtNat32 i = 0; i < m; ++i) {
    void *e = nullptr;
    KiCollectionGetElement(p->uniforms, KI_INDEX_INSERTION, i, &e);
    d->uniforms[i].type = kv_db_def_type(static_cast<KtParameterDef>(e));
  }
  d->mode = p->default_mode;
  std::memcpy(d->flags, p->default_flags.words, sizeof d->flags);
  d->last_change = 2;
  d->last_reset = 1;
  d->owner = owner;
  if (KvDbExternal *rep = kv_db_proto_get_external_methods(p, KI_SHADER_CODE_KV_BYTECODE)) {
    d->external_count = 4;
    if (!(d->external = zeroed<KtData>(4))) {
      data_destroy(d);
      return KI_STATUS_NO_MEMORY;
    }
    KtData results[3] = {kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr), kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr),
                         kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr)};
    status = kv_db_call_initialise_func(rep, p, results);
    d->external[0] = kv_cell_pointer(KI_TYPE_GENERIC_PTR, results[0].value.ptr);
    d->external[1] = kv_cell_pointer(KI_TYPE_GENERIC_PTR, p);
    d->external[2] = kv_cell_pointer(KI_TYPE_GENERIC_PTR, results[1].value.ptr);
    d->external[3] = kv_cell_pointer(KI_TYPE_GENERIC_PTR, results[2].value.ptr);
    d->external_flag = 1;
  }
  *out = d;
  return status;
}

KtStatus store_uniform_default(KtShaderData *d, KtNat32 i, KtParameterDef def) noexcept {
  KtData value{};
  KtStatus status = KiParameterEnquire(def, KI_PARAM_ITEM_DEFAULT, &value);
  if (status != KI_STATUS_OK) return status;
  if (value.type == KI_TYPE_STRING && value.value.str) {
    char *copy = kv_db_text_copy(value.value.str);
    if (!copy) return KI_STATUS_NO_MEMORY;
    value.value.str = copy;
  }
  free_string_cell(&d->uniforms[i]);
  d->uniforms[i] = value;
  return KI_STATUS_OK;
}

// Creation step 3: data, defaults of every version in ascending order (later
// versions overwrite earlier ones), uniform defaults, the LOAD entry.
KtStatus build(KtShader shader) noexcept {
  KtShaderPrototype p = shader->prototype;
  KtShaderData *data = nullptr;
  KtStatus status = data_create(p, shader, &data);
  if (data && p->class_id == KI_SHADER_CLASS_LIGHT) {  // the light's record wraps the data
    const KtNat32 *words = p->light_data.words;
    // The generic light is the shading module's: no light without it.
    auto create = kv_db_bound<KvDbLightCreate>(KV_DB_BOUND_GENERIC_LIGHT_CREATE);
    KtGenericLight *light = create ? create(static_cast<KtInt32>(words[0]), words[1]) : nullptr;
    if (!light) {
      data_destroy(data);
      return create ? KI_STATUS_NO_MEMORY : KI_STATUS_MODULE_NOT_INITIALISED;
    }
    light->transfer_mode = static_cast<KtInt32>(words[2]);
    light->shader_data = data;
    shader->data = light;
  } else {
    shader->data = data;
  }
  if (!data || status != KI_STATUS_OK) return status;
  // The first failing query or store ends the defaults. A value that could
  // not be kept (its text copy was refused) fails the build before LOAD:
  // an instance without its defaults is none.
  bool failed = false;
  KtStatus kept = KI_STATUS_OK;
  for (KtNat32 r = 0, rn = collection_count(p->versions); r < rn && !failed; ++r) {
    void *e = nullptr;
    KiCollectionGetElement(p->versions, KI_INDEX_VERSION, r, &e);
    auto *v = static_cast<KvDbVersions *>(e);
    for (KtNat32 i = 0, n = collection_count(v->args); i < n && !failed; ++i) {
      void *def = nullptr;
      KiCollectionGetElement(v->args, KI_INDEX_INSERTION, i, &def);
      auto d = static_cast<KtParameterDef>(def);
      if (kv_db_def_flags(d) & KI_PARAM_TYPE_OBSOLETE) continue;
      KtData value{};
      KtNat32 index = 0;
      failed = KiParameterEnquire(d, KI_PARAM_ITEM_DEFAULT, &value) != KI_STATUS_OK ||
               kv_db_data_index(p, d, &index) != KI_STATUS_OK ||
               (kept = kv_db_set_arg_direct(shader, nullptr, index, &value, false)) != KI_STATUS_OK;
    }
  }
  for (KtNat32 i = 0; !failed && i < data->uniform_count; ++i) {
    void *e = nullptr;
    KiCollectionGetElement(p->uniforms, KI_INDEX_INSERTION, i, &e);
    failed = (kept = store_uniform_default(data, i, static_cast<KtParameterDef>(e))) != KI_STATUS_OK;
  }
  if (kept == KI_STATUS_NO_MEMORY) return kept;
  status = kv_db_run_entry(shader, KV_DB_N_LOAD);
  shader->recorded_version = p->version;
  return status;
}

KtShader new_record(KtShaderPrototype p) noexcept {
  KvDbState *s = kv_db_state();
  KtShader shader = zeroed<_KtShader>(1);
  if (!shader) return nullptr;
  shader->prototype = p;
  shader->id = s ? kv_db_counter(s->serial).fetch_add(1, std::memory_order_relaxed) : 0;
  return shader;
}

// The data field's end: a light's shadow, its wrapped data, its record.
KtStatus data_release(KtShader shader) noexcept {
  KtStatus status = KI_STATUS_OK;
  if (shader->data && shader->prototype && shader->prototype->class_id == KI_SHADER_CLASS_LIGHT) {
    auto *light = static_cast<KtGenericLight *>(shader->data);
    auto end_shadow = kv_db_bound<KvDbLightDestroyShadow>(KV_DB_BOUND_LIGHT_DESTROY_SHADOW);
    auto destroy = kv_db_bound<KvDbLightDestroy>(KV_DB_BOUND_GENERIC_LIGHT_DESTROY);
    status = end_shadow ? end_shadow(shader) : KI_STATUS_OK;
    status |= data_destroy(light->shader_data);
    if (destroy) destroy(light);
    else KiDeallocate(light);  // the module that made it has gone: its record is heap memory
  } else {
    status = data_destroy(static_cast<KtShaderData *>(shader->data));
  }
  shader->data = nullptr;
  return status;
}

KtStatus teardown(KtShader shader) noexcept {
  KtStatus status = kv_db_run_entry(shader, KV_DB_N_UNLOAD);
  if (status == KI_STATUS_OK) kv_db_release_image_arg(shader);
  if (KvShaderIsUnknown(shader)) status |= kv_db_unknown_data_release(shader);
  status |= data_release(shader);
  status |= kv_db_release_unknown(shader->kept_archive_data);
  shader->kept_archive_data = nullptr;
  if (shader->prototype && shader->prototype->copy) status |= kv_db_shader_prototype_destroy(shader->prototype);
  return status | kv_db_release_parts(shader);
}

// Reset of one instance and, for a composite one, the shaders it holds.
struct Gathered {
  KtNat32 word0 = 0, word1 = 0;
  bool holds_shader = false;
};

KtStatus reset_one(KtShader shader, Gathered &g, int depth) noexcept {
  if (depth > KV_DB_NESTING_LIMIT) return KV_DB_INVALID;  // a shader that holds itself
  KtShaderData *d = kv_db_shader_data(shader);
  const KtNat32 r0 = d ? d->last_reset : 0;
  KtNat32 rmax = 0;
  KvDbVersions *v = shader->prototype ? shader->prototype->current : nullptr;
  if (d && (d->flags[4] & KI_SHADER_STATE_COMPOSITE) && v)
    for (KtNat32 i = 0; i < v->visible_count; ++i) {
      const KtData &cell = d->args[v->visible_positions[i]];
      if ((cell.type != KI_TYPE_SHADER && cell.type != KI_TYPE_INTERFACE) || !cell.value.ptr) continue;
      auto held = static_cast<KtShader>(cell.value.ptr);
      g.holds_shader = true;
      reset_one(held, g, depth + 1);
      if (KtShaderData *hd = kv_db_shader_data(held)) {
        rmax = std::max(rmax, hd->last_reset);
        g.word1 |= hd->flags[1];
        g.word0 |= hd->flags[0];
      }
    }
  if (!d) return KI_STATUS_OK;
  KtStatus status = kv_db_synchronize_versions(shader);
  if (d->last_reset < d->last_change || kv_db_marked_by_all(d) || r0 < rmax) {
    KvDbState *s = kv_db_state();
    KtStatus *word = s ? s->global_status : nullptr;
    const KtStatus saved = word ? kv_db_status_take(word) : 0;
    d->last_reset = 0;
    status = kv_db_run_entry(shader, KV_DB_N_UNIFORMS);
    if (d->last_reset == 0 && s && s->change_counter)
      d->last_reset = std::atomic_ref<KtNat32>(*s->change_counter).load();  // others count changes meanwhile
    if (word && (std::atomic_ref<KtStatus>(*word).load() & 0x4u)) status |= KI_STATUS_NO_MEMORY;
    if (kv_db_out_of_memory(status)) d->last_reset = d->last_change - 1;  // the next reset runs the uniforms again
    if (word) std::atomic_ref<KtStatus>(*word).fetch_or(saved);
  }
  return status;
}

KtShaderData *data_of(KtShader shader) noexcept { return kv_db_shader_data(shader); }

}  // namespace

void *kv_db_data_field(KtShader shader) noexcept { return shader->data; }

KtStatus kv_db_shader_destroy(KtShader shader) noexcept {
  if (shader->use_count <= 0) return KI_STATUS_OK;  // already going: a part that leads back to it
  if (--shader->use_count > 0) return KI_STATUS_OK;
  KtStatus status = teardown(shader);
  kv_db_forget_part(shader);
  KiDeallocate(shader);
  return status;
}

// The archive module owns unknown archive data; without it the data cannot be freed.
KtStatus kv_db_release_unknown(void *data) noexcept {
  if (!data) return KI_STATUS_OK;
  auto release = kv_db_bound<KtStatus (*)(void *)>(KV_DB_BOUND_KVA_DESTROY_UNKNOWN_DATA);
  return release ? release(data) : KI_STATUS_FAIL;
}

extern "C" {

KtShader db_ShaderCreate(KtNat32 class_id, const char *name) noexcept {
  KtShaderPrototype p = kv_db_find_shader_prototype(class_id, name);
  if (!p) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_CREATE_UNKNOWN,
                 {KvDbArg::Text(name), KvDbArg::Int(static_cast<KtInt32>(class_id))});
    return nullptr;
  }
  KtShader shader = new_record(p);
  KtStatus status = shader ? build(shader) : KI_STATUS_NO_MEMORY;
  if (KI_FAILED(status)) {
    if (shader) {
      data_release(shader);
      KiDeallocate(shader);
    }
    if (status == KI_STATUS_NO_MEMORY) kv_db_report(status, KV_DB_MSG_CREATE_MEMORY);
    else kv_db_report(status, KV_DB_MSG_CREATE_UNKNOWN, {KvDbArg::Text(name), KvDbArg::Int(static_cast<KtInt32>(class_id))});
    return nullptr;
  }
  shader->use_count = 1;
  return shader;
}

KtShader db_ShaderCopy(KtShader source) noexcept {
  if (!source) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_COPY_FAILED, {KvDbArg::Ptr(nullptr)});
    return nullptr;
  }
  KtShaderPrototype p = source->prototype;
  KtShader copy = new_record(p);
  KtStatus status = copy ? build(copy) : KI_STATUS_NO_MEMORY;
  KtShaderData *mine = kv_db_shader_data(copy), *theirs = kv_db_shader_data(source);
  if (mine && theirs) mine->flags[4] = (mine->flags[4] & ~0xFF00u) | (theirs->flags[4] & 0xFF00u);
  if (KI_FAILED(status) || !copy) {
    if (copy) {
      data_release(copy);
      KiDeallocate(copy);
    }
    kv_db_report(status, status == KI_STATUS_NO_MEMORY ? KV_DB_MSG_COPY_MEMORY : KV_DB_MSG_COPY_FAILED,
                 {KvDbArg::Ptr(source)});
    return nullptr;
  }
  copy->use_count = 1;
  if (p && p->copy) ++p->use_count;
  KvDbVersions *v = p ? p->current : nullptr;
  for (KtNat32 i = 0; v && mine && theirs && i < v->visible_count && !KI_FAILED(status); ++i) {
    const KtNat32 index = v->visible_positions[i];
    KtData value = theirs->args[index];
    const KtData previous = mine->args[index];
    KtParameterDef def = kv_db_def_at(p, index);
    KtShader fresh = nullptr;
    if ((value.type == KI_TYPE_SHADER || value.type == KI_TYPE_INTERFACE) && def &&
        (kv_db_def_flags(def) & KV_DB_PARAM_DEEP_COPY) && value.value.ptr) {
      if (!(fresh = KiShaderCopy(static_cast<KtShader>(value.value.ptr)))) {
        status |= KI_STATUS_NO_MEMORY;  // the inner copy said why
        break;
      }
      value.value.ptr = fresh;
    }
    const KtStatus stored = kv_db_set_arg_direct(copy, nullptr, index, &value, false);
    // The shader the copy made for itself goes once its place is taken (by
    // a deep copy, or by the source's null); a deep copy that could not be
    // stored goes instead.
    if (KI_FAILED(stored) && fresh) kv_db_shader_destroy(fresh);
    else if (!KI_FAILED(stored)) kv_db_release_replaced(def, previous, value);
    status |= stored;
  }
  // The copy shares the source's unresolved data from here, so that its
  // end releases what it holds even when the copy fails below.
  if (KvShaderIsUnknown(source)) status |= KvUnknownShaderIncrementDataUseCount(copy);
  if (KI_FAILED(status)) {
    // A copy missing a value is no copy: it goes with what it made.
    kv_db_shader_destroy(copy);
    kv_db_report(status, kv_db_out_of_memory(status) ? KV_DB_MSG_COPY_MEMORY : KV_DB_MSG_COPY_FAILED, {KvDbArg::Ptr(source)});
    return nullptr;
  }
  return copy;
}

KtStatus db_ShaderReplace(KtShader shader, const char *name) noexcept {
  if (!shader) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_REPLACE_NULL, {KvDbArg::Ptr(nullptr)});
    return KV_DB_INVALID;
  }
  if (!name) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_REPLACE_NULL_NAME);
    return KV_DB_INVALID;
  }
  if (KiShaderIsProtected(shader)) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_REPLACE_PROTECTED);
    return KV_DB_INVALID;
  }
  const KtNat32 class_id = shader->prototype ? shader->prototype->class_id : 0;
  KtShaderPrototype p = kv_db_find_shader_prototype(class_id, name);
  if (!p) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_REPLACE_UNKNOWN,
                 {KvDbArg::Text(name), KvDbArg::Int(static_cast<KtInt32>(class_id))});
    return KV_DB_INVALID;
  }
  KtStatus status = teardown(shader);
  shader->prototype = p;
  if (status == KI_STATUS_OK) status = build(shader);
  KvShaderAdvanceTime();
  return status;
}

KtStatus KvShaderDataCreate(KtShaderPrototype prototype, KtShader owner, KtShaderData **data) noexcept {
  if (!data) return KV_DB_INVALID;
  return data_create(prototype, owner, data);
}

KtStatus KvShaderDataDestroy(KtShaderData *data) noexcept { return data_destroy(data); }

KtStatus db_ShaderDestroy(KtShader shader) noexcept {
  if (!shader) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_DESTROY_NULL, {KvDbArg::Ptr(nullptr)});
    return KV_DB_INVALID;
  }
  return kv_db_shader_destroy(shader);
}

KtNat32 KiShaderIncrementReferenceCount(KtShader shader) noexcept {
  return shader ? static_cast<KtNat32>(++shader->use_count) : 0;
}

KtNat32 KiShaderDecrementReferenceCount(KtShader shader) noexcept {
  if (!shader) return 0;
  if (shader->use_count > 1) return static_cast<KtNat32>(--shader->use_count);
  kv_db_shader_destroy(shader);
  return 0;
}

KtStatus db_ShaderEnquire(KtShader shader, KtNat32 *class_id, const char **name, KtNat32 *count,
                         const char *const **names) noexcept {
  if (class_id) *class_id = 0;
  if (name) *name = nullptr;
  if (count) *count = 0;
  if (names) *names = nullptr;
  if (!shader) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_ENQUIRE_NULL, {KvDbArg::Ptr(nullptr)});
    return KV_DB_INVALID;
  }
  KtShaderPrototype p = shader->prototype;
  if (!p) return KI_STATUS_OK;
  if (class_id) *class_id = p->class_id;
  if (name) *name = p->name;
  if (p->current) {
    if (count) *count = p->current->visible_count;
    if (names) *names = p->current->visible_names;
  }
  return KI_STATUS_OK;
}

KtStatus db_ShaderGetFlags(KtShader shader, KtNat32 index, KtNat32 *word) noexcept {
  KtShaderData *d = data_of(shader);
  if (!d || !word) return KI_STATUS_OK;
  if (index >= KI_SHADER_FLAG_WORDS) return KV_DB_INVALID;
  *word = d->flags[index];
  return KI_STATUS_OK;
}

KtStatus KvShaderSetFlags(KtShader shader, KtNat32 index, const KtNat32 *word) noexcept {
  KtShaderData *d = data_of(shader);
  if (!d || !word || index >= KI_SHADER_FLAG_WORDS) return KV_DB_INVALID;
  d->flags[index] = *word;
  return KI_STATUS_OK;
}

KtBoolean db_ShaderIsProtected(KtShader shader) noexcept {
  KtShaderData *d = data_of(shader);
  return d && (d->flags[4] & KI_SHADER_STATE_PROTECTED) ? 1 : 0;
}

KtStatus db_ShaderProtect(KtShader shader) noexcept {
  KtShaderData *d = data_of(shader);
  if (!d) return KV_DB_INVALID;
  d->flags[4] |= KI_SHADER_STATE_PROTECTED;
  return KI_STATUS_OK;
}

KtStatus db_ShaderUnProtect(KtShader shader) noexcept {
  KtShaderData *d = data_of(shader);
  if (!d) return KV_DB_INVALID;
  d->flags[4] &= ~KI_SHADER_STATE_PROTECTED;
  return KI_STATUS_OK;
}

KtStatus db_ShaderReset(KtShader shader) noexcept {
  if (!shader) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_RESET_NULL, {KvDbArg::Ptr(nullptr)});
    return KV_DB_INVALID;
  }
  KtShaderData *d = kv_db_shader_data(shader);
  const KtNat32 keep = d ? d->flags[4] & 0xFF00u : 0;
  Gathered g;
  KtStatus status = reset_one(shader, g, 0);
  if (!d) return status;
  // A reset that changes nothing writes nothing: a farmed pass's material
  // analysis resets shaders that other render threads are reading.
  if (d->flags[4] & KI_SHADER_STATE_COMPOSITE) {
    const KtNat32 word1 = g.word1 | (d->flags[1] & 4u);
    if (d->flags[1] != word1) d->flags[1] = word1;
    if (g.holds_shader && d->flags[0] != g.word0) d->flags[0] = g.word0;
  }
  const KtNat32 needs = d->flags[0] == 1 || d->flags[0] == 3 ? 1 : 0;
  if (shader->requires_texture_space != needs) shader->requires_texture_space = needs;
  // The prototype is every instance's: a render thread resetting its own
  // copy, whose arguments give what the original's gave, writes nothing
  // there while other threads read it.
  if (shader->prototype && shader->prototype->needs_texture_space != needs)
    shader->prototype->needs_texture_space = needs;
  if ((d->flags[4] & keep) != keep) d->flags[4] |= keep;
  return status;
}

KtShaderData *KvShaderGetData(KtShader shader) noexcept { return data_of(shader); }
KtShader KvShaderDataGetShader(KtShaderData *data) noexcept { return data ? data->owner : nullptr; }
void **KvShaderGetUnknownData(KtShader shader) noexcept { return shader ? &shader->kept_archive_data : nullptr; }

KtShaderExecuteMethods *KvShaderGetExecuteMethods(KtShader shader) noexcept {
  return shader && shader->prototype ? &shader->prototype->execute : nullptr;
}

KtStatus KvShaderPerformExecution(KtShader shader, void *globals, KtNat32 mode) noexcept {
  if (!shader || !shader->prototype) return KV_DB_INVALID;
  KtShaderShadingFunc f = mode == 3 ? shader->prototype->execute.full : shader->prototype->execute.preview;
  if (!f) return KI_STATUS_OK;
  // Shaders that run shaders (a chain of mixed backgrounds, say) nest on
  // this thread's stack: past the limit the run stops and says so. The
  // counter sits in the static TLS block (one int of the surplus a loaded
  // library may take), so every shade reads it without a call to the
  // dynamic linker's TLS look-up.
  static thread_local int t_depth __attribute__((tls_model("initial-exec"))) = 0;
  if (t_depth >= KV_DB_NESTING_LIMIT) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_EXECUTE_DEPTH,
                 {KvDbArg::Int(t_depth), KvDbArg::Text(kv_db_shader_name(shader))});
    return KV_DB_INVALID;
  }
  ++t_depth;
  // The entry's answer is the caller's: a shader that refuses fails the render.
  const KtStatus status = f(shader->prototype, globals, static_cast<KtShaderData *>(kv_db_data_field(shader)), nullptr);
  --t_depth;
  return status;
}

KtStatus db_ShaderPrerender(KtShader shader) noexcept {
  if (!shader) {
    kv_db_report(KV_DB_INVALID, 662, {KvDbArg::Ptr(nullptr)});
    return KV_DB_INVALID;
  }
  return kv_db_run_entry(shader, KV_DB_N_PRERENDER);
}

KtStatus KiShaderPostrender(KtShader shader) noexcept {
  if (!shader) {
    kv_db_report(KV_DB_INVALID, 978, {KvDbArg::Ptr(nullptr)});
    return KV_DB_INVALID;
  }
  return kv_db_run_entry(shader, KV_DB_N_POSTRENDER);
}

KtStatus KiShaderExecuteEntry(KtShader shader, KtNat32 slot, KtData *cells) noexcept {
  if (!shader || !shader->prototype) return KV_DB_INVALID;
  KvDbState *s = kv_db_state();
  KtStatus *word = s ? s->global_status : nullptr;
  if (word && std::atomic_ref<KtStatus>(*word).load()) return std::atomic_ref<KtStatus>(*word).load();
  KtShaderPrototype p = shader->prototype;
  KtStatus status = KI_STATUS_OK;
  switch (slot) {
    case KI_SHADER_ENTRY_VERSION: break;
    case KI_SHADER_ENTRY_PREVIEW:
    case KI_SHADER_ENTRY_FULL: {
      KtShaderShadingFunc f = slot == KI_SHADER_ENTRY_FULL ? p->execute.full : p->execute.preview;
      if (f) f(p, kv_db_shading_globals(), static_cast<KtShaderData *>(kv_db_data_field(shader)), nullptr);  // the calling thread's globals
      break;
    }
    case KI_SHADER_ENTRY_UNIFORMS: status = kv_db_run_entry(shader, KV_DB_N_UNIFORMS); break;
    case KI_SHADER_ENTRY_LOAD: status = kv_db_run_entry(shader, KV_DB_N_LOAD); break;
    case KI_SHADER_ENTRY_UNLOAD: status = kv_db_run_entry(shader, KV_DB_N_UNLOAD); break;
    case KI_SHADER_ENTRY_INITIALISE: {
      if (p->class_id == KI_SHADER_CLASS_LIGHT) return KI_STATUS_NOT_SUPPORTED;  // the data is wrapped
      KtShaderData *fresh = nullptr;
      status = data_create(p, shader, &fresh);
      if (fresh) {
        data_destroy(static_cast<KtShaderData *>(shader->data));
        shader->data = fresh;
      }
      break;
    }
    case KI_SHADER_ENTRY_TERMINATE:
      // A light's data field is its generic light, which only teardown ends.
      if (p->class_id == KI_SHADER_CLASS_LIGHT) return KI_STATUS_NOT_SUPPORTED;
      status = data_release(shader);
      break;
    case KI_SHADER_ENTRY_GET_ARG:
    case KI_SHADER_ENTRY_SET_ARG: {
      KvDbVersions *v = p->current;
      const KtNat32 i = cells ? cells[0].value.n32 : 0;
      KtShaderData *d = kv_db_shader_data(shader);
      if (!cells || !v || i >= v->visible_count || !d) return KV_DB_INVALID;
      const KtNat32 index = v->visible_positions[i];
      if (slot == KI_SHADER_ENTRY_GET_ARG) cells[1] = d->args[index];
      else status = kv_db_set_arg_direct(shader, kv_db_def_at(p, index), index, &cells[1], false);
      break;
    }
    case KI_SHADER_ENTRY_GET_SET_FLAG: {
      KtShaderData *d = kv_db_shader_data(shader);
      if (!cells || !d || cells[1].value.n32 >= KI_SHADER_FLAG_WORDS) return KV_DB_INVALID;
      KtNat32 &flag = d->flags[cells[1].value.n32];
      if (cells[0].value.n32 == 1) flag = cells[2].value.n32;
      else cells[2] = kv_cell_enum(flag);
      break;
    }
    case KI_SHADER_ENTRY_BOUNDS: status = kv_db_run_entry(shader, KV_DB_N_BOUNDS); break;
    case KI_SHADER_ENTRY_PRESCATTER: status = kv_db_run_entry(shader, KV_DB_N_PRESCATTER); break;
    case KI_SHADER_ENTRY_POSTSCATTER: status = kv_db_run_entry(shader, KV_DB_N_POSTSCATTER); break;
    case KI_SHADER_ENTRY_ONSETARG: status = kv_db_run_entry(shader, KV_DB_N_ONSETARG); break;
    case KI_SHADER_ENTRY_SCATTER: {
      if (!cells) return KV_DB_INVALID;
      // The words cell 6 points to after the call outlive it: per-thread storage.
      thread_local KtNat32 scatter_flags;
      KvDbScatter r{cells[0].value.ptr, cells[1].value.ptr, cells[2].value.ptr,
                    cells[3].value.ptr ? *static_cast<const KtNat32 *>(cells[3].value.ptr) : 0,
                    {cells[4].value.f[0], cells[4].value.f[1], cells[4].value.f[2]}, {},
                    cells[6].value.ptr ? *static_cast<const KtNat32 *>(cells[6].value.ptr) : 0, {}};
      status = kv_db_scatter(shader, &r);
      scatter_flags = r.flags;
      cells[5] = kv_cell_triple(KI_TYPE_VECTOR, r.outgoing[0], r.outgoing[1], r.outgoing[2]);
      cells[6] = kv_cell_pointer(KI_TYPE_ENUM_PTR, &scatter_flags);
      cells[7] = kv_cell_triple(KI_TYPE_COLOUR, r.colour[0], r.colour[1], r.colour[2]);
      break;
    }
    case KI_SHADER_ENTRY_SCATTER_INTEGRAL: {
      if (!cells) return KV_DB_INVALID;
      thread_local KtFloat integral;
      KvDbScatterIntegral r{cells[0].value.ptr, cells[1].value.ptr,
                            cells[2].value.ptr ? *static_cast<const KtNat32 *>(cells[2].value.ptr) : 0,
                            {cells[3].value.f[0], cells[3].value.f[1], cells[3].value.f[2]}, 0.0f};
      status = kv_db_scatter_integral(shader, &r);
      integral = r.result;
      cells[4] = kv_cell_pointer(KI_TYPE_FLOAT_PTR, &integral);
      break;
    }
    default: return KV_DB_INVALID;  // 0, the named-function slots, scattering, above 23
  }
  if (word) status |= kv_db_status_take(word);  // read and cleared in one step: other threads raise bits too
  return status;
}

}  // extern "C"
