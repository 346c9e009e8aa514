/*
** Plug-ins (module 148, "kiplugin") and the plug-in database (module 158,
** "kiplgdb"): the plug-in object with its named "KVD:" arguments, its
** validation against the engine version, use counts and lists of plug-ins;
** the class handlers that decide what initialising, enabling, disabling
** and unloading a plug-in of a class does; the shader-plug-in operations
** and the bytecode run-time call.
**
** Named arguments: a key must contain "KVD" and then equal one of the
** names exactly ("KVD:class", "KVD:name", ...), else KI_STATUS_NOT_SUPPORTED.
** A get fills the out cell's type code and first value word; a set takes
** the value cell's first word whatever its type code and copies only the
** strings. Nothing here locks: plug-ins and the handler registry are
** changed from one thread at a time.
*/
#ifndef KI_PLUGIN_H
#define KI_PLUGIN_H

#include "ki/containers.h"
#include "ki/handles.h"
#include "ki/plugin_ids.h"
#include "ki/types.h"
#include "ki/version.h"

KI_BEGIN_DECLS

typedef struct _KtPlugIn *KtPlugIn;
typedef struct _KtPlugInHandler *KtPlugInHandler;

/* A handler's initialise function: (plug-in, the two pointers given to KiPlugInInitialise). */
typedef KtStatus (*KtPlugInInitialiseFunc)(KtPlugIn plugin, void *a, void *b);
/* A handler's enable, disable and unload functions. */
typedef KtStatus (*KtPlugInActionFunc)(KtPlugIn plugin);
/* Releases a plug-in's payload when the plug-in is destroyed. */
typedef KtStatus (*KtPlugInDestructorFunc)(KtPlugIn plugin, void *data);
/* Registers a native plug-in's shader (KiPlugInShaderInitialise); its result is not used. */
typedef KtStatus (*KtPlugInShaderRegisterFunc)(void);

/* The modules' entries (protocol 4). */
KI_API KtStatus KiEntryPlugIn(KtNat32 query, KtData *answer) KI_NOEXCEPT;
KI_API KtStatus KiEntryPlugInDataBase(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* ---- Plug-in objects ---- */

/* A new plug-in of class KI_PLUGIN_CLASS_NONE with use count 1; null when exhausted. */
KI_API KtPlugIn KiPlugInCreate(void) KI_NOEXCEPT;
/* Drops one use; the last destroys the object and its payload (never calls unload). */
KI_API KtStatus KiPlugInDestroy(KtPlugIn plugin) KI_NOEXCEPT;
/* Takes one more use. */
KI_API KtStatus KvPlugInIncrementUseCount(KtPlugIn plugin) KI_NOEXCEPT;
/* Reads a named argument; `in` names the locale for "KVD:locale_info" only. */
KI_API KtStatus KiPlugInGetArg(KtPlugIn plugin, const char *key, const KtData *in, KtData *out) KI_NOEXCEPT;
/* Sets a named argument; `in` names the locale for "KVD:locale_info" only. */
KI_API KtStatus KiPlugInSetArg(KtPlugIn plugin, const char *key, const KtData *in, const KtData *value) KI_NOEXCEPT;
/* Validity 0 (usable) or KI_PLUGIN_NEEDS_NEWER_ENGINE; the low 12 bits of versions are ignored. */
KI_API KtStatus KiPlugInValidate(KtPlugIn plugin, KtNat32 *validity) KI_NOEXCEPT;
/* Initialises through the class's handler, handing it a and b (the engine's call-back getter and setter). */
KI_API KtStatus KiPlugInInitialise(KtPlugIn plugin, void *a, void *b) KI_NOEXCEPT;
/* Clears the initialised mark; calls nothing. */
KI_API KtStatus KiPlugInTerminate(KtPlugIn plugin) KI_NOEXCEPT;
/* Enable, disable and unload through the class's handler; 2 when the class has none. */
KI_API KtStatus KvPlugInEnable(KtPlugIn plugin) KI_NOEXCEPT;
KI_API KtStatus KvPlugInDisable(KtPlugIn plugin) KI_NOEXCEPT;
KI_API KtStatus KvPlugInUnload(KtPlugIn plugin) KI_NOEXCEPT;

/* ---- Lists of plug-ins (rings of _gref whose items are plug-ins) ---- */

/* A one-node list holding plugin; null when exhausted. */
KI_API _gref *KiPlugInReferenceCreate(KtPlugIn plugin) KI_NOEXCEPT;
/* The two lists joined. */
KI_API _gref *KiPlugInReferenceAppend(_gref *list, _gref *other) KI_NOEXCEPT;
/* As KiGenericReferenceRemove: the first node detached into *node (not freed), the rest answered. */
KI_API _gref *KiPlugInReferenceRemove(_gref *list, _gref **node) KI_NOEXCEPT;
/* Frees every node; a nonzero destroy also destroys every plug-in. */
KI_API KtStatus KiPlugInReferenceDestroy(_gref *list, KtBoolean destroy) KI_NOEXCEPT;

/* ---- Class handlers ---- */

/* A new handler: class 0, enabled, no functions, no archive tag; null when exhausted. */
KI_API KtPlugInHandler KiPlugInHandlerCreate(void) KI_NOEXCEPT;
/* Frees a handler that is no longer registered. */
KI_API KtStatus KiPlugInHandlerDestroy(KtPlugInHandler handler) KI_NOEXCEPT;
KI_API KtStatus KiPlugInHandlerGetArg(KtPlugInHandler handler, const char *key, KtData *out) KI_NOEXCEPT;
KI_API KtStatus KiPlugInHandlerSetArg(KtPlugInHandler handler, const char *key, const KtData *value) KI_NOEXCEPT;
/* Registers handler under plugin_class (replacing, not destroying, an earlier one); null unregisters. */
KI_API KtStatus KiPlugInHandlerSet(KtPlugInHandler handler, KtNat32 plugin_class) KI_NOEXCEPT;
/* The handler registered for plugin_class, or null. */
KI_API KtPlugInHandler KiPlugInHandlerGet(KtNat32 plugin_class) KI_NOEXCEPT;
/* Sets the enabled field of the class's handler; 0 makes its plug-ins' actions do nothing. */
KI_API KtStatus KiPlugInClassEnable(KtNat32 plugin_class, KtBoolean enabled) KI_NOEXCEPT;

/* ---- Shader plug-ins ---- */

/* A shader reference is (prototype or null, shader class id, name); a null
   prototype is looked up by class and name. */
KI_API KtStatus KiPlugInShaderEnable(KtShaderPrototype prototype, KtNat32 shader_class, const char *name) KI_NOEXCEPT;
KI_API KtStatus KiPlugInShaderDisable(KtShaderPrototype prototype, KtNat32 shader_class, const char *name) KI_NOEXCEPT;
KI_API KtStatus KiPlugInShaderUnload(KtShaderPrototype prototype, KtNat32 shader_class, const char *name) KI_NOEXCEPT;
/* Runs a native plug-in's shader registration and announces the shader it made. */
KI_API KtStatus KiPlugInShaderInitialise(KtPlugInShaderRegisterFunc reg, KtNat32 shader_class,
                                         const char *name) KI_NOEXCEPT;

/* Calls a bytecode shader method of the given kind with its argument cells. */
KI_API KtStatus KiRunTimeInterpCallFunction(void *method, KtNat32 kind, KtData *arguments,
                                            KtData *result) KI_NOEXCEPT;

KI_END_DECLS


#endif
