/*
** Text forms of typed values, as the XML form of the archive writes
** attribute values, element contents and schema defaults.
**
** The forms are fixed, so that archives written by one build are read by
** another: integers in decimal, reals in fixed notation with six decimals,
** components and array elements separated by blanks, byte arrays in
** Base64. Both directions use the C locale whatever the process locale is,
** and a number that does not fit its type is refused.
*/
#ifndef KI_KVA_TEXT_H
#define KI_KVA_TEXT_H

#include "ki/types.h"

KI_BEGIN_DECLS

/* The text of a value in a new KiAllocate string (the caller frees it);
   null for a kind without a text form, an empty text (empty string or
   array) or when memory runs out. */
KI_API char *kv_la_write_data(const KtData *value) KI_NOEXCEPT;
/* Whether values of data-type code have a text form at all. */
KI_API KtBoolean kv_la_data_has_text(KtNat32 code) KI_NOEXCEPT;

/* Parse text as a value of data-type code into *value, which then owns its
   string or array storage (KiAllocate). The text is changed: trailing
   blanks are cut and array texts split in place. 0; KI_STATUS_FAIL when the text does
   not have the form (or a number does not fit) or memory runs out;
   KI_STATUS_BAD_ARGUMENT for a null or empty text (value untouched) or a code without
   a text form. */
KI_API KtStatus kv_la_parse_data(char *text, KtNat32 code, KtData *value) KI_NOEXCEPT;

/* The tag id of the core value element carrying a value of data-type code,
   -1 when there is none. */
KI_API KtInt32 KvKVADataTypeGetTag(KtNat32 code) KI_NOEXCEPT;

KI_END_DECLS

#endif
