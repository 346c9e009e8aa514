/*
** The shader database (module 155, "kishaddb"): shader classes, shader
** prototypes and their registration, shader instances with their argument
** data, placeholder ("unknown") shaders for prototypes that are missing,
** the data dictionary of standard parameter definitions and the shader
** capability constraint type (5).
**
** A prototype is registered in one fixed sequence on the main thread while
** the engine starts: KiShaderPrototypeCreate (the new record becomes the
** current prototype), KiShaderUseGlobal, KiShaderPrototypeSetArg,
** KiShaderSetEntry, KvShaderPrototypeAddCapability, KiShaderPrototypeCommit.
** A prototype keeps one versions record per version named by its identity
** history or its parameters; instances always work on the current one.
**
** Entries are native functions or code of other kinds (bytecode images run
** by the plug-ins module's interpreter when it is linked, Cg and GLSL texts
** for the OpenGL renderer). Prototype archive elements, export and import
** and automatic set-up are not offered yet. The functions the API journal
** records write their lines around their bodies; call-backs hand out the
** bodies, which write nothing. A light-class
** instance's data field is a KtGenericLight (ki/shading_lights.h) wrapping
** its argument data; KvShaderGetData unwraps it.
**
** Statuses: KI_STATUS_UNKNOWN_ID is the plain status for an invalid
** argument, KI_STATUS_NO_MEMORY memory exhausted; diagnostics carry module 155. Nothing here locks
** but the one-time decode of GPU texts: registration and instance changes
** happen on one thread at a time.
*/
#ifndef KI_SHADER_H
#define KI_SHADER_H

#include "ki/collection.h"
#include "ki/handles.h"
#include "ki/parameter.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_ids.h"
#include "ki/types.h"
#include "ki/version.h"

KI_BEGIN_DECLS

/* ---- entry slots ---- */
#define KI_SHADER_ENTRY_VERSION 1u
#define KI_SHADER_ENTRY_PREVIEW 2u
#define KI_SHADER_ENTRY_FULL 3u
#define KI_SHADER_ENTRY_UNIFORMS 4u
#define KI_SHADER_ENTRY_LOAD 5u
#define KI_SHADER_ENTRY_UNLOAD 6u
#define KI_SHADER_ENTRY_INITIALISE 7u
#define KI_SHADER_ENTRY_TERMINATE 8u
#define KI_SHADER_ENTRY_GET_ARG 9u
#define KI_SHADER_ENTRY_SET_ARG 10u
#define KI_SHADER_ENTRY_PRERENDER 11u
#define KI_SHADER_ENTRY_GET_SET_FLAG 12u
#define KI_SHADER_ENTRY_POSTRENDER 13u
#define KI_SHADER_ENTRY_INVERSE 14u
#define KI_SHADER_ENTRY_AUTOSETUP 15u
#define KI_SHADER_ENTRY_ADAPTOR 16u
#define KI_SHADER_ENTRY_TYPE_SPECIFIC 17u
#define KI_SHADER_ENTRY_BOUNDS 18u
#define KI_SHADER_ENTRY_PRESCATTER 19u
#define KI_SHADER_ENTRY_SCATTER 20u
#define KI_SHADER_ENTRY_POSTSCATTER 21u
#define KI_SHADER_ENTRY_ONSETARG 22u
#define KI_SHADER_ENTRY_SCATTER_INTEGRAL 23u

/* ---- code kinds ---- */
#define KI_SHADER_CODE_NATIVE 0u
#define KI_SHADER_CODE_KV_BYTECODE 1u
#define KI_SHADER_CODE_CG_SHADER 2u
#define KI_SHADER_CODE_OPENGL2_SHADER 3u

/* Flag word 4 state bits of an instance. */
#define KI_SHADER_STATE_COMPOSITE 0x10u
#define KI_SHADER_STATE_PROTECTED 0x1000u
#define KI_SHADER_STATE_HOOKS_SHADERS_ONLY 0x2000u

/* Slots of KvShaderDataGetArg / KvShaderDataSetArg. */
#define KI_SHADER_DATA_FLAG_WORD 0u
#define KI_SHADER_DATA_ARG 1u
#define KI_SHADER_DATA_UNIFORM 2u
#define KI_SHADER_DATA_EXTERNAL 4u
#define KI_SHADER_DATA_FLAG_WORD_ADDRESS 5u
#define KI_SHADER_DATA_ARG_ADDRESS 6u
#define KI_SHADER_DATA_UNIFORM_ADDRESS 7u
#define KI_SHADER_DATA_EXTERNAL_ADDRESS 8u
#define KI_SHADER_DATA_UNKNOWN 9u
#define KI_SHADER_DATA_UNKNOWN_ADDRESS 10u

/* The ten flag words every instance copies from its prototype ("KVD:default flags"). */
typedef struct _KtShaderDefaultFlags {
  KtNat32 words[KI_SHADER_FLAG_WORDS];
} KtShaderDefaultFlags;

/* KtShaderData, the argument data every entry function is handed, is laid
   out in ki/handles.h. */

/* Native entry functions. Shading functions (PREVIEW, FULL) receive the
   prototype, the shading globals of the point and the instance data (vertex
   shaders a fourth word); the other entries receive the instance data. */
typedef KtStatus (*KtShaderShadingFunc)(KtShaderPrototype prototype, void *globals, KtShaderData *data,
                                        void *extra);
typedef KtStatus (*KtShaderEntryFunc)(KtShaderData *data);

/* The pair of shading functions in effect, at a fixed place in the prototype. */
typedef struct _KtShaderExecuteMethods {
  KtShaderShadingFunc preview;
  KtShaderShadingFunc full;
} KtShaderExecuteMethods;

/* "KVD:light data" of a light prototype: light kind, type bit, transfer mode. */
typedef struct _KtLightData {
  KtNat32 words[3];
} KtLightData;

/* Given with slot KI_SHADER_ENTRY_TYPE_SPECIFIC after a GPU text. */
#define KI_SHADER_CODE_INFO_OWNS 0x1u /* owns its extra text and the PREVIEW and FULL texts */
#define KI_SHADER_CODE_INFO_HEX 0x2u  /* those texts are still hexadecimal */
typedef struct _KtShaderCodeInfo {
  char *extra;       /* the source of a GPU library shader, or null */
  char **libraries;  /* null-ended names of the GPU library shaders included, or null */
  KtNat32 flags;
} KtShaderCodeInfo;

/* One kept argument of a placeholder shader. */
typedef struct _KtUnknownShaderArg {
  char *name;         /* owned copy; null for an entry not in use */
  KtData value;       /* a string value is an owned copy, an empty string null */
  KtNat32 sealed;     /* 0 or 1 */
  void *unknown_data; /* the archive's unknown sub-elements of this argument */
} KtUnknownShaderArg;

/* The record a placeholder keeps in its argument "shader data": everything
   the archive said about a shader whose prototype is missing. */
typedef struct _KtUnknownShaderData {
  KtNat32 class_id;           /* the stored class */
  KtVersion version;          /* the stored version word */
  char *name;                 /* owned copy of the stored prototype name */
  KtShader inner;             /* optional substitute shader; owned */
  KtNat32 count;              /* entries in use, in first-set order */
  KtUnknownShaderArg *entries;
  KtNat32 capacity;           /* entries allocated; the array grows as arguments are set */
  KtInt32 use_count;          /* instances sharing the record */
} KtUnknownShaderData;

/* ---- module ---- */

KI_API KtStatus KiEntryShaderDatabase(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* ---- classes ---- */

/* Adds a run-time class (KI_STATUS_UNKNOWN_ID for a known id or an unused id of
   module 5; KI_STATUS_NO_MEMORY when full). */
KI_API KtStatus KiShaderClassCreate(KtNat32 class_id, const char *name) KI_NOEXCEPT;
/* The class's name; null for an id with no row. */
KI_API const char *KvShaderClassGetName(KtNat32 class_id) KI_NOEXCEPT;

/* ---- registration ---- */

/* Opens the registration of a prototype, which becomes the current prototype. */
KI_API KtStatus KiShaderPrototypeCreate(KtNat32 class_id, KtHistory identity, KtCollection parameters,
                                        KtCollection histories, KtCollection uniforms) KI_NOEXCEPT;
/* The prototype being registered, or null. */
KI_API KtShaderPrototype KvShaderGetCurrentProto(void) KI_NOEXCEPT;
/* Declares a shading global (or "raytrace") used by the current prototype. */
KI_API KtStatus KiShaderUseGlobal(const char *name) KI_NOEXCEPT;
/* The same for a shader's prototype (null: the current prototype). */
KI_API KtStatus KiShaderSetGlobalUse(KtShader shader, const char *name) KI_NOEXCEPT;
KI_API KtBoolean KiShaderGetGlobalUse(KtShader shader, const char *name) KI_NOEXCEPT;
/* Reserved "KVD:" keys of a prototype (name, locale name, help string,
   class, version, parameters, histories, uniforms, names, default flags,
   default mode, light data, capabilities). */
KI_API KtStatus KiShaderPrototypeSetArg(KtShaderPrototype prototype, const char *key, const KtData *qualifier,
                                        const KtData *value) KI_NOEXCEPT;
KI_API KtStatus KiShaderPrototypeGetArg(KtShaderPrototype prototype, const char *key, const KtData *qualifier,
                                        KtData *out) KI_NOEXCEPT;
/* Sets a native entry {22, function} of the current prototype; ADAPTOR takes
   two cells: the function, then {2, version word}. */
KI_API KtStatus KiShaderSetEntry(KtNat32 slot, const KtData *value) KI_NOEXCEPT;
/* Reads a native entry of a shader's prototype (null: the current one). */
KI_API KtStatus KiShaderGetEntry(KtShader shader, KtNat32 slot, KtData *out) KI_NOEXCEPT;
/* Appends a capability number (KI_CALL_BACK_SHADERDB_ADD_CAPABILITY). */
KI_API KtStatus KvShaderPrototypeAddCapability(KtShaderPrototype prototype, KtNat32 capability) KI_NOEXCEPT;
/* With status 0 registers the current prototype, else discards it (diagnostic 1251). */
KI_API KtStatus KiShaderPrototypeCommit(KtStatus status) KI_NOEXCEPT;
/* Registers one shader from its description (a ShaderSpec of the shader kit,
   ki/shader_kit.h) for callers outside the engine library, such as tests
   and benchmarks; answers the commit's status. */
KI_API KtStatus KvRegisterShaderSpec(const void *description) KI_NOEXCEPT;
/* A fresh unregistered record (not current); null when memory runs out. */
KI_API KtShaderPrototype KiShaderPrototypeCreateInstance(void) KI_NOEXCEPT;
/* Drops one use of a prototype; the last use destroys it. */
KI_API KtStatus KiShaderPrototypeDestroyInstance(KtShaderPrototype prototype) KI_NOEXCEPT;
/* Builds the versions records (done by KiShaderPrototypeCreate). */
KI_API KtStatus KiShaderPrototypeCreateInterfaces(KtShaderPrototype prototype) KI_NOEXCEPT;
KI_API KtStatus KiShaderPrototypeRegister(KtShaderPrototype prototype) KI_NOEXCEPT;
KI_API KtStatus KiShaderPrototypeUnregister(KtShaderPrototype prototype) KI_NOEXCEPT;
KI_API KtStatus KiShaderPrototypeHide(KtShaderPrototype prototype) KI_NOEXCEPT;
KI_API KtStatus KiShaderPrototypeUnhide(KtShaderPrototype prototype) KI_NOEXCEPT;
KI_API KtBoolean KiShaderPrototypeIsHidden(KtShaderPrototype prototype) KI_NOEXCEPT;
/* Code of kinds 1-3 for a slot: {11, bytecode image, text or KtShaderCodeInfo};
   kind 0 is KiShaderSetEntry / KiShaderGetEntry on that prototype. */
KI_API KtStatus KiShaderPrototypeSetEntryCode(KtShaderPrototype prototype, KtNat32 slot, KtNat32 kind,
                                              const KtData *value) KI_NOEXCEPT;
KI_API KtStatus KiShaderPrototypeGetEntryCode(KtShaderPrototype prototype, KtNat32 slot, KtNat32 kind,
                                              KtData *out) KI_NOEXCEPT;
/* A copy sharing code, locale texts and identity records with the source. */
KI_API KtStatus KvShaderPrototypeCopy(KtShaderPrototype prototype, KtShaderPrototype *copy) KI_NOEXCEPT;
/* A copy with no use, at the source's current version. */
KI_API KtStatus KvShaderPrototypeClone(KtShaderPrototype prototype, KtShaderPrototype *copy) KI_NOEXCEPT;
/* Names of the visible prototypes of a class in name order; the array is the class's. */
KI_API KtStatus KiShaderGetPrototypes(KtNat32 class_id, KtNat32 *count, const char *const **names) KI_NOEXCEPT;

/* Every registered prototype of a class, hidden ones too, in name order; the
   caller frees the array with KiDeallocate. */
KI_API KtStatus KvShaderGetAllPrototypes(KtNat32 class_id, KtShaderPrototype **prototypes, KtNat32 *count) KI_NOEXCEPT;
/* Visible prototypes offering every feature capability (numbers from 100) of
   the classes named by ordinals below 100, in a new "candidate shaders"
   collection that KvShaderProtoListDestroy destroys. */
KI_API KtStatus KvShaderCapabilitiesGetCandidates(const KtNat32 *capabilities, KtNat32 count,
                                                  KtCollection *candidates) KI_NOEXCEPT;
/* The candidates of a shader or interface parameter: its hint's (use_hint
   non-zero) or range's capability list through KvShaderCapabilitiesGetCandidates;
   null without that constraint; 18 for another data type. */
KI_API KtStatus KvShaderParamGetCandidates(KtParameterDef definition, KtInt32 use_hint,
                                           KtCollection *candidates) KI_NOEXCEPT;
KI_API KtStatus KvShaderProtoListDestroy(KtCollection candidates) KI_NOEXCEPT;
KI_API KtNat32 KvShaderClassGetClassesCount(void) KI_NOEXCEPT;
/* The class id of a row; 0 past the class count. */
KI_API KtNat32 KvShaderClassGetByIndex(KtNat32 index) KI_NOEXCEPT;

/* ---- prototypes ---- */

/* The registered prototype of that class and name, or null (diagnostics 1233-1236,
   KI_STATUS_UNKNOWN_ID). */
KI_API KtShaderPrototype KiShaderPrototypeFindFromName(KtNat32 class_id, const char *name) KI_NOEXCEPT;
/* Non-zero when a prototype of that class and name is registered (KI_CALL_BACK_SHADERDB_EXISTS). */
KI_API KtInt32 KvShaderExists(KtNat32 class_id, const char *name) KI_NOEXCEPT;
KI_API KtStatus KiShaderPrototypeEnquire(KtShaderPrototype prototype, KtNat32 query, const KtData *qualifier,
                                         KtData *out) KI_NOEXCEPT;
/* KI_SHADER_PROTO_VERSION {5, version}: switches the prototype in place to that version. */
KI_API KtStatus KiShaderPrototypeOverride(KtShaderPrototype prototype, KtNat32 query,
                                          const KtData *value) KI_NOEXCEPT;
/* The version word of the latest versions record; 0 when none. */
KI_API KtVersion KvShaderPrototypeGetLatestVersion(KtShaderPrototype prototype) KI_NOEXCEPT;
/* The definition of that argument in the current version, or null (1237-1239). */
KI_API KtParameterDef KiShaderArgFindFromName(KtShaderPrototype prototype, const char *name) KI_NOEXCEPT;

/* ---- instances ---- */

/* A new instance with default arguments and use count 1, or null (242, 243). */
KI_API KtShader KiShaderCreate(KtNat32 class_id, const char *name) KI_NOEXCEPT;
/* A new instance of the same prototype with the same argument values, or null. */
KI_API KtShader KiShaderCopy(KtShader shader) KI_NOEXCEPT;
/* Drops one use; the last use destroys the instance (null: diagnostic 244, KI_STATUS_UNKNOWN_ID). */
KI_API KtStatus KiShaderDestroy(KtShader shader) KI_NOEXCEPT;
/* The new use count (0 for null). */
KI_API KtNat32 KiShaderIncrementReferenceCount(KtShader shader) KI_NOEXCEPT;
/* The uses left; 0 when the instance was destroyed or is null. */
KI_API KtNat32 KiShaderDecrementReferenceCount(KtShader shader) KI_NOEXCEPT;
KI_API KtShaderPrototype KiShaderGetShaderPrototype(KtShader shader) KI_NOEXCEPT;
/* Class id, prototype name, visible argument count and names (owned by the prototype). */
KI_API KtStatus KiShaderEnquire(KtShader shader, KtNat32 *class_id, const char **name, KtNat32 *count,
                                const char *const **names) KI_NOEXCEPT;
/* Reads an argument (strings stay the shader's); 255, 1199, 1200, 257. */
KI_API KtStatus KiShaderGetArg(KtShader shader, const char *name, KtData *value) KI_NOEXCEPT;
/* Checks and copies a value into an argument (strings are copied); 254, 1197, 1198. */
KI_API KtStatus KiShaderSetArg(KtShader shader, const char *name, const KtData *value) KI_NOEXCEPT;
KI_API KtStatus KiShaderGetArgFlags(KtShader shader, const char *name, KtNat32 *flags) KI_NOEXCEPT;
KI_API KtStatus KiShaderSetArgFlags(KtShader shader, const char *name, KtNat32 flags) KI_NOEXCEPT;
KI_API KtStatus KiShaderParameterEnquire(KtShader shader, const char *name, KtNat32 query, KtData *out) KI_NOEXCEPT;
KI_API KtBoolean KiShaderArgIsSealed(KtShader shader, const char *name) KI_NOEXCEPT;
KI_API KtStatus KiShaderArgSeal(KtShader shader, const char *name) KI_NOEXCEPT;
KI_API KtBoolean KiShaderIsSealed(KtShader shader) KI_NOEXCEPT;
KI_API KtStatus KiShaderSeal(KtShader shader) KI_NOEXCEPT;
/* Back to the registered prototype of the same class and name; KI_STATUS_UNKNOWN_ID for null. */
KI_API KtStatus KvShaderUnSeal(KtShader shader) KI_NOEXCEPT;
/* Clears SEALED on one argument; unseals the instance when none is left sealed. */
KI_API KtStatus KvShaderArgUnSeal(KtShader shader, const char *name) KI_NOEXCEPT;
/* The Base64 text of a one-element archive of the object, freed with KiDeallocate;
   KI_STATUS_UNKNOWN_ID for null, KI_STATUS_NOT_SUPPORTED without the archive module. */
KI_API KtStatus KiShaderExport(KtShader shader, char **text) KI_NOEXCEPT;
KI_API KtStatus KiShaderExportSealed(KtShader shader, char **text) KI_NOEXCEPT;
KI_API KtStatus KiMaterialExport(KtMaterial material, char **text) KI_NOEXCEPT;
/* The object of an export text; null for a text that is not one, or of the other kind. */
KI_API KtShader KiShaderImport(const char *text) KI_NOEXCEPT;
KI_API KtMaterial KiMaterialImport(const char *text) KI_NOEXCEPT;
/* Not provided: KI_STATUS_NOT_SUPPORTED. */
KI_API KtStatus KiShaderImportSealed(KtShader *shader, const char *text) KI_NOEXCEPT;
/* Sets state flag KI_SHADER_STATE_PROTECTED: the prototype can no longer be replaced. */
KI_API KtStatus KiShaderProtect(KtShader shader) KI_NOEXCEPT;
KI_API KtStatus KiShaderUnProtect(KtShader shader) KI_NOEXCEPT;
KI_API KtBoolean KiShaderIsProtected(KtShader shader) KI_NOEXCEPT;
/* Flag word index (0-9) of an instance. */
KI_API KtStatus KiShaderGetFlags(KtShader shader, KtNat32 index, KtNat32 *word) KI_NOEXCEPT;
KI_API KtStatus KvShaderSetFlags(KtShader shader, KtNat32 index, const KtNat32 *word) KI_NOEXCEPT;
/* Brings the instance (and the shaders it holds) up to date: UNIFORMS when it changed. */
KI_API KtStatus KiShaderReset(KtShader shader) KI_NOEXCEPT;
/* *flag := 1 when the shader's prototype carries the capability. */
KI_API KtStatus KiShaderHasCapability(KtShader shader, KtNat32 capability, KtBoolean *flag) KI_NOEXCEPT;
/* The interface class of an interface shader (the interfaces module's,
   ki/interfaces.h): its second-smallest capability when below 200, else 100. */
KI_API KtNat32 KiInterfaceGetClass(KtShader shader) KI_NOEXCEPT;

/* Gives the instance the prototype of that name in its class: the data is
   rebuilt (631, 1305, 1358 for a protected instance, 632; KI_STATUS_UNKNOWN_ID). */
KI_API KtStatus KiShaderReplace(KtShader shader, const char *name) KI_NOEXCEPT;
/* Arguments by standard parameter id (1240-1245). */
KI_API KtStatus KiShaderSetArgById(KtShader shader, KtNat32 uid, const KtData *value) KI_NOEXCEPT;
KI_API KtStatus KiShaderGetArgById(KtShader shader, KtNat32 uid, KtData *value) KI_NOEXCEPT;
/* Sets the argument only when its definition is predefined (*set := 1). */
KI_API KtStatus KiShaderSetPredefinedArg(KtShader shader, const char *name, const KtData *value,
                                         KtBoolean *set) KI_NOEXCEPT;
/* Any argument; a name the shader lacks gives an empty value, *found 0 and 0. */
KI_API KtStatus KiShaderGetPredefinedArg(KtShader shader, const char *name, KtData *value,
                                         KtBoolean *found) KI_NOEXCEPT;
/* KiShaderSetArg of "colour" with three floats. */
KI_API KtStatus KiShaderSetColour(KtShader shader, const KtFloat *colour) KI_NOEXCEPT;
/* Without a list: *differs 1 at the first differing visible argument, else 0.
   With one: the count and the names, in a list of the calling thread's module
   state that the next compare overwrites; instances of different prototypes
   give KI_STATUS_UNKNOWN_ID with a list. */
KI_API KtStatus KiShaderCompare(KtShader a, KtShader b, KtNat32 *differs, const char *const **list) KI_NOEXCEPT;
/* *flag := 1 when the name is in the current argument list. */
KI_API KtStatus KvShaderHasArg(KtShader shader, const char *name, KtBoolean *flag) KI_NOEXCEPT;
/* The value of the i-th visible argument. */
KI_API KtStatus KvShaderGetArgByIndex(KtShader shader, KtNat32 index, KtData *value) KI_NOEXCEPT;
KI_API KtStatus KiShaderSetId(KtShader shader, KtNat32 id) KI_NOEXCEPT;
/* The serial id given at creation, or the last set; 0 for null. */
KI_API KtNat32 KiShaderGetId(KtShader shader) KI_NOEXCEPT;
KI_API KtEntity KvShaderGetEntity(KtShader shader) KI_NOEXCEPT;
/* Records a change. */
KI_API KtStatus KvShaderSetEntity(KtShader shader, KtEntity entity) KI_NOEXCEPT;
KI_API KtInt32 KvShaderGetVariableId(KtShader shader) KI_NOEXCEPT;
KI_API KtStatus KvShaderSetVariableId(KtShader shader, KtInt32 id) KI_NOEXCEPT;
/* The prototype's needs-texture-space and needs-ray-tracing flags. */
KI_API KtBoolean KvShaderRequiresTextureSpace(KtShader shader) KI_NOEXCEPT;
KI_API KtBoolean KvShaderRequiresRaytrace(KtShader shader) KI_NOEXCEPT;
/* 1 when any of a material's four shaders needs texture space. */
KI_API KtBoolean KvShadersRequireTextureSpace(KtShader a, KtShader b, KtShader c, KtShader d) KI_NOEXCEPT;
/* The prototype, without a null test. */
KI_API KtShaderPrototype KvShaderPrototypeFromShader(KtShader shader) KI_NOEXCEPT;

/* ---- argument data ---- */

/* The data field as stored (a light's KtGenericLight); null for null. */
KI_API void *KiShaderGetData(KtShader shader) KI_NOEXCEPT;
/* The same without the null test. */
KI_API void *KvShaderGetShaderData(KtShader shader) KI_NOEXCEPT;
KI_API KtStatus KvShaderSetShaderData(KtShader shader, void *data) KI_NOEXCEPT;
/* The argument data, unwrapped for lights. */
KI_API KtShaderData *KvShaderGetData(KtShader shader) KI_NOEXCEPT;
/* A data record for the prototype owned by the instance (null prototype: null and 0). */
KI_API KtStatus KvShaderDataCreate(KtShaderPrototype prototype, KtShader owner, KtShaderData **data) KI_NOEXCEPT;
KI_API KtStatus KvShaderDataDestroy(KtShaderData *data) KI_NOEXCEPT;
/* The address of the named argument's flag word in the owner's data; null for null data. */
KI_API KtNat32 *KvShaderDataGetArgFlagsAddr(KtShaderData *data, const char *name) KI_NOEXCEPT;
/* Out of date until the next reset (KI_STATUS_UNKNOWN_ID for null). */
KI_API KtStatus KvShaderDataMarkInvalid(KtShaderData *data) KI_NOEXCEPT;
/* Every instance out of date until its next reset, as if each had changed:
   for a setting the UNIFORMS entries read (the display gamma). */
KI_API void KvShaderMarkAllInvalid(void) KI_NOEXCEPT;
/* The change stamp of the instance's last recorded change. */
KI_API KtNat32 KvShaderGetLastChangeTime(KtShader shader) KI_NOEXCEPT;
/* The named argument's value copied from one instance into another of the
   same prototype by changing the target's cell in place, when nothing else
   has a say (no hook, no linked parameter, no check or conversion the value
   needs), and its flags after it; unchanged cells are left alone. 0 (*changed
   tells whether anything was written), or KI_STATUS_INFO when the cell copy
   does not apply and the checked set is the caller's. */
KI_API KtStatus KvShaderCopyArgCell(KtShader from, KtShader to, const char *name, KtBoolean *changed) KI_NOEXCEPT;
/* The data's mode ("KVD:default mode"). */
KI_API KtInt32 KvShaderDataGetMode(KtShaderData *data) KI_NOEXCEPT;
KI_API KtShader KvShaderDataGetShader(KtShaderData *data) KI_NOEXCEPT;
/* The interpreter's view of the data: kind and index as KI_SHADER_DATA_... */
KI_API KtStatus KvShaderDataGetArg(KtShaderData *data, KtNat32 kind, KtNat32 index, KtData *out) KI_NOEXCEPT;
KI_API KtStatus KvShaderDataSetArg(KtShaderData *data, KtNat32 kind, KtNat32 index, const KtData *value) KI_NOEXCEPT;
/* The data index of an argument; 0 for none. */
KI_API KtNat32 KvShaderGetArgIndex(KtShader shader, const char *name) KI_NOEXCEPT;
/* The address of the shader's own kept-archive-data cell. */
KI_API void **KvShaderGetUnknownData(KtShader shader) KI_NOEXCEPT;

/* ---- execution ---- */

/* The prototype's shading functions in effect (fixed place; null for null). */
KI_API KtShaderExecuteMethods *KvShaderGetExecuteMethods(KtShader shader) KI_NOEXCEPT;
/* Mode 3 runs the full function in effect, any other the preview one, with
   (prototype, globals, the instance's data, 0) and answers its status;
   KI_STATUS_UNKNOWN_ID for null. */
KI_API KtStatus KvShaderPerformExecution(KtShader shader, void *globals, KtNat32 mode) KI_NOEXCEPT;
/* The numbered entry interface (slots 1-10, 12, 18, 22); cells as each slot reads them. */
KI_API KtStatus KiShaderExecuteEntry(KtShader shader, KtNat32 slot, KtData *cells) KI_NOEXCEPT;
KI_API KtStatus KiShaderPrerender(KtShader shader) KI_NOEXCEPT;
KI_API KtStatus KiShaderPostrender(KtShader shader) KI_NOEXCEPT;
KI_API KtStatus KiShaderInverse(KtShader shader) KI_NOEXCEPT;
KI_API KtStatus KiShaderPrescatter(KtShader shader) KI_NOEXCEPT;
KI_API KtStatus KiShaderPostscatter(KtShader shader) KI_NOEXCEPT;
/* PRERENDER / POSTRENDER of the shader's prototype on another data record
   (the shading core's light records). */
KI_API KtStatus KiShaderAliasPrerender(KtShader shader, void *alias) KI_NOEXCEPT;
KI_API KtStatus KiShaderAliasPostrender(KtShader shader, void *alias) KI_NOEXCEPT;
/* One scattering event; null globals are the calling thread's. The event
   flags go in as the kinds asked for and come back as the kind drawn. */
KI_API KtStatus KiShaderScatter(KtShader shader, void *globals, void *scattering, KtNat32 selector,
                                const KtFloat *incoming, KtFloat *outgoing, KtNat32 *flags,
                                KtFloat *colour) KI_NOEXCEPT;
KI_API KtStatus KiShaderScatterIntegral(KtShader shader, void *globals, KtNat32 selector, const KtFloat *vector,
                                        KtFloat *result) KI_NOEXCEPT;
/* For each instance: its prototype, its data field and its pair in effect. */
KI_API KtStatus KvShaderGetComponents(const KtShader *shaders, KtNat32 count, KtShaderPrototype *prototypes,
                                      void **data, KtShaderExecuteMethods **pairs) KI_NOEXCEPT;
/* The native entry table (15 functions in the record's order). */
KI_API KtFunc *KvShaderGetMethods(KtShader shader) KI_NOEXCEPT;
/* The representation record of a code kind, or null. */
KI_API void *KvShaderGetExternalMethods(KtShader shader, KtNat32 kind) KI_NOEXCEPT;
/* Uniform definitions sharing a flag bit with the mask (0: all), in a new
   array released with KvShaderReleaseUniforms. */
KI_API KtStatus KvShaderGetUniforms(KtShader shader, KtNat32 mask, KtParameterDef **list,
                                    KtNat32 *count) KI_NOEXCEPT;
KI_API KtStatus KvShaderReleaseUniforms(KtParameterDef *list) KI_NOEXCEPT;
KI_API KtStatus KvShaderGetUniformDataById(KtShader shader, KtNat32 index, KtData *out) KI_NOEXCEPT;
/* GPU texts: kinds 2 (Cg) and 3 (GLSL) give the FULL text, 100 and 101 the
   library source of the code info; hexadecimal texts are decoded once. */
KI_API KtStatus KvShaderGetSource(KtShader shader, KtNat32 kind, const char **text) KI_NOEXCEPT;
/* The null-ended GPU library names of the code info of a kind, or null. */
KI_API KtStatus KvShaderGetRealTimeLibUse(KtShader shader, KtNat32 kind, char ***libraries) KI_NOEXCEPT;

/* ---- readers through a context-providing prototype ---- */

/* (access kind, value name) of the 51 readers KiShaderContextGet<name>. */
#define KI_SHADER_CONTEXT_READERS(X) \
  X(100, Ci) \
  X(101, Co) \
  X(102, Cb) \
  X(103, Ti) \
  X(104, To) \
  X(105, Pw) \
  X(106, P) \
  X(107, E) \
  X(108, Ng) \
  X(109, N) \
  X(110, I) \
  X(111, s) \
  X(112, t) \
  X(113, dPds) \
  X(114, dPdt) \
  X(115, xi) \
  X(116, yi) \
  X(117, xp) \
  X(118, yp) \
  X(119, unitI) \
  X(120, modI) \
  X(121, reverse) \
  X(122, alpha) \
  X(123, u) \
  X(124, v) \
  X(125, dPdu) \
  X(126, dPdv) \
  X(127, du) \
  X(128, dv) \
  X(129, ds) \
  X(130, dt) \
  X(131, phong_power) \
  X(132, specular_power) \
  X(133, kgauss) \
  X(134, kmean) \
  X(135, kabs) \
  X(136, kmin) \
  X(137, kmax) \
  X(138, xf) \
  X(139, yf) \
  X(140, Fwidth) \
  X(141, Fheight) \
  X(142, Bi) \
  X(143, Bo) \
  X(144, xs) \
  X(146, ys) \
  X(147, inside_solid) \
  X(148, inside_shadow) \
  X(149, glob_kt) \
  X(150, sample_type) \
  X(152, Ni)

/* Each reads one shading value through the access function the prototype
   set for its kind; 0x40000022 without an instance or a function. */
#define KI_SHADER_DECLARE_READER(kind, name) KI_API KtStatus KiShaderContextGet##name(KtShader shader, void *out) KI_NOEXCEPT;
KI_SHADER_CONTEXT_READERS(KI_SHADER_DECLARE_READER)
#undef KI_SHADER_DECLARE_READER

/* ---- change clock and duplicates ---- */

/* The shader time of the calling thread's context (starts at 1). */
KI_API KtNat32 KvShaderCurrentTime(void) KI_NOEXCEPT;
/* The time before adding 1; every validated argument change advances it. */
KI_API KtNat32 KvShaderAdvanceTime(void) KI_NOEXCEPT;
/* Moves the clock on by 0xfffff. */
KI_API void KvShaderTimeWarp(void) KI_NOEXCEPT;
KI_API void KvShaderResetTime(void) KI_NOEXCEPT;
/* A record with the same field values (same data, no use taken), for
   snapshots; null when memory runs out. Freed with KvShaderDuplicateDestroy. */
KI_API KtShader KvShaderDuplicateExact(KtShader shader) KI_NOEXCEPT;
KI_API KtStatus KvShaderDuplicateDestroy(KtShader duplicate) KI_NOEXCEPT;
/* Hands a shader read inside the holder's argument to the holder, which
   releases it with itself: the caller's use of a part seen for the first
   time passes to the holder; a part already held elsewhere (a reference the
   file shares) gets a use of the holder's own. From then on every instance
   that stores the part in an argument (a copy of the holder too) keeps a
   use of it until it goes. 18 for a null holder or part or the holder
   itself, KI_STATUS_NO_MEMORY without memory (the part stays the
   caller's). */
KI_API KtStatus KvShaderHoldPart(KtShader holder, KtShader part) KI_NOEXCEPT;
/* Sets an argument read from a file as KiShaderSetArg does. An argument
   that owns its shader (copied with its holder) gives up the shader it
   held, which its instance made for itself on load: that one is released
   (a held part stays its holder's). */
KI_API KtStatus KvShaderSetReadArg(KtShader shader, const char *name, const KtData *value) KI_NOEXCEPT;
/* Whether the shader is a part some holder was handed. */
KI_API KtBoolean KvShaderPartIsHeld(KtShader part) KI_NOEXCEPT;
/* The size of an instance record. */
KI_API KtNat32 KvShaderMemory(void) KI_NOEXCEPT;

/* ---- placeholders ---- */

/* Non-zero when the shader's prototype is named "unknown". */
KI_API KtBoolean KvShaderIsUnknown(KtShader shader) KI_NOEXCEPT;
/* A placeholder of that class keeping the stored class, version and name;
   substitute (or null) is owned by it. Arguments are kept as they are set. */
KI_API KtShader KvUnknownShaderCreate(KtNat32 class_id, KtVersion version, const char *name,
                                      KtShader substitute) KI_NOEXCEPT;
/* The stored class, version and name, and the names of the kept arguments
   (an array the next call overwrites; null when none). */
KI_API KtStatus KvUnknownShaderEnquire(KtShader shader, KtNat32 *class_id, KtVersion *version, const char **name,
                                       KtNat32 *count, const char *const **names) KI_NOEXCEPT;
/* Copies a kept argument; KI_STATUS_FAIL when absent. */
KI_API KtStatus KvUnknownShaderGetArg(KtShader shader, const char *name, KtData *value) KI_NOEXCEPT;
/* Keeps a value under the name (string values copied, a shader value owned
   from a successful set on); KI_STATUS_FATAL_NO_MEMORY without memory. */
KI_API KtStatus KvUnknownShaderSetArg(KtShader shader, const char *name, const KtData *value) KI_NOEXCEPT;
KI_API KtBoolean KvUnknownShaderIsSealed(KtShader shader) KI_NOEXCEPT;
KI_API KtBoolean KvUnknownShaderArgIsSealed(KtShader shader, const char *name) KI_NOEXCEPT;
KI_API KtStatus KvUnknownShaderArgSeal(KtShader shader, const char *name) KI_NOEXCEPT;
/* The address of the kept argument's unknown-archive-data cell, or null. */
KI_API void **KvUnknownShaderGetArgUnknownDataPtr(KtShader shader, const char *name) KI_NOEXCEPT;
/* One more instance shares the placeholder's record (copies). */
KI_API KtStatus KvUnknownShaderIncrementDataUseCount(KtShader shader) KI_NOEXCEPT;
/* Drops the instance's use of its record and clears "shader data"; a value
   that is not a placeholder record is left alone. */
KI_API KtStatus KvUnknownShaderDataDestroy(KtShader shader) KI_NOEXCEPT;

/* ---- data dictionary (KI_CALL_BACK_SHADERDB_DICTIONARY_*) ---- */

/* The one dictionary of standard definitions; made empty on the first call. */
KI_API void *KiDataDictionaryGet(KtInt32 kind) KI_NOEXCEPT;
/* Fills an empty dictionary with a prototype of class KI_SHADER_CLASS_DICTIONARY
   (KI_STATUS_NOT_SUPPORTED when filled). */
KI_API KtStatus KiDataDictionaryAdd(void *dictionary, KtHistory identity, KtCollection parameters,
                                    KtCollection histories) KI_NOEXCEPT;
/* The definition of uid; null and 0 for an unfilled dictionary. */
KI_API KtStatus KiDataDictionaryFindDefinition(void *dictionary, KtNat32 uid, KtParameterDef *definition) KI_NOEXCEPT;
KI_API KtStatus KiDataDictionaryFindHistory(void *dictionary, KtNat32 uid, KtParameterHistory *history) KI_NOEXCEPT;
KI_API void KiDataDictionaryDestroy(void *dictionary) KI_NOEXCEPT;
KI_API KtShaderPrototype KvDataDictionaryGetShaderProto(void *dictionary) KI_NOEXCEPT;

KI_END_DECLS

#endif
