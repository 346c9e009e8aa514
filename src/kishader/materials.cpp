/*
** Materials: records from the module's free list, the default material
** (made on first use, owned by the module until it terminates) and the
** functions over slots, use counts and the average colour.
**
** Every filled slot holds one use of its shader. The default material is
** not use-counted: increments ignore it, and only termination destroys it.
** Derived values (average colour, transmission, reflectance, patch support)
** are current while their stamps equal the shader database's change clock;
** every change of a slot or filter advances the clock. The record list
** locks itself once the engine runs threads, so render threads may take
** exact copies at once. The default material is one record for every
** thread: the first thread that needs it makes it under the module's
** material lock, and the others read the published pointer.
*/
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <initializer_list>

#include "kishader/antialias/aa_context_private.h"
#include "kishader/shading_private.h"
#include "ki/shading_antialias.h"
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/control.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/status.h"

namespace {

// The slot of a class, null for a class no slot holds.
KtShader *slot_of(KtMaterial m, KtNat32 class_id) noexcept {
  // The returned address lets one caller read, replace or release the slot in place. Filters have
  // slots of their own and are found by filter_slot instead.
  switch (class_id) {
    case KI_SHADER_CLASS_COLOUR: return &m->colour;
    case KI_SHADER_CLASS_REFLECTANCE: return &m->reflectance;
    case KI_SHADER_CLASS_TRANSPARENCY: return &m->transparency;
    case KI_SHADER_CLASS_DISPLACEMENT: return &m->displacement;
    case KI_SHADER_CLASS_TEXTURE_SPACE: return &m->texture_space;
    case KI_SHADER_CLASS_PIPELINE: return &m->pipeline;
    case KI_SHADER_CLASS_VERTEX: return &m->vertex;
    default: return nullptr;
  }
}

// Gives an empty record with one use, held by the caller, and no id: the callers take one only
// once the material is complete, so a failed copy uses up no number.
KtMaterial new_record(KtShadingModuleContext *c) noexcept {
  auto *m = static_cast<KtMaterial>(KiFreeListAllocate(c->shared->materials));
  if (!m) return nullptr;
  std::memset(m, 0, sizeof *m);
  m->reference_count = 1;
  m->average_colour[0] = m->average_colour[1] = m->average_colour[2] = 1.0f;
  // 2 means not worked out yet. si_initialise_material_props settles it to 0 or 1, and
  // KiMaterialSupportsPatchProps resets a material that still shows 2.
  m->patch_support = 2;
  // Derived values count as current only when a stamp equals the clock, so one tick less makes the
  // first reset or average-colour call work them out.
  m->properties_stamp = m->average_colour_stamp = KvShaderCurrentTime() - 1;  // stale at once
  return m;
}

KtNat32 take_id(KtShadingModuleContext *c) noexcept {
  // Relaxed order suffices because only the uniqueness of the number matters; it orders no other
  // memory.
  return std::atomic_ref<KtNat32>(c->shared->next_material_id).fetch_add(1, std::memory_order_relaxed);
}

// The published default material, null before it is made.
KtMaterial published_default(const KtShadingModuleContext *c) noexcept {
  // Pairs with the release store in publish_default: a thread that sees the pointer also sees the
  // shaders and id written before it was stored.
  return std::atomic_ref<KtMaterial>(c->shared->default_material).load(std::memory_order_acquire);
}

void publish_default(KtShadingModuleContext *c, KtMaterial m) noexcept {
  std::atomic_ref<KtMaterial>(c->shared->default_material).store(m, std::memory_order_release);
}

bool is_default(const KtShadingModuleContext *c, KtMaterial m) noexcept {
  return c && c->shared && m == published_default(c);
}

// Holds the material lock for the life of a guard.
class MaterialLock {
 public:
  // A null lock is accepted, and then the guard does nothing. The statuses of locking and
  // unlocking are dropped, as neither a constructor nor a destructor can return them.
  explicit MaterialLock(KtRecursiveLock lock) noexcept : lock_(lock) {
    KtStatus s = 0;
    if (lock_) KiThreadLockRecursive(lock_, &s);
  }
  ~MaterialLock() {
    KtStatus s = 0;
    if (lock_) KiThreadUnlockRecursive(lock_, &s);
  }
  MaterialLock(const MaterialLock &) = delete;
  MaterialLock &operator=(const MaterialLock &) = delete;

 private:
  KtRecursiveLock lock_;
};

// Gives up the slot's one use and empties the slot even when the destroy reports an error, so a
// later pass cannot give up the same use twice. An empty slot is a success.
KtStatus release(KtShader *slot) noexcept {
  KtStatus status = *slot ? KiShaderDestroy(*slot) : KI_STATUS_OK;
  *slot = nullptr;
  return status;
}

// Skips empty slots, so it also serves a half-filled record from a failed copy. It ignores the
// reference count, which callers must have dealt with, and goes on after an error so that the
// record still returns to the list.
KtStatus destroy_record(KtShadingModuleContext *c, KtMaterial m) noexcept {
  KtStatus status = 0;
  for (KtShader *slot : {&m->colour, &m->reflectance, &m->displacement, &m->transparency, &m->texture_space,
                         &m->pipeline, &m->vertex})
    status |= release(slot);
  for (KtShader *slot : {&m->all_filter, &m->colour_filter, &m->displacement_filter, &m->reflectance_filter,
                         &m->transparency_filter})
    status |= release(slot);
  status |= KiFreeListDeallocate(c->shared->materials, m);
  return status;
}

}  // namespace

// The new shader arrives with one use and KiMaterialSetShader adds a second, so dropping one
// leaves the slot's. If the slot refuses the shader, the same drop gives up the creator's use.
KtStatus kv_si_set_by_prototype(KtMaterial m, KtNat32 class_id, const char *name) noexcept {
  KtShader shader = KiShaderCreate(class_id, name);
  if (!shader) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KiMaterialSetShader(m, shader);
  KiShaderDecrementReferenceCount(shader);  // the material keeps the only use
  return status;
}

KtMaterial kv_si_default_material(KtShadingModuleContext *c) noexcept {
  if (!c || !c->shared || !c->shared->materials) return nullptr;
  // The usual path takes no lock. The pointer is tested again under the lock because two threads
  // may both find it null here, and the second would otherwise make another default and lose the
  // first.
  if (KtMaterial m = published_default(c)) return m;
  MaterialLock lock(c->shared->material_lock);
  if (KtMaterial m = published_default(c)) return m;  // another thread made it meanwhile
  KtMaterial m = new_record(c);
  if (!m) return nullptr;
  // Each slot filled below moves the clock on again through KiMaterialSetShader, so these stamps
  // fall behind and the first reset still works out the derived values.
  m->properties_stamp = m->average_colour_stamp = KvShaderAdvanceTime();
  m->has_transparency = m->has_displacement = 1;
  // Each when a library offers it, asked quietly: a library without one is no event.
  static const struct {
    KtNat32 class_id;
    const char *name;
  } kDefaults[] = {{KI_SHADER_CLASS_COLOUR, "plain"},
                   {KI_SHADER_CLASS_REFLECTANCE, "matte"},
                   {KI_SHADER_CLASS_TRANSPARENCY, "none"},
                   {KI_SHADER_CLASS_DISPLACEMENT, "none"}};
  for (const auto &d : kDefaults)
    if (KvShaderExists(d.class_id, d.name)) kv_si_set_by_prototype(m, d.class_id, d.name);
  KtData entry{};
  // Remembers the entry of the displacement shader just installed. If no library offered one, or
  // the entry cannot be fetched, none_displacement keeps its earlier value.
  if (m->displacement && !KI_FAILED(KiShaderGetEntry(m->displacement, KI_SHADER_ENTRY_FULL, &entry)))
    c->shared->none_displacement = entry.value.func;  // shade contexts skip it
  // The counter starts at 1 and every other material is copied from an existing one, so the first
  // default made takes id 1 and the first material created from it takes 2.
  m->id = take_id(c);
  publish_default(c, m);  // complete before any other thread sees it
  return m;
}

namespace {

// An empty slot copies to an empty slot, so a null result means failure only when the source was
// filled.
KtShader copy_of(KtShader shader) noexcept { return shader ? KiShaderCopy(shader) : nullptr; }

// Looks at bit 0x2 alone. Other bits gathered by |= are passed on to the caller without stopping a
// reset half-way.
bool failed(KtStatus status) noexcept { return (status & 0x2u) != 0; }

// An empty slot reads as word 0 and leaves the status alone, so callers can test flags without
// first asking whether a shader is there.
KtNat32 flag_word(KtShader shader, KtNat32 index, KtStatus *status) noexcept {
  KtNat32 word = 0;
  if (shader) *status |= KiShaderGetFlags(shader, index, &word);
  return word;
}

// Resets the four main shaders (stopping at the first failure), then the
// texture space and the filters that are present.
KtStatus si_reset_shaders(KtMaterial m) noexcept {
  KtStatus status = 0;
  for (KtShader s : {m->colour, m->reflectance, m->transparency, m->displacement}) {
    if (s) status |= KiShaderReset(s);
    if (failed(status)) return status;
  }
  for (KtShader s : {m->texture_space, m->all_filter, m->colour_filter, m->displacement_filter,
                     m->reflectance_filter, m->transparency_filter})
    if (s) status |= KiShaderReset(s);
  return status;
}

// A failed query and a missing argument both give 0, so a reflectance shader without the argument
// counts as not reflecting or not transmitting.
KtFloat float_arg(KtShader shader, const char *name) noexcept {
  KtData value{};
  KtBoolean found = 0;
  if (KI_FAILED(KiShaderGetPredefinedArg(shader, name, &value, &found)) || !found) return 0.0f;
  return value.value.f[0];
}

KtStatus si_initialise_material_props(KtMaterial m) noexcept {
  KtStatus status = 0;
  // Both reflectance calls reset the reflectance shader before they read its arguments, so this
  // step runs shader code as well as reading flags.
  m->diffuse_reflectance = KiMaterialDiffuseReflectance(m);
  if (m->reflectance) {
    m->reflectance_transmits = flag_word(m->reflectance, 1, &status) != 0;
    m->specular_transmission = KiMaterialSpecularTransmission(m);
    m->transmits_specularly = m->specular_transmission > 0.0f;
  } else {
    m->reflectance_transmits = m->transmits_specularly = 0;
    m->specular_transmission = 0.0f;
  }
  m->has_transparency = flag_word(m->transparency, 1, &status) != 0;
  // Per-sample evaluation needs a texture-space shader whose flag word 5 is anything but 8; an
  // empty slot gives 0.
  m->texture_space_per_sample = m->texture_space && flag_word(m->texture_space, 5, &status) != 8;
  m->patch_support = 0;
  if (m->colour) {
    // The existence test comes first so that a library without this prototype is not asked for it.
    // A null prototype then leaves the decision to flag word 4 alone.
    KtShaderPrototype wrapped = KvShaderExists(KI_SHADER_CLASS_COLOUR, "wrapped image")  // a library may lack it
                                    ? KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "wrapped image")
                                    : nullptr;
    KtShaderPrototype own = nullptr;
    KtNat32 class_id = 0, count = 0;
    const char *name = nullptr;
    const char *const *names = nullptr;
    if (wrapped && !KI_FAILED(KiShaderEnquire(m->colour, &class_id, &name, &count, &names)))
      own = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, name);
    // Patch support is 1 when the colour shader was made from the wrapped-image prototype, or when
    // bit 0 of its flag word 4 is set. Otherwise it is 0, as for a material with no colour shader.
    m->patch_support = (wrapped && own == wrapped) || (flag_word(m->colour, 4, &status) & 0x1u) ? 1 : 0;
  }
  // The stamp comes last, once the values above are stored. It marks them current until the next
  // change anywhere in the shader database, since the clock is one for all materials.
  m->properties_stamp = KvShaderCurrentTime();
  return status;
}

// The footprint of an average colour: the whole unit square of texture
// space, its corners on the z = 0 plane with normals leaning out of it.
constexpr KtNat32 kFootprintK = 0x3F13CDDDu;  // the corner normals' components, 0.57736
// Put into the context set while evaluate_colour runs the shader, and replaced by the earlier kind
// afterwards.
constexpr KtNat32 kPatchRays = KI_AA_RAY_PATCH_COLOUR;

KtStatus hand_unit_square(KtAAContext *a) noexcept {
  const KtFloat k = std::bit_cast<KtFloat>(kFootprintK);
  // Corners run (0,0), (0,1), (1,1), (1,0), and each corner's s and t equal its x and y in
  // kCorners. Texture space and position must keep this one order, as must the normals, whose x
  // and y signs are negative at 0 and positive at 1.
  static constexpr KtFloat kS[4] = {0, 0, 1, 1}, kT[4] = {0, 1, 1, 0};
  static constexpr KtFloat kCorners[4][3] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
  const KtFloat normals[4][3] = {{-k, -k, k}, {-k, k, k}, {k, k, k}, {k, -k, k}};
  return kv_si_aa_set_fixed_corners(a, 4, kS, kT, kCorners, normals);
}

// Runs the colour shader at the neutral point in a pushed environment and
// takes Co. With anti-aliasing mode bit 0x800 the full entry runs as a
// patch-colour sample with no primitive and transform, its footprint the
// unit square of texture space.
KtStatus evaluate_colour(KtShadingModuleContext *c, KtShader colour, KtFloat out[3]) noexcept {
  // The shader runs in an environment of its own, so the globals set below do not disturb the
  // shading that asked for the colour.
  KtStatus status = KiShaderPushEnvironment();
  if (KI_FAILED(status)) return status;
  KtShaderGlobals *g = kv_si_thread_block();
  if (!g) return KI_STATUS_BAD_ARGUMENT;
  kv_si_shader_globals_reset(c, g);
  // The writes below go through these pointers, so they are first aimed at the block's own
  // storage.
  g->P = g->P_storage;
  g->Pw = g->Pw_storage;
  g->N = g->N_storage;
  g->Ci = g->Ci_storage;
  for (KtFloat *v : {g->P, g->Pw, g->Ci}) v[0] = v[1] = v[2] = 0.0f;
  g->N[0] = g->N[1] = 0.0f;
  g->N[2] = 1.0f;
  g->s = g->t = g->u = g->v = 0.0f;
  // Steps of 1 from the point 0,0 span the whole unit square, so a shader that filters by these
  // sizes averages over all of its texture.
  g->ds = g->dt = g->du = g->dv = 1.0f;
  if (c->aa_mode & 0x800u) {
    auto *set = static_cast<KtAAContextSet *>(c->aa_contexts);
    // The ray kind and execution mode belong to the thread's context, not to the pushed
    // environment, so the pop does not bring them back. They are saved here and restored by hand
    // after the shader has run.
    const KtInt32 ray_kind = set ? set->ray_kind : 0;
    if (set) set->ray_kind = kPatchRays;
    const KtNat32 mode = c->execution_mode;
    g->prim = nullptr;
    g->transform_word = 0;
    // A context without an s,t method has nothing to take the footprint.
    if (KtAAContext *a = kv_si_aa_context_get(c)) hand_unit_square(a);
    c->execution_mode = KV_SI_EXECUTE_FULL;
    status |= KiShaderExecute(colour);
    c->execution_mode = mode;
    if (set) set->ray_kind = ray_kind;
  } else {
    // Without the mode bit the shader runs in the context's current execution mode and no
    // footprint corners are handed over; only the step sizes above tell it the extent.
    status |= KiShaderExecute(colour);
  }
  // Co is taken before the pop, while the pushed environment is still the current one.
  std::memcpy(out, g->Co, sizeof g->Co);
  status |= KiShaderPopEnvironment();
  return status;
}

}  // namespace

KtStatus kv_si_init_materials(KtShadingModuleContext *c) noexcept {
  if (!c || !c->shared) return KI_STATUS_NO_MEMORY;  // the context step failed before
  // Starts at 1 so that no counted material gets 0, which KiMaterialGetId answers for a null
  // material.
  c->shared->next_material_id = 1;
  c->shared->material_lock = KiThreadLockRecursiveCreate();
  c->shared->materials = KiFreeListCreate(KI_FREE_LIST_SHADING_MATERIALS, sizeof(struct _KtMaterial));
  // Both parts are needed. If either is missing the other is undone and both pointers are cleared,
  // so kv_si_term_materials and kv_si_default_material find no list and stop early.
  if (c->shared->material_lock && c->shared->materials) return KI_STATUS_OK;
  if (c->shared->materials) KiFreeListDestroy(c->shared->materials);
  if (c->shared->material_lock) KiThreadLockRecursiveDestroy(c->shared->material_lock);
  c->shared->materials = nullptr;
  c->shared->material_lock = nullptr;
  return KI_STATUS_NO_MEMORY;
}

KtStatus kv_si_term_materials(KtShadingModuleContext *c) noexcept {
  if (!c || !c->shared || !c->shared->materials) return KI_STATUS_OK;
  KtStatus status = 0;
  // The default goes straight to destroy_record, whatever its count, and before the list, because
  // its record is handed back to that list. A second call finds no list and returns success.
  if (c->shared->default_material) status |= destroy_record(c, c->shared->default_material);
  c->shared->default_material = nullptr;
  status |= KiFreeListDestroy(c->shared->materials);
  c->shared->materials = nullptr;
  if (c->shared->material_lock) status |= KiThreadLockRecursiveDestroy(c->shared->material_lock);
  c->shared->material_lock = nullptr;
  return status;
}

namespace {

// A filter block: the material's or the module's (any filter, overrides and
// the five slots) seen through pointers.
struct Filters {
  // The pointers lead into the owner, so set_filter and remove_filter change the material or the
  // context itself, and a Filters value must not outlive the record it was made from.
  KtNat32 *any, *overrides;
  KtShader *all, *colour, *displacement, *reflectance, *transparency;
};

Filters filters_of(KtMaterial m) noexcept {
  return {&m->any_filter,         &m->filter_overrides,  &m->all_filter,        &m->colour_filter,
          &m->displacement_filter, &m->reflectance_filter, &m->transparency_filter};
}

Filters filters_of(KtShadingModuleContext *c) noexcept {  // slots: all, colour, displacement, reflectance, transparency
  // The order of the module's filter array is fixed here, and code that indexes it directly has to
  // keep to the same one.
  return {&c->filter_enable, &c->filter_words[0], &c->filters[0], &c->filters[1],
          &c->filters[2],    &c->filters[3],      &c->filters[4]};
}

// The class's filter slot and override bit; null for a class with no filter.
KtShader *filter_slot(const Filters &f, KtNat32 class_id, KtNat32 *bit) noexcept {
  // Each class has its own bit in the override word, and the five together make the mask 0x1F that
  // remove_filter clears.
  switch (class_id) {
    case KI_SHADER_CLASS_DISPLACEMENT: *bit = 0x1u; return f.displacement;
    case KI_SHADER_CLASS_COLOUR: *bit = 0x2u; return f.colour;
    case KI_SHADER_CLASS_REFLECTANCE: *bit = 0x4u; return f.reflectance;
    case KI_SHADER_CLASS_TRANSPARENCY: *bit = 0x8u; return f.transparency;
    case KI_SHADER_CLASS_ALL: *bit = 0x10u; return f.all;
    default: *bit = 0; return nullptr;
  }
}

KtStatus remove_filter(const Filters &f, KtNat32 class_id) noexcept {
  KtNat32 bit = 0;
  KtShader *slot = filter_slot(f, class_id, &bit);
  // Removing the all filter clears the whole block: the four class filters are released with it
  // and every override bit goes.
  if (class_id == KI_SHADER_CLASS_ALL) {
    KtStatus status = 0;
    for (KtShader *s : {f.all, f.colour, f.displacement, f.reflectance, f.transparency}) status |= release(s);
    *f.overrides &= ~0x1Fu;
    return status;
  }
  KtStatus status = release(slot);
  // While an all filter is set, a class marks its bit even when its own slot ends up empty, which
  // records that the class departs from the all filter. With no all filter there is nothing to
  // override and the bit is cleared. Setting an all filter and then a null colour filter leaves
  // 0x10 | 0x2 = 0x12.
  if (*f.all) *f.overrides |= bit;
  else *f.overrides &= ~bit;
  return status;
}

// The any flag is derived from the five slots, so it has to be recounted after each change to
// them.
void recount(const Filters &f) noexcept {
  *f.any = *f.all || *f.colour || *f.displacement || *f.reflectance || *f.transparency;
}

KtStatus set_filter(const Filters &f, KtNat32 class_id, KtShader filter, void *owner) noexcept {
  KtNat32 bit = 0;
  KtShader *slot = filter_slot(f, class_id, &bit);
  if (!slot) {
    KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_SI_MSG_MATERIAL_BAD_CLASS, KI_MODULE_SHADING);
    KiDiagnosticGenericPtr(filter);
    KiDiagnosticGenericPtr(owner);
    KiDiagnosticEnd();
    // An unknown class leaves the slots and the override word as they were. This test must come
    // before remove_filter, which would follow the null slot.
    recount(f);
    return KI_STATUS_BAD_ARGUMENT;
  }
  KtStatus status = remove_filter(f, class_id);
  // Set after the removal, which has just cleared all five bits.
  if (class_id == KI_SHADER_CLASS_ALL) *f.overrides |= 0x10u;
  if (filter != *slot) {
    // The block takes a use of its own, so the caller keeps the one it came with.
    if (filter) KiShaderIncrementReferenceCount(filter);
    *slot = filter;
    KvShaderAdvanceTime();
  }
  recount(f);
  return status;
}

// An unknown class gives null without a diagnostic; kv_si_material_get_filter reports it instead.
KtShader get_filter(const Filters &f, KtNat32 class_id) noexcept {
  KtNat32 bit = 0;
  KtShader *slot = filter_slot(f, class_id, &bit);
  return slot ? *slot : nullptr;
}

void class_diagnostic(KtNat32 message, KtNat32 class_id, KtMaterial m) noexcept {
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, message, KI_MODULE_SHADING);
  KiDiagnosticInt32(static_cast<KtInt32>(class_id));
  KiDiagnosticGenericPtr(m);
  KiDiagnosticEnd();
}

}  // namespace

extern "C" {

KtMaterial KiMaterialCopy(KtMaterial source) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || !c->shared || !c->shared->materials) return nullptr;
  // A null source stands for the default material, which is how KiMaterialCreate starts a new one,
  // and the default is made here if it does not exist yet.
  if (!source) source = kv_si_default_material(c);
  if (!source) return nullptr;
  KtMaterial m = new_record(c);
  if (!m) return nullptr;
  // Only these flags and pointers are carried over. The average colour, the reflectance values and
  // patch support keep new_record's starting values and, with its stale stamps, are worked out
  // when next asked for.
  m->has_transparency = source->has_transparency;
  m->has_displacement = source->has_displacement;
  m->texture_space_per_sample = source->texture_space_per_sample;
  m->needs_texture_space = source->needs_texture_space;
  m->needs_ray_tracing = source->needs_ray_tracing;
  m->generic_ptr = source->generic_ptr;
  m->spare = source->spare;
  // Shaders are copied, not shared, so a later change to an argument in the copy does not show in
  // the source.
  m->colour = copy_of(source->colour);
  m->transparency = copy_of(source->transparency);
  m->reflectance = copy_of(source->reflectance);
  m->displacement = copy_of(source->displacement);
  m->texture_space = copy_of(source->texture_space);
  m->pipeline = copy_of(source->pipeline);
  m->vertex = copy_of(source->vertex);
  m->filter_overrides = source->filter_overrides;
  m->all_filter = copy_of(source->all_filter);
  m->colour_filter = copy_of(source->colour_filter);
  m->displacement_filter = copy_of(source->displacement_filter);
  m->reflectance_filter = copy_of(source->reflectance_filter);
  m->transparency_filter = copy_of(source->transparency_filter);
  recount(filters_of(m));
  // A shader that could not be copied would leave a material that is not
  // the source's: no material rather than a different one.
  const KtShader from[] = {source->colour, source->transparency, source->reflectance, source->displacement,
                           source->texture_space, source->pipeline, source->vertex, source->all_filter,
                           source->colour_filter, source->displacement_filter, source->reflectance_filter,
                           source->transparency_filter},
                 to[] = {m->colour, m->transparency, m->reflectance, m->displacement, m->texture_space, m->pipeline,
                         m->vertex, m->all_filter, m->colour_filter, m->displacement_filter, m->reflectance_filter,
                         m->transparency_filter};
  // All copies are tried first and checked together. The two arrays must list the slots in the
  // same order, and a new slot has to be added to both or its failed copy would pass unnoticed.
  for (size_t i = 0; i < sizeof from / sizeof from[0]; ++i)
    if (from[i] && !to[i]) {
      destroy_record(c, m);
      return nullptr;
    }
  m->id = take_id(c);
  return m;
}

KtMaterial KiMaterialCreate(void) noexcept { return KiMaterialCopy(nullptr); }

KtStatus KiMaterialDestroy(KtMaterial material) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!material || !c) {
    kv_si_diagnostic(KV_SI_MSG_MATERIAL_DESTROY_NULL, material, nullptr);
    return KI_STATUS_BAD_ARGUMENT;
  }
  // With other uses left, this only gives one up. At a count of 1 the shaders and the record go,
  // and the pointer is no longer valid.
  if (material->reference_count > 1) {
    --material->reference_count;
    return KI_STATUS_OK;
  }
  if (is_default(c, material)) publish_default(c, nullptr);  // only termination does this
  return destroy_record(c, material);
}

KtNat32 KiMaterialIncrementReferenceCount(KtMaterial material) noexcept {
  return kv_si_increment_material_ref_count(material);
}

KtNat32 KiMaterialDecrementReferenceCount(KtMaterial material) noexcept {
  return kv_si_decrement_material_ref_count(material);
}

// Plug-in lights are not attached to materials: the calls are accepted
// and change nothing.
KtStatus KiMaterialPluginLightAttach(KtMaterial, void *) noexcept { return KI_STATUS_OK; }
KtStatus KiMaterialPluginLightDetach(KtMaterial, void *) noexcept { return KI_STATUS_OK; }
KtStatus KiMaterialPluginLightIsAttached(KtMaterial, void *) noexcept { return KI_STATUS_OK; }
KtStatus KiMaterialPluginLightListGet(KtMaterial, void **) noexcept { return KI_STATUS_OK; }
KtStatus KiMaterialPluginLightSetData(KtMaterial, void *, void *) noexcept { return KI_STATUS_OK; }
KtStatus KiMaterialPluginLightGetData(KtMaterial, void *, void **) noexcept { return KI_STATUS_OK; }

// Hands out the slot's shader without taking a use, so the pointer holds only while the material
// keeps that shader. An empty slot gives null quietly, while a class with no slot is also
// reported.
KtShader KiMaterialGetShader(KtMaterial material, KtNat32 class_id) noexcept {
  if (!material) {
    kv_si_diagnostic(KV_SI_MSG_MATERIAL_GET_NULL, nullptr, nullptr);
    return nullptr;
  }
  KtShader *slot = slot_of(material, class_id);
  if (!slot) {
    class_diagnostic(KV_SI_MSG_MATERIAL_GET_CLASS, class_id, material);
    return nullptr;
  }
  return *slot;
}

KtStatus KiMaterialSetShader(KtMaterial material, KtShader shader) noexcept {
  if (!material) {
    kv_si_diagnostic(KV_SI_MSG_MATERIAL_SET_NULL, nullptr, nullptr);
    return KI_STATUS_BAD_ARGUMENT;
  }
  // The shader's own class chooses the slot. A null shader is refused, so this call can replace a
  // shader but not empty a slot.
  KtShader *slot = shader ? slot_of(material, kv_si_shader_class(shader)) : nullptr;
  if (!slot) {
    kv_si_diagnostic(KV_SI_MSG_MATERIAL_BAD_CLASS, shader, material);
    return KI_STATUS_BAD_ARGUMENT;
  }
  // Setting the same shader again leaves the clock alone, which spares every material a needless
  // refresh.
  if (*slot == shader) return KI_STATUS_OK;
  KiShaderIncrementReferenceCount(shader);  // first: the old shader may hold the only other use of the new one
  KtStatus status = release(slot);
  *slot = shader;
  KvShaderAdvanceTime();
  KtMaterial m = material;
  // The two needs are worked out only when all four main slots are filled; until then the earlier
  // flags stand. One shader that needs texture space or ray tracing is enough to set its flag for
  // the whole material.
  if (m->colour && m->displacement && m->transparency && m->reflectance) {
    m->needs_texture_space = 0;
    m->needs_ray_tracing = 0;
    for (KtShader s : {m->colour, m->displacement, m->transparency, m->reflectance})
      if (KvShaderRequiresTextureSpace(s)) {
        m->needs_texture_space = 1;
        break;
      }
    for (KtShader s : {m->colour, m->displacement, m->transparency, m->reflectance})
      if (KvShaderRequiresRaytrace(s)) {
        m->needs_ray_tracing = 1;
        break;
      }
  }
  return status;
}

KtStatus KiMaterialSetShaderByPrototype(KtMaterial material, KtNat32 class_id, const char *name) noexcept {
  return kv_si_set_by_prototype(material, class_id, name);
}

KtShader KiMaterialGetTextureSpace(KtMaterial material) noexcept {
  return material ? material->texture_space : nullptr;
}

KtStatus KiMaterialSetTextureSpace(KtMaterial material, KtShader shader) noexcept {
  if (!material) return KI_STATUS_BAD_ARGUMENT;
  // The clock moves on before the arguments are checked, so even a refused or unchanged shader
  // makes the derived values stale. That costs a refresh and changes no result.
  KvShaderAdvanceTime();
  // Unlike KiMaterialSetShader, a null shader is valid here and empties the slot.
  if (!shader) {
    material->texture_space_per_sample = 0;
    return release(&material->texture_space);
  }
  if (kv_si_shader_class(shader) != KI_SHADER_CLASS_TEXTURE_SPACE) return KI_STATUS_BAD_ARGUMENT;
  if (material->texture_space == shader) return KI_STATUS_OK;
  // The new use is taken before the old shader is released, for the same reason as in
  // KiMaterialSetShader.
  KiShaderIncrementReferenceCount(shader);
  KtStatus status = release(&material->texture_space);
  material->texture_space = shader;
  return status;
}

KtStatus KiMaterialSetColour(KtMaterial material, const KtFloat colour[3]) noexcept {
  // The colour goes to the shader in the colour slot, so a material with an empty slot is refused.
  if (!material || !colour || !material->colour) return KI_STATUS_BAD_ARGUMENT;
  return KiShaderSetColour(material->colour, colour);
}

KtStatus KiMaterialReset(KtMaterial material) noexcept {
  if (!material) {
    kv_si_diagnostic(KV_SI_MSG_MATERIAL_RESET_NULL, nullptr, nullptr);
    return KI_STATUS_BAD_ARGUMENT;
  }
  // Nothing has changed since the last full reset, so repeated calls within one tick cost a single
  // comparison.
  if (material->properties_stamp == KvShaderCurrentTime()) return KI_STATUS_OK;
  KtStatus status = si_reset_shaders(material);
  // Leaving here keeps the old stamp, so the next call tries the reset again.
  if (failed(status)) return status;
  return status | si_initialise_material_props(material);
}

KtStatus KiMaterialGetAverageColour(KtMaterial material, KtFloat colour[3]) noexcept {
  if (!material || !colour) {
    // A null material still gives a defined colour, black, when there is somewhere to put it.
    if (colour) colour[0] = colour[1] = colour[2] = 0.0f;
    kv_si_diagnostic(KV_SI_MSG_AVERAGE_COLOUR_NULL, material, nullptr);
    return KI_STATUS_BAD_ARGUMENT;
  }
  KtStatus status = 0;
  const KtNat32 now = KvShaderCurrentTime();
  if (material->properties_stamp != now || material->average_colour_stamp != now) {
    // While the render workers restart the colour shader is not run; the
    // stored colour stands for this tick.
    KtShadingModuleContext *c = kv_si_context();
    const auto restarting = reinterpret_cast<KtNat32 (*)()>(c ? c->mt_restarting : nullptr);  // the render farm's, by its number
    // Without a farm call-back, or when it answers 0, the shader is run.
    const bool run = !restarting || restarting() == 0;
    status = si_reset_shaders(material);
    if (!failed(status)) {
      // The shaders were reset just above, before the colour shader is executed. With no colour
      // shader the stored colour stays, which for a new record is 1, 1, 1.
      if (c && run && material->colour) status |= evaluate_colour(c, material->colour, material->average_colour);
      status |= si_initialise_material_props(material);
      // The stamp is set even when the shader was not run, so the stored colour then stands until
      // the clock next moves.
      material->average_colour_stamp = material->properties_stamp;
    }
  }
  // After a failed reset this returns the last stored colour along with the failing status; the
  // stamps stay old and the next call tries again.
  std::memcpy(colour, material->average_colour, sizeof material->average_colour);
  return status;
}

KtBoolean KiMaterialIsOpaque(KtMaterial material) noexcept {
  if (!material) return 0;
  KtStatus status = 0;
  // Reads the shaders' flags directly rather than the stored values, so it needs no reset first.
  // Word 1 must be 0 for both transparency and reflectance; an empty slot counts as 0, and a
  // failed query counts as not opaque.
  if (material->transparency && flag_word(material->transparency, 1, &status) != 0) return 0;
  KtBoolean opaque = !material->reflectance || flag_word(material->reflectance, 1, &status) == 0;
  return failed(status) ? 0 : opaque;
}

KtFloat KiMaterialDiffuseReflectance(KtMaterial material) noexcept {
  if (!material || !material->reflectance) return 0.0f;
  // Resets the shader before reading its argument, which makes this call dearer than
  // KvMaterialGetDiffuseReflectance. That one returns the value stored at the last refresh and
  // does not check that it is current.
  KiShaderReset(material->reflectance);
  return float_arg(material->reflectance, "reflectance kd");
}

KtFloat KvMaterialGetDiffuseReflectance(KtMaterial material) noexcept {
  return material ? material->diffuse_reflectance : 0.0f;
}

KtFloat KiMaterialSpecularTransmission(KtMaterial material) noexcept {
  if (!material || !material->reflectance) return 0.0f;
  KtShader r = material->reflectance;
  KtNat32 word = 0;
  // With bit 0x200 of flag word 4 the shader gives a range of transmission, and the larger end
  // counts: 0.2 and 0.7 give 0.7, in either order. If one end is missing, the single transmission
  // argument below is used.
  if (!KI_FAILED(KiShaderGetFlags(r, 4, &word)) && (word & 0x200u)) {
    KtData lo{}, hi{};
    KtBoolean has_lo = 0, has_hi = 0;
    if (!KI_FAILED(KiShaderGetPredefinedArg(r, "min transmission factor", &lo, &has_lo)) && has_lo &&
        !KI_FAILED(KiShaderGetPredefinedArg(r, "max transmission factor", &hi, &has_hi)) && has_hi)
      return std::max(lo.value.f[0], hi.value.f[0]);
  }
  KiShaderReset(r);
  return float_arg(r, "reflectance kt");
}

KtBoolean KiMaterialSupportsPatchProps(KtMaterial material) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!material || !c || !(c->aa_mode & 0x800u)) return 0;
  // The reset turns the undecided 2 into 0 or 1. If it fails the value stays 2, which the test
  // below answers with no.
  if (material->patch_support == 2) KiMaterialReset(material);
  return material->patch_support == 1;
}

KtStatus KiMaterialSetId(KtMaterial material, KtNat32 id) noexcept {
  if (!material) return KI_STATUS_BAD_ARGUMENT;
  // Sets any number without looking for another material that has it; ids handed out by the
  // counter are unique only among themselves.
  material->id = id;
  return KI_STATUS_OK;
}

KtNat32 KiMaterialGetId(KtMaterial material) noexcept { return material ? material->id : 0; }

KtStatus KiMaterialSetGenericPtr(KtMaterial material, void *pointer) noexcept {
  if (!material) return KI_STATUS_BAD_ARGUMENT;
  material->generic_ptr = pointer;
  return KI_STATUS_OK;
}

void *KiMaterialGetGenericPtr(KtMaterial material) noexcept { return material ? material->generic_ptr : nullptr; }

KtStatus KiMaterialGetName(void *primitive, KtMaterial material, char **out) noexcept {
  if (!material || !out) {
    if (out) *out = nullptr;
    return KI_STATUS_BAD_ARGUMENT;
  }
  using NameFunc = KtStatus (*)(void *, KtMaterial, char **);
  KtShadingModuleContext *c = kv_si_context();
  // A function installed in the context comes first and answers alone, and it is then the one to
  // fill in the name. The session manager is asked only when there is none.
  if (c && c->material_name) return reinterpret_cast<NameFunc>(c->material_name)(primitive, material, out);
  *out = nullptr;
  if (!primitive || KiModuleIsInitialised(KI_MODULE_SESMAN, 0) != 0) return KI_STATUS_OK;
  void *f = KiCallBackGet(KI_CALL_BACK_SESMAN_MATERIAL_NAME);
  return f ? reinterpret_cast<NameFunc>(f)(primitive, material, out) : KI_STATUS_OK;
}

KtStatus KiShaderEvaluateShadeableColour(KtFloat out[3], KtShader shader, KtNat32 *word) noexcept {
  // Without a shader there is nothing to evaluate: the colour stays as it was and the caller's
  // word comes back as the status.
  if (!shader) return word ? *word : KI_STATUS_OK;
  kv_si_evaluate_shadeable_colour(out, shader);
  if (word) *word = 0;
  return KI_STATUS_OK;
}

KtFloat *KiShaderLazyEvaluateShadeableColour(KtFloat out[3], KtShader *cell, void (*notify)(KtNat32 *),
                                             KtNat32 *word) noexcept {
  // An empty cell means that the colour in out is already the answer, either constant from the
  // start or evaluated by an earlier call.
  if (!cell || !*cell) return out;
  kv_si_evaluate_shadeable_colour(out, *cell);
  *cell = nullptr;  // once
  if (notify && word) {
    *word = 1;
    // Told after the colour is stored and the cell emptied, so the receiver can already rely on
    // both.
    notify(word);
  }
  return out;
}

}  // extern "C"

KtStatus kv_si_evaluate_shadeable_colour(KtFloat out[3], KtShader shader) noexcept {
  KtStatus status = KiShaderPushEnvironment();
  if (KI_FAILED(status)) return status;
  KtShaderGlobals *g = kv_si_thread_block();
  status = g ? KiShaderExecute(shader) : KI_STATUS_BAD_ARGUMENT;
  // The output is copied only on a status of exactly 0, so a warning also leaves the caller's
  // colour as it was. The shader's class decides which global holds the result; classes not named
  // here give Co.
  if (status == 0) {
    switch (kv_si_shader_class(shader)) {
      case KI_SHADER_CLASS_TRANSPARENCY: std::memcpy(out, g->To, sizeof g->To); break;
      case KI_SHADER_CLASS_DISPLACEMENT: std::memcpy(out, g->N, 3 * sizeof(KtFloat)); break;
      case KI_SHADER_CLASS_BACKGROUND: std::memcpy(out, g->Cb, sizeof g->Cb); break;
      default: std::memcpy(out, g->Co, sizeof g->Co); break;
    }
  }
  KiShaderPopEnvironment();
  return status;
}

KtShader kv_si_material_get_filter(KtMaterial material, KtNat32 class_id) noexcept {
  if (!material) {
    kv_si_diagnostic(KV_SI_MSG_MATERIAL_GET_NULL, nullptr, nullptr);
    return nullptr;
  }
  KtNat32 bit = 0;
  KtShader *slot = filter_slot(filters_of(material), class_id, &bit);
  if (!slot) {
    class_diagnostic(KV_SI_MSG_MATERIAL_GET_CLASS, class_id, material);
    return nullptr;
  }
  return *slot;
}

KtStatus kv_si_material_set_filter(KtMaterial material, KtNat32 class_id, KtShader filter) noexcept {
  if (!material) {
    kv_si_diagnostic(KV_SI_MSG_MATERIAL_SET_NULL, nullptr, nullptr);
    return KI_STATUS_BAD_ARGUMENT;
  }
  return set_filter(filters_of(material), class_id, filter, material);
}

KtShader kv_si_shader_get_filter(KtNat32 class_id) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c ? get_filter(filters_of(c), class_id) : nullptr;
}

KtStatus kv_si_shader_set_filter(KtNat32 class_id, KtShader filter) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c ? set_filter(filters_of(c), class_id, filter, nullptr) : KI_STATUS_BAD_ARGUMENT;
}

// Returns the new count, or 0 when nothing was counted: for null, outside a running module, and
// for the default material.
KtNat32 kv_si_increment_material_ref_count(KtMaterial material) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!material || !c || is_default(c, material)) return 0;
  return ++material->reference_count;
}

KtNat32 kv_si_decrement_material_ref_count(KtMaterial material) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!material || !c || is_default(c, material)) return 0;
  // Giving up the last use destroys the material, and the 0 returned then means that the pointer
  // is no longer valid. The default material also answers 0 but stays.
  if (material->reference_count > 1) return --material->reference_count;
  destroy_record(c, material);
  return 0;
}

namespace {

// The default material's class behind each default-component control.
constexpr struct {
  KtNat32 control, class_id;
} kDefaultComponents[] = {
    {KI_CONTROL_SHADING_DEFAULT_COLOUR, KI_SHADER_CLASS_COLOUR},
    {KI_CONTROL_SHADING_DEFAULT_REFLECTANCE, KI_SHADER_CLASS_REFLECTANCE},
    {KI_CONTROL_SHADING_DEFAULT_DISPLACEMENT, KI_SHADER_CLASS_DISPLACEMENT},
    {KI_CONTROL_SHADING_DEFAULT_TRANSPARENCY, KI_SHADER_CLASS_TRANSPARENCY},
};

// 0 for another control.
KtNat32 component_class(KtNat32 control) noexcept {
  for (const auto &row : kDefaultComponents)
    if (row.control == control) return row.class_id;
  return 0;
}

}  // namespace

KtStatus kv_si_get_default_component(KtNat32 control, KtData *value) noexcept {
  const KtNat32 class_id = component_class(control);
  if (!class_id) return KI_STATUS_FAIL;
  if (!value) return KI_STATUS_BAD_ARGUMENT;
  KtMaterial m = kv_si_default_material(kv_si_context());
  // The table names only classes that slot_of knows, so following its result is sound. A row for a
  // class without a slot would make this follow a null pointer.
  KtShader shader = m ? *slot_of(m, class_id) : nullptr;
  KtNat32 found = 0, count = 0;
  const char *name = nullptr;
  const char *const *names = nullptr;
  if (shader) KiShaderEnquire(shader, &found, &name, &count, &names);
  value->type = KI_TYPE_STRING;
  // An empty slot gives a null string with a success status, so readers must test the string
  // itself. The name is passed on as KiShaderEnquire gave it, without a copy made here.
  value->value.str = name;
  return KI_STATUS_OK;
}

// A prototype that cannot be made is reported, not answered with 0: the
// default material keeps its shader.
KtStatus kv_si_set_default_component(KtNat32 control, const KtData *value) noexcept {
  const KtNat32 class_id = component_class(control);
  if (!class_id) return KI_STATUS_FAIL;
  if (!value || value->type != KI_TYPE_STRING || !value->value.str) return KI_STATUS_BAD_ARGUMENT;
  KtMaterial m = kv_si_default_material(kv_si_context());
  // The default is one record for all threads, so a new component shows in every material created
  // from it afterwards. Materials already made hold their own shader copies and do not change.
  return m ? kv_si_set_by_prototype(m, class_id, value->value.str) : KI_STATUS_NO_MEMORY;
}

KtMaterial kv_si_material_copy_exact(KtMaterial material) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!material || !c || !c->shared || !c->shared->materials) return nullptr;
  auto *m = static_cast<KtMaterial>(KiFreeListAllocate(c->shared->materials));
  // The copy repeats the id and the reference count as well. It must go back through
  // kv_si_material_destroy_exact and before the source releases its shaders; KiMaterialDestroy
  // would give up shader uses that the copy never took.
  if (m) std::memcpy(m, material, sizeof *m);  // same shaders, no uses taken
  return m;
}

KtStatus kv_si_material_destroy_exact(KtMaterial copy) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  // Returns only the record to the list and touches no shader, which matches a copy that holds no
  // uses.
  return c && c->shared && copy ? KiFreeListDeallocate(c->shared->materials, copy) : KI_STATUS_OK;
}

extern "C" KtStatus KiMaterialGetFlags(KtMaterial material, KtNat32 kind, KtNat32 *word) noexcept {
  if (!material || !word || kind != 0) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = 0;
  *word = 0;
  // ORs flag word 0 of the colour and transparency shaders, so a bit set in either shows: 0x1 and
  // 0x4 give 0x5. Empty slots add nothing, and the other slots are not asked.
  for (KtShader s : {material->colour, material->transparency}) *word |= flag_word(s, 0, &status);
  return status;
}
