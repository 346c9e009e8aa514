/*
** The "Material" archive element (tag 65): a material as its shaders, one
** "Shader" child per class slot. Colour, reflectance, transparency and
** displacement shaders are written by reference (materials often share
** them) and a "none" shader is left out, since a new material holds one of
** its own; the texture space follows in full. Reading files each child
** shader into the slot of its class.
*/
#include <cstring>

#include "archive/iomgr/elements/shader_elements.h"
#include "ki/kva_module.h"
#include "ki/shading_material.h"
#include "ki/shader.h"
#include "ki/status.h"

namespace {

const KtNat32 kWrittenClasses[] = {KI_SHADER_CLASS_COLOUR, KI_SHADER_CLASS_REFLECTANCE, KI_SHADER_CLASS_TRANSPARENCY,
                                   KI_SHADER_CLASS_DISPLACEMENT};

bool is_none(KtShader shader) {
  const char *name = nullptr;
  KtNat32 class_id = 0, count = 0;
  const char *const *names = nullptr;
  return KiShaderEnquire(shader, &class_id, &name, &count, &names) == 0 && name && std::strcmp(name, "none") == 0;
}

KtStatus material_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto material = static_cast<KtMaterial>(object);
  if (!material) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KvKVAWriteStartElement(writer, KI_TAG_MATERIAL, attributes);
  if (KI_FAILED(status)) return status;
  for (KtNat32 class_id : kWrittenClasses) {
    KtShader shader = KiMaterialGetShader(material, class_id);
    if (shader && !is_none(shader))
      status |= KvKVAInterpreterWrite(KI_TAG_SHADER | KI_KVA_TAG_AS_REFERENCE, writer, 0, 0, shader);
  }
  if (KtShader space = KiMaterialGetTextureSpace(material))
    status |= KvKVAInterpreterWrite(KI_TAG_SHADER, writer, 0, 0, space);
  return status;
}

KtStatus material_read_push(KcTagStackElement *element) {
  KtMaterial material = KiMaterialCreate();
  if (!material) return KI_STATUS_NO_MEMORY;
  const KtStatus status = KvKVAReadStackSetData(element, material);
  if (status) KiMaterialDestroy(material);
  return status;
}

KtStatus material_read_pop(KcTagStackElement *element, KtStatus status) {
  auto material = static_cast<KtMaterial>(KvKVAReadStackGetData(element));
  if (!material) return KI_FAILED(status) ? status : KI_STATUS_FAIL;
  KvKVAReadStackSetData(element, nullptr);
  if (KI_FAILED(status)) {
    KiMaterialDestroy(material);
    return status;
  }
  KtStatus result = 0;
  kv_io_for_each_child(element, [&](KtKVAChild *child) {
    if (child->tag != KI_TAG_SHADER || !child->object) return true;
    auto shader = static_cast<KtShader>(child->object);
    result |= KiMaterialSetShader(material, shader);  // the material takes its own use
    kv_io_consume(child);
    KiShaderDestroy(shader);
    return true;
  });
  const KtStatus returned = KvKVAReadStackReturn(element, material);
  if (returned) KiMaterialDestroy(material);
  return result | returned;
}

KtStatus material_destroy(_KtKVAObject *record) {
  return record && record->object ? KiMaterialDestroy(static_cast<KtMaterial>(record->object)) : 0;
}

void *material_reference(_KtKVAObject *record) {
  if (!record || !record->object) return nullptr;
  KiMaterialIncrementReferenceCount(static_cast<KtMaterial>(record->object));
  return record->object;
}

}  // namespace

KtStatus kv_io_declare_material_element() noexcept {
  return kv_io_declare_element({KI_TAG_MATERIAL, "Material", 0, material_read_push, material_read_pop, material_write,
                                material_destroy, nullptr, 0, material_reference});
}
