/*
** Placeholder shaders: the eleven prototypes "unknown" (one per shader
** class, registered through the built-in list with the registration helper)
** and the record that a placeholder keeps in its argument "shader data":
** the stored class, version and prototype name, an optional substitute
** shader and every argument the archive gave, in first-set order, so that
** writing the shader back loses nothing. The record owns what it keeps:
** texts, the substitute and every shader given as an argument value (often
** another placeholder), released when the value is replaced or the last
** sharer goes.
**
** "shader data" is a generic pointer any caller of KiShaderSetArg may set:
** only records made here are read or released. They are kept in a
** process-wide registry (locked) from creation to their last release; any
** other value is ignored.
**
** The entry array grows as arguments are set. Copies of a placeholder
** share the record through its use count. While rendering, a placeholder
** runs a substitute of its class ("plain", "plastic" or "none") when one
** is registered; the light placeholder lights as a dim white ambient light.
*/
#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "ki/control.h"
#include "ki/memory.h"
#include "ki/shader_kit.h"
#include "shaderdb/shaderdb_private.h"

namespace {

constexpr KtNat32 kShaderDataUid = 58;
constexpr KtVersion kPlaceholderVersion = 0x5060300u;
constexpr KtVersion kInterfaceVersion = 0x7000300u;

constexpr ParamSpec kParams[] = {Local(KI_PARAM_TYPE_LOCAL, "shader data", NoValue(), kPlaceholderVersion,
                                      kShaderDataUid, KI_TYPE_GENERIC_PTR)};
constexpr ParamSpec kInterfaceParams[] = {Local(KI_PARAM_TYPE_LOCAL, "shader data", NoValue(), kInterfaceVersion,
                                               kShaderDataUid, KI_TYPE_GENERIC_PTR)};
// So that code asking any reflectance for these predefined arguments gets 0.
constexpr KtNat32 kPredefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr ParamSpec kReflectanceParams[] = {
    kParams[0],
    Local(kPredefined, "reflectance kd", Float(0.0), kPlaceholderVersion, 5),
    Local(kPredefined, "reflectance kt", Float(0.0), kPlaceholderVersion, 6),
};
// Every placeholder keeps its record in "shader data", where one reader finds it.
constexpr KtNat32 kShaderData = ParamIndex(kParams, "shader data");
static_assert(ParamIndex(kInterfaceParams, "shader data") == kShaderData &&
              ParamIndex(kReflectanceParams, "shader data") == kShaderData);

// ---- the registry of records made here ----

struct RecordHash {  // this file's own, so the set's code is not exported
  std::size_t operator()(const void *p) const noexcept { return std::hash<const void *>{}(p); }
};

std::mutex registry_lock;
std::unordered_set<const void *, RecordHash> &registry() noexcept {
  static std::unordered_set<const void *, RecordHash> records;
  return records;
}

bool record_enter(const void *r) noexcept {
  try {
    std::lock_guard<std::mutex> hold(registry_lock);
    return registry().insert(r).second;
  } catch (...) {
    return false;
  }
}

void record_leave(const void *r) noexcept {
  std::lock_guard<std::mutex> hold(registry_lock);
  registry().erase(r);
}

bool record_known(const void *r) noexcept {
  if (!r) return false;
  std::lock_guard<std::mutex> hold(registry_lock);
  return registry().count(r) != 0;
}

// The record a value names, when it is one made here; null for anything else.
KtUnknownShaderData *as_record(void *value) noexcept {
  return record_known(value) ? static_cast<KtUnknownShaderData *>(value) : nullptr;
}

KtUnknownShaderData *record_of(KtShader shader) noexcept {
  if (!KvShaderIsUnknown(shader)) return nullptr;
  KtData cell{};
  if (KiShaderGetArg(shader, "shader data", &cell) != KI_STATUS_OK) return nullptr;
  return as_record(cell.value.ptr);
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
  record_leave(r);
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
  KtUnknownShaderData *r = d->arg_count > kShaderData ? as_record(d->args[kShaderData].value.ptr) : nullptr;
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

// Both shading slots: the substitute shades the current point in its place,
// through the shading core when the point is this thread's, else fully on
// the globals handed in; no output without one.
KtStatus placeholder_shade(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  auto substitute = d && d->uniform_count > 0 ? static_cast<KtShader>(d->uniforms[0].value.ptr) : nullptr;
  if (!substitute) return KI_STATUS_OK;
  auto execute = kv_db_bound<KtStatus (*)(KtShader) noexcept>(KV_DB_BOUND_SHADER_EXECUTE);  // KiShaderExecute
  if (execute && globals && globals == kv_db_shading_globals()) execute(substitute);
  else KvShaderPerformExecution(substitute, globals, KI_SHADER_ENTRY_FULL);
  return KI_STATUS_OK;
}

KtStatus placeholder_unload(KtShaderData *d) noexcept {
  if (d && d->uniform_count >= 2) drop_owned(d);
  return KI_STATUS_OK;
}

KtStatus placeholder_load(KtShaderData *) noexcept { return KI_STATUS_OK; }

// The light's colour: the float of slot 0 times the colour of slot 1.
KtStatus light_uniforms(KtGenericLight &light) noexcept {
  const KtShaderData *d = light.shader_data;
  if (!d || d->uniform_count < 2) return KI_STATUS_OK;
  for (int i = 0; i < 3; ++i) light.colour[i] = d->uniforms[0].value.f32 * d->uniforms[1].value.f[i];
  return KI_STATUS_OK;
}

// ---- the eleven placeholder prototypes ----

enum class Uniform { substitute, owned, count };


constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_SHADER, Null(KI_TYPE_SHADER)),
                                     Internal(KI_TYPE_BOOLEAN, Bool(false))};
constexpr UniformSpec kLightUniforms[] = {Internal(KI_TYPE_FLOAT, Float(0.3)),
                                          Internal(KI_TYPE_COLOUR, Colour(1, 1, 1))};
static_assert(ArgCount<Uniform>() == std::size(kUniforms) && ArgCount<Uniform>() == std::size(kLightUniforms));

constexpr DefaultFlagWords kCompositeFlags = {0, 0, 4, 0x23, KI_SHADER_STATE_COMPOSITE, 0, 0, 0, 0, 0};
constexpr EntryTable kEntries = {.shade = &placeholder_shade,
                                 .uniforms = &placeholder_uniforms, .load = &placeholder_load,
                                 .unload = &placeholder_unload};
constexpr KtNat32 kInterfaceFeatures[] = {100};

constexpr ShaderSpec placeholder(KtNat32 class_id) {
  return {.user_name = "unknown", .class_id = class_id, .version = kPlaceholderVersion, .params = kParams,
          .uniforms = kUniforms, .default_flags = kCompositeFlags, .entries = kEntries};
}

constexpr ShaderSpec kUnknownColour = placeholder(KI_SHADER_CLASS_COLOUR);
constexpr ShaderSpec kUnknownTransparency = placeholder(KI_SHADER_CLASS_TRANSPARENCY);
constexpr ShaderSpec kUnknownDisplacement = placeholder(KI_SHADER_CLASS_DISPLACEMENT);
constexpr ShaderSpec kUnknownTextureSpace = placeholder(KI_SHADER_CLASS_TEXTURE_SPACE);
constexpr ShaderSpec kUnknownForeground = placeholder(KI_SHADER_CLASS_FOREGROUND);
constexpr ShaderSpec kUnknownBackground = placeholder(KI_SHADER_CLASS_BACKGROUND);
constexpr ShaderSpec kUnknownTone = placeholder(KI_SHADER_CLASS_TONE);

constexpr ShaderSpec with_params(ShaderSpec s, std::span<const ParamSpec> params) {
  s.params = params;
  return s;
}
constexpr ShaderSpec kUnknownReflectance = with_params(placeholder(KI_SHADER_CLASS_REFLECTANCE), kReflectanceParams);

constexpr ShaderSpec postprocess() {
  ShaderSpec s = placeholder(KI_SHADER_CLASS_POSTPROCESS);
  s.mode = 35;
  return s;
}
constexpr ShaderSpec kUnknownPostprocess = postprocess();

constexpr ShaderSpec interface() {
  ShaderSpec s = with_params(placeholder(KI_SHADER_CLASS_INTERFACE), kInterfaceParams);
  s.version = kInterfaceVersion;
  s.features = kInterfaceFeatures;
  return s;
}
constexpr ShaderSpec kUnknownInterface = interface();

constexpr ShaderSpec kUnknownLight = {
    .user_name = "unknown",
    .class_id = KI_SHADER_CLASS_LIGHT,
    .version = kPlaceholderVersion,
    .params = kParams,
    .uniforms = kLightUniforms,
    .default_flags = {0, 0, 4, 0x23, 0, 0, 0, 0, 0, 0},
    .light_data = LightDataWords{KI_LIGHT_KIND_AMBIENT, 0x8, 1},
    .shading = ShadingSlots::kNone,
    .entries = {.uniforms = &LightEntry<&light_uniforms>},
};

}  // namespace

KtStatus kvs_unknown_colour() noexcept { return RegisterShader(kUnknownColour); }
KtStatus kvs_unknown_reflectance() noexcept { return RegisterShader(kUnknownReflectance); }
KtStatus kvs_unknown_transparency() noexcept { return RegisterShader(kUnknownTransparency); }
KtStatus kvs_unknown_displacement() noexcept { return RegisterShader(kUnknownDisplacement); }
KtStatus kvs_unknown_texture_space() noexcept { return RegisterShader(kUnknownTextureSpace); }
KtStatus kvs_unknown_foreground() noexcept { return RegisterShader(kUnknownForeground); }
KtStatus kvs_unknown_background() noexcept { return RegisterShader(kUnknownBackground); }
KtStatus kvs_unknown_light() noexcept { return RegisterShader(kUnknownLight); }
KtStatus kvs_unknown_tone() noexcept { return RegisterShader(kUnknownTone); }
KtStatus kvs_unknown_postprocess() noexcept { return RegisterShader(kUnknownPostprocess); }
KtStatus kvs_unknown_interface() noexcept { return RegisterShader(kUnknownInterface); }

KtStatus kv_db_unknown_data_release(KtShader shader) noexcept { return KvUnknownShaderDataDestroy(shader); }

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
  if (!record_enter(r)) {
    KiDeallocate(r);
    return nullptr;
  }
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
  const bool kept = gives_shader && e->value.value.ptr == value->value.ptr;
  KtStatus status = free_value(&e->value, gives_shader ? value->value.ptr : nullptr);
  // What it keeps is held, so that others sharing it (a holder it was read
  // into as well) keep uses of their own.
  if (gives_shader && !kept) status |= kv_db_adopt_part(static_cast<KtShader>(value->value.ptr));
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

KtStatus KvUnknownShaderDataDestroy(KtShader shader) noexcept {
  if (!KvShaderIsUnknown(shader)) return KI_STATUS_OK;
  KtData cell{};
  if (KiShaderGetArg(shader, "shader data", &cell) != KI_STATUS_OK || !cell.value.ptr) return KI_STATUS_OK;
  KtUnknownShaderData *r = as_record(cell.value.ptr);
  if (!r) return KI_STATUS_OK;  // not a record of ours: neither released nor cleared
  KtStatus status = record_release(r);
  KtData none = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  const KtNat32 index = KvShaderGetArgIndex(shader, "shader data");
  if (KtShaderData *d = kv_db_shader_data(shader); d && index < d->arg_count) kv_db_set_single_arg(d, index, &none);
  return status;
}

KtStatus KvUnknownShaderIncrementDataUseCount(KtShader shader) noexcept {
  if (KtUnknownShaderData *r = record_of(shader)) ++r->use_count;
  return KI_STATUS_OK;
}

}  // extern "C"
