/*
** The decal conversion (path 2): a material whose colour or reflectance is
** a "decal" shader made into a stack of layer textures, one texture record
** per layer, bottom first. A decal reflectance becomes a decal colour
** shader first (owned by the record's reference list); the layers are then
** parsed from the top decal down, each new record put at the head, so the
** base ends up first. Colour and transparency are evaluated here once;
** drawing only binds the layer textures (decal_passes.cpp). Runs on the
** thread of the current GL context.
*/
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "opengl/core/materials/gl_material.h"
#include "system/kit/cells.h"

namespace {

enum : KtInt32 { kNone = 1, kPlain = 2, kImage = 3, kAlphaImage = 4, kDecal = 5 };
constexpr KtStatus kNotDecal = KI_STATUS_INFO;  // the reflectance is no decal: nothing was made
constexpr KtBitfield kKindTwoColour = 0x8, kNoColourTexture = 0x80;

KtShader shader_arg(KtShader s, const char *name) noexcept {
  KtData d{};
  return s && KiShaderGetArg(s, name, &d) == KI_STATUS_OK && d.type == KI_TYPE_SHADER ? static_cast<KtShader>(d.value.ptr)
                                                                                       : nullptr;
}
KtStatus set_shader_arg(KtShader s, const char *name, KtShader value) noexcept {
  KtData d = kv_cell_pointer(KI_TYPE_SHADER, value);
  return KiShaderSetArg(s, name, &d);
}
KtFloat float_arg(KtShader s, const char *name) noexcept {
  KtData d{};
  return KiShaderGetArg(s, name, &d) == KI_STATUS_OK ? d.value.f32 : 0.0f;
}
KtNat32 flag_word(KtShader s, KtNat32 index) noexcept {
  KtNat32 w = 0;
  return s && KiShaderGetFlags(s, index, &w) == KI_STATUS_OK ? w : 0;
}

// A source's image goes with it once its layer texture is made.
struct Sources {
  KtGLTextureSource colour{1, 1, 1, 1, nullptr, kNone}, transparency{1, 1, 1, 1, nullptr, kNone};
  ~Sources() {
    if (colour.image) KiImageDestroy(colour.image);
    if (transparency.image) KiImageDestroy(transparency.image);
  }
};

KtGLMatProps *new_head(KtOpenGLMaterial *r) noexcept {
  auto *t = static_cast<KtGLMatProps *>(KiAllocate(sizeof(KtGLMatProps)));
  if (!t) return nullptr;
  mat_props_setup_default(t);
  t->next = r->textures, r->textures = t;
  return t;
}

KtStatus material_parse_decal(KtShader c, KtOpenGLMaterial *r) noexcept;

// Colour source of one layer; a plain or varying colour puts a new texture record at the head.
KtStatus material_convert_colour(KtShader c, KtShader transparency, KtOpenGLMaterial *r, KtGLTextureSource &o) noexcept {
  if (!c) {
    for (int i = 0; i < 3; ++i) r->base_colour[i] = r->flat_colour[i] = 1;
    o.red = o.green = o.blue = 1;
    r->flags |= kNoColourTexture;
    return KI_STATUS_OK;
  }
  if (kv_gl_shader_is_type(c, "decal")) {
    if (!KI_FAILED(material_parse_decal(c, r))) {
      o.kind = kDecal, r->flags |= KV_GL_MAT_DECAL;
      return KI_STATUS_OK;
    }
    return new_head(r) ? KtStatus(KI_STATUS_OK) : KtStatus(KI_STATUS_NO_MEMORY);
  }
  KtGLMatProps *t = new_head(r);
  if (!t) return KI_STATUS_NO_MEMORY;
  const KtStatus status = kv_gl_average_colour(c, r, o);
  switch (flag_word(c, 0)) {
    case 0:
      o.kind = kPlain;
      r->flags |= kv_gl_shader_is_type(c, "base") ? KV_GL_MAT_PLAIN_BASE : kNoColourTexture;
      break;
    case 1: kv_gl_colour_texture(r, t, c, transparency, o); break;
    case 2: r->flags |= kKindTwoColour; break;
    default: r->flags |= kNoColourTexture; break;
  }
  return status;
}

KtStatus material_convert_transp(KtShader transparency, KtOpenGLMaterial *r, KtGLTextureSource &o) noexcept {
  const KtNat32 kind = flag_word(transparency, 1);
  if (!kind) return KI_STATUS_OK;
  switch (flag_word(transparency, 0)) {
    case 0: {
      const KtStatus s = kv_gl_constant_transparency(transparency, kind, o);
      if (!s) o.kind = kPlain;
      return s;
    }
    case 1:
      if (r->textures) kv_gl_transparency_texture(r->textures, transparency, o, r);
      return KI_STATUS_OK;
    default: return KI_STATUS_OK;
  }
}

// One layer from colour c under transparency t: its record at the head, its texture made.
KtStatus layer(KtShader c, KtShader t, KtShader space, bool border, KtOpenGLMaterial *r, KtNat32 *w, KtNat32 *h) noexcept {
  const KtGLMatProps *before = r->textures;
  Sources src;
  KtStatus status = material_convert_colour(c, t, r, src.colour);
  if (src.colour.kind == kDecal) return status;  // a decal as a layer's colour made its own layers
  // A layer without a colour still takes its place in the stack (a white one).
  if (r->textures == before && !new_head(r)) return status | KI_STATUS_NO_MEMORY;
  status |= material_convert_transp(t, r, src.transparency);
  KtGLMatProps *head = r->textures;
  head->layer_texture_space = space;
  head->texture = decal_object_combine(&src.colour, &src.transparency, border, w, h);
  r->flags = KV_GL_MAT_DECAL;
  return status;
}

KtStatus material_parse_decal(KtShader c, KtOpenGLMaterial *r) noexcept {
  KtNat32 w = 0, h = 0;
  if (!kv_gl_shader_is_type(c, "decal")) {
    layer(c, KiMaterialGetShader(r->material, KI_SHADER_CLASS_TRANSPARENCY), nullptr, false, r, &w, &h);
    return KI_STATUS_OK;
  }
  const KtShader b = shader_arg(c, "base colour"), d = shader_arg(c, "decal colour"),
                 t = shader_arg(c, "decal transparency"), s = shader_arg(c, "decal texture space");
  if (!b || !d || !t) return KI_STATUS_FAIL;
  if (!kv_gl_shader_is_type(d, "decal")) {
    layer(d, t, s, false, r, &w, &h);
    return material_parse_decal(b, r);
  }
  if (!kv_gl_shader_is_type(t, "wrapped square")) return material_parse_decal(d, r);
  // A bounded decal: its inner decal's layer inside the square's one-texel transparent ring.
  const KtFloat s0 = float_arg(t, "s min"), t0 = float_arg(t, "t min");
  const KtShader db = shader_arg(d, "base colour"), dd = shader_arg(d, "decal colour"),
                 ds = shader_arg(d, "decal texture space");
  KtShader dt = shader_arg(d, "decal transparency");
  if (!dt || kv_gl_shader_is_type(dt, "none")) dt = static_cast<KtShader>(kv_gl()->plain_coverage);
  layer(dd, dt, ds ? ds : s, true, r, &w, &h);
  KtGLMatProps *head = r->textures;
  if (head && w > 2 && h > 2) {
    const double W = w, H = h, ss = (W - 2) / W, ts = (H - 2) / H;
    head->s_scale = KtFloat(ss), head->s_offset = KtFloat(1 / W - s0 * ss);
    head->t_scale = KtFloat(ts), head->t_offset = KtFloat(1 / H - t0 * ts);
  }
  const KtStatus status = material_parse_decal(db, r);
  if (r->textures) r->textures->layer_texture_space = nullptr;
  return status;
}

// A decal reflectance R: a "decal" colour shader D (appended to
// the list, which owns it) standing for R, its base and decal colours
// made from R's base and decal reflectances in turn.
KtStatus convert_decal_reflect_to_decal_colour(KtShader colour, KtShader reflectance, KtShader *base_out,
                                               KtShaderRef *list) noexcept {
  if (!kv_gl_shader_is_type(reflectance, "decal")) return kNotDecal;
  if (!KvShaderExists(KI_SHADER_CLASS_COLOUR, "decal")) return KI_STATUS_FAIL;  // no library brings it: the default draws
  KtShader d = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "decal");
  KtShaderRef node = d ? KiShaderReferenceCreate(d) : nullptr;
  if (!node) {
    if (d) KiShaderDestroy(d);
    return KI_STATUS_NO_MEMORY;
  }
  *list = KiShaderReferenceAppend(*list, node);
  KtStatus status = set_shader_arg(d, "decal texture space", shader_arg(reflectance, "decal texture space"));
  status |= set_shader_arg(d, "decal transparency", shader_arg(reflectance, "selector"));
  KtShaderRef last = *list;  // what the recursion makes follows it
  const KtShader base = shader_arg(reflectance, "base reflectance");
  KtStatus s = convert_decal_reflect_to_decal_colour(colour, base, base_out, list);
  if (KI_FAILED(s)) return s;
  if (s == kNotDecal) {
    status |= set_shader_arg(d, "base colour", colour ? colour : shader_arg(reflectance, "base colour"));
    if (base_out) *base_out = base;
  } else {
    status |= set_shader_arg(d, "base colour", last->next->shader);
  }
  last = *list;
  s = convert_decal_reflect_to_decal_colour(colour, shader_arg(reflectance, "decal reflectance"), nullptr, list);
  if (KI_FAILED(s)) return s;
  status |= set_shader_arg(d, "decal colour", s == kNotDecal ? colour ? colour : shader_arg(reflectance, "decal colour")
                                                            : last->next->shader);
  return KI_FAILED(status) ? status : KtStatus(KI_STATUS_OK);
}

}  // namespace

KtStatus kv_gl_decal_material_convert(KtMaterial material, KtOpenGLMaterial *r) noexcept {
  if (!r) return KI_STATUS_FAIL;
  if (r->decals) KiShaderReferenceDestroy(r->decals, 1);
  r->decals = nullptr;
  KtStatus status = material_setup_default(r);
  r->material = material;
  KiMaterialReset(material);
  KtShader colour = KiMaterialGetShader(material, KI_SHADER_CLASS_COLOUR),
           reflectance = KiMaterialGetShader(material, KI_SHADER_CLASS_REFLECTANCE);
  const KtShader transparency = KiMaterialGetShader(material, KI_SHADER_CLASS_TRANSPARENCY);
  KtShader base = nullptr;
  const KtStatus made = convert_decal_reflect_to_decal_colour(nullptr, reflectance, &base, &r->decals);
  if (made == KI_STATUS_OK) {
    colour = r->decals->next->shader;  // the first node: the top reflectance's
    if (base) reflectance = base;
  } else if (made != kNotDecal) {
    status |= made;
  }
  Sources top;
  const KtStatus layers = material_convert_colour(colour, transparency, r, top.colour);
  material_convert_decal_reflect(reflectance, r);
  r->diffuse[3] = 1, r->flags &= ~KV_GL_MAT_TRANSPARENT;
  r->num_passes = gl_decal_material_num_passes, r->begin_pass = gl_decal_material_begin_pass;
  r->end_pass = gl_decal_material_end_pass;
  r->pass_count = 0;
  for (const KtGLMatProps *t = r->textures; t; t = t->next) ++r->pass_count;
  r->texture_space = KvGLMaterialGetTextureSpace(material);
  return status | layers;
}
