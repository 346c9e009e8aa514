/*
** Decal layers: a material whose reflectance (else whose colour) is a
** "decal" is drawn in one pass per layer. Each layer gets a temporary
** material and the masks and texture space its pass needs; a decal whose
** selector is a "wrapped square" around another decal is unfolded one
** level. The layers come back as a generic reference ring whose handle is
** the first layer made, so that a walk from the handle's successor meets
** the base layer first and then the decals from the innermost outwards.
*/
#include <new>
#include <vector>

#include "ki/containers.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "opengl/programs/program.h"

namespace {

KtShader arg_shader(KtShader s, const char *name) noexcept {
  const KtData cell = kv_gl_shader_arg(s, name);
  return cell.type == KI_TYPE_SHADER ? static_cast<KtShader>(cell.value.ptr) : nullptr;
}

bool is_decal(KtShader s) noexcept { return s && kv_gl_shader_is_type(s, "decal"); }
bool is_none(KtShader s) noexcept { return !s || kv_gl_shader_is_type(s, "none"); }

// A shader of the slot, or a new default one of the class; false when neither is there.
bool put(KtMaterial m, KtShader given, KtNat32 class_id, const char *fallback) noexcept {
  if (given) return KiMaterialSetShader(m, given) == KI_STATUS_OK;
  KtShader made = KiShaderCreate(class_id, fallback);
  if (!made) return false;
  const bool ok = KiMaterialSetShader(m, made) == KI_STATUS_OK;
  KiShaderDestroy(made);  // the material holds its own use
  return ok;
}

// The layer's material from its four shaders and texture space, defaults for the missing ones.
KtMaterial layer_material(KtShader colour, KtShader reflectance, KtShader transparency, KtShader displacement,
                          KtShader texture_space) noexcept {
  KtMaterial m = KiMaterialCreate();
  if (!m) return nullptr;
  bool ok = put(m, colour, KI_SHADER_CLASS_COLOUR, "plain") && put(m, reflectance, KI_SHADER_CLASS_REFLECTANCE, "matte") &&
            put(m, transparency, KI_SHADER_CLASS_TRANSPARENCY, "none") &&
            put(m, displacement, KI_SHADER_CLASS_DISPLACEMENT, "none");
  if (ok) {
    if (texture_space) ok = KiMaterialSetTextureSpace(m, texture_space) == KI_STATUS_OK;
    else ok = put(m, nullptr, KI_SHADER_CLASS_TEXTURE_SPACE, "none");
  }
  if (!ok) {
    KiMaterialDestroy(m);
    return nullptr;
  }
  return m;
}

KtGLDecalMat *new_layer() noexcept {
  auto *layer = static_cast<KtGLDecalMat *>(KiAllocate(sizeof(KtGLDecalMat)));
  if (layer) new (layer) KtGLDecalMat{};
  return layer;
}

// The ring of the layers (made in order, the base last): handle the first.
_gref *ring_of(std::vector<KtGLDecalMat *> &layers, KtInt32 *count) noexcept {
  _gref *ring = nullptr;
  bool ok = true;
  for (size_t i = layers.size(); i-- > 0 && ok;) {
    _gref *r = KiGenericReferenceCreate(layers[i]);  // the base first, then innermost to outermost
    if (!r) ok = false;
    else ring = KiGenericReferenceAppend(ring, r);
  }
  if (!ok) {
    KiGenericReferenceDestroy(ring, nullptr);
    for (KtGLDecalMat *l : layers) KvGLDecalMatDestroy(l);
    if (count) *count = 0;
    return nullptr;
  }
  if (count) *count = KtInt32(layers.size());
  return ring;
}

void drop(std::vector<KtGLDecalMat *> &layers) noexcept {
  for (KtGLDecalMat *l : layers) KvGLDecalMatDestroy(l);
  layers.clear();
}

}  // namespace

extern "C" {

KtStatus KvGLBuildDecalLayer(KtGLDecalMat *layer, KtShader decal, KtShader texture_space) noexcept {
  if (!layer || !decal) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtShader colour = arg_shader(decal, "decal colour"), reflectance = arg_shader(decal, "decal reflectance");
  KtShader transparency = arg_shader(decal, "decal transparency"), displacement = arg_shader(decal, "decal displacement");
  KtShader space = arg_shader(decal, "decal texture space"), selector = arg_shader(decal, "selector");
  KtShader owner = decal;
  if (is_decal(reflectance) && selector && kv_gl_shader_is_type(selector, "wrapped square")) {
    KtShader inner = reflectance;  // one level unfolded: the inner decal's selector masks it
    colour = arg_shader(inner, "decal colour"), reflectance = arg_shader(inner, "decal reflectance");
    displacement = arg_shader(inner, "decal displacement"), space = arg_shader(inner, "decal texture space");
    transparency = arg_shader(inner, "selector");
    owner = inner;
  }
  if (layer->material) KiMaterialDestroy(layer->material);
  if (!(layer->material = layer_material(colour, reflectance, transparency, displacement, texture_space)))
    return KI_REASON_NO_MEMORY;
  layer->first_mask = nullptr;
  layer->second_mask = selector;
  layer->texture_space = space;
  layer->decal = owner;
  return KI_STATUS_OK;
}

_gref *KvGLParseProgReflectanceDecal(KtMaterial material, KtInt32 *count) noexcept {
  if (count) *count = 0;
  KtShader r = material ? KiMaterialGetShader(material, KI_SHADER_CLASS_REFLECTANCE) : nullptr;
  if (!is_decal(r)) return nullptr;
  KtShader space = KiMaterialGetTextureSpace(material), last = nullptr;
  std::vector<KtGLDecalMat *> layers;
  for (; is_decal(r); r = arg_shader(r, "base reflectance")) {
    KtGLDecalMat *layer = new_layer();
    if (!layer) return drop(layers), nullptr;
    layers.push_back(layer);
    if (KvGLBuildDecalLayer(layer, r, space)) return drop(layers), nullptr;
    last = r;
  }
  KtGLDecalMat *base = new_layer();
  if (!base) return drop(layers), nullptr;
  layers.push_back(base);
  KtShader colour = arg_shader(last, "base colour");
  if (!colour) colour = KiMaterialGetShader(material, KI_SHADER_CLASS_COLOUR);
  if (!(base->material = layer_material(colour, arg_shader(last, "base reflectance"), arg_shader(last, "base transparency"),
                                        arg_shader(last, "base displacement"), space)))
    return drop(layers), nullptr;
  return ring_of(layers, count);
}

_gref *KvGLParseProgColourDecal(KtMaterial material, KtInt32 *count) noexcept {
  if (count) *count = 0;
  KtShader c = material ? KiMaterialGetShader(material, KI_SHADER_CLASS_COLOUR) : nullptr;
  if (!is_decal(c)) return nullptr;
  KtShader space = KiMaterialGetTextureSpace(material);
  KtShader reflectance = KiMaterialGetShader(material, KI_SHADER_CLASS_REFLECTANCE);
  KtShader outer_base = arg_shader(c, "base colour"), square = nullptr, square_space = nullptr;
  std::vector<KtGLDecalMat *> layers;
  while (is_decal(c)) {
    KtShader colour = arg_shader(c, "decal colour"), transparency = arg_shader(c, "decal transparency");
    KtShader decal_space = arg_shader(c, "decal texture space");
    if (is_decal(colour) && transparency && kv_gl_shader_is_type(transparency, "wrapped square")) {
      square = transparency, square_space = decal_space;  // the square masks the inner decal's layers
      c = colour;
      continue;
    }
    KtGLDecalMat *layer = new_layer();
    if (!layer) return drop(layers), nullptr;
    layers.push_back(layer);
    if (!(layer->material = layer_material(colour, reflectance, transparency, nullptr, space))) return drop(layers), nullptr;
    layer->second_mask = square;
    layer->texture_space = is_none(decal_space) ? square_space : decal_space;
    layer->decal = c;
    c = arg_shader(c, "base colour");
  }
  KtGLDecalMat *base = new_layer();
  if (!base) return drop(layers), nullptr;
  layers.push_back(base);
  if (!(base->material = layer_material(c ? c : outer_base, reflectance,
                                        KiMaterialGetShader(material, KI_SHADER_CLASS_TRANSPARENCY),
                                        KiMaterialGetShader(material, KI_SHADER_CLASS_DISPLACEMENT), space)))
    return drop(layers), nullptr;
  return ring_of(layers, count);
}

}  // extern "C"
