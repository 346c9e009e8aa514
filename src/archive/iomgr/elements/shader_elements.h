/*
** What the archive elements of shaders, shader arguments and materials
** share: their attribute ids (the tags are in ki/iomgr_ids.h), the argument record that passes
** between a "Shader" element and its "Arg" children, the record a "Shader"
** element keeps between its read push and read pop, and the declaration of
** each element kind (one topic file each).
**
** These records live only while one element is written or read; one
** archive is read or written by one thread, so nothing here locks.
*/
#ifndef KV_IO_SHADER_ELEMENTS_H
#define KV_IO_SHADER_ELEMENTS_H

#include "archive/iomgr/elements/core_elements_private.h"
#include "archive/shader_versions.h"
#include "system/kit/control_word.h"
#include "ki/handles.h"
#include "ki/io_manager.h"
#include "ki/kva.h"
#include "ki/types.h"

// Legacy object types the two tags stand for on the object interface.
constexpr KtNat32 KV_IO_OBJECT_SHADER = 30;
constexpr KtNat32 KV_IO_OBJECT_MATERIAL = 31;

// Attributes of "Shader".
constexpr KtNat32 KV_IO_SHADER_VERSION = 1;
constexpr KtNat32 KV_IO_SHADER_CLASS = 2;
constexpr KtNat32 KV_IO_SHADER_TYPE_NAME = 3;
constexpr KtNat32 KV_IO_SHADER_PLUGIN_URL = 4;
constexpr KtNat32 KV_IO_SHADER_SEALED = 5;
constexpr KtNat32 KV_IO_SHADER_MISC_FLAGS = 6;

// Attributes of "Arg".
constexpr KtNat32 KV_IO_ARG_NAME = 1;
constexpr KtNat32 KV_IO_ARG_TYPE = 2;
constexpr KtNat32 KV_IO_ARG_SEALED = 3;
constexpr KtNat32 KV_IO_ARG_VALUE = 4;
constexpr KtNat32 KV_IO_ARG_FLAGS = 5;

// Flag word 4 of a shader: bit 0x2000 is set while the arguments of a
// "bounce and gather" shader are read.
constexpr KtNat32 KV_IO_SHADER_STATE_WORD = 4;
constexpr KtNat32 KV_IO_MISC_FLAGS_WRITTEN = 0xFF00;
// A parameter definition flag: the stored value is not applied on read.
constexpr KtNat32 KV_IO_PARAM_NOT_APPLIED = 0x20000;

// Diagnostics of module 150 raised here.
constexpr KtInt32 KV_IO_MSG_UNKNOWN_ARGUMENT = 1456;  // warning; type name, argument name

using KvIoArgGetter = KtStatus (*)(KtShader shader, const char *name, KtData *value);
using KvIoArgSetter = KtStatus (*)(KtShader shader, const char *name, const KtData *value);
// (shader, argument name, out flags, out exists) -> status.
using KvIoArgInfo = KtStatus (*)(KtShader shader, const char *name, KtNat32 *flags, KtBoolean *exists);

// The object of an "Arg" element while writing; after reading, the same
// layout with shader, unknown flag and name set. A record read back is one
// KiAllocate block that holds its name after it, so that freeing the block
// (the default destroy of the element) frees everything.
struct KvIoArgRecord {
  KtShader shader;
  const char *type_name;  // the shader's type name (writing only)
  KtBoolean unknown;      // the shader is a placeholder
  const char *name;       // the argument name
  KvIoArgGetter getter;   // writing only
};

// The data of a "Shader" element between its read push and read pop. The
// override puts the prototype's version back on every path, including the
// record's destruction.
struct KvIoShaderReadRecord {
  KtShaderPrototype prototype;  // found by class and type name, or null
  KtShader shader;              // being filled, or null
  KtData version_before;        // KtEnum: the prototype's version before the read
  KtBoolean unknown;            // the shader is a placeholder
  KtBoolean ignore_argument_errors;
  KvIoArgSetter setter;
  KvIoArgInfo argument_info;
  char *type_name;              // the stored type name (KiAllocate copy)
  KvSvVersionOverride override; // the switch of the prototype's version
};

// The argument information of a registered prototype and of a placeholder.
KtStatus kv_io_registered_arg_info(KtShader shader, const char *name, KtNat32 *flags, KtBoolean *exists) noexcept;
KtStatus kv_io_placeholder_arg_info(KtShader shader, const char *name, KtNat32 *flags, KtBoolean *exists) noexcept;

// The object I/O manager's write version, 8.3.0 when it cannot be read.
KtVersion kv_io_write_version() noexcept;

// Declarations of each element kind: the interpreter with its attributes.
KtStatus kv_io_declare_shader_element() noexcept;
KtStatus kv_io_declare_arg_element() noexcept;
KtStatus kv_io_declare_material_element() noexcept;

#endif
