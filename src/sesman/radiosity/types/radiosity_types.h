/*
** The radiosity-ref and radiosity-control entity types: their type data,
** their type descriptions for the radrc type sub-module, the create functions (null
** while the radiosity module is not bound), the packed mode word of a
** radiosity-ref and the sub-module update that binds the solver. C++ only;
** included by the type sub-modules (types.cpp), the radiosity types and
** tests.
*/
#ifndef KV_SN_RADIOSITY_TYPES_H
#define KV_SN_RADIOSITY_TYPES_H

#include "ki/shader_descriptor.h"
#include "sesman/radiosity/types/radrc_state.h"
#include "sesman/types/shader_backed/shader_backed_type.h"
#include "sesman/types/type_module.h"

// The shader-backed words lead (descriptor first); the image word stays null.
struct KvSnRadiosityRefData {
  KvSnShaderBackedData base;
  KtRadiosityRefinement *refinement;  // made at the first update
  KtNat32 criterion_flags;
  KtNat32 radio_flags;
};
struct KvSnRadiosityControlData {
  KvSnShaderBackedData base;
  KtNat32 radio_flags;
};

extern const TypeModuleSpec kv_sn_radiosity_ref_type;
extern const TypeModuleSpec kv_sn_radiosity_control_type;

// The module state the radrc slot owns, or null while it is not started.
KvSnRadrcState *kv_sn_radrc_state() noexcept;
// The session's units scale (1 while none is set).
KtFloat kv_sn_radrc_units_scale() noexcept;
// An argument by shader-table index as the shader holds it: enumerations
// and bit fields unconverted, lengths unscaled (the types scale themselves).
KtStatus kv_sn_radrc_arg_get(KtEntity entity, KtShaderDescriptor *descriptor, KtNat32 index, KtData *cell) noexcept;
KtStatus kv_sn_radrc_arg_set(KtEntity entity, KtShaderDescriptor *descriptor, KtNat32 index, KtData cell) noexcept;
// A shader-backed entity of the class around a descriptor of shader; type
// data of size bytes, cleared. A failing descriptor destroys shader.
KtEntity kv_sn_radrc_entity_create(const char *name, KtShader shader, KtEntityClassRecord *entity_class,
                                   size_t size) noexcept;
// Whether a stream's stored revision (0: the modern form) is at least lowest.
inline bool kv_sn_radrc_stored_from(KtNat32 stored, KtNat32 lowest) noexcept {
  return stored == 0 || stored >= lowest;
}
// One word of an object stream; a read clears *word first.
KtStatus kv_sn_radrc_word_put(KtNat32 word, _KtStream *stream) noexcept;
KtStatus kv_sn_radrc_word_get(KtNat32 *word, _KtStream *stream) noexcept;

KI_BEGIN_DECLS
KI_API KtEntity kv_sn_radiosity_ref_create(const char *name, KtShader shader) KI_NOEXCEPT;
KI_API KtEntity kv_sn_radiosity_control_create(const char *name, KtShader shader) KI_NOEXCEPT;
// Arguments 1306 (bits 0-7), 1307 (bits 8-15) and 1305 (16 and up) as one word.
KI_API KtStatus sn_radiosity_ref_get_mode_etc(KtEntity entity, KtShaderDescriptor *descriptor,
                                              KtNat32 *word) KI_NOEXCEPT;
// Writes the three arguments back; the first failing write is returned.
KI_API KtStatus sn_radiosity_ref_set_mode_etc(KtEntity entity, KtShaderDescriptor *descriptor,
                                              KtNat32 word) KI_NOEXCEPT;
KI_END_DECLS

#endif
