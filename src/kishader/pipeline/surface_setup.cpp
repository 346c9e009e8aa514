/*
** Surface set-up: fills the calling thread's shader slot table from a
** material and a texture space by the shading method in effect (1 simple
** colour, 2 preview, 3 full), and the per-primitive set-up for callers
** that shade points without polygons.
**
** A render thread shades only its own duplicates: when its context holds
** scene tables, the material, the texture space and every slot shader are
** mapped to the thread's copies first (an object without a copy is used
** as itself). The slots then hold the copies' entries and data, so no two
** threads run one instance. Per thread, no lock.
*/
#include <cmath>

#include "kishader/pipeline/pipeline_private.h"
#include "ki/shading_material.h"
#include "ki/transform.h"
#include "ki/status.h"

namespace {

constexpr KtInt32 kEyeSample = 5;
constexpr KtNat32 kSidedness = 0x40u;
constexpr KtNat32 kNoShadowReceive = 0x8000u;
constexpr KtNat32 kSupportPlane = 0x40000000u;

// The vertex fields of the offset cache, in its order.
constexpr KtNat32 kCachedFields[] = {
    KI_PROP_VERT_WORLD,       KI_PROP_VERT_COLOUR,           KI_PROP_VERT_TRANSPARENCY,
    KI_PROP_VERT_NORMAL,      KI_PROP_VERT_TEXTURE,          KI_PROP_VERT_PARAMETRIC,
    KI_PROP_VERT_PARAMETRIC_CHANGE, KI_PROP_VERT_PARAMETRIC_DERIVATIVES, KI_PROP_VERT_CURVATURE_1,
    KI_PROP_VERT_CURVATURE_2, KI_PROP_VERT_CURVATURE_3,      KI_PROP_VERT_CURVATURE_1 + 3,
    KI_PROP_VERT_CURVATURE_1 + 4,
};
static_assert(std::size(kCachedFields) == std::size(KtShaderGlobals{}.vertex_offsets));

// One shader's prototype, data and entry pair, taken once.
struct Parts {
  KtShader shader = nullptr;
  KtShaderPrototype prototype = nullptr;
  void *data = nullptr;
  KtShaderExecuteMethods *pair = nullptr;

  KtShaderSlot preview() const noexcept {
    return pair && pair->preview ? KtShaderSlot{reinterpret_cast<KtFunc>(pair->preview), data, prototype}
                                 : KtShaderSlot{};
  }
  KtShaderSlot full() const noexcept {
    return pair && pair->full ? KtShaderSlot{reinterpret_cast<KtFunc>(pair->full), data, prototype} : KtShaderSlot{};
  }
};

Parts parts_of(KtShader shader) noexcept {
  Parts p;
  p.shader = shader;
  if (shader) KvShaderGetComponents(&shader, 1, &p.prototype, &p.data, &p.pair);
  return p;
}

// Method 1's colour: the material's average colour (its data is the material).
KtStatus simple_colour(KtShaderPrototype, void *globals, KtShaderData *data, void *) noexcept {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  return KiMaterialGetAverageColour(reinterpret_cast<KtMaterial>(data), g->Co);
}

// The module's pipeline (or vertex pipeline) as this thread's copy, full entry.
KtShaderSlot module_slot(KtShadingModuleContext *c, KtShader shader, const KtShaderSlot &stored) noexcept {
  KtShader own = kv_si_thread_get_shader_func(&c->thread, shader);
  return own == shader ? stored : parts_of(own).full();
}

bool has_texcoords(const KtShaderGlobals *g) noexcept {
  return static_cast<KtInt32>(g->vertex_offsets[KV_SI_FIELD_TEXCOORDS]) >= 0;
}

}  // namespace

void kv_si_initialise_offsets(KtPrim primitive, KtShaderGlobals *g) noexcept {
  KtContents contents = primitive ? KiPrimitiveGetContents(primitive) : nullptr;
  if (contents && contents == g->vertex_cache) return;
  g->vertex_cache = contents;
  for (size_t i = 0; i < std::size(kCachedFields); ++i)
    g->vertex_offsets[i] = static_cast<KtNat32>(
        contents ? KiContentsFindOffset(contents, kCachedFields[i]) : -1);
}

KtInt32 si_init_shaders_for_surface(KtPrim primitive, KtMaterial material, KtShader texture_space,
                                    KtShadingModuleContext *c, KtInt32 allow_default_texture_space) noexcept {
  KtShaderGlobals *g = c ? c->current_block : nullptr;
  if (!g) return 0;
  KtMaterial m = material ? material : primitive ? KiPrimitiveGetMaterial(primitive) : nullptr;
  if (!m) m = kv_si_default_material(c);
  m = kv_si_thread_get_material_func(&c->thread, m);
  g->material = m;
  const KtInt32 method = static_cast<KtInt32>(c->method);
  if (!m) return method;
  const auto own = [c](KtShader s) { return s ? kv_si_thread_get_shader_func(&c->thread, s) : nullptr; };
  const Parts colour = parts_of(own(m->colour)), reflectance = parts_of(own(m->reflectance)),
              transparency = parts_of(own(m->transparency)), displacement = parts_of(own(m->displacement));

  m->needs_texture_space = KvShadersRequireTextureSpace(colour.shader, displacement.shader, transparency.shader,
                                                        reflectance.shader) ? 1 : 0;
  KtShader space = nullptr;
  if (m->needs_texture_space) {
    space = texture_space ? texture_space : primitive ? KiPrimitiveGetTextureSpace(primitive) : nullptr;
    if (!space && allow_default_texture_space && !has_texcoords(g)) space = c->default_texture_space;
    space = own(space);
  } else {
    m->texture_space_per_sample = 0;
  }
  g->texture_space = space;
  g->slots[KV_SI_SLOT_TEXTURE_SPACE] = {};
  if (method < 1 || method > 3) return method - 1;

  KtShaderSlot *slot = g->slots;
  const KtShaderSlot pipeline = module_slot(c, c->pipeline, {c->pipeline_entry, c->pipeline_data, c->pipeline_prototype});
  const KtShaderSlot vertex = module_slot(c, c->vertex_pipeline, {c->vertex_entry, c->vertex_data, c->vertex_prototype});
  const Parts per_sample = parts_of(own(m->texture_space)), space_parts = parts_of(space);
  if (method == 1) {
    slot[KV_SI_SLOT_COLOUR] = {reinterpret_cast<KtFunc>(&simple_colour), m, nullptr};
    slot[KV_SI_SLOT_REFLECTANCE] = reflectance.preview();
    slot[KV_SI_SLOT_TRANSPARENCY] = slot[KV_SI_SLOT_DISPLACEMENT] = {};
    m->texture_space_entry = nullptr;
    m->texture_space_data = nullptr;
    slot[KV_SI_SLOT_PIPELINE] = pipeline;
    slot[KV_SI_SLOT_VERTEX] = vertex;
  } else if (method == 2) {
    slot[KV_SI_SLOT_COLOUR] = colour.preview();
    slot[KV_SI_SLOT_REFLECTANCE] = reflectance.preview();
    slot[KV_SI_SLOT_TRANSPARENCY] = m->has_transparency ? transparency.preview() : KtShaderSlot{};
    slot[KV_SI_SLOT_DISPLACEMENT] = m->has_displacement ? displacement.preview() : KtShaderSlot{};
    if (space) slot[KV_SI_SLOT_TEXTURE_SPACE] = space_parts.preview();
    if (m->texture_space_per_sample) {
      m->texture_space_entry = per_sample.preview().entry;
      m->texture_space_data = per_sample.data;
    }
    slot[KV_SI_SLOT_PIPELINE] = m->pipeline ? parts_of(own(m->pipeline)).preview() : pipeline;
    slot[KV_SI_SLOT_VERTEX] = m->vertex ? parts_of(own(m->vertex)).preview() : vertex;
  } else {
    g->filter_targets[0] = {};
    slot[KV_SI_SLOT_PIPELINE] = m->pipeline ? parts_of(own(m->pipeline)).full() : pipeline;
    const KtShaderSlot own_vertex = parts_of(own(m->vertex)).full();
    slot[KV_SI_SLOT_VERTEX] = own_vertex.entry ? own_vertex : vertex;
    if (g->sample_type == kEyeSample && (m->any_filter || c->filter_enable)) {
      const KtShaderPrototype prototypes[4] = {colour.prototype, transparency.prototype, displacement.prototype,
                                               reflectance.prototype};
      void *const data[4] = {colour.data, transparency.data, displacement.data, reflectance.data};
      KtShaderExecuteMethods *const pairs[4] = {colour.pair, transparency.pair, displacement.pair, reflectance.pair};
      kv_si_install_filters(c, g, m, prototypes, data, pairs);
    } else {
      // Transparency and displacement are filled whatever the material's flags say.
      slot[KV_SI_SLOT_COLOUR] = colour.full();
      slot[KV_SI_SLOT_REFLECTANCE] = reflectance.full();
      slot[KV_SI_SLOT_DISPLACEMENT] = displacement.full();
      slot[KV_SI_SLOT_TRANSPARENCY] = transparency.full();
    }
    if (space) slot[KV_SI_SLOT_TEXTURE_SPACE] = space_parts.full();
    if (m->texture_space_per_sample) {
      m->texture_space_entry = per_sample.full().entry;
      m->texture_space_data = per_sample.data;
    }
  }
  g->setup_mode = static_cast<KtNat32>(method);
  return method;
}

void kv_si_take_primitive(KtShaderGlobals *g, KtPrim primitive, KtPoly polygon) noexcept {
  g->prim = primitive;
  g->poly = polygon;
  g->tag_owner = g->owner;
  kv_si_initialise_offsets(primitive, g);
  // A primitive without a transform has none: the previous one's would misplace its points.
  g->transform = KiPrimitiveGetTransform(primitive);
  const KtNat32 flags = KiPrimitiveGetFlags(primitive);
  g->sidedness = flags & kSidedness ? 1 : 0;
  g->support_plane = flags & kSupportPlane ? 1 : 0;
  g->shadow_receiving = flags & kNoShadowReceive ? 0 : 1;
}

extern "C" KtStatus KvShadingInitialisePrimitive(KtPrim primitive, KtMaterial material, KtShader texture_space,
                                                 KtNat32 flags) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  KtShaderGlobals *g = c ? c->current_block : nullptr;
  if (!g) return KI_STATUS_OK;
  if (!primitive) {
    g->prim = g->poly = nullptr;
    return KI_STATUS_OK;
  }
  if (primitive == g->prim && g->tag_owner == g->owner) return KI_STATUS_OK;
  kv_si_take_primitive(g, primitive, nullptr);
  g->tag = nullptr;  // a later polygon set-up fills the slots afresh
  si_init_shaders_for_surface(primitive, material, texture_space, c, 0);
  g->texture_orientation = 1;
  if (flags & KI_SHADING_PRIMITIVE_ORIENTATION_FROM_FRAME) {
    const KtFloat *a = g->dPds, *b = g->dPdt;
    const KtFloat n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    g->texture_orientation = n[0] * g->Ng[0] + n[1] * g->Ng[1] + n[2] * g->Ng[2] < 0.0f ? 1 : 0;
  }
  if (!g->sidedness) g->reverse = 0;
  return KI_STATUS_OK;
}
