/*
** The creators of the public entity interface: the entities made from a
** shader or shader-table index after the shader check of their class and
** capability, the child entities made from a shader's shader arguments,
** material entities from a material or a preset, user entities, and the
** checks of primitive and decal entities.
**
** Ownership: a created entity takes over its shader. A shader this file
** made from a table index is destroyed again when the creation fails; a
** caller's instance stays the caller's then.
**
** Runs inside the interface guard on the caller's thread.
*/
#include <cstring>

#include "ki/shading_material.h"
#include "ki/sesman_messages.h"
#include "ki/sesman_strings.h"
#include "ki/shader.h"
#include "ki/sesman_settings.h"
#include "ki/shader_table_indices.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_ids.h"
#include "ki/view.h"
#include "sesman/core/public_api.h"
#include "sesman/core/tree.h"
#include "sesman/core/sesman_private.h"
#include "sesman/types/render_style/render_style.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kInterfaceCapability = 100;  // every interface shader; "use the interface class"
constexpr KtNat32 kMaterial = 103, kLightStudio = 106, kScene = 108, kScenery = 109, kEnvironment = 114,
                  kRadiosityRef = 116, kRenderStyle = 117, kRpcObject = 122, kView = 123, kProceduralGeometry = 125,
                  kControlInterface = 128, kRadiosityControl = 222;
constexpr size_t KV_SN_CHILD_NAME_BYTES = 256;  // a child's name: its argument's, cut to fit
constexpr size_t KV_SN_MESSAGE_NAME_BYTES = 64;  // a message-id name

bool is_surface_class(KtNat32 c) noexcept { return c >= KI_SHADER_CLASS_COLOUR && c <= KI_SHADER_CLASS_DISPLACEMENT; }

KtNat32 class_of(KtShader shader) noexcept {
  KtNat32 c = 0;
  return shader && KiShaderEnquire(shader, &c, nullptr, nullptr, nullptr) == KI_STATUS_OK ? c : 0;
}

bool has_capability(KtShader shader, KtNat32 capability) noexcept {
  KtBoolean has = 0;
  return KiShaderHasCapability(shader, capability, &has) == KI_STATUS_OK && has;
}

// A shader that passed the check, and whether this file made it.
struct Checked {
  KtShader shader = nullptr;
  bool made = false;
  bool passed = false;
};

void release(const Checked &c) noexcept {
  if (c.made && c.shader) KiShaderDestroy(c.shader);
}

// The shader check of the creators.
Checked sn_api_check_shader(KtShader argument, KtNat32 shader_class, KtNat32 capability) noexcept {
  Checked c;
  if (kv_sn_is_shader_index(argument)) {
    const KtNat32 index = kv_sn_shader_index(argument);
    KtNat32 make_class = shader_class;
    if (shader_class == KI_SHADER_CLASS_ALL) {
      make_class = kv_sn_shader_index_get_class(index);
      if (!is_surface_class(make_class)) return c;
    }
    c.shader = kv_sn_shade_create_shader(make_class, index);
    c.made = c.shader != nullptr;
    c.passed = c.made;
  } else {
    c.shader = argument;
    const KtNat32 own = class_of(argument);
    c.passed = argument && (shader_class == KI_SHADER_CLASS_ALL ? is_surface_class(own) : own == shader_class);
  }
  if (c.passed && shader_class == KI_SHADER_CLASS_INTERFACE && !has_capability(c.shader, capability)) {
    release(c);
    return Checked{};
  }
  return c;
}

// The entity type a (class, capability) makes; 0 for none. Capability 100
// of an interface shader becomes its interface class.
KtNat32 type_for(KtNat32 shader_class, KtNat32 capability, KtShader shader) noexcept {
  switch (shader_class) {
    case KI_SHADER_CLASS_TEXTURE_SPACE: return KI_ENTITY_TYPE_TEXTURE_SPACE;
    case KI_SHADER_CLASS_FOREGROUND: return KI_ENTITY_TYPE_FOREGROUND;
    case KI_SHADER_CLASS_BACKGROUND: return KI_ENTITY_TYPE_BACKGROUND;
    case KI_SHADER_CLASS_LIGHT: return KI_ENTITY_TYPE_LIGHT;
    case KI_SHADER_CLASS_TONE: return KI_ENTITY_TYPE_TONE_MAP;
    case KI_SHADER_CLASS_POSTPROCESS: return KI_ENTITY_TYPE_POST_PROCESS;
    case KI_SHADER_CLASS_INTERFACE: break;
    default: return is_surface_class(shader_class) ? KI_ENTITY_TYPE_SHADER : 0;
  }
  KtNat32 kind = capability;
  if (kind == kInterfaceCapability) kind = KiInterfaceGetClass(shader);
  if (kind == kInterfaceCapability && capability == kRadiosityControl) kind = kRadiosityControl;
  switch (kind) {
    case kMaterial: return KI_ENTITY_TYPE_MATERIAL;
    case kLightStudio: return KI_ENTITY_TYPE_LIGHT_STUDIO;
    case kScene: return KI_ENTITY_TYPE_SCENE;
    case kScenery: return KI_ENTITY_TYPE_SCENERY;
    case kEnvironment: return KI_ENTITY_TYPE_ENVIRONMENT;
    case kRadiosityRef: return KI_ENTITY_TYPE_RADIOSITY_REF;
    case kRenderStyle: return KI_ENTITY_TYPE_RENDER_STYLE;
    case kRpcObject: return KI_ENTITY_TYPE_RPC_OBJECT;
    case kView: return KI_ENTITY_TYPE_VIEW_CONFIG;
    case kProceduralGeometry: return KI_ENTITY_TYPE_PROCEDURAL_GEOMETRY;
    case kControlInterface: return KI_ENTITY_TYPE_CONTROL_INTERFACE;
    case kRadiosityControl: return KI_ENTITY_TYPE_RADIOSITY_CONTROL;
    default: return 0;
  }
}

// The entity of the type; it takes over the shader unless the type does
// not use one (material, scenery), and then the shader is released.
KtEntity make_typed(KtNat32 type, const char *name, KtShader shader) noexcept {
  switch (type) {
    case KI_ENTITY_TYPE_MATERIAL:
    case KI_ENTITY_TYPE_SCENERY: {
      KtEntity e = type == KI_ENTITY_TYPE_MATERIAL ? kv_sn_material_create(name, nullptr)
                                                   : kv_sn_scenery_create(name, 1);
      if (e) KiShaderDestroy(shader);
      return e;
    }
    case KI_ENTITY_TYPE_VIEW_CONFIG: {
      // On any failure the shader stays the caller's: a view that took it
      // (it does even when it cannot tell the shader its view) destroys it
      // with itself, so the caller's use is kept through that.
      KtView view = KiViewCreate();
      if (!view) return nullptr;
      KtEntity e = KI_FAILED(KiViewSetInterface(view, shader)) ? nullptr : kv_sn_view_create(name, view);
      if (!e) {
        if (KiViewGetInterface(view) == shader) KiShaderIncrementReferenceCount(shader);
        KiViewDestroy(view);
      }
      return e;
    }
    case KI_ENTITY_TYPE_RENDER_STYLE: return kv_sn_render_style_create(name, shader);
    default: return kv_sn_shader_backed_create(type, name, shader);
  }
}

KtStatus sn_api_shader_create_child_entities(KtShader shader, KtEntityRef *children) noexcept;

// Places each child under the entity and frees the nodes; a child the
// entity does not take is destroyed.
void place_children(KtEntity entity, KtEntityRef children) noexcept {
  for (KtEntityRef n = children; n; n = n->next)
    if (KI_FAILED(kv_sn_entity_exchange(n->entity, entity, nullptr, KI_ENTITY_EXCHANGE_SHADER_CHILD)))
      kv_sn_entity_ref_destroy_entities(kv_sn_entity_ref_prepend(nullptr, n->entity), KI_ENTITY_DESTROY_CHILDREN);
  kv_sn_entity_ref_destroy(children);
}

bool make_children_wanted() noexcept {
  const KtSesmanVars *v = kv_sn_vars();
  return !(v && (v->flags & KI_SESMAN_FLAG_NO_CHILD_ENTITIES));
}

// The shared creation step of every creator from a shader.
KtEntity sn_api_entity_create_shader(const char *name, KtNat32 shader_class, KtNat32 capability,
                                     KtShader shader) noexcept {
  KtEntityRef children = nullptr;
  if (make_children_wanted() && KI_FAILED(sn_api_shader_create_child_entities(shader, &children))) {
    kv_sn_entity_ref_destroy_entities(children, KI_ENTITY_DESTROY_CHILDREN);
    return nullptr;
  }
  const KtNat32 own = class_of(shader);
  const KtNat32 effective = shader_class == 0 || shader_class == KI_SHADER_CLASS_ALL ? own : shader_class;
  const KtNat32 type = type_for(effective, capability, shader);
  KtEntity e = type ? make_typed(type, name, shader) : nullptr;
  if (!e) {
    kv_sn_entity_ref_destroy_entities(children, KI_ENTITY_DESTROY_CHILDREN);
    return nullptr;
  }
  place_children(e, children);
  return e;
}

// The child entities of a shader's shader-valued arguments, prepended to
// *children; each argument is left holding no shader.
KtStatus sn_api_shader_create_child_entities(KtShader shader, KtEntityRef *children) noexcept {
  if (!KiShaderGetShaderPrototype(shader)) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 count = 0;
  const char *const *names = nullptr;
  KtStatus status = KiShaderEnquire(shader, nullptr, nullptr, &count, &names);
  if (KI_FAILED(status)) return status;
  for (KtNat32 i = 0; i < count; ++i) {
    KtData value{};
    if (KI_FAILED(KiShaderGetArg(shader, names[i], &value))) continue;
    if ((value.type != KI_TYPE_SHADER && value.type != KI_TYPE_INTERFACE) || !value.value.ptr) continue;
    // An argument names its shader without a use of its own: the child
    // takes the shader over, and a child that cannot be made gives it back.
    auto argument = static_cast<KtShader>(value.value.ptr);
    const KtData none = kv_cell_pointer(value.type, nullptr);
    status = KiShaderSetArg(shader, names[i], &none);
    char ascii[KV_SN_CHILD_NAME_BYTES];
    const bool named = !KI_FAILED(status) && kv_sn_string_ascii_convert(ascii, sizeof ascii, names[i]) == KI_STATUS_OK;
    KtEntity child = named ? sn_api_entity_create_shader(ascii, 0, kInterfaceCapability, argument) : nullptr;
    if (!child) {
      if (!KI_FAILED(status)) KiShaderSetArg(shader, names[i], &value);
      return KI_STATUS_BAD_ARGUMENT;
    }
    KtEntityRef head = kv_sn_entity_ref_prepend(*children, child);
    if (!head) {
      kv_sn_entity_ref_destroy_entities(kv_sn_entity_ref_prepend(nullptr, child), KI_ENTITY_DESTROY_CHILDREN);
      return KI_STATUS_NO_MEMORY;
    }
    *children = head;
  }
  return KI_STATUS_OK;
}

// A creator from a shader: the check, then creation; KiEntityCreateShader
// alone takes an instance that fails the check under its own class.
KtEntity api_create(const char *name, KtShader argument, KtNat32 shader_class, KtNat32 capability) noexcept {
  if (!argument) return nullptr;
  Checked c = sn_api_check_shader(argument, shader_class, capability);
  if (!c.passed) {
    if (shader_class != KI_SHADER_CLASS_ALL || kv_sn_is_shader_index(argument)) return nullptr;
    c = Checked{argument, false, true};
  }
  KtEntity e = sn_api_entity_create_shader(name, shader_class, capability, c.shader);
  if (!e) release(c);
  return e;
}

template <KtNat32 shader_class, KtNat32 capability>
KtEntity creator(const char *name, KtShader shader) noexcept {
  return kv_sn_api_call<KtEntity>(nullptr, [&] { return api_create(name, shader, shader_class, capability); });
}

// ---- material presets ----

struct PresetArgument {
  const char *name;
  KtFloat value;  // white for colours
  bool colour;
};

struct PresetShader {
  KtNat32 shader_class;
  KtNat32 index;
  PresetArgument arguments[5];
};

struct Preset {
  PresetShader shaders[2];
};

constexpr PresetArgument kWhite = {"colour", 1.0f, true};
constexpr KtNat32 kPresetColourIndex = KI_SHADER_INDEX_PLAIN_COLOUR;

const Preset kPresets[7] = {
    {{{KI_SHADER_CLASS_REFLECTANCE, 28, {{"ambient factor", 0.5f, false}, {"diffuse factor", 0.75f, false}}}}},
    {{{KI_SHADER_CLASS_REFLECTANCE, 41,
       {{"ambient factor", 0.5f, false}, {"diffuse factor", 0.85f, false}, {"specular factor", 0.5f, false},
        {"roughness", 0.025f, false}, {"specular colour", 1.0f, true}}}}},
    {{{KI_SHADER_CLASS_REFLECTANCE, 381,
       {{"ambient factor", 0.1f, false}, {"diffuse factor", 0.1f, false}, {"specular factor", 0.8f, false},
        {"mirror factor", 0.8f, false}, {"roughness", 0.0625f, false}}}}},
    {{{KI_SHADER_CLASS_REFLECTANCE, 28, {{"ambient factor", 0.5f, false}, {"diffuse factor", 0.75f, false}}},
      {KI_SHADER_CLASS_TRANSPARENCY, 888, {{"coverage", 0.5f, false}}}}},
    {{{KI_SHADER_CLASS_REFLECTANCE, 31,
       {{"ambient factor", 1.0f, false}, {"specular factor", 0.6f, false}, {"roughness", 0.1f, false}}}}},
    {{{KI_SHADER_CLASS_COLOUR, 25, {}}, {KI_SHADER_CLASS_TEXTURE_SPACE, 1209, {}}}},
    {{{KI_SHADER_CLASS_REFLECTANCE, 27, {}}}},
};

// Makes the shader of the table entry with the arguments and puts it into
// the material; false when it cannot be made or put.
bool preset_shader(KtMaterial material, KtNat32 shader_class, KtNat32 index,
                   const PresetArgument *arguments, size_t count) noexcept {
  KtShader s = kv_sn_shade_create_shader(shader_class, index);
  if (!s) return false;
  for (size_t i = 0; i < count && arguments[i].name; ++i) {
    const PresetArgument &a = arguments[i];
    const KtData cell = a.colour ? kv_cell_triple(KI_TYPE_COLOUR, a.value, a.value, a.value) : kv_cell_float(a.value);
    KiShaderSetArg(s, a.name, &cell);
  }
  const KtStatus status = shader_class == KI_SHADER_CLASS_TEXTURE_SPACE ? KiMaterialSetTextureSpace(material, s)
                                                                        : KiMaterialSetShader(material, s);
  KiShaderDestroy(s);
  return !KI_FAILED(status);
}

KtEntity create_preset_material(const char *name, KtNat32 preset) noexcept {
  KtMaterial material = KiMaterialCreate();
  if (!material) return nullptr;
  bool made = preset_shader(material, KI_SHADER_CLASS_COLOUR, kPresetColourIndex, &kWhite, 1);
  for (const PresetShader &s : kPresets[preset - 1].shaders)
    if (made && s.shader_class) made = preset_shader(material, s.shader_class, s.index, s.arguments, 5);
  // Unnamed: the message-id name of the preset's message, resolved when read.
  char message_name[KV_SN_MESSAGE_NAME_BYTES];
  if (made && !kv_sn_api_text(name))
    name = kv_sn_messages_make_name(KV_SN_CATALOGUE_MAIN, KV_SN_MSG_MATERIAL_BASE + preset, message_name,
                                    sizeof message_name) == KI_STATUS_OK
               ? message_name
               : nullptr;
  KtEntity e = made ? kv_sn_material_create(name, material) : nullptr;
  if (!e) KiMaterialDestroy(material);
  return e;
}

// ---- primitive and decal checks ----

struct ChainNode {  // kind 4: (entry, next), null-terminated
  void *entry;
  ChainNode *next;
};
struct RingNode {  // kind 3: (next, entry), circular
  RingNode *next;
  void *entry;
};

bool primitives_ok(KtNat32 kind, void *primitives) noexcept {
  if (kind == 0) return false;
  if (kind == 4) {
    for (auto *n = static_cast<ChainNode *>(primitives); n; n = n->next)
      if (!n->entry) return false;
    return true;
  }
  if (!primitives) return false;
  if (kind != 3) return true;
  auto *first = static_cast<RingNode *>(primitives);
  auto *n = first;
  do {
    if (!n->entry) return false;
    n = n->next;
  } while (n && n != first);
  return n == first;
}

bool decal_part_ok(KtEntity e, KtNat32 variable) noexcept {
  return !e || kv_sn_entity_get_variable(e, variable | KI_ENTITY_ID_PROBE, nullptr) == KI_STATUS_OK;
}

constexpr KtNat32 kDecalSurface = 0x42, kDecalTextureSpace = 0x41, kDecalShader = 0x43;

}  // namespace

// ---- cores ----

// A parentless entity is its handle alone; one in the tree leaves it
// through the destroy core, which unlinks it from its parent first.
KtStatus kv_sn_entity_ref_destroy_entities(KtEntityRef list, KtNat32 flags) noexcept {
  KtStatus status = KI_STATUS_OK;
  for (KtEntityRef n = list; n; n = n->next) {
    if (!n->entity) continue;
    status |= kv_sn_entity_get_parent(n->entity) ? kv_sn_entity_destroy(n->entity, flags)
                                                 : kv_sn_entity_handle_destroy(n->entity, flags);
  }
  if (list) status |= kv_sn_entity_ref_destroy(list);
  return status;
}

KtStatus kv_sn_api_shader_create_child_entities(KtEntity entity, KtShader shader) noexcept {
  KtEntityRef children = nullptr;
  const KtStatus status = sn_api_shader_create_child_entities(shader, &children);
  if (KI_FAILED(status)) {
    kv_sn_entity_ref_destroy_entities(children, KI_ENTITY_DESTROY_CHILDREN);
    return status;
  }
  place_children(entity, children);
  return KI_STATUS_OK;
}

KtEntity kv_sn_entity_create_user(const char *name, const char *class_name, KtShader shader) noexcept {
  KtEntityClassRecord *c = kv_sn_entity_class_lookup(class_name);
  if (!c || !(c->flags & KI_ENTITY_CLASS_USER) || !c->prototype || !shader) return nullptr;
  const char *prototype = nullptr;
  if (!KiShaderGetShaderPrototype(shader) ||
      KiShaderEnquire(shader, nullptr, &prototype, nullptr, nullptr) != KI_STATUS_OK || !prototype ||
      std::strcmp(prototype, c->prototype) != 0)
    return nullptr;
  return kv_sn_shader_desc_entity_create(c, name, shader);
}

// ---- public creators ----

KtEntity KiEntityCreateShader(const char *name, KtShader shader) noexcept {
  return creator<KI_SHADER_CLASS_ALL, kInterfaceCapability>(name, shader);
}
KtEntity KiEntityCreateForeground(const char *name, KtShader shader) noexcept {
  return creator<KI_SHADER_CLASS_FOREGROUND, kInterfaceCapability>(name, shader);
}
KtEntity KiEntityCreateBackground(const char *name, KtShader shader) noexcept {
  return creator<KI_SHADER_CLASS_BACKGROUND, kInterfaceCapability>(name, shader);
}
KtEntity KiEntityCreateLight(const char *name, KtShader shader) noexcept {
  return creator<KI_SHADER_CLASS_LIGHT, kInterfaceCapability>(name, shader);
}
KtEntity KiEntityCreateToneMap(const char *name, KtShader shader) noexcept {
  return creator<KI_SHADER_CLASS_TONE, kInterfaceCapability>(name, shader);
}
KtEntity KiEntityCreatePostprocess(const char *name, KtShader shader) noexcept {
  return creator<KI_SHADER_CLASS_POSTPROCESS, kInterfaceCapability>(name, shader);
}
KtEntity KiEntityCreateLightStudio(const char *name, KtShader shader) noexcept {
  return creator<KI_SHADER_CLASS_INTERFACE, kLightStudio>(name, shader);
}
KtEntity KiEntityCreateScene(const char *name, KtShader shader) noexcept {
  return creator<KI_SHADER_CLASS_INTERFACE, kScene>(name, shader);
}
KtEntity KiEntityCreateEnvironment(const char *name, KtShader shader) noexcept {
  return creator<KI_SHADER_CLASS_INTERFACE, kEnvironment>(name, shader);
}
KtEntity KiEntityCreateRadiosityRef(const char *name, KtShader shader) noexcept {
  return creator<KI_SHADER_CLASS_INTERFACE, kRadiosityRef>(name, shader);
}
KtEntity KiEntityCreateRenderStyle(const char *name, KtShader shader) noexcept {
  return creator<KI_SHADER_CLASS_INTERFACE, kRenderStyle>(name, shader);
}
KtEntity KiEntityCreateRPCObject(const char *name, KtShader shader) noexcept {
  return creator<KI_SHADER_CLASS_INTERFACE, kRpcObject>(name, shader);
}
KtEntity KiEntityCreateView(const char *name, KtShader shader) noexcept {
  return creator<KI_SHADER_CLASS_INTERFACE, kView>(name, shader);
}
KtEntity KiEntityCreateProceduralGeometry(const char *name, KtShader shader) noexcept {
  return creator<KI_SHADER_CLASS_INTERFACE, kProceduralGeometry>(name, shader);
}
KtEntity KiEntityCreateControlInterface(const char *name, KtShader shader) noexcept {
  return creator<KI_SHADER_CLASS_INTERFACE, kControlInterface>(name, shader);
}
KtEntity KiEntityCreateRadiosityControl(const char *name, KtShader shader) noexcept {
  return creator<KI_SHADER_CLASS_INTERFACE, kRadiosityControl>(name, shader);
}

// A null shader stands for a copy of the default texture-space shader.
KtEntity KiEntityCreateTextureSpace(const char *name, KtShader shader) noexcept {
  return kv_sn_api_call<KtEntity>(nullptr, [&]() -> KtEntity {
    if (shader) return api_create(name, shader, KI_SHADER_CLASS_TEXTURE_SPACE, kInterfaceCapability);
    KtMaterial defaults = KiMaterialCreate();
    KtShader copy = defaults ? KiShaderCopy(KiMaterialGetTextureSpace(defaults)) : nullptr;
    if (defaults) KiMaterialDestroy(defaults);
    KtEntity e = copy ? api_create(name, copy, KI_SHADER_CLASS_TEXTURE_SPACE, kInterfaceCapability) : nullptr;
    if (!e && copy) KiShaderDestroy(copy);
    return e;
  });
}

KtEntity KiEntityCreateMaterial(const char *name, KtMaterial material) noexcept {
  return kv_sn_api_call<KtEntity>(nullptr, [&]() -> KtEntity {
    const uintptr_t value = reinterpret_cast<uintptr_t>(material);
    if (value >= 1 && value <= 7) return create_preset_material(name, KtNat32(value));
    return kv_sn_material_create(name, material);
  });
}

KtEntity KiEntityCreateReference(const char *name, KtEntity target) noexcept {
  return kv_sn_api_call<KtEntity>(
      nullptr, [&]() -> KtEntity { return target ? kv_sn_reference_create(name, 0, target) : nullptr; });
}

KtEntity KiEntityCreateDirectory(const char *name, KtNat32 flags) noexcept {
  (void)flags;  // the directory layer keeps no flags yet
  return kv_sn_api_call<KtEntity>(nullptr, [&] { return kv_sn_directory_create(name, nullptr); });
}

KtEntity KiEntityCreateScenery(const char *name, KtNat32 flags) noexcept {
  return kv_sn_api_call<KtEntity>(nullptr, [&] { return kv_sn_scenery_create(name, flags); });
}

KtEntity KiEntityCreateScheme(const char *name, void *first, void *second) noexcept {
  return kv_sn_api_call<KtEntity>(nullptr, [&] { return kv_sn_scheme_create(name, first, second); });
}

KtEntity KiEntityCreatePlugIn(const char *name, void *plug_in, void *arguments) noexcept {
  return kv_sn_api_call<KtEntity>(nullptr, [&]() -> KtEntity {
    return plug_in ? kv_sn_plugin_create(name, plug_in, arguments) : nullptr;
  });
}

KtEntity KiEntityCreatePrimitive(const char *name, KtNat32 kind, void *primitives) noexcept {
  return kv_sn_api_call<KtEntity>(nullptr, [&]() -> KtEntity {
    return primitives_ok(kind, primitives) ? kv_sn_primitive_create(name, kind, primitives) : nullptr;
  });
}

KtEntity KiEntityCreateDecal(const char *name, KtEntity e1, KtEntity e2, KtEntity e3, KtEntity e4) noexcept {
  return kv_sn_api_call<KtEntity>(nullptr, [&]() -> KtEntity {
    const bool ok = decal_part_ok(e1, kDecalSurface) && decal_part_ok(e2, kDecalSurface) &&
                    decal_part_ok(e3, kDecalTextureSpace) && decal_part_ok(e4, kDecalShader);
    return ok ? kv_sn_decal_create(name, e1, e2, e3, e4) : nullptr;
  });
}

KtStatus KiDecalDestroy(KtEntity decal) noexcept {
  return kv_sn_api_call(KI_STATUS_REFUSED, [&] { return decal ? kv_sn_decal_destroy(decal) : KI_STATUS_BAD_ARGUMENT; });
}

KtEntity KiPrimitiveGetEntity(KtPrim primitive, KtNat32 type) noexcept {
  return kv_sn_api_call<KtEntity>(nullptr, [&]() -> KtEntity {
    return primitive && type ? kv_sn_primitive_get_entity(primitive, type) : nullptr;
  });
}

KtStatus KiPrimitiveSetEntity(KtPrim primitive, KtNat32 type, KtEntity entity) noexcept {
  return kv_sn_api_call(KI_STATUS_REFUSED, [&] {
    if (!primitive) return KI_STATUS_BAD_ARGUMENT;
    const bool fits = type ? !entity || kv_sn_entity_is_type(entity, type) : entity != nullptr;
    return fits ? kv_sn_primitive_set_entity(primitive, type, entity) : KI_STATUS_BAD_ARGUMENT;
  });
}
