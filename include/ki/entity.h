/*
** The session manager's public entity interface: the Ki functions through
** which applications and other modules create, find, read, change, save
** and destroy entities, manage classes, masks and sessions, and look up
** the shader table. Each function enters the session manager's interface
** guard, checks its arguments and calls one core operation.
**
** Every function answers a "refused" value when the guard refuses the call
** (the module is not initialised) and a "bad" value for rejected arguments;
** both are named beside each function. An empty string is one that the
** generic-string service reports as null or empty.
**
** Shader arguments of the creators are shader instances or shader-table
** indices: 1 to KI_SHADER_INDEX_LAST is an index, any larger value a
** shader. KiEntityGetVariable, KiEntityFind and KiEntityIsType are
** declared in ki/session.h, which this header includes.
*/
#ifndef KI_ENTITY_H
#define KI_ENTITY_H

#include <stdint.h>
#include <stdio.h>

#include "ki/api.h"
#include "ki/entity_core.h"
#include "ki/gstring.h"
#include "ki/handles.h"
#include "ki/session.h"
#include "ki/types.h"

KI_BEGIN_DECLS

typedef struct KtEntitySearch KtEntitySearch;
typedef struct KtEntityArchive KtEntityArchive;

#define KI_SHADER_INDEX_LAST 8191u /* the largest shader argument taken as a table index */

/* Stream functions of KiEntityRead and KiEntityWrite. */
typedef KtStatus (*KtEntityStreamFunc)(void *buffer, KtNat32 length, FILE *stream);
/* A filter of KiEntityFind: non-zero keeps the entity. */
typedef KtInt32 (*KtEntityFilterFunc)(KtEntity entity, void *argument);

/* ---- entities and the tree (refused null / 0x40000082 / -1 / 0) ---- */

/* A parentless entity of the class (bad: null class). */
KI_API KtEntity KiEntityCreate(const char *name, KtEntityClassRecord *entity_class, void *data) KI_NOEXCEPT;
/* An entity of the user class of that name wrapping the shader (bad: null). */
KI_API KtEntity KiEntityCreateUser(const char *name, const char *class_name, KtShader shader) KI_NOEXCEPT;
/* Destroys the entity (bad: 0x20000012 for null). */
KI_API KtStatus KiEntityDestroy(KtEntity entity) KI_NOEXCEPT;
/* A copy; an empty name counts as none. */
KI_API KtEntity KiEntityCopy(KtEntity entity, const char *name) KI_NOEXCEPT;
/* A new handle linked to the same item. */
KI_API KtEntity KiEntityLink(KtEntity entity, const char *name) KI_NOEXCEPT;
KI_API KtEntity KiEntityCreateCopy(const char *name, KtEntity entity, KtNat32 flags) KI_NOEXCEPT;
/* Assigns source to target (bad: both null). */
KI_API KtStatus KiEntityAssign(KtEntity target, KtEntity source, KtNat32 flags) KI_NOEXCEPT;
/* Merges source into target and destroys it; the target (bad: both null). */
KI_API KtEntity KiEntityMerge(KtEntity target, KtEntity source, const _KtMask *types, KtNat32 flags) KI_NOEXCEPT;
/* Places, moves or takes out entity under parent beside neighbour. */
KI_API KtStatus KiEntitySetEntity(KtEntity parent, KtEntity entity, KtEntity neighbour, KtNat32 flags) KI_NOEXCEPT;
/* The children into *list (cleared first); their number, -1 refused or bad. */
KI_API KtInt32 KiEntityGetChildren(KtEntity entity, const _KtMask *mask, KtNat32 flags, KtEntityRef *list) KI_NOEXCEPT;
/* Searches with a search record; a given list output is cleared first. */
KI_API KtStatus KiEntitySearch(KtEntity root, KtEntitySearch *search, KtInt32 *count, KtEntityRef *list) KI_NOEXCEPT;
/* Non-zero for a leaf; 1 for null and when refused. */
KI_API KtBoolean KiEntityIsLeaf(KtEntity entity) KI_NOEXCEPT;
/* The type index (of the final target for a reference); *reference 2 for
   a reference with a target, else 0. */
KI_API KtNat32 KiEntityGetType(KtEntity entity, KtNat32 *reference) KI_NOEXCEPT;
/* Brings the entity up to date: its update state (0 refused or null). */
KI_API KtNat32 KiEntityUpdate(KtEntity entity, KtInt32 flags) KI_NOEXCEPT;
KI_API KtStatus KiEntityPurge(KtEntity entity, KtNat32 flags) KI_NOEXCEPT;
/* Writes a variable (bad: id 0, or null value without the probe bit). */
KI_API KtStatus KiEntitySetVariable(KtEntity entity, KtNat32 variable, KtData *value) KI_NOEXCEPT;
/* Runs an action; the further arguments follow the action id (a double is
   one argument). */
KI_API KtStatus KiEntityAction(KtEntity entity, KtNat32 action, ...) KI_NOEXCEPT;
/* The same with the caller's argument list. */
KI_API KtStatus KvEntityAction(KtEntity entity, KtNat32 action, va_list args) KI_NOEXCEPT;
KI_API KtStatus KiEntityGetUserData(KtEntity entity, const void *key, KtNat32 flags, KtData *value) KI_NOEXCEPT;
/* (bad: key and value both null) */
KI_API KtStatus KiEntitySetUserData(KtEntity entity, const void *key, KtNat32 flags, KtData *value) KI_NOEXCEPT;
KI_API KtStatus KiEntityDebug(KtEntity entity, KtNat32 flags) KI_NOEXCEPT;
/* Reads a tree: null stream standard input, null function the file reader. */
KI_API KtEntity KiEntityRead(FILE *stream, KtEntityStreamFunc read, KtNat32 flags) KI_NOEXCEPT;
/* Writes a tree: null stream standard output, null function the file writer. */
KI_API KtStatus KiEntityWrite(KtEntity entity, FILE *stream, KtEntityStreamFunc write, KtNat32 flags) KI_NOEXCEPT;
/* (bad: an empty name) */
KI_API KtEntity KiEntityRestore(const char *file) KI_NOEXCEPT;
/* Saves an archive, or a plain entity to a named file (bad: null entity,
   no name for a plain entity). */
KI_API KtStatus KiEntitySave(KtEntity entity, const char *file) KI_NOEXCEPT;
/* An archive entity; needs a file name or a root. */
KI_API KtEntity KiEntityCreateArchive(const char *name, const char *file, KtEntity root) KI_NOEXCEPT;

/* ---- creators (refused null; every failure null) ---- */

KI_API KtEntity KiEntityCreateReference(const char *name, KtEntity target) KI_NOEXCEPT;
KI_API KtEntity KiEntityCreateDirectory(const char *name, KtNat32 flags) KI_NOEXCEPT;
KI_API KtEntity KiEntityCreateScenery(const char *name, KtNat32 flags) KI_NOEXCEPT;
KI_API KtEntity KiEntityCreateScheme(const char *name, void *first, void *second) KI_NOEXCEPT;
KI_API KtEntity KiEntityCreatePlugIn(const char *name, void *plug_in, void *arguments) KI_NOEXCEPT;
/* kind 4: a null-terminated chain of (entry, next) nodes; kind 3: a
   circular list of (next, entry) nodes; every entry set. */
KI_API KtEntity KiEntityCreatePrimitive(const char *name, KtNat32 kind, void *primitives) KI_NOEXCEPT;
/* Each entity given must serve its decal variable. */
KI_API KtEntity KiEntityCreateDecal(const char *name, KtEntity e1, KtEntity e2, KtEntity e3, KtEntity e4) KI_NOEXCEPT;
KI_API KtStatus KiDecalDestroy(KtEntity decal) KI_NOEXCEPT;
/* A material entity of a material, or of a preset 1 to 7. */
KI_API KtEntity KiEntityCreateMaterial(const char *name, KtMaterial material) KI_NOEXCEPT;
/* A null shader stands for a copy of the default texture-space shader. */
KI_API KtEntity KiEntityCreateTextureSpace(const char *name, KtShader shader) KI_NOEXCEPT;
/* Creators from a shader or table index; the entity owns the shader. */
KI_API KtEntity KiEntityCreateShader(const char *name, KtShader shader) KI_NOEXCEPT;
KI_API KtEntity KiEntityCreateForeground(const char *name, KtShader shader) KI_NOEXCEPT;
KI_API KtEntity KiEntityCreateBackground(const char *name, KtShader shader) KI_NOEXCEPT;
KI_API KtEntity KiEntityCreateLight(const char *name, KtShader shader) KI_NOEXCEPT;
KI_API KtEntity KiEntityCreateToneMap(const char *name, KtShader shader) KI_NOEXCEPT;
KI_API KtEntity KiEntityCreatePostprocess(const char *name, KtShader shader) KI_NOEXCEPT;
KI_API KtEntity KiEntityCreateLightStudio(const char *name, KtShader shader) KI_NOEXCEPT;
KI_API KtEntity KiEntityCreateScene(const char *name, KtShader shader) KI_NOEXCEPT;
KI_API KtEntity KiEntityCreateEnvironment(const char *name, KtShader shader) KI_NOEXCEPT;
KI_API KtEntity KiEntityCreateRadiosityRef(const char *name, KtShader shader) KI_NOEXCEPT;
KI_API KtEntity KiEntityCreateRenderStyle(const char *name, KtShader shader) KI_NOEXCEPT;
KI_API KtEntity KiEntityCreateRPCObject(const char *name, KtShader shader) KI_NOEXCEPT;
KI_API KtEntity KiEntityCreateView(const char *name, KtShader shader) KI_NOEXCEPT;
KI_API KtEntity KiEntityCreateProceduralGeometry(const char *name, KtShader shader) KI_NOEXCEPT;
KI_API KtEntity KiEntityCreateControlInterface(const char *name, KtShader shader) KI_NOEXCEPT;
KI_API KtEntity KiEntityCreateRadiosityControl(const char *name, KtShader shader) KI_NOEXCEPT;
/* The entity of that type a primitive is associated with (bad: null or 0). */
KI_API KtEntity KiPrimitiveGetEntity(KtPrim primitive, KtNat32 type) KI_NOEXCEPT;
/* With a type the entity is null (clear) or of that type; with type 0 it
   is given and its own type decides. */
KI_API KtStatus KiPrimitiveSetEntity(KtPrim primitive, KtNat32 type, KtEntity entity) KI_NOEXCEPT;

/* ---- reference lists ---- */

/* Frees the nodes, not the entities. */
KI_API KtStatus KiEntityRefDestroy(KtEntityRef list) KI_NOEXCEPT;
/* The new head (bad: null entity). */
KI_API KtEntityRef KiEntityRefPrepend(KtEntityRef list, KtEntity entity) KI_NOEXCEPT;
/* Plain field reads and writes, no guard. */
KI_API KtEntity KiEntityRefGetEntity(KtEntityRef node) KI_NOEXCEPT;
KI_API KtEntityRef KiEntityRefGetNext(KtEntityRef node) KI_NOEXCEPT;
KI_API void KiEntityRefSetEntity(KtEntityRef node, KtEntity entity) KI_NOEXCEPT;
KI_API void KiEntityRefSetNext(KtEntityRef node, KtEntityRef next) KI_NOEXCEPT;

/* ---- classes ---- */

KI_API KtEntityClassRecord *KiEntityClassCreate(const char *name) KI_NOEXCEPT;
/* A user class wrapping the shader prototype of the second name. */
KI_API KtEntityClassRecord *KiEntityClassCreateUser(const char *name, const char *prototype) KI_NOEXCEPT;
KI_API KtStatus KiEntityClassDestroy(KtEntityClassRecord *entity_class) KI_NOEXCEPT;
KI_API KtStatus KiEntityClassSetCallBack(KtEntityClassRecord *entity_class, KtNat32 slot, void *function) KI_NOEXCEPT;
KI_API KtStatus KiEntityClassGetAttribute(KtEntityClassRecord *entity_class, KtNat32 kind, KtData *value) KI_NOEXCEPT;
KI_API KtStatus KiEntityClassSetAttribute(KtEntityClassRecord *entity_class, KtNat32 kind, KtData *value) KI_NOEXCEPT;
/* The type index of the class of that name (bad: 0x20000012 for null). */
KI_API KtNat32 KiEntityClassGetType(const char *name) KI_NOEXCEPT;

/* ---- masks ---- */

KI_API _KtMask *KiMaskOperation(_KtMask *mask, KtNat32 operation, KtNat32 count, const KtNat32 *flags) KI_NOEXCEPT;
/* One flag follows the operation. */
KI_API _KtMask *KiMaskFlagOperation(_KtMask *mask, KtNat32 operation, ...) KI_NOEXCEPT;
KI_API _KtMask *KiMaskBinaryOperation(_KtMask *mask, KtNat32 operation, const _KtMask *second) KI_NOEXCEPT;
/* The count of flags; a KtNat32 ** follows the mask: null (count only), pointing
   at null (receives the shared listing) or at the caller's array. */
KI_API KtInt32 KiMaskGetFlags(const _KtMask *mask, ...) KI_NOEXCEPT;
KI_API _KtMask *KiCapsMaskGetEntityMask(const void *caps_mask) KI_NOEXCEPT;
KI_API void *KiEntityMaskGetCapsMask(const _KtMask *mask, KtNat32 selector) KI_NOEXCEPT;

/* ---- shader table (an index of 0 means none) ---- */

KI_API KtNat32 KiShaderGetIndex(const char *name) KI_NOEXCEPT;
KI_API KtNat32 KiShaderStringGetIndex(const char *shader, const char *argument, const char *value) KI_NOEXCEPT;
KI_API const char *KiShaderIndexGetString(KtNat32 index) KI_NOEXCEPT;
KI_API const char *KiShaderIndexGetHelpString(KtNat32 index) KI_NOEXCEPT;
KI_API KtStatus KiShaderEnumGetIndices(KtNat32 index, KtInt32 *count, KtNat32 **indices) KI_NOEXCEPT;
/* The entry's first three words and the address of the rest of its record. */
KI_API KtStatus KiShaderEnquireByIndex(KtNat32 index, KtNat32 *first, KtNat32 *second, KtNat32 *third,
                                       void **rest) KI_NOEXCEPT;
/* A shader of the entry (class 0: the entry's own). */
KI_API KtShader KiShaderCreateByIndex(KtNat32 class_id, KtNat32 index) KI_NOEXCEPT;
KI_API KtStatus KiShaderQueryArgByIndex(KtShader shader, KtNat32 argument, KtNat32 filter, KtData *value) KI_NOEXCEPT;
KI_API KtStatus KiShaderSetArgByIndex(KtShader shader, KtNat32 argument, KtData *value) KI_NOEXCEPT;
KI_API KtStatus KiShaderCapabilitiesGetIndices(KtNat32 capability, KtInt32 *count, KtNat32 **indices,
                                               void **extra) KI_NOEXCEPT;
KI_API KtStatus KiShaderClassGetIndices(const char *class_name, KtNat32 selector, KtInt32 *count, KtNat32 **indices,
                                        void **extra) KI_NOEXCEPT;

/* ---- sessions, application and text ---- */

/* The current session, or null. */
KI_API KtEntity KiSessionGet(void) KI_NOEXCEPT;
/* Makes a session (or none) current; 0 when it is already (bad: the value
   1 or a non-session). */
KI_API KtStatus KiSessionSet(KtEntity session) KI_NOEXCEPT;
KI_API KtEntity KiSessionLookup(const char *name) KI_NOEXCEPT;
/* With a file the name defaults to the file name. */
KI_API KtEntity KiEntityCreateSession(const char *name, const char *file) KI_NOEXCEPT;
/* session 0: the current one, 1: the application; the driver must resolve. */
KI_API KtEntity KiEntityCreateSessionView(const char *name, KtEntity session, uintptr_t driver, void *device,
                                          void *view) KI_NOEXCEPT;
/* Null: the current session; none or 1 detaches the view. */
KI_API KtStatus KiSessionViewSetSession(KtEntity view, KtEntity session) KI_NOEXCEPT;
/* The same as KiSessionNotify with the caller's argument list. */
KI_API KtStatus KvSessionNotify(void *session, KtNat32 notification_class, KtNat32 message, KtData *result,
                                va_list args) KI_NOEXCEPT;
/* Sends notification class 0, message 9 with (text, entity, second text). */
KI_API KtNat32 KiSesmanAssert(const char *text, KtEntity entity, const char *second) KI_NOEXCEPT;
/* Through module 11 when it runs, else to the standard error stream. */
KI_API KtStatus KiSessionTextOutput(const char *text) KI_NOEXCEPT;
/* One line of at most size characters; its length, 0 at end of input. */
KI_API KtInt32 KiSessionTextInput(char *buffer, KtInt32 size) KI_NOEXCEPT;
KI_API void *KiSessionCreateDevice(const char *name, void *a, void *b, void *c, void *d) KI_NOEXCEPT;
KI_API KtStatus KiSessionDestroyDevice(void *a, void *b, void *c, void *d) KI_NOEXCEPT;
KI_API KtStatus KiRenderQueueAction(KtNat32 action, void *argument) KI_NOEXCEPT;
KI_API KtInt32 KiApplicationGetThreadID(void) KI_NOEXCEPT;
/* Kinds 1-4 change search list 2, every other kind list 0. */
KI_API KtStatus KiApplicationModifyPath(KtNat32 kind, const char *path, KtNat32 operation, KtNat32 *out) KI_NOEXCEPT;
/* The text of a message in the calling thread's buffer, valid until the
   thread's next call; null when there is none. */
KI_API KtGString KiMessageIdGetGString(KtNat32 id) KI_NOEXCEPT;
KI_API KtGString KiGStringCreate(const char *text) KI_NOEXCEPT;
KI_API KtStatus KiGStringDestroy(KtGString text) KI_NOEXCEPT;

KI_END_DECLS

#endif
