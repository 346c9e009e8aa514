/*
** The radiosity-ref's criteria: one table, in the order the solver is
** given them, of criterion, flag bit, argument and the level formula that
** stands in when no argument is given; the bookkeeping of explicit
** arguments; the packed mode word. No state; any thread.
*/
#include "sesman/radiosity/types/refinement_criteria.h"

#include <cmath>

#include "ki/shader_table_indices.h"
#include "system/kit/cells.h"

namespace {

// The levels of each quality 0-5.
constexpr KtNat32 kMeshLevels[KV_SN_RADIOSITY_QUALITIES] = {255, 3, 7, 5, 3, 1};
// Indexed by quality like the mesh table, but the two differ: quality 4 means mesh level 3 and
// element level 7.
constexpr KtNat32 kElementLevels[KV_SN_RADIOSITY_QUALITIES] = {255, 3, 3, 4, 7, 1};

// Which of the two levels can stand in for a missing argument. A row marked none has no formula,
// so its criterion is unset unless its argument was given.
enum class Level : unsigned char { none, element, mesh };

// start x (end/start)^(L/10), end from L = 10 on; powers of the tenth root in double.
KtData geometric(double start, double end, KtNat32 level) noexcept {
  // Returns the exact end value without rounding from pow, and covers large levels such as 255.
  // Below that, level 5 is the geometric mean: 0.05 to 0.0005 gives 0.005.
  if (level >= 10) return kv_cell_float(KtFloat(end));
  const double root = std::pow(end / start, 0.1);
  return kv_cell_float(KtFloat(start * std::pow(root, double(level))));
}

// Levels from 10 on lie past the table and take last: the maximum samples are 6 at level 9 and 9
// at level 10.
KtData from_table(KtNat32 type, const KtNat32 (&table)[10], KtNat32 last, KtNat32 level) noexcept {
  return kv_cell_word(type, level < 10 ? table[level] : last);
}

constexpr KtNat32 kMaximumSamples[10] = {1, 1, 1, 1, 3, 3, 4, 4, 6, 6};
constexpr KtNat32 kFormFactorAccuracy[10] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 2};

KtData derive(KtNat32 criterion, KtNat32 level) noexcept {
  switch (criterion) {
    case 4: return geometric(7.0, 0.2, level);
    // The step to 3 comes at level 4, where kMaximumSamples also reaches 3, so the derived minimum
    // does not exceed the derived maximum.
    case 8: return kv_cell_nat32(level < 4 ? 1 : 3);
    case 9: return from_table(KI_TYPE_NAT32, kMaximumSamples, 9, level);
    case 10: return from_table(KI_TYPE_ENUM, kFormFactorAccuracy, 2, level);
    case 13: return geometric(2.14, 0.65, level);
    case 2: return geometric(30.0, 70.0, level);
    case 3: return geometric(0.05, 0.0005, level);
    case 0: return kv_cell_boolean(level > 1 ? KI_TRUE : KI_FALSE);
    default: return KtData{};
  }
}

// The flag is stored because it can't be computed from the criterion: bits 0x400 and 0x4000 belong
// to the levels, so criterion 10 uses 0x800 and criterion 14 uses 0x8000.
struct Row {
  KtNat32 criterion, flag, argument;
  Level level;
};

// The solver is given the criteria in this order.
constexpr Row kRows[] = {
    {4, 0x10, KI_SHADER_INDEX_RADIOSITY_OLD_MAXIMUM_AREA, Level::element},
    {8, 0x100, KI_SHADER_INDEX_RADIOSITY_MINIMUM_SAMPLES, Level::element},
    {9, 0x200, KI_SHADER_INDEX_RADIOSITY_MAXIMUM_SAMPLES, Level::element},
    {10, 0x800, KI_SHADER_INDEX_RADIOSITY_FF_ACCURACY, Level::element},
    {13, 0x2000, KI_SHADER_INDEX_RADIOSITY_OLD_MAXIMUM_ELEMENT_AREA, Level::mesh},
    {2, 0x4, KI_SHADER_INDEX_RADIOSITY_MESH_ACCURACY, Level::mesh},
    {3, 0x8, KI_SHADER_INDEX_RADIOSITY_OLD_MINIMUM_AREA, Level::mesh},
    {0, 0x1, KI_SHADER_INDEX_RADIOSITY_ADAPTIVE_MESHING, Level::mesh},
    {15, 0x10000, KI_SHADER_INDEX_RADIOSITY_RECEIVE, Level::none},
    {1, 0x2, KI_SHADER_INDEX_RADIOSITY_KEEP_EDGES, Level::none},
    {5, 0x20, KI_SHADER_INDEX_RADIOSITY_NUM_PATCHES, Level::none},
    {6, 0x40, KI_SHADER_INDEX_RADIOSITY_INITIAL_ELEMENTS, Level::none},
    {7, 0x80, KI_SHADER_INDEX_RADIOSITY_MAXIMUM_ELEMENTS, Level::none},
    {16, 0x20000, KI_SHADER_INDEX_RADIOSITY_BOUNCE, Level::none},
    {17, 0x40000, KI_SHADER_INDEX_RADIOSITY_DOUBLE_SIDED, Level::none},
    {18, 0x80000, KI_SHADER_INDEX_RADIOSITY_REMOVE_AREA_DIRECT, Level::none},
    {14, 0x8000, KI_SHADER_INDEX_RADIOSITY_MESH_BITS, Level::none},
    {20, 0x100000, KI_SHADER_INDEX_RADIOSITY_ABSOLUTE_SIZES, Level::none},
    {21, 0x200000, KI_SHADER_INDEX_RADIOSITY_MINIMUM_PATCH_SIZE, Level::none},
    {22, 0x400000, KI_SHADER_INDEX_RADIOSITY_DIRECT_OCCLUDER, Level::none},
    {23, 0x800000, KI_SHADER_INDEX_RADIOSITY_INDIRECT_OCCLUDER, Level::none},
    {24, 0x1000000, KI_SHADER_INDEX_RADIOSITY_MINIMUM_BOUNDS_SIZE, Level::none},
};

// Arguments that only set their criterion's bit in argument 1308, the
// later-table aliases among them.
constexpr struct {
  KtNat32 argument, bit;
} kAliases[] = {
    {KI_SHADER_INDEX_RADIOSITY_MINIMUM_AREA, 0x8},
    {KI_SHADER_INDEX_RADIOSITY_MAXIMUM_AREA, 0x10},
    {KI_SHADER_INDEX_RADIOSITY_MAXIMUM_ELEMENT_AREA, 0x2000},
    {KI_SHADER_INDEX_RADIOSITY_MINIMUM_PATCH_AREA, 0x200000},
};

// Absolute sizes: areas go by the square of the units scale, criterion 24 by it.
constexpr struct {
  // With a scale of 2, an area of 8 becomes 8 / 4 = 2, while criterion 24 goes from 8 to 4.
  KtNat32 criterion;
  int power;
} kAbsolute[] = {{4, 2}, {3, 2}, {21, 2}, {13, 2}, {24, 1}};
constexpr KtNat32 kAbsoluteSizes = 20;

// A level argument, else the quality's table entry (flag gained), else none.
KtNat32 level(KvSnArgumentRead read, void *arguments, KtNat32 &flags, KtNat32 bit, KtNat32 argument,
              const KtNat32 (&table)[KV_SN_RADIOSITY_QUALITIES], KtNat32 quality) noexcept {
  // An explicit level wins over the quality. If it can't be read, its flag is dropped and the
  // quality is not tried instead, so the rows of that level derive nothing.
  if (flags & bit) {
    KtData cell{};
    if (!KI_FAILED(read(arguments, argument, &cell))) return cell.value.n32;
    flags &= ~bit;
    return KV_SN_RADIOSITY_NO_LEVEL;
  }
  if (!(flags & KV_SN_RADIOSITY_QUALITY_GIVEN) || quality >= KV_SN_RADIOSITY_QUALITIES) return KV_SN_RADIOSITY_NO_LEVEL;
  // The caller's flags change through the reference; without this bit the row loop would not use
  // the level taken from the quality.
  flags |= bit;
  return table[quality];
}

KtStatus failure_of(KtStatus status) noexcept { return KI_FAILED(status) ? status : KI_STATUS_OK; }

}  // namespace

KtStatus kv_sn_radiosity_ref_criteria(KvSnArgumentRead read, void *arguments, KtNat32 flags, KtFloat scale,
                                      const KvSnCriteriaTarget *target, KtNat32 levels[2]) noexcept {
  // get and state may be null, in which case the scaling of absolute sizes is skipped.
  if (!read || !target || !target->set) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  KtNat32 quality = 0;
  if (flags & KV_SN_RADIOSITY_QUALITY_GIVEN) {
    KtData cell{};
    const KtStatus s = read(arguments, KI_SHADER_INDEX_RADIOSITY_QUALITY, &cell);
    // The failure is kept for the return value, but the pass goes on with explicit arguments and
    // levels.
    if (KI_FAILED(s)) flags &= ~KV_SN_RADIOSITY_QUALITY_GIVEN, status |= s;
    quality = cell.value.n32;
  }
  const KtNat32 g = level(read, arguments, flags, KV_SN_RADIOSITY_ELEMENT_LEVEL_GIVEN,
                          KI_SHADER_INDEX_RADIOSITY_ELEMENT_LEVEL, kElementLevels, quality);
  const KtNat32 h = level(read, arguments, flags, KV_SN_RADIOSITY_MESH_LEVEL_GIVEN,
                          KI_SHADER_INDEX_RADIOSITY_MESH_LEVEL, kMeshLevels, quality);
  if (levels) levels[0] = g, levels[1] = h;
  // Rows without a value are sent too, as empty cells, so a criterion left from an earlier update
  // is unset rather than kept.
  for (const Row &row : kRows) {
    KtData value{};
    if (flags & row.flag) {
      // Clears whatever a failed read may have left in the cell. The criterion is then unset, not
      // derived, and the read failure does not reach the returned status.
      if (KI_FAILED(read(arguments, row.argument, &value))) value = KtData{};
    } else if (row.level == Level::element && (flags & KV_SN_RADIOSITY_ELEMENT_LEVEL_GIVEN)) {
      value = derive(row.criterion, g);
    } else if (row.level == Level::mesh && (flags & KV_SN_RADIOSITY_MESH_LEVEL_GIVEN)) {
      value = derive(row.criterion, h);
    }
    // ORing lets the remaining rows go out after one has failed.
    status |= target->set(target->context, row.criterion, &value);
  }
  KtData absolute{};
  // Has to follow the loop, which writes criterion 20 and the sizes themselves. The test on scale
  // also keeps the division below from meeting zero.
  if (target->get && target->state && scale > 0 && target->state(target->context, kAbsoluteSizes) == 1 &&
      !KI_FAILED(target->get(target->context, kAbsoluteSizes, &absolute)) && absolute.value.n32 == 1) {
    for (auto [criterion, power] : kAbsolute) {
      KtData cell{};
      if (target->state(target->context, criterion) != 1 || KI_FAILED(target->get(target->context, criterion, &cell)))
        continue;
      // Changes the value in place so the cell keeps its type. Derived areas are divided just like
      // explicit ones.
      cell.value.f32 = KtFloat(cell.value.f32 / std::pow(double(scale), power));
      status |= target->set(target->context, criterion, &cell);
    }
  }
  return failure_of(status);
}

KtStatus kv_sn_radiosity_ref_bookkeeping(KtNat32 index, const KtData *value, KtNat32 *criterion_flags,
                                         KtNat32 *set_criteria) noexcept {
  if (!criterion_flags || !set_criteria) return KI_STATUS_BAD_ARGUMENT;
  switch (index) {
    case KI_SHADER_INDEX_RADIOSITY_QUALITY:
      // A nonzero quality takes over from earlier levels and from the eight criteria that levels
      // derive; 0x2b1d is the union of their flags. If maximum samples was explicit, setting
      // quality 3 clears 0x200, and element level 4 then derives 3. Zero or a null value forgets
      // everything recorded, including rows without a level.
      if (value && value->value.n32 != 0) {
        *criterion_flags = (*criterion_flags | KV_SN_RADIOSITY_QUALITY_GIVEN) &
                           ~(KV_SN_RADIOSITY_MESH_LEVEL_GIVEN | KV_SN_RADIOSITY_ELEMENT_LEVEL_GIVEN);
        *set_criteria &= ~0x2b1du;
      } else {
        *criterion_flags = 0, *set_criteria = 0;
      }
      return KI_STATUS_OK;
    // Clears the explicit bits of the four mesh rows (0x1, 0x4, 0x8, 0x2000), so the new level
    // derives them; the element rows keep theirs.
    case KI_SHADER_INDEX_RADIOSITY_MESH_LEVEL:
      *criterion_flags |= KV_SN_RADIOSITY_MESH_LEVEL_GIVEN;
      *set_criteria &= ~0x200du;
      return KI_STATUS_OK;
    // The same for the four element rows: 0x10, 0x100, 0x200 and 0x800.
    case KI_SHADER_INDEX_RADIOSITY_ELEMENT_LEVEL:
      *criterion_flags |= KV_SN_RADIOSITY_ELEMENT_LEVEL_GIVEN;
      *set_criteria &= ~0xb10u;
      return KI_STATUS_OK;
    // Accepted without a change, since this index would otherwise fall through to the bad-argument
    // return.
    case KI_SHADER_INDEX_RADIOSITY_SET_CRITERIA: return KI_STATUS_OK;
    default: break;
  }
  for (const Row &row : kRows)
    if (row.argument == index) return *set_criteria |= row.flag, KI_STATUS_OK;
  for (auto [argument, bit] : kAliases)
    if (argument == index) return *set_criteria |= bit, KI_STATUS_OK;
  return KI_STATUS_BAD_ARGUMENT;
}

// Mesh 3, element 7 and quality 4 pack to 0x40703. Levels are cut to eight bits, and the shift
// keeps the low 16 bits of quality.
KtNat32 kv_sn_radiosity_mode_pack(KtNat32 mesh, KtNat32 element, KtNat32 quality) noexcept {
  return (mesh & 0xFF) | (element & 0xFF) << 8 | quality << 16;
}

// Null outputs are skipped, so a caller can ask for a single part.
void kv_sn_radiosity_mode_unpack(KtNat32 word, KtNat32 *mesh, KtNat32 *element, KtNat32 *quality) noexcept {
  if (mesh) *mesh = word & 0xFF;
  if (element) *element = (word >> 8) & 0xFF;
  if (quality) *quality = word >> 16;
}
