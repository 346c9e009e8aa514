/*
** Placeholder shaders: the prototypes "unknown" (one per shader class,
** registered when the module initialises) and the record that a
** placeholder keeps in its argument "shader data": the stored class,
** version and prototype name, an optional substitute shader and every
** argument the archive gave, in first-set order, so that writing the
** shader back loses nothing. The record owns what it keeps: texts, the
** substitute and every shader given as an argument value (often another
** placeholder), released when the value is replaced or the last sharer goes.
**
** The entry array grows as arguments are set. Copies of a placeholder
** share the record through its use count. While rendering, a placeholder
** runs a substitute of its class ("plain", "plastic" or "none") when one
** is registered; the light placeholder has no shading of its own here.
*/
#include <cstring>
#include <vector>

#include "ki/control.h"
#include "ki/memory.h"
#include "shaderdb/shaderdb_private.h"

namespace {

constexpr KtNat32 kShaderDataUid = 58;
constexpr KtVersion kPlaceholderVersion = 0x5060300u;
constexpr KtVersion kInterfaceVersion = 0x7000300u;

KtUnknownShaderData *record_of(KtShader shader) noexcept {
  if (!KvShaderIsUnknown(shader)) return nullptr;
  KtData cell{};
  if (KiShaderGetArg(shader, "shader data", &cell) != KI_STATUS_OK) return nullptr;
  return static_cast<KtUnknownShaderData *>(cell.value.ptr);
}

KtUnknownShaderArg *entry_of(KtUnknownShaderData *r, const char *name) noexcept {
  if (!r || !name) return nullptr;
  for (KtNat32 i = 0; i < r->count; ++i)
    if (r->entries[i].name && std::strcmp(r->entries[i].name, name) == 0) return &r->entries[i];
  return nullptr;
}

// A kept value owns its text and the shader it holds (a placeholder's
// argument may be another placeholder); `kept` survives when the new value
// holds it too.
KtStatus free_value(KtData *cell, const void *kept = nullptr) noexcept {
  KtStatus status = KI_STATUS_OK;
  if (cell->type == KI_TYPE_STRING) KiDeallocate(const_cast<char *>(cell->value.str));
  const bool holds_shader = cell->type == KI_TYPE_SHADER || cell->type == KI_TYPE_INTERFACE;
  if (holds_shader && cell->value.ptr && cell->value.ptr != kept)
    status = KiShaderDestroy(static_cast<KtShader>(cell->value.ptr));
  *cell = kv_cell(KI_TYPE_NULL);
  return status;
}

KtStatus record_release(KtUnknownShaderData *r) noexcept {
  if (!r || r->use_count <= 0 || --r->use_count > 0) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 i = 0; i < r->count; ++i) {
    KtUnknownShaderArg &e = r->entries[i];
    KiDeallocate(e.name);
    status |= free_value(&e.value);
    status |= kv_db_release_unknown(e.unknown_data);
  }
  if (r->inner) status |= KiShaderDestroy(r->inner);
  KiDeallocate(r->entries);
  KiDeallocate(r->name);
  KiDeallocate(r);
  return status;
}

// ---- entries of the placeholder prototypes ----

const char *substitute_name(KtNat32 class_id) noexcept {
  switch (class_id) {
    case KI_SHADER_CLASS_COLOUR: return "plain";
    case KI_SHADER_CLASS_REFLECTANCE: return "plastic";
    default: return "none";
  }
}

// Uniform slot 0: the substitute shader; slot 1: whether the placeholder owns it.
void drop_owned(KtShaderData *d) noexcept {
  if (d->uniforms[1].value.boolean && d->uniforms[0].value.ptr) KiShaderDestroy(static_cast<KtShader>(d->uniforms[0].value.ptr));
  d->uniforms[0].value.ptr = nullptr;
  d->uniforms[1].value.boolean = KI_FALSE;
}

KtStatus placeholder_uniforms(KtShaderData *d) noexcept {
  if (!d || d->uniform_count < 2) return KI_STATUS_OK;
  KtUnknownShaderData *r = d->arg_count ? static_cast<KtUnknownShaderData *>(d->args[0].value.ptr) : nullptr;
  if (!r) {
    drop_owned(d);
    return KI_STATUS_OK;
  }
  if (r->inner) {
    if (d->uniforms[0].value.ptr != r->inner) drop_owned(d);
    d->uniforms[0].value.ptr = r->inner;
    d->uniforms[1].value.boolean = KI_FALSE;
    return KiShaderReset(r->inner);
  }
  const char *name = substitute_name(r->class_id);
  KtShader fresh = kv_db_find_shader_prototype(r->class_id, name) ? KiShaderCreate(r->class_id, name) : nullptr;
  if (fresh) {
    drop_owned(d);
    d->uniforms[0].value.ptr = fresh;
    d->uniforms[1].value.boolean = KI_TRUE;
  }
  if (auto current = static_cast<KtShader>(d->uniforms[0].value.ptr)) return KiShaderReset(current);
  return KI_STATUS_OK;
}

KtStatus placeholder_shade(KtShaderData *d, void *globals, KtNat32 mode) noexcept {
  if (d && d->uniform_count > 0 && d->uniforms[0].value.ptr)
    KvShaderPerformExecution(static_cast<KtShader>(d->uniforms[0].value.ptr), globals, mode);
  return KI_STATUS_OK;
}
KtStatus placeholder_preview(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  return placeholder_shade(d, globals, 2);
}
KtStatus placeholder_full(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  return placeholder_shade(d, globals, 3);
}

KtStatus placeholder_unload(KtShaderData *d) noexcept {
  if (d && d->uniform_count >= 2) drop_owned(d);
  return KI_STATUS_OK;
}

KtStatus placeholder_load(KtShaderData *) noexcept { return KI_STATUS_OK; }
KtStatus light_uniforms(KtShaderData *) noexcept { return KI_STATUS_OK; }

// ---- registration ----

struct Placeholder {
  KtNat32 class_id;
  KtNat32 capability;
};

const Placeholder kPlaceholders[] = {
    {KI_SHADER_CLASS_COLOUR, 0},     {KI_SHADER_CLASS_REFLECTANCE, 1},   {KI_SHADER_CLASS_TRANSPARENCY, 2},
    {KI_SHADER_CLASS_DISPLACEMENT, 3}, {KI_SHADER_CLASS_TEXTURE_SPACE, 4}, {KI_SHADER_CLASS_FOREGROUND, 5},
    {KI_SHADER_CLASS_BACKGROUND, 6}, {KI_SHADER_CLASS_LIGHT, 7},         {KI_SHADER_CLASS_TONE, 11},
    {KI_SHADER_CLASS_POSTPROCESS, 15},         {KI_SHADER_CLASS_INTERFACE, 16},
};

KtStatus add_definition(KtCollection c, KtNat32 flags, KtNat32 type, const char *name, const KtData *value,
                        KtVersion version, KtNat32 uid) noexcept {
  KtParameterDef d = nullptr;
  KtStatus status = KiParameterCreate(flags, type, 0, name, value, version, uid, &d);
  if (status != KI_STATUS_OK) return status;
  if ((status = KiCollectionAddElement(c, d)) != KI_STATUS_OK) KiParameterDestroy(d);
  return status;
}

KtStatus destroy_definition(void *e, KtNat32) noexcept { return KiParameterDestroy(static_cast<KtParameterDef>(e)); }

KtStatus register_one(const Placeholder &ph) noexcept {
  const bool light = ph.class_id == KI_SHADER_CLASS_LIGHT;
  const KtVersion version = ph.class_id == KI_SHADER_CLASS_INTERFACE ? kInterfaceVersion : kPlaceholderVersion;
  KtStatus status = KI_STATUS_OK;
  auto *id = static_cast<KtVersionedElement *>(KiAllocate(sizeof(KtVersionedElement)));
  char *name = kv_db_text_copy("unknown");
  KtHistory identity = KiHistoryCreate();
  KtCollection params = KiCollectionCreate("unknown_params");
  KtCollection uniforms = KiCollectionCreate("unknown_uniforms");
  if (!id || !name || !identity || !params || !uniforms) status = KI_STATUS_NO_MEMORY;
  if (status == KI_STATUS_OK) {
    *id = {KI_KIND_VERSIONED, ph.class_id, name, version};
    if ((status = KiHistoryAddElement(identity, id)) != KI_STATUS_OK) {
      KiDeallocate(id);
      KiDeallocate(name);
    }
    id = nullptr;
    name = nullptr;
  }
  KtData zero = kv_cell_float(0.0f);
  if (status == KI_STATUS_OK)
    status = add_definition(params, KI_PARAM_TYPE_LOCAL, KI_TYPE_GENERIC_PTR, "shader data", nullptr, version,
                            kShaderDataUid);
  if (status == KI_STATUS_OK && ph.class_id == KI_SHADER_CLASS_REFLECTANCE) {
    const KtNat32 predefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
    status = add_definition(params, predefined, KI_TYPE_FLOAT, "reflectance kd", &zero, version, 5) |
             add_definition(params, predefined, KI_TYPE_FLOAT, "reflectance kt", &zero, version, 6);
  }
  if (status == KI_STATUS_OK) {
    KtData first{}, second{};
    if (light) {
      first = kv_cell_float(0.0f);
      first.value.f32 = 0.3f;
      second = kv_cell_word(KI_TYPE_COLOUR, 0);
      second.value.f[0] = second.value.f[1] = second.value.f[2] = 1.0f;
    } else {
      first = kv_cell_pointer(KI_TYPE_SHADER, nullptr);
      second = kv_cell_boolean(KI_FALSE);
    }
    status = add_definition(uniforms, KI_PARAM_TYPE_UNIFORM, first.type, "Unnamed", &first, 0, 0) |
             add_definition(uniforms, KI_PARAM_TYPE_UNIFORM, second.type, "Unnamed", &second, 0, 1);
  }
  if (status != KI_STATUS_OK) {  // nothing was handed over
    KiDeallocate(id);
    KiDeallocate(name);
    if (identity) KiHistoryDestroy(identity, nullptr);
    if (params) KiCollectionDestroy(params, destroy_definition);
    if (uniforms) KiCollectionDestroy(uniforms, destroy_definition);
    return KiShaderPrototypeCommit(status);
  }
  status = KiShaderPrototypeCreate(ph.class_id, identity, params, nullptr, uniforms);
  KtShaderPrototype p = KvShaderGetCurrentProto();
  KtShaderDefaultFlags flags = {{0, 0, 4, 0x23, light ? 0u : KI_SHADER_STATE_COMPOSITE, 0, 0, 0, 0, 0}};
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, flags.words);
  status |= KiShaderPrototypeSetArg(p, "KVD:default flags", nullptr, &cell);
  if (light) {
    KtNat32 light_data[3] = {1, 0x8, 1};  // an ambient light
    cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, light_data);
    status |= KiShaderPrototypeSetArg(p, "KVD:light data", nullptr, &cell);
  }
  if (ph.class_id == KI_SHADER_CLASS_POSTPROCESS) {
    cell = kv_cell_int32(35);
    status |= KiShaderPrototypeSetArg(p, "KVD:default mode", nullptr, &cell);
  }
  auto entry = [&](KtNat32 slot, KtFunc f) {
    KtData e = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(f));
    status |= KiShaderSetEntry(slot, &e);
  };
  if (!light) {
    entry(KI_SHADER_ENTRY_PREVIEW, reinterpret_cast<KtFunc>(&placeholder_preview));
    entry(KI_SHADER_ENTRY_FULL, reinterpret_cast<KtFunc>(&placeholder_full));
    entry(KI_SHADER_ENTRY_UNIFORMS, reinterpret_cast<KtFunc>(&placeholder_uniforms));
    entry(KI_SHADER_ENTRY_LOAD, reinterpret_cast<KtFunc>(&placeholder_load));
    entry(KI_SHADER_ENTRY_UNLOAD, reinterpret_cast<KtFunc>(&placeholder_unload));
  } else {
    entry(KI_SHADER_ENTRY_UNIFORMS, reinterpret_cast<KtFunc>(&light_uniforms));
  }
  status |= KvShaderPrototypeAddCapability(p, ph.capability);
  if (ph.class_id == KI_SHADER_CLASS_INTERFACE) status |= KvShaderPrototypeAddCapability(p, 100);
  return KiShaderPrototypeCommit(status);
}

}  // namespace

// Classes created by modules not installed (post-processes) get no placeholder.
KtStatus kv_db_register_placeholders() noexcept {
  KtStatus status = KI_STATUS_OK;
  for (const Placeholder &ph : kPlaceholders)
    if (kv_db_class_row(ph.class_id)) status |= register_one(ph);
  return status;
}

KtStatus kv_db_unknown_data_release(KtShader shader) noexcept {
  KtUnknownShaderData *r = record_of(shader);
  if (!r) return KI_STATUS_OK;
  KtStatus status = record_release(r);
  KtData none = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  const KtNat32 index = KvShaderGetArgIndex(shader, "shader data");
  if (KtShaderData *d = kv_db_shader_data(shader); d && index < d->arg_count) kv_db_set_single_arg(d, index, &none);
  return status;
}

extern "C" {

KtBoolean KvShaderIsUnknown(KtShader shader) noexcept {
  KtShaderPrototype p = KiShaderGetShaderPrototype(shader);
  return p && p->name && std::strcmp(p->name, "unknown") == 0 ? 1 : 0;
}

KtShader KvUnknownShaderCreate(KtNat32 class_id, KtVersion version, const char *name, KtShader substitute) noexcept {
  auto *r = static_cast<KtUnknownShaderData *>(KiAllocate(sizeof(KtUnknownShaderData)));
  if (!r) return nullptr;
  *r = KtUnknownShaderData{};
  r->class_id = class_id;
  r->version = version;
  r->inner = substitute;
  r->use_count = 1;
  if (name && !(r->name = kv_db_text_copy(name))) {
    record_release(r);
    return nullptr;
  }
  KtShader shader = kv_db_find_shader_prototype(class_id, "unknown") ? KiShaderCreate(class_id, "unknown") : nullptr;
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, r);
  if (!shader || KiShaderSetArg(shader, "shader data", &cell) != KI_STATUS_OK) {
    if (shader) KiShaderDestroy(shader);
    record_release(r);
    return nullptr;
  }
  return shader;
}

KtStatus KvUnknownShaderEnquire(KtShader shader, KtNat32 *class_id, KtVersion *version, const char **name,
                                KtNat32 *count, const char *const **names) noexcept {
  thread_local std::vector<const char *> list;  // the next call overwrites it
  KtUnknownShaderData *r = record_of(shader);
  if (!r) return KV_DB_INVALID;
  list.clear();
  for (KtNat32 i = 0; i < r->count; ++i)
    if (r->entries[i].name) list.push_back(r->entries[i].name);
  if (class_id) *class_id = r->class_id;
  if (version) *version = r->version;
  if (name) *name = r->name;
  if (count) *count = static_cast<KtNat32>(list.size());
  if (names) *names = list.empty() ? nullptr : list.data();
  return KI_STATUS_OK;
}

KtStatus KvUnknownShaderGetArg(KtShader shader, const char *name, KtData *value) noexcept {
  KtUnknownShaderArg *e = entry_of(record_of(shader), name);
  if (!e || !value) return KI_STATUS_FAIL;
  *value = e->value;
  return KI_STATUS_OK;
}

KtStatus KvUnknownShaderSetArg(KtShader shader, const char *name, const KtData *value) noexcept {
  KtUnknownShaderData *r = record_of(shader);
  if (!r || !name || !value) return KV_DB_INVALID;
  char *text = nullptr;
  if (value->type == KI_TYPE_STRING && value->value.str && *value->value.str &&
      !(text = kv_db_text_copy(value->value.str)))
    return KI_STATUS_FATAL_NO_MEMORY;
  KtUnknownShaderArg *e = entry_of(r, name);
  if (!e) {
    if (r->count == r->capacity) {
      const KtNat32 capacity = r->capacity ? r->capacity * 2 : 8;
      auto *grown = static_cast<KtUnknownShaderArg *>(KiReallocate(r->entries, capacity * sizeof(KtUnknownShaderArg)));
      if (!grown) {
        KiDeallocate(text);
        return KI_STATUS_FATAL_NO_MEMORY;
      }
      r->entries = grown;
      r->capacity = capacity;
    }
    char *copy = kv_db_text_copy(name);
    if (!copy) {
      KiDeallocate(text);
      return KI_STATUS_FATAL_NO_MEMORY;
    }
    e = &r->entries[r->count++];
    *e = KtUnknownShaderArg{};
    e->name = copy;
  }
  const bool gives_shader = value->type == KI_TYPE_SHADER || value->type == KI_TYPE_INTERFACE;
  KtStatus status = free_value(&e->value, gives_shader ? value->value.ptr : nullptr);
  e->value = *value;
  if (value->type == KI_TYPE_STRING) e->value.value.ptr = text;
  return status;
}

KtBoolean KvUnknownShaderIsSealed(KtShader shader) noexcept {
  KtUnknownShaderData *r = record_of(shader);
  for (KtNat32 i = 0; r && i < r->count; ++i)
    if (r->entries[i].name && r->entries[i].sealed) return 1;
  return 0;
}

KtBoolean KvUnknownShaderArgIsSealed(KtShader shader, const char *name) noexcept {
  KtUnknownShaderArg *e = entry_of(record_of(shader), name);
  return e ? e->sealed : 0;
}

KtStatus KvUnknownShaderArgSeal(KtShader shader, const char *name) noexcept {
  KtUnknownShaderArg *e = entry_of(record_of(shader), name);
  if (!e) return KI_STATUS_FAIL;
  e->sealed = 1;
  return KI_STATUS_OK;
}

void **KvUnknownShaderGetArgUnknownDataPtr(KtShader shader, const char *name) noexcept {
  KtUnknownShaderArg *e = entry_of(record_of(shader), name);
  return e ? &e->unknown_data : nullptr;
}

KtStatus KvUnknownShaderIncrementDataUseCount(KtShader shader) noexcept {
  if (KtUnknownShaderData *r = record_of(shader)) ++r->use_count;
  return KI_STATUS_OK;
}

}  // extern "C"
