/*
** Value constraints and constraint types.
**
** A constraint limits the values of a parameter (its range) or says what a
** user interface should offer (its hint). Each constraint is an instance of
** a constraint type: a numbered record of operations kept in one
** system-wide registry. System services register four types when they
** initialise (1 value range, 2 enumeration, 3 string list, 4 bit field);
** the shader database adds 5 (shader capability); other ids are free for
** types registered later, one at a time: create or clone, set operations,
** commit.
**
** Every constraint begins with the common head below. A registered type's
** create operation allocates its record with KiAllocate (the engine frees
** a constraint of a type without destroy with KiDeallocate). Arrays and
** texts handed over by KiParamConstraintModify must come from KiAllocate:
** the constraint owns them from then on and frees them when destroyed.
**
** Definitions that take a constraint hold it by use count; the constraint
** goes with the last of them. While any definition holds it, the creator's
** KiParamConstraintDestroy leaves it alone, so ownership passes to the
** definitions. Types live in the registry from system-services
** initialise to terminate, so constraints go before the engine does. The
** registry and the construction slot carry no lock:
** types are registered from one thread while modules start. Text enquiries
** (item 0) answer in a 1024-character buffer per thread that the next text
** enquiry on that thread overwrites.
*/
#ifndef KI_CONSTRAINT_H
#define KI_CONSTRAINT_H

#include "ki/data.h"
#include "ki/types.h"

KI_BEGIN_DECLS

typedef struct _KtParamConstraintType *KtParamConstraintType;
typedef struct _KtParamConstraint *KtParamConstraint;

/* Operation numbers of KiParamConstraintTypeSetFunc. */
#define KI_PARAM_CONSTRAINT_OP_CHECK 0u
#define KI_PARAM_CONSTRAINT_OP_PREPARE 1u
#define KI_PARAM_CONSTRAINT_OP_CREATE 2u
#define KI_PARAM_CONSTRAINT_OP_DESTROY 3u
#define KI_PARAM_CONSTRAINT_OP_ENQUIRE 4u
#define KI_PARAM_CONSTRAINT_OP_MODIFY 5u
#define KI_PARAM_CONSTRAINT_OP_TEXT 6u
#define KI_PARAM_CONSTRAINT_OP_COMPARE 7u
#define KI_PARAM_CONSTRAINT_OP_COUNT 8u

/* Enquiry items of KiParamConstraintEnquire. Items 6 up are the type's:
   value range 6 count (2), 7 limits (11), 8 base type (5), 9 finite flags (17);
   enumeration, bit field, capability 6 count (2), 7 values (11), 8 names (11);
   string list 6 count (2), 7 texts (11). */
#define KI_PARAM_CONSTRAINT_ITEM_TEXT 0u
#define KI_PARAM_CONSTRAINT_ITEM_TYPE 1u
#define KI_PARAM_CONSTRAINT_ITEM_COUNT 6u
#define KI_PARAM_CONSTRAINT_ITEM_VALUES 7u
#define KI_PARAM_CONSTRAINT_ITEM_LIMITS 7u
#define KI_PARAM_CONSTRAINT_ITEM_TEXTS 7u
#define KI_PARAM_CONSTRAINT_ITEM_BASE_TYPE 8u
#define KI_PARAM_CONSTRAINT_ITEM_NAMES 8u
#define KI_PARAM_CONSTRAINT_ITEM_FINITE 9u

/* Buffer of the text form, its terminating zero included. */
#define KI_PARAM_CONSTRAINT_TEXT_SIZE 1024u

/* Operations of a constraint type. create answers null for a data type the
   type does not support; prepare turns a value into the form check expects;
   modify receives the type's argument list (an array of cell pointers);
   text writes at most size bytes, its zero included. */
typedef KtParamConstraint (*KtParamConstraintCreateFunc)(KtNat32 data_type);
typedef KtStatus (*KtParamConstraintDestroyFunc)(KtParamConstraint constraint);
typedef KtStatus (*KtParamConstraintPrepareFunc)(const KtData *value, KtData *prepared);
typedef KtStatus (*KtParamConstraintCheckFunc)(KtParamConstraint constraint, const KtData *value, KtBoolean *ok);
typedef KtStatus (*KtParamConstraintEnquireFunc)(KtParamConstraint constraint, KtNat32 item, KtData *out);
typedef KtStatus (*KtParamConstraintModifyFunc)(KtParamConstraint constraint, KtData *const *arguments);
typedef KtStatus (*KtParamConstraintTextFunc)(KtParamConstraint constraint, char *buffer, size_t size);
typedef KtStatus (*KtParamConstraintCompareFunc)(KtParamConstraint a, KtParamConstraint b, KtBoolean *equal);

/* A constraint type, fields in order; an element (KI_KIND_CONSTRAINT_TYPE) of the registry. */
struct _KtParamConstraintType {
  KtNat32 tag; /* KI_KIND_CONSTRAINT_TYPE */
  KtNat32 id;
  KtParamConstraintCreateFunc create;
  KtParamConstraintDestroyFunc destroy;
  KtParamConstraintPrepareFunc prepare;
  KtParamConstraintCheckFunc check;
  KtParamConstraintEnquireFunc enquire;
  KtParamConstraintModifyFunc modify;
  KtParamConstraintTextFunc text;
  KtParamConstraintCompareFunc compare;
};

/* The head every constraint begins with. */
struct _KtParamConstraint {
  KtParamConstraintType type;
  KtNat32 use_count; /* definitions holding it; 0 when created */
  KtNat32 reserved;
};

/* Value range (type 1): per component its minimum then its maximum, of the
   base type (1 int32, 2 nat32, 3 float, 4 double); a bound whose finite
   flag is 0 does not limit. */
typedef struct _KtParamRangeConstraint {
  struct _KtParamConstraint head;
  KtNat32 count;        /* components */
  void *limits;         /* 2 x count values of the base type */
  KtNat32 base_type;
  KtBoolean *finite;    /* 2 x count flags, in the order of the limits */
} KtParamRangeConstraint;

/* Enumeration, bit field and shader capability (types 2, 4, 5). */
typedef struct _KtParamEnumConstraint {
  struct _KtParamConstraint head;
  KtNat32 count;
  KtNat32 *values;
  char **names;         /* count texts, or null */
} KtParamEnumConstraint;

/* String list (type 3). */
typedef struct _KtParamStringConstraint {
  struct _KtParamConstraint head;
  KtNat32 count;
  char **texts;
} KtParamStringConstraint;

/* ---- constraint types ---- */

/* Start a new type with that id and no operations (1266 when the id is taken). */
KI_API KtStatus KiParamConstraintTypeCreate(KtNat32 id) KI_NOEXCEPT;
/* Start a new type as a copy of the registered type existing_id. */
KI_API KtStatus KiParamConstraintTypeClone(KtNat32 new_id, KtNat32 existing_id) KI_NOEXCEPT;
/* Set operation number operation (KI_PARAM_CONSTRAINT_OP_...) of the type under construction. */
KI_API KtStatus KiParamConstraintTypeSetFunc(KtNat32 operation, KtFunc function) KI_NOEXCEPT;
/* Register the type under construction; it needs create and check (1267). */
KI_API KtStatus KiParamConstraintTypeCommit(void) KI_NOEXCEPT;

/* ---- constraints ---- */

/* A new constraint of the type for values of data_type; null when the type
   is not registered (1269) or does not support the data type. */
KI_API KtParamConstraint KiParamConstraintCreate(KtNat32 data_type, KtNat32 type_id) KI_NOEXCEPT;
/* Hand the type's argument list to its modify operation. */
KI_API KtStatus KiParamConstraintModify(KtParamConstraint constraint, KtData *const *arguments) KI_NOEXCEPT;
/* *ok := whether the value satisfies the constraint; a check that cannot
   apply is KI_STATUS_BAD_ARGUMENT with *ok 0. */
KI_API KtStatus KiParamConstraintCheckValue(KtParamConstraint constraint, const KtData *value,
                                            KtBoolean *ok) KI_NOEXCEPT;
/* Item 0 the text form, 1 the type id, others the type's items. */
KI_API KtStatus KiParamConstraintEnquire(KtParamConstraint constraint, KtNat32 item, KtData *out) KI_NOEXCEPT;
/* Destroy a constraint no definition holds; one that a definition holds is
   left to its definitions. */
KI_API KtStatus KiParamConstraintDestroy(KtParamConstraint constraint) KI_NOEXCEPT;

KI_END_DECLS

#endif
