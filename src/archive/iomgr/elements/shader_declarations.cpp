/*
** The declaration pass of the shader group of archive elements, run by the
** object I/O manager's initialise after the core value elements: "Shader",
** "Arg" and "Material", the value companions an argument may hold
** ("TimeDate", "SkyType", "EmissionSet"), the object types of shaders and
** materials on the object interface, and the schema relations (the shader
** classes as an enumeration of "class", and which element may hold which).
** Also the few helpers the element files share.
*/
#include "archive/iomgr/io_elements.h"
#include "archive/iomgr/elements/shader_elements.h"
#include "ki/control.h"
#include "ki/kva_module.h"
#include "ki/kva_object_io.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "shaderdb/archive/shader_class_names.h"

namespace {

struct ChildRelation {
  KtNat32 parent;
  KtNat32 child;
};
const ChildRelation kChildren[] = {
    {KI_TAG_SHADER, KI_TAG_ARG},         {KI_TAG_ARG, KI_TAG_TIME_DATE},
    {KI_TAG_ARG, KI_TAG_SKY_TYPE},       {KI_TAG_ARG, KI_TAG_EMISSION_SET},
    {KI_TAG_ARG, KI_TAG_IMAGE},          {KI_TAG_MATERIAL, KI_TAG_SHADER},
    {KI_TAG_ARG, KI_TAG_SHADER},  // shader- and interface-valued arguments hold theirs: the schema takes what is written
};

}  // namespace

KtVersion kv_io_write_version() noexcept {
  return kv_ss_control_word(KI_CONTROL_IOMGR_WRITE_VERSION, KV_SV_ENGINE_VERSION);
}

KtStatus kv_io_declare_shader_elements() noexcept {
  KtStatus status = kv_io_declare_shader_element();
  status |= kv_io_declare_material_element();
  status |= kv_io_declare_arg_element();
  status |= kv_io_declare_value_companions();
  status |= KvKVAMapTAG2LOB(KI_TAG_SHADER, KV_IO_OBJECT_SHADER);
  status |= KvKVAMapTAG2LOB(KI_TAG_MATERIAL, KV_IO_OBJECT_MATERIAL);
  status |= KvKVAInterpreterDefineEnumeration(KI_TAG_SHADER, KV_IO_SHADER_CLASS, kv_db_shader_class_names);
  for (const ChildRelation &r : kChildren) status |= KvKVAInterpreterAssignChild(r.parent, r.child);
  return status;
}
