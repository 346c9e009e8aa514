/*
** Archive versions of entity writes: the table that maps an engine version
** to the object versions a write for it produces, the revision of the
** item layout that follows from it, and the tests the entity types make
** against that revision (which fields an older archive gets, and which
** types exist in it at all).
**
** The table is data, read by the version choice alone. Runs on the thread
** of the write.
*/
#include "ki/data.h"
#include "ki/data_object.h"
#include "ki/control.h"
#include "ki/io_manager.h"
#include "ki/status.h"
#include "sesman/core/disk/disk_private.h"

namespace {

// One row: the engine version and the versions of the object types written
// for it; the item version is the archive revision.
struct VersionRow {
  KtNat32 engine;
  KtNat32 entity, item, type_data, view, light, shader, material, radiosity;
};

constexpr VersionRow kRows[] = {
    {0x5000100u, 2, 2, 0, 1, 0, 1, 1, 0},  {0x5050100u, 2, 5, 0, 1, 0, 1, 1, 0},
    {0x5060100u, 2, 6, 0, 1, 2, 1, 1, 0},  {0x5061100u, 2, 9, 0, 3, 2, 1, 1, 1},
    {0x6000100u, 2, 10, 0, 3, 2, 2, 2, 1}, {0x6050100u, 2, 12, 0, 3, 2, 2, 2, 1},
    {0x6060100u, 2, 12, 0, 3, 2, 2, 2, 1}, {0x6062100u, 2, 14, 1, 3, 2, 2, 2, 1},
    {0x7000100u, 2, 19, 1, 3, 2, 2, 2, 2}, {0x7010100u, 2, 21, 1, 3, 2, 2, 2, 2},
    {0x7011100u, 2, 22, 1, 3, 2, 2, 2, 2}, {0x7021100u, 2, 22, 1, 3, 2, 2, 2, 2},
    {0x7030000u, 2, 23, 1, 3, 2, 2, 2, 2}, {0x7030100u, 0, 0, 0, 0, 2, 0, 0, 2},
};
constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];
static_assert(kRowCount == 14, "one row per engine version that entity archives know");
constexpr KtNat32 kLastVersioned = 0x70300FFu;   // rows up to here set object versions
constexpr KtNat32 kModernWrite = 0x802FFFFu;     // versions above write the modern form

// The lowest revision at which each built-in type exists; 0: never while a
// revision is set (type 0 and the types that only the modern form knows).
constexpr KtNat32 kMinimumRevision[KI_ENTITY_TYPE_BUILT_IN_LAST + 1] = {
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 3, 3, 9, 10, 16, 16, 18, 19, 19, 23, 0, 0, 0, 0, 0, 0};

const VersionRow &choose(KtNat32 version) noexcept {
  for (size_t r = 0; r + 1 < kRowCount; ++r) {
    if (version == kRows[r].engine) return kRows[r];
    if (version < kRows[r].engine) return kRows[r ? r - 1 : 0];
  }
  // Past row 12: row 12 up to the last row's version, the last row from there.
  return version < kRows[kRowCount - 1].engine ? kRows[kRowCount - 2] : kRows[kRowCount - 1];
}

// Other modules' types: one that no module has declared is never written,
// so its version does not matter (a module not built yet must not make
// every older archive unwritable).
KtStatus set_if_declared(KtNat32 type, KtNat32 version) noexcept {
  return KiDataObjectGet(type) ? KiObjectSetVersion(type, version) : KtStatus(KI_STATUS_OK);
}

bool writing(const KvSnTreeSlot *t) noexcept {
  const KvSnDiskSlot *d = kv_sn_disk();
  return t && d && d->write_running;
}

}  // namespace

KtStatus KvEntityWriteSetVersion(KtNat32 version) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  if (!t) return KI_STATUS_MODULE_NOT_INITIALISED;
  if (version == 0) {
    KtData cell{};
    const KtStatus status = KiControlGet(KI_CONTROL_IOMGR_WRITE_VERSION, &cell);
    if (status) return status;
    version = cell.value.n32;
  }
  const VersionRow &row = choose(version);
  KtStatus status = KI_STATUS_OK;
  if (row.engine <= kLastVersioned) {
    status |= KiObjectSetVersion(KI_OBJECT_SESMAN_ENTITY, row.entity);
    status |= KiObjectSetVersion(KI_OBJECT_SESMAN_ENTITY_ITEM, row.item);
    status |= KiObjectSetVersion(KI_OBJECT_SESMAN_TYPE_DATA, row.type_data);
    status |= set_if_declared(KI_DATA_OBJECT_VIEW, row.view);
    status |= set_if_declared(KI_OBJECT_SESMAN_LIGHT_SHADER, row.light);
    status |= set_if_declared(KI_DATA_OBJECT_SHADER, row.shader);
    status |= set_if_declared(KI_DATA_OBJECT_MATERIAL, row.material);
    const KtSesmanVars *v = kv_sn_vars();
    if (v && v->radio) status |= set_if_declared(KI_OBJECT_SESMAN_RADIOSITY_STATE, row.radiosity);
  }
  t->write_revision = row.item;
  t->write_version = version;
  return status;
}

KtNat32 kv_sn_entity_write_revision() noexcept {
  const KvSnTreeSlot *t = kv_sn_tree();
  return t ? t->write_revision : 0;
}

KtNat32 kv_sn_entity_encode_revision() noexcept {
  const KtNat32 revision = kv_sn_entity_write_revision();
  return revision ? revision : KV_SN_REVISION_CURRENT;
}

KtInt32 kv_sn_entity_version_in_range(KtNat32 lowest, KtNat32 highest) noexcept {
  const KvSnTreeSlot *t = kv_sn_tree();
  if (!writing(t)) return 0;
  if (!lowest && !highest) return t->write_version > kModernWrite;
  const KtNat32 revision = t->write_revision;
  return (!lowest || revision >= lowest) && (!highest || revision <= highest);
}

KtInt32 kv_sn_entity_version_is_valid(KtEntity entity, KtNat32 type) noexcept {
  const KvSnTreeSlot *t = kv_sn_tree();
  if (!writing(t) || !t->write_revision) return 1;
  if (!type) type = entity ? kv_sn_entity_get_type(entity, nullptr) : 0;
  // User classes came with the shader-descriptor form of the last revisions.
  if (type >= KI_ENTITY_TYPE_USER_FIRST) return t->write_revision >= KV_SN_REVISION_CURRENT;
  if (type > KI_ENTITY_TYPE_BUILT_IN_LAST) return 0;
  const KtNat32 minimum = kMinimumRevision[type];
  return minimum && t->write_revision >= minimum;
}
