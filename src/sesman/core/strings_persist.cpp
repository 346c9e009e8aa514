/*
** Generic strings in files: archives and object streams hold every text as
** UTF-8, whatever the current encoding, so a document reads the same in a
** program that runs wide or in a single-byte encoding. The readers answer
** a new string of the current table (free it with the table's dealloc).
**
** Decoding reads through the object reader with the string type's own
** allocation and gives the block back with its own release: the registry
** of types is shared by every thread, so it is never changed for the
** length of one read. Valid while the string sub-module is up.
*/
#include "ki/data_object.h"
#include "ki/kva_module.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "sesman/core/sesman_strings.h"
#include "system/kit/cells.h"

namespace {

// A text of the current table in UTF-8, a temporary of module 1, or null.
KtGString sp_to_utf8(const KtGStringFuncs *t, KtConstGString text) noexcept {
  return t->encoding == KI_GSTRING_UTF8 ? const_cast<KtGString>(text) : t->convert(text, KI_GSTRING_UTF8);
}

// A UTF-8 text as a new string of the current table, or null.
KtStatus sp_from_utf8(const KtGStringFuncs *t, const char *utf8, KtGString *out) noexcept {
  KtGString converted = KvGStringConvert(utf8, KI_GSTRING_UTF8, t->encoding);
  if (!converted) return KI_STATUS_BAD_ARGUMENT;
  *out = t->new_string(converted);
  return *out ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

}  // namespace

KtStatus kv_sn_string_kva_read(KtGString *out, KcTagStackElement *element, KtNat32 attribute) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  const KtGStringFuncs *t = kv_sn_string_funcs();
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  const KtData *cell = KvKVAAttributeGet(KvKVAReadStackGetAttributes(element), attribute, 1);
  if (!cell || cell->type != KI_TYPE_STRING || !cell->value.str) return KI_STATUS_OK;
  return sp_from_utf8(t, cell->value.str, out);
}

KtStatus kv_sn_string_kva_write(KtConstGString text, KcTagAttributes *attributes, KtNat32 attribute) noexcept {
  if (!text) return KI_STATUS_OK;
  const KtGStringFuncs *t = kv_sn_string_funcs();
  const KtGStringFuncs *utf8 = KvGStringGetFuncs(KI_GSTRING_UTF8);
  if (!t || !utf8) return KI_STATUS_BAD_ARGUMENT;
  KtGString converted = sp_to_utf8(t, text);
  if (!converted) return KI_STATUS_BAD_ARGUMENT;
  KtGString copy = utf8->new_string(converted);
  if (!copy) return KI_STATUS_NO_MEMORY;
  KtData cell = kv_cell_string(copy);
  KtStatus status = KvKVAAttributeAdd(attributes, attribute, &cell, 1);  // the list owns the copy now
  if (KI_FAILED(status)) utf8->dealloc(copy);
  return status;
}

KtStatus kv_sn_string_encode(KtConstGString text, _KtStream *stream) noexcept {
  const char *utf8 = nullptr;
  if (text) {
    const KtGStringFuncs *t = kv_sn_string_funcs();
    if (!t || !(utf8 = sp_to_utf8(t, text))) return KI_STATUS_NO_MEMORY;
  }
  return KvDataObjectWrite(nullptr, KI_DATA_OBJECT_STRING, &utf8, stream);
}

KtStatus kv_sn_string_decode(KtGString *out, _KtStream *stream) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  const KtGStringFuncs *t = kv_sn_string_funcs();
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  char *utf8 = nullptr;
  KtStatus status = KvDataObjectRead(nullptr, KI_DATA_OBJECT_STRING, &utf8, stream);
  if (KI_FAILED(status) || !utf8) return status;
  status |= sp_from_utf8(t, utf8, out);
  if (KtDataObjectDeallocator release = KiDataObjectGetDeallocator(KI_DATA_OBJECT_STRING))
    release(utf8);
  else
    KiDeallocate(utf8);  // the reader's default allocation
  return status;
}
