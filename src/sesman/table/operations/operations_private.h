/*
** What the shader-operation files of the shader table share: entry
** lookups by index, the internal form of the index enquiry, the objects
** the two owning light kinds hold, and the parameter flags and fixed
** numbers the operations use. C++ only; included by
** src/sesman/table/operations only.
*/
#ifndef KV_SN_SHADER_OPERATIONS_PRIVATE_H
#define KV_SN_SHADER_OPERATIONS_PRIVATE_H

#include <vector>

#include "ki/shader_table_operations.h"
#include "sesman/table/shader_table_model.h"

// Parameter flags the operations read.
constexpr KtNat32 KV_SN_PARAM_OWNS_SHADERS = 0x4000;  // its shader is destroyed with the holder
constexpr KtNat32 KV_SN_PARAM_FLAGS_ONLY = 0x20000;   // assignment copies its flags, never its value

// An argument's own flag that a value copy must clear first.
constexpr KtNat32 KV_SN_ARG_READ_ONLY = 0x8;

// Interface value of an entry not yet told its interface class.
constexpr KtNat32 KV_SN_SHADE_ANY_INTERFACE = 100;

// The credentials entities made by the table modification are owned by.
constexpr KtNat32 KV_SN_SHADE_SYSTEM_USER = 2, KV_SN_SHADE_SYSTEM_GROUP = 2;

// The shader entry at index (disabled ones too), or null.
KvSnShadeShaderEntry *sn_shade_shader_at(KtShaderTable *t, KtNat32 index) noexcept;
// The class entry a shader entry belongs to, or null.
KvSnShadeClassEntry *sn_shade_class_of(KtShaderTable *t, const KtShaderTableEntry *shader) noexcept;

// The index enquiry into out (a copy): the cached answer for the last
// index unless shader_args_only, which lists only shader and interface
// arguments and leaves the cache alone.
KtStatus sn_shader_index_enquire(KtShaderTable *t, KtNat32 index, bool shader_args_only,
                                 KvSnShadeEnquiry *out) noexcept;
// Forgets the cached enquiry (the table changed).
void sn_shade_forget_enquiry(KtShaderTable *t) noexcept;

// ---- owned objects ----

// The objects an instance owns: a sun's date-and-time and sky-type
// objects, a goniometric light's emission set while its "free" reads 0.
struct KvSnOwnedObject {
  enum Kind : unsigned char { time, sky, emission } kind;
  const char *argument;  // the argument holding it
  void *object;
};
std::vector<KvSnOwnedObject> sn_shade_owned_objects(KtShader shader) noexcept;
// Frees one owned object (the emission set through module 76's call-back).
KtStatus sn_shade_free_owned(KtShaderTable *t, const KvSnOwnedObject &object) noexcept;
// Gives dest copies of the objects it shares with its source after a
// value copy (an emission set without module 76: none); statuses ORed.
KtStatus sn_shade_copy_owned(KtShaderTable *t, KtShader dest) noexcept;
// Frees the objects of before that neither keep nor also holds.
KtStatus sn_shade_free_dropped(KtShaderTable *t, const std::vector<KvSnOwnedObject> &before,
                               const std::vector<KvSnOwnedObject> &keep,
                               const std::vector<KvSnOwnedObject> &also) noexcept;
// Empties the arguments of shader that hold an object source also holds.
void sn_shade_detach_shared(KtShader shader, KtShader source) noexcept;

#endif
