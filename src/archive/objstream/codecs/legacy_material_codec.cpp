/*
** The material record of the legacy object stream (type 31, version 2):
** the material's colour, reflectance, transparency and displacement
** shaders and, from version 2, its texture-space shader, each stored by
** reference (an empty slot as the reference word 1). Registered with the
** shader codecs (legacy_shader_codec.cpp).
**
** A field that fails does not stop the later ones. Reading puts every
** shader read into its slot; the material takes its own use, so the use
** the read gave is dropped. Empty slots keep what the material held.
*/
#include "archive/objstream/legacy_private.h"
#include "ki/shading_material.h"
#include "ki/shader.h"

namespace {

constexpr KtNat32 kShaderRef = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_SHADER;
constexpr KtNat32 kSlots[] = {KI_SHADER_CLASS_COLOUR, KI_SHADER_CLASS_REFLECTANCE, KI_SHADER_CLASS_TRANSPARENCY,
                              KI_SHADER_CLASS_DISPLACEMENT};
constexpr KtNat32 kTextureSpaceVersion = 2;

// The object is the material.
KtStatus write_material(KtNat32 owner_id, KtNat32, void *object, _KtStream *s) noexcept {
  auto material = static_cast<KtMaterial>(object);
  if (!material) return KI_STATUS_FAIL;
  KtDataObject *owner = KiDataObjectGet(owner_id);
  KtStatus status = 0;
  for (KtNat32 slot : kSlots) {
    KtShader shader = KiMaterialGetShader(material, slot);
    status |= KvDataObjectWrite(owner, kShaderRef, &shader, s);
  }
  if (KiDataObjectGetVersion(s, KI_DATA_OBJECT_MATERIAL) >= kTextureSpaceVersion) {
    KtShader space = KiMaterialGetTextureSpace(material);
    status |= KvDataObjectWrite(owner, kShaderRef, &space, s);
  }
  return status;
}

KtStatus read_material(KtNat32 owner_id, KtNat32, void *destination, KtNat32 version, _KtStream *s) noexcept {
  auto material = static_cast<KtMaterial>(destination);
  if (!material) return KI_STATUS_FAIL;
  KtDataObject *owner = KiDataObjectGet(owner_id);
  const KtNat32 fields = sizeof kSlots / sizeof kSlots[0] + (version >= kTextureSpaceVersion ? 1 : 0);
  KtStatus status = 0;
  for (KtNat32 i = 0; i < fields; ++i) {
    KtShader shader = nullptr;
    status |= KvDataObjectRead(owner, kShaderRef, &shader, s);
    if (!shader) continue;
    status |= i < sizeof kSlots / sizeof kSlots[0] ? KiMaterialSetShader(material, shader)
                                                   : KiMaterialSetTextureSpace(material, shader);
    KiShaderDecrementReferenceCount(shader);
  }
  return status;
}

void destroy_material(void *object) noexcept {
  if (object) KiMaterialDestroy(static_cast<KtMaterial>(object));
}

}  // namespace

KtStatus kv_lo_register_material_codec() noexcept {
  KtStatus status = KiDataObjectSetEncoder(KI_DATA_OBJECT_MATERIAL, write_material);
  status |= KiDataObjectSetDecoder(KI_DATA_OBJECT_MATERIAL, read_material);
  status |= KiDataObjectSetDeallocator(KI_DATA_OBJECT_MATERIAL, destroy_material);
  return status;
}
