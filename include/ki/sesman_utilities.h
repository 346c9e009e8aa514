/*
** Small services of the session manager that its other parts build on:
** variable-length arrays with element call-backs, the reallocation wrapper,
** stable exchange sorts, the tokenizer of entity paths, the image-driver
** slots and their file filter, the length conversion into model units and
** two shader queries. Valid while the session manager is initialised.
**
** Nothing here is locked: an array or parser belongs to whoever holds it.
*/
#ifndef KI_SESMAN_UTILITIES_H
#define KI_SESMAN_UTILITIES_H

#include <stddef.h>
#include <stdint.h>

#include "ki/handles.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Element call-backs of a KtVarArray: set up a new element, release one. */
typedef KtStatus (*KtVarArrayElementFunc)(void *element);

/* A growable block of equal elements. The 16-bit sizes are the record's
   layout; growth past 0xFFFF elements is refused rather than wrapped. */
typedef struct _KtVarArray {
  void *data;
  KtVarArrayElementFunc initialise; /* or null: new elements are zero-filled */
  KtVarArrayElementFunc destroy;    /* or null */
  KtNat16 granularity;              /* the capacity is a multiple of it */
  KtNat16 element_length;           /* bytes */
  KtNat16 capacity;                 /* elements */
  KtNat16 count;                    /* elements */
} KtVarArray;

/* The largest count a KtVarArray can hold. */
#define KV_SN_VAR_ARRAY_MAX 0xFFFFu

/* An empty array of elements of length bytes. */
KI_API KtVarArray kv_sn_variable_array_make(KtNat16 length, KtNat16 granularity, KtVarArrayElementFunc initialise,
                                            KtVarArrayElementFunc destroy) KI_NOEXCEPT;
/* n = 0 empties and frees; n > 0 sets the count; n < 0 appends -n elements.
   Answers the first new element, or null (no growth, or refused: unchanged). */
KI_API void *kv_sn_variable_array_resize(KtVarArray *array, KtInt32 n, const void *source) KI_NOEXCEPT;
/* Like resize, with a status: KI_STATUS_NO_MEMORY when the growth is refused. */
KI_API KtStatus kv_sn_variable_array_grow(KtVarArray *array, KtInt32 n, const void *source,
                                          void **first) KI_NOEXCEPT;
/* Copies element index to out (or releases it) and closes the gap. */
KI_API KtStatus kv_sn_variable_array_remove(KtVarArray *array, KtNat32 index, void *out) KI_NOEXCEPT;
/* Element index, or null past the count. */
KI_API void *kv_sn_variable_array_at(const KtVarArray *array, KtNat32 index) KI_NOEXCEPT;

/* A null block allocates, size 0 frees (null), otherwise reallocates. */
KI_API void *kv_sn_reallocate(void *block, size_t size) KI_NOEXCEPT;

/* Stable sorts in place: ascending when the flag is not 0. */
KI_API void kv_sn_utils_sort_ints_array(KtNat32 *array, KtInt32 count, KtInt32 ascending) KI_NOEXCEPT;
KI_API void kv_sn_utils_sort_real_array(KtDouble *array, KtInt32 count, KtInt32 ascending) KI_NOEXCEPT;

/* The entity-path tokenizer; texts are in a byte encoding. */
#define KV_SN_PATH_SEPARATORS_MAX 9
#define KV_SN_PATH_QUOTES_MAX 9
#define KV_SN_PATH_TEXT_MAX 2047
#define KV_SN_PATH_ITEM_MAX 3072

typedef struct _KtPathParser {
  char separators[KV_SN_PATH_SEPARATORS_MAX + 1];
  char quotes[KV_SN_PATH_QUOTES_MAX + 1];
  char path[KV_SN_PATH_TEXT_MAX + 1];
  char item[KV_SN_PATH_ITEM_MAX];
  KtInt32 cursor; /* index into path */
  KtNat32 state;  /* 1 after begin, 0 after end */
} KtPathParser;

/* 0, or KI_STATUS_FAIL for an empty or over-long path or separator set. */
KI_API KtStatus kv_sn_path_begin(KtPathParser *parser, const char *path, const char *separators,
                                 const char *quotes) KI_NOEXCEPT;
/* The archive name of a path opening with two or more separators, else null. */
KI_API const char *kv_sn_path_get_archive(KtPathParser *parser) KI_NOEXCEPT;
/* The next item, or null at the end. */
KI_API const char *kv_sn_path_get_item(KtPathParser *parser) KI_NOEXCEPT;
KI_API KtInt32 kv_sn_path_has_item(const KtPathParser *parser) KI_NOEXCEPT;
KI_API void kv_sn_path_end(KtPathParser *parser) KI_NOEXCEPT;

/* Image-driver slots. */
#define KV_SN_DRIVER_SLOTS 13u
/* 0: the engine's current driver; 1 to 13: the driver of that slot (null
   when not registered); any other value is taken as a driver itself. */
KI_API void *kv_sn_driver_lookup(uintptr_t selector) KI_NOEXCEPT;
/* Brings the slots up to date with the registered drivers. */
KI_API KtStatus kv_sn_utils_update_drivers(void) KI_NOEXCEPT;

/* The file-dialog filter of the image formats the drivers read or write for
   the open flags (0x1/0x4 read, 0x8 write, 0x2000/0x4000 the further
   capabilities, 0x1000 a leading entry of every pattern); *text stays the
   utilities' until the next request. */
KI_API KtStatus kv_sn_utils_get_image_filter(KtNat32 flags, const char **text) KI_NOEXCEPT;

/* A length in model units: divided by the session manager's length scale,
   and with a session view whose model bounds can be read, no more than the
   length times the bounds' smallest extent. */
KI_API KtDouble kv_sn_utils_get_linear_scale(KtDouble length, KtEntity view) KI_NOEXCEPT;

/* The name of the prototype (null: the shader's), or null. */
KI_API const char *kv_sn_shader_get_type(KtShader shader, KtShaderPrototype prototype) KI_NOEXCEPT;
/* The prototype's shader class id, or 0; *capability (when given) the
   interface class of an interface shader, else 100. */
KI_API KtNat32 kv_sn_shader_get_class(KtShader shader, KtShaderPrototype prototype,
                                      KtNat32 *capability) KI_NOEXCEPT;

KI_END_DECLS

#endif
