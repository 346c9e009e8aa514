/*
** Model states of the shading module (5): snapshots of what the module
** knows of the scene (view, grounds, materials, texture spaces, geometry,
** lights, tones, controls, light groups), kept so that a later snapshot
** can be compared with an earlier one between renders.
**
** A state holds class instances, a class instance holds objects keyed by
** id; every level runs its store, update, enquire, compare and destroy
** through a table of five callbacks (kinds KI_MODEL_STATE_CALL_BACK_...).
** Lists handed out by compares and enquiries belong to the state's list
** cache and stay valid until the next list-producing call on that state.
**
** One thread at a time, between renders: nothing here takes a lock.
*/
#ifndef KI_SHADING_MODEL_STATE_H
#define KI_SHADING_MODEL_STATE_H

#include "ki/handles.h"
#include "ki/shading_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

typedef struct _KtModelState *KtModelState;
typedef struct _KtModelStateClassInstance *KtModelStateClassInstance;
typedef struct _KtModelStateObject *KtModelStateObject;

/* Callback shapes by kind; target is a state, class instance or object. */
typedef KtStatus (*KtModelStateStoreFunc)(void *target, KtNat32 kind, KtData *data);
typedef KtStatus (*KtModelStateUpdateFunc)(void *target, KtNat32 class_id, KtNat32 object_id, KtData *value);
typedef KtStatus (*KtModelStateEnquireFunc)(void *target, KtNat32 class_id, KtNat32 object_id, KtData *extra,
                                            KtData *result);
typedef KtStatus (*KtModelStateCompareFunc)(void *left, void *right, KtNat32 class_id, KtNat32 object_id,
                                            KtData *request, KtData *result);
typedef KtStatus (*KtModelStateDestroyFunc)(void *target);

/* ---- Model states ---- */

/* A new state holding the ten built-in classes; null on failure. */
KI_API KtModelState KiModelStateCreate(void) KI_NOEXCEPT;
/* Destroys the state and everything stored in it. */
KI_API KtStatus KiModelStateDestroy(KtModelState state) KI_NOEXCEPT;
/* Stores the scene (kind 0x50000) or the classes of a bit-field mask. */
KI_API KtStatus KiModelStateStore(KtModelState state, KtNat32 kind, KtData *data) KI_NOEXCEPT;
KI_API KtStatus KiModelStateUpdate(KtModelState state, KtNat32 class_id, KtNat32 object_id, KtData *value) KI_NOEXCEPT;
KI_API KtStatus KiModelStateEnquire(KtModelState state, KtNat32 class_id, KtNat32 object_id, KtData *extra,
                                    KtData *result) KI_NOEXCEPT;
/* Compares two stored states, a class of both or an object of both. */
KI_API KtStatus KiModelStateCompare(KtModelState left, KtModelState right, KtNat32 class_id, KtNat32 object_id,
                                    KtData *request, KtData *result) KI_NOEXCEPT;
/* Nominal bytes held by the state; 0 for null. */
KI_API KtNat32 KiModelStateMemory(KtModelState state) KI_NOEXCEPT;
KI_API KtStatus KiModelStateAddClass(KtModelState state, KtModelStateClassInstance instance) KI_NOEXCEPT;
/* Always KI_STATUS_MODEL_STATE_UNSUPPORTED. */
KI_API KtStatus KiModelStateRemoveClass(KtModelState state, KtModelStateClassInstance instance) KI_NOEXCEPT;
KI_API KtModelStateClassInstance KiModelStateGetClass(KtModelState state, KtNat32 class_id) KI_NOEXCEPT;
/* The most recently added class first, then the others in the order added. */
KI_API KtModelStateClassInstance KiModelStateGetFirstClass(KtModelState state) KI_NOEXCEPT;
KI_API KtModelStateClassInstance KiModelStateGetNextClass(KtModelState state,
                                                          KtModelStateClassInstance instance) KI_NOEXCEPT;
KI_API KtStatus KiModelStateSetCallBack(KtModelState state, KtNat32 kind, KtFunc function) KI_NOEXCEPT;
KI_API KtStatus KiModelStateGetCallBack(KtModelState state, KtNat32 kind, KtFunc *out) KI_NOEXCEPT;
KI_API KtStatus KiModelStateSetId(KtModelState state, KtNat32 id) KI_NOEXCEPT;
KI_API KtNat32 KiModelStateGetId(KtModelState state) KI_NOEXCEPT;
KI_API void kv_si_model_state_debug_print(void) KI_NOEXCEPT;

/* ---- Registered classes ---- */

KI_API KtStatus KiModelStateClassCreate(KtNat32 class_id) KI_NOEXCEPT;
KI_API KtStatus KiModelStateClassDestroy(KtNat32 class_id) KI_NOEXCEPT;
KI_API KtStatus KiModelStateClassSetCallBack(KtNat32 class_id, KtNat32 kind, KtFunc function) KI_NOEXCEPT;
KI_API KtStatus KiModelStateClassGetCallBack(KtNat32 class_id, KtNat32 kind, KtFunc *out) KI_NOEXCEPT;
KI_API KtStatus KiModelStateObjectSetCallBack(KtNat32 class_id, KtNat32 kind, KtFunc function) KI_NOEXCEPT;
KI_API KtStatus KiModelStateObjectGetCallBack(KtNat32 class_id, KtNat32 kind, KtFunc *out) KI_NOEXCEPT;
KI_API void KiModelStateClassSetObjectSize(KtNat32 class_id, KtNat32 size) KI_NOEXCEPT;
KI_API KtNat32 KiModelStateClassGetObjectSize(KtNat32 class_id) KI_NOEXCEPT;

/* ---- Class instances ---- */

/* Not added to the state: KiModelStateAddClass does that. */
KI_API KtModelStateClassInstance KiModelStateClassCreateInstance(KtModelState state, KtNat32 class_id) KI_NOEXCEPT;
/* Releases the instance and its index, not its objects. */
KI_API KtStatus KiModelStateClassDestroyInstance(KtModelStateClassInstance instance) KI_NOEXCEPT;
KI_API KtStatus KiModelStateClassAddObject(KtModelStateClassInstance instance, KtModelStateObject object) KI_NOEXCEPT;
KI_API KtStatus KiModelStateClassRemoveObject(KtModelStateClassInstance instance,
                                              KtModelStateObject object) KI_NOEXCEPT;
KI_API KtModelStateObject KiModelStateClassGetObject(KtModelStateClassInstance instance, KtNat32 object_id) KI_NOEXCEPT;
/* Ascending object key; next wraps round to the first. */
KI_API KtModelStateObject KiModelStateClassGetFirstObject(KtModelStateClassInstance instance) KI_NOEXCEPT;
KI_API KtModelStateObject KiModelStateClassGetNextObject(KtModelStateClassInstance instance,
                                                         KtModelStateObject object) KI_NOEXCEPT;
KI_API KtStatus KiModelStateClassSetId(KtModelStateClassInstance instance, KtNat32 id) KI_NOEXCEPT;
KI_API KtStatus KiModelStateClassSetInstanceId(KtModelStateClassInstance instance, KtNat32 id) KI_NOEXCEPT;
KI_API KtNat32 KiModelStateClassGetId(KtModelStateClassInstance instance) KI_NOEXCEPT;
KI_API KtNat32 KiModelStateClassGetInstanceId(KtModelStateClassInstance instance) KI_NOEXCEPT;

/* ---- Objects ---- */

/* Not filed: KiModelStateClassAddObject does that. */
KI_API KtModelStateObject KiModelStateObjectCreateInstance(KtModelStateClassInstance instance,
                                                           KtNat32 object_id) KI_NOEXCEPT;
/* Releases the record only; its item belongs to the destroy callback. */
KI_API KtStatus KiModelStateObjectDestroyInstance(KtModelStateObject object) KI_NOEXCEPT;
KI_API KtStatus KiModelStateObjectSetItem(KtModelStateObject object, void *item) KI_NOEXCEPT;
KI_API KtStatus KiModelStateObjectGetItem(KtModelStateObject object, void **out) KI_NOEXCEPT;
KI_API KtStatus KiModelStateObjectSetId(KtModelStateObject object, KtNat32 id) KI_NOEXCEPT;
KI_API KtStatus KiModelStateObjectSetClassId(KtModelStateObject object, KtNat32 id) KI_NOEXCEPT;
KI_API KtNat32 KiModelStateObjectGetId(KtModelStateObject object) KI_NOEXCEPT;
KI_API KtNat32 KiModelStateObjectGetClassId(KtModelStateObject object) KI_NOEXCEPT;

/* ---- Materials ---- */

/* Compares two materials at the grain of request (KI_MODEL_STATE_REQUEST_...). */
KI_API KtStatus KiMaterialCompare(KtMaterial left, KtMaterial right, KtData *request, KtData *result) KI_NOEXCEPT;

KI_END_DECLS

#endif
