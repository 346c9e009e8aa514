// The radiosity-ref's meshing criteria against a table standing in for the
// solver's refinement: the quality-derived levels and formulas (numbers
// recomputed in Python), explicit arguments, absolute sizes by the units
// scale, the bookkeeping of set arguments, and the packed mode word.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <vector>

#include "ki/shader_table_indices.h"
#include "sesman/radiosity/types/refinement_criteria.h"
#include "system/kit/cells.h"

namespace {

// The refinement: a cell per criterion (type 0 unset) and the order of the sets.
struct Table {
  // Value-initialised, so each cell of a new table has type 0 and counts as unset; the tests that
  // want to see a criterion being unset fill cells by hand first.
  std::array<KtData, KV_SN_RADIOSITY_CRITERIA> cells{};
  std::vector<KtNat32> order;
  // Clearing a criterion also comes through here, as a cell of type 0, so order logs the unsets
  // along with the sets. The bounds-checked at() throws on a number past the table, and inside a
  // noexcept function that ends the program instead of writing out of range.
  static KtStatus Set(void *c, KtNat32 n, KtData *cell) noexcept {
    auto *t = static_cast<Table *>(c);
    t->cells.at(n) = *cell;
    t->order.push_back(n);
    return 0;
  }
  // The cell is copied out even when the criterion is unset; the status 2 is what tells the caller
  // that nothing is there.
  static KtStatus Get(void *c, KtNat32 n, KtData *cell) noexcept {
    *cell = static_cast<Table *>(c)->cells.at(n);
    return cell->type ? 0 : 2;
  }
  static KtNat32 State(void *c, KtNat32 n) noexcept { return static_cast<Table *>(c)->cells.at(n).type ? 1 : 0; }
  // The target carries a bare pointer to this table, so the table must stay in place and outlive
  // each call made through the target.
  KvSnCriteriaTarget Target() { return {this, Set, Get, State}; }
  bool IsSet(KtNat32 n) const { return cells.at(n).type != 0; }
};

// The interface's arguments by index; a missing one cannot be read.
struct Arguments {
  std::map<KtNat32, KtData> values;
  // A missing index answers 0x20000012 and leaves the caller's cell as it was. Leaving an argument
  // out of the map is therefore how a test makes it unreadable.
  static KtStatus Read(void *c, KtNat32 index, KtData *cell) noexcept {
    auto &v = static_cast<Arguments *>(c)->values;
    auto at = v.find(index);
    if (at == v.end()) return 0x20000012u;
    *cell = at->second;
    return 0;
  }
};

// Each field is named after the criterion it is compared with. The tests fill it by position, so
// the order here (4, 13, 2, 3, then 8, 9, 10, then 0) must match their initialiser lists.
struct Derived {
  KtFloat c4, c13, c2, c3;
  KtNat32 c8, c9, c10;
  KtBoolean c0;
};

// Compares all eight derived criteria. The types of 10 and 0 are checked too, because an enum or
// boolean stored with another cell type could still hold the right number.
void ExpectDerived(const Table &t, const Derived &d) {
  EXPECT_FLOAT_EQ(t.cells[4].value.f32, d.c4);
  EXPECT_FLOAT_EQ(t.cells[13].value.f32, d.c13);
  EXPECT_FLOAT_EQ(t.cells[2].value.f32, d.c2);
  EXPECT_FLOAT_EQ(t.cells[3].value.f32, d.c3);
  EXPECT_EQ(t.cells[8].value.n32, d.c8);
  EXPECT_EQ(t.cells[9].value.n32, d.c9);
  EXPECT_EQ(t.cells[10].type, KI_TYPE_ENUM);
  EXPECT_EQ(t.cells[10].value.n32, d.c10);
  EXPECT_EQ(t.cells[0].type, KI_TYPE_BOOLEAN);
  EXPECT_EQ(t.cells[0].value.boolean, d.c0);
}

// Each size runs from a coarse to a fine limit as coarse * (fine / coarse)^(level / 10). Quality 5
// gives level 1 for both, hence the exponent 0.1: criterion 4 goes from 7 towards 0.2 and lands at
// 7 * (0.2 / 7)^0.1 = 4.9056.
TEST(RadiosityCriteria, QualityFiveGivesLevelOneAndTheFormulasValues) {
  // python3 -c "print(7*(0.2/7)**0.1, 2.14*(0.65/2.14)**0.1, 30*(70/30)**0.1, 0.05*0.01**0.1)"
  // -> 4.905589861170428 1.8996068705394806 32.65268759670511 0.031547867224009665
  Arguments args;
  args.values[KI_SHADER_INDEX_RADIOSITY_QUALITY] = kv_cell_enum(5);
  Table t;
  const KvSnCriteriaTarget target = t.Target();
  KtNat32 levels[2] = {};
  EXPECT_EQ(kv_sn_radiosity_ref_criteria(Arguments::Read, &args, KV_SN_RADIOSITY_QUALITY_GIVEN, 1, &target, levels),
            0u);
  EXPECT_EQ(levels[0], 1u) << "element level";
  EXPECT_EQ(levels[1], 1u) << "mesh level";
  ExpectDerived(t, {4.905589861170428f, 1.8996068705394806f, 32.65268759670511f, 0.031547867224009665f, 1, 1, 0,
                    KI_FALSE});
  // The exact sequence of calls is pinned: the eight derived criteria first, then the fourteen
  // that nothing was given for, which are handed over as unset cells. Criteria 11, 12 and 19 do
  // not appear, so this call leaves them alone.
  EXPECT_EQ(t.order, (std::vector<KtNat32>{4, 8, 9, 10, 13, 2, 3, 0, 15, 1, 5, 6, 7, 16, 17, 18, 14, 20, 21, 22, 23, 24}));
  for (KtNat32 n : {15u, 1u, 5u, 6u, 7u, 16u, 17u, 18u, 14u, 20u, 21u, 22u, 23u, 24u}) EXPECT_FALSE(t.IsSet(n)) << n;
}

// Level 255 takes the formulas to their fine limits, as an exponent of 1 would: 7 * (0.2 / 7) =
// 0.2 for criterion 4 and 0.05 * 0.01 = 0.0005 for criterion 3.
TEST(RadiosityCriteria, AQualityWhoseLevelsAre255GivesTheFormulasLimits) {
  Arguments args;
  args.values[KI_SHADER_INDEX_RADIOSITY_QUALITY] = kv_cell_enum(0);
  Table t;
  const KvSnCriteriaTarget target = t.Target();
  KtNat32 levels[2] = {};
  EXPECT_EQ(kv_sn_radiosity_ref_criteria(Arguments::Read, &args, KV_SN_RADIOSITY_QUALITY_GIVEN, 1, &target, levels),
            0u);
  EXPECT_EQ(levels[0], 255u);
  EXPECT_EQ(levels[1], 255u);
  ExpectDerived(t, {0.2f, 0.65f, 70.0f, 0.0005f, 3, 9, 2, KI_TRUE});
}

// Level 0 means exponent 0, so the coarse limits 7 and 0.05 come out unchanged. The case with
// element level 9 and mesh level 2 shows that the two are independent: 8, 9 and 10 follow the
// element level, while 0 follows the mesh level.
TEST(RadiosityCriteria, LevelsBetweenFollowTheTables) {
  struct Case {
    KtNat32 element, mesh;
    Derived expected;
  };
  // python3: 7*(0.2/7)**0.7 = 0.58110, 0.05*0.01**0.7 = 0.0019905
  const Case cases[] = {
      {0, 0, {7.0f, 2.14f, 30.0f, 0.05f, 1, 1, 0, KI_FALSE}},
      {7, 7, {0.5810993909835815f, 0.0f, 0.0f, 0.0019905357621610165f, 3, 4, 1, KI_TRUE}},
      {9, 2, {0.0f, 0.0f, 0.0f, 0.0f, 3, 6, 2, KI_TRUE}},
  };
  for (const Case &c : cases) {
    Arguments args;
    args.values[KI_SHADER_INDEX_RADIOSITY_ELEMENT_LEVEL] = kv_cell_nat32(c.element);
    args.values[KI_SHADER_INDEX_RADIOSITY_MESH_LEVEL] = kv_cell_nat32(c.mesh);
    Table t;
    const KvSnCriteriaTarget target = t.Target();
    const KtNat32 flags = KV_SN_RADIOSITY_ELEMENT_LEVEL_GIVEN | KV_SN_RADIOSITY_MESH_LEVEL_GIVEN;
    EXPECT_EQ(kv_sn_radiosity_ref_criteria(Arguments::Read, &args, flags, 1, &target, nullptr), 0u);
    EXPECT_EQ(t.cells[8].value.n32, c.expected.c8) << c.element;
    EXPECT_EQ(t.cells[9].value.n32, c.expected.c9) << c.element;
    EXPECT_EQ(t.cells[10].value.n32, c.expected.c10) << c.element;
    EXPECT_EQ(t.cells[0].value.boolean, c.expected.c0) << c.mesh;
    // A zero expected size marks one that the case gives no number for, so it is not compared.
    if (c.expected.c4 != 0) {
      EXPECT_FLOAT_EQ(t.cells[4].value.f32, c.expected.c4);
    }
    if (c.expected.c3 != 0) {
      EXPECT_FLOAT_EQ(t.cells[3].value.f32, c.expected.c3);
    }
  }
}

// With a units scale of 10, the area 4 becomes 4 / 10² = 0.04 and the length 5 becomes 5 / 10 =
// 0.5.
TEST(RadiosityCriteria, AbsoluteSizesGoByTheUnitsScale) {
  Arguments args;
  args.values[KI_SHADER_INDEX_RADIOSITY_OLD_MAXIMUM_AREA] = kv_cell_float(4);
  args.values[KI_SHADER_INDEX_RADIOSITY_MINIMUM_BOUNDS_SIZE] = kv_cell_float(5);
  args.values[KI_SHADER_INDEX_RADIOSITY_ABSOLUTE_SIZES] = kv_cell_boolean(KI_TRUE);
  Table t;
  const KvSnCriteriaTarget target = t.Target();
  const KtNat32 flags = 0x10 | 0x100000 | 0x1000000;  // criteria 4, 20 and 24 given
  EXPECT_EQ(kv_sn_radiosity_ref_criteria(Arguments::Read, &args, flags, 10, &target, nullptr), 0u);
  EXPECT_FLOAT_EQ(t.cells[4].value.f32, 0.04f) << "an area goes by the square";
  EXPECT_FLOAT_EQ(t.cells[24].value.f32, 0.5f) << "a length by the scale";
  EXPECT_FALSE(t.IsSet(3)) << "an unset size stays unset";
  // Without criterion 20 the sizes are handed over as they are.
  args.values[KI_SHADER_INDEX_RADIOSITY_ABSOLUTE_SIZES] = kv_cell_boolean(KI_FALSE);
  // The flags still say that criterion 20 is given; it is the argument's value, now false, that
  // turns the scaling off. A second table keeps the first run's cells out of the comparison.
  Table plain;
  const KvSnCriteriaTarget other = plain.Target();
  EXPECT_EQ(kv_sn_radiosity_ref_criteria(Arguments::Read, &args, flags, 10, &other, nullptr), 0u);
  EXPECT_FLOAT_EQ(plain.cells[4].value.f32, 4.0f);
}

TEST(RadiosityCriteria, AnUnreadableArgumentUnsetsItsCriterion) {
  Arguments args;  // nothing readable
  Table t;
  // Set beforehand, so that the check below sees the cell being cleared and not one that was empty
  // all along.
  t.cells[4] = kv_cell_float(1);
  const KvSnCriteriaTarget target = t.Target();
  KtNat32 levels[2] = {};
  EXPECT_EQ(kv_sn_radiosity_ref_criteria(Arguments::Read, &args, 0x10 | KV_SN_RADIOSITY_ELEMENT_LEVEL_GIVEN, 1, &target,
                                         levels),
            0u);
  EXPECT_FALSE(t.IsSet(4));
  EXPECT_EQ(levels[0], 255u) << "an unreadable level is no level";
  EXPECT_FALSE(t.IsSet(8)) << "and derives nothing";
  // Unlike a size or a level, which is dropped with status 0, a quality that cannot be read passes
  // the reader's own status on to the caller.
  EXPECT_EQ(kv_sn_radiosity_ref_criteria(Arguments::Read, &args, KV_SN_RADIOSITY_QUALITY_GIVEN, 1, &target, nullptr),
            0x20000012u)
      << "an unreadable quality is reported";
}

TEST(RadiosityCriteria, QualityZeroThroughTheBookkeepingUnsetsEveryCriterion) {
  KtNat32 flags = KV_SN_RADIOSITY_QUALITY_GIVEN | 0x10, set = 0x12345;
  const KtData zero = kv_cell_enum(0);
  EXPECT_EQ(kv_sn_radiosity_ref_bookkeeping(KI_SHADER_INDEX_RADIOSITY_QUALITY, &zero, &flags, &set), 0u);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(set, 0u);
  Arguments args;
  args.values[KI_SHADER_INDEX_RADIOSITY_QUALITY] = zero;
  Table t;
  // A filler in each cell makes the unset calls visible. The loop at the end goes through order,
  // since criteria that are not handed to the table keep their filler.
  for (KtData &c : t.cells) c = kv_cell_nat32(1);
  const KvSnCriteriaTarget target = t.Target();
  EXPECT_EQ(kv_sn_radiosity_ref_criteria(Arguments::Read, &args, flags | set, 1, &target, nullptr), 0u);
  for (KtNat32 n : t.order) EXPECT_FALSE(t.IsSet(n)) << n;
}

// Two words are kept: flags says which of quality, mesh level and element level were given, and
// set has bit n for criterion n. An explicit argument sets its bit; a quality or level clears the
// bits of the criteria it derives.
TEST(RadiosityCriteria, BookkeepingOfEverySetArgument) {
  struct Case {
    KtNat32 index, value;
    KtNat32 flags_before, set_before, flags_after, set_after;
    KtStatus status;
  };
  const KtNat32 q = KV_SN_RADIOSITY_QUALITY_GIVEN, m = KV_SN_RADIOSITY_MESH_LEVEL_GIVEN,
                e = KV_SN_RADIOSITY_ELEMENT_LEVEL_GIVEN;
  // Quality clears 0x2b1d, which is the mesh level's 0x200d together with the element level's
  // 0xb10, and it drops both level flags as well. Some criteria have two arguments, such as 1312
  // and 1666 for bit 3. Index 1308 is accepted without a change, and the last row, an index that
  // is no criterion, is refused with both words untouched.
  const Case cases[] = {
      {1305, 3, m | e, 0xFFFFFFFF, q, 0xFFFFFFFF & ~0x2b1du, 0},
      {1305, 0, q | 0x10, 0xFFFF, 0, 0, 0},
      {1306, 0, q, 0xFFFF, q | m, 0xFFFF & ~0x200du, 0},
      {1307, 0, q | m, 0xFFFF, q | m | e, 0xFFFF & ~0xb10u, 0},
      {1308, 0, q, 0x5, q, 0x5, 0},
      {1309, 0, 0, 0, 0, 0x1, 0},        {1310, 0, 0, 0, 0, 0x2, 0},
      {1311, 0, 0, 0, 0, 0x4, 0},        {1312, 0, 0, 0, 0, 0x8, 0},
      {1666, 0, 0, 0, 0, 0x8, 0},        {1313, 0, 0, 0, 0, 0x10, 0},
      {1667, 0, 0, 0, 0, 0x10, 0},       {1316, 0, 0, 0, 0, 0x20, 0},
      {1315, 0, 0, 0, 0, 0x40, 0},       {1318, 0, 0, 0, 0, 0x80, 0},
      {1319, 0, 0, 0, 0, 0x100, 0},      {1320, 0, 0, 0, 0, 0x200, 0},
      {1321, 0, 0, 0, 0, 0x800, 0},      {1317, 0, 0, 0, 0, 0x2000, 0},
      {1668, 0, 0, 0, 0, 0x2000, 0},     {1445, 0, 0, 0, 0, 0x8000, 0},
      {1314, 0, 0, 0, 0, 0x10000, 0},    {1407, 0, 0, 0, 0, 0x20000, 0},
      {1408, 0, 0, 0, 0, 0x40000, 0},    {1444, 0, 0, 0, 0, 0x80000, 0},
      {1634, 0, 0, 0, 0, 0x100000, 0},   {1758, 0, 0, 0, 0, 0x200000, 0},
      {1759, 0, 0, 0, 0, 0x200000, 0},   {2552, 0, 0, 0, 0, 0x400000, 0},
      {2553, 0, 0, 0, 0, 0x800000, 0},   {2665, 0, 0, 0, 0, 0x1000000, 0},
      {1432, 0, 0, 0, 0, 0, 0x20000012u},
  };
  for (const Case &c : cases) {
    KtNat32 flags = c.flags_before, set = c.set_before;
    const KtData value = kv_cell_nat32(c.value);
    EXPECT_EQ(kv_sn_radiosity_ref_bookkeeping(c.index, &value, &flags, &set), c.status) << c.index;
    EXPECT_EQ(flags, c.flags_after) << c.index;
    EXPECT_EQ(set, c.set_after) << c.index;
  }
}

// The order counts: a quality drops a level given earlier, so the mesh level has to follow it. The
// quality then still supplies the element level, 7 for quality 4, while the explicit mesh level 2
// wins over the derived one.
TEST(RadiosityCriteria, SettingTheMeshLevelAfterAQualityKeepsTheDerivedElementLevel) {
  KtNat32 flags = 0, set = 0;
  const KtData four = kv_cell_enum(4), two = kv_cell_nat32(2);
  ASSERT_EQ(kv_sn_radiosity_ref_bookkeeping(1305, &four, &flags, &set), 0u);
  ASSERT_EQ(kv_sn_radiosity_ref_bookkeeping(1306, &two, &flags, &set), 0u);
  Arguments args;
  args.values[1305] = four, args.values[1306] = two;
  Table t;
  const KvSnCriteriaTarget target = t.Target();
  KtNat32 levels[2] = {};
  EXPECT_EQ(kv_sn_radiosity_ref_criteria(Arguments::Read, &args, flags | set, 1, &target, levels), 0u);
  EXPECT_EQ(levels[0], 7u) << "element level of quality 4";
  EXPECT_EQ(levels[1], 2u);
}

// Mesh level in bits 0 to 7, element level in bits 8 to 15, quality from bit 16: 7 + 3 * 0x100 + 5
// * 0x10000 = 0x50307.
TEST(RadiosityCriteria, TheModeWordPacksBothLevelsAndTheQuality) {
  KtNat32 mesh = 0, element = 0, quality = 0;
  const KtNat32 word = kv_sn_radiosity_mode_pack(7, 3, 5);
  EXPECT_EQ(word, 0x50307u);
  kv_sn_radiosity_mode_unpack(word, &mesh, &element, &quality);
  EXPECT_EQ(mesh, 7u);
  EXPECT_EQ(element, 3u);
  EXPECT_EQ(quality, 5u);
  // 255, the value for no level, fills its eight bits completely; this shows that neither level
  // spills into its neighbour or into the quality.
  kv_sn_radiosity_mode_unpack(kv_sn_radiosity_mode_pack(255, 255, 0), &mesh, &element, &quality);
  EXPECT_EQ(mesh, 255u);
  EXPECT_EQ(element, 255u);
  EXPECT_EQ(quality, 0u);
}

}  // namespace
