/*
** The archive elements of core values, declared by the object I/O
** manager when it initialises: the declaration pass in its fixed order,
** the tag-to-object-type map, the table-driven element declaration and the
** typed-attribute helpers the element files share.
**
** Declarations go to the process-wide tag manager of the archive module,
** which is filled while modules initialise and emptied when the archive
** module terminates.
*/
#include <cstring>

#include "archive/iomgr/elements/core_elements_private.h"
#include "archive/iomgr/io_elements.h"
#include "ki/diagnostics.h"
#include "ki/data_object.h"
#include "ki/iomgr_ids.h"
#include "ki/kva_object_io.h"
#include "ki/status.h"
#include "system/kit/cells.h"

namespace {

// Element tags and the legacy object types they carry, first match wins
// each way.
const struct {
  // KI_TAG_FLOAT stands in two rows, so both KI_DATA_OBJECT_FLOAT and KI_DATA_OBJECT_SINGLE go out
  // under that one tag, while the tag leads back to KI_DATA_OBJECT_FLOAT, the earlier row.
  // Swapping the two rows would change what a float is read back as.
  KtNat32 tag;
  KtNat32 type;
} kTagMap[] = {
    {KI_TAG_INT32, KI_DATA_OBJECT_INT32},
    {KI_TAG_NAT32, KI_DATA_OBJECT_NAT32},
    {KI_TAG_FLOAT, KI_DATA_OBJECT_FLOAT},
    {KI_TAG_FLOAT, KI_DATA_OBJECT_SINGLE},
    {KI_TAG_DOUBLE, KI_DATA_OBJECT_DOUBLE},
    {KI_TAG_COLOUR, KI_DATA_OBJECT_COLOUR},
    {KI_TAG_COLOUR4, KI_DATA_OBJECT_FLOAT4_B},
    {KI_TAG_POINT, KI_DATA_OBJECT_POINT},
    {KI_TAG_VECTOR, KI_DATA_OBJECT_VECTOR},
    {KI_TAG_DOUBLE_POINT, KI_DATA_OBJECT_DOUBLE_POINT},
    {KI_TAG_DOUBLE_VECTOR, KI_DATA_OBJECT_DOUBLE_VECTOR},
    {KI_TAG_ENUM, KI_DATA_OBJECT_CODEC_ID},
    {KI_TAG_BOUNDS, KI_DATA_OBJECT_BOUNDS},
    {KI_TAG_COMPLEX, KI_DATA_OBJECT_FLOAT2},
    {KI_TAG_STRING, KI_DATA_OBJECT_STRING},
    {KI_TAG_IMAGE, KI_DATA_OBJECT_IMAGE},
};

}  // namespace

// The interpreter is registered first because each attribute is declared on the handle it returns.
// A failing attribute does not stop the loop or withdraw the element: the rest are still declared
// and the failure shows only in the returned status.
KtStatus kv_io_declare_element(const KvElementDecl &decl) noexcept {
  KcTagIntUser *interpreter = KvKVAInterpreterDeclare(decl.tag, decl.name, decl.version, decl.read_push,
                                                      decl.read_pop, decl.write, decl.destroy, decl.reference,
                                                      decl.unknown, nullptr);
  if (!interpreter) return KI_STATUS_FAIL;
  KtStatus status = KI_STATUS_OK;
  for (size_t i = 0; i < decl.attribute_count; ++i) {
    const KvElementAttribute &a = decl.attributes[i];
    status |= a.required ? KvKVAInterpreterDeclareAttributeEx(interpreter, a.id, a.name, a.type, 1, nullptr)
                         : KvKVAInterpreterDeclareAttribute(interpreter, a.id, a.name, a.type);
  }
  return status;
}

// Callers cast the parent's object on the strength of this answer, so they must leave when it is
// false. The kind is fetched ahead of the test because the diagnostic reports it as well.
bool kv_io_parent_is(KcTagStackElement *element, KtNat32 parent_tag) noexcept {
  KcTagStackElement *parent = KvKVAReadStackGetPrev(element);
  const KtInt32 kind = KvKVAReadStackGetId(parent);
  if (parent && kind == KtInt32(parent_tag)) return true;
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KI_MSG_IOMGR_MISPLACED_ELEMENT, KI_MODULE_IOMGR);
  KiDiagnosticInt32(KvKVAReadStackGetId(element));
  KiDiagnosticInt32(kind);
  KiDiagnosticEnd();
  return false;
}

// Serves every cell type that keeps its value in one 32-bit word; the image writer passes both
// KI_TYPE_NAT32 and KI_TYPE_ENUM.
KtStatus kv_io_add_word(KcTagAttributes *attributes, KtNat32 id, KtNat32 type, KtNat32 value) noexcept {
  KtData cell = kv_cell_word(type, value);
  return KvKVAAttributeAdd(attributes, id, &cell, 1);
}

KtStatus kv_io_add_float(KcTagAttributes *attributes, KtNat32 id, KtFloat value) noexcept {
  KtData cell = kv_cell_float(value);
  return KvKVAAttributeAdd(attributes, id, &cell, 1);
}

KtStatus kv_io_add_double(KcTagAttributes *attributes, KtNat32 id, KtDouble value) noexcept {
  KtData cell = kv_cell_double(value);
  return KvKVAAttributeAdd(attributes, id, &cell, 1);
}

// The three doubles are stored inside the cell itself, so type must be one whose value lies in
// value.d[0] to value.d[2].
KtStatus kv_io_add_triple(KcTagAttributes *attributes, KtNat32 id, KtNat32 type, const KtDouble value[3]) noexcept {
  KtData cell = kv_cell(type);
  for (int i = 0; i < 3; ++i) cell.value.d[i] = value[i];
  return KvKVAAttributeAdd(attributes, id, &cell, 1);
}

// count is in elements of the array type, not bytes: a sample list passes its number of floats.
// When an owned add fails, the callers release the block themselves, so ownership passes only on
// success.
KtStatus kv_io_add_array(KcTagAttributes *attributes, KtNat32 id, KtNat32 type, KtNat32 count, void *data,
                         bool owned) noexcept {
  KtData cell = kv_cell(type);
  cell.value.array.count = count;
  cell.value.array.data = data;
  return KvKVAAttributeAdd(attributes, id, &cell, owned ? 1 : 0);
}

// Statuses are ORed and no pass is skipped, so one failed declaration still leaves the later
// elements declared and the caller sees the combined result.
KtStatus kv_io_declare_core_elements() noexcept {
  KtStatus status = kv_io_declare_value_elements();
  status |= kv_io_declare_image_elements();
  for (const auto &entry : kTagMap) status |= KvKVAMapTAG2LOB(entry.tag, entry.type);
  status |= kv_io_declare_embedded_object();
  status |= kv_io_declare_view_elements();
  return status;
}
