// The light studio and its orientation record: flag conflicts, the least
// intensity, fixing and freeing the lights, the box an orientation places
// on given bounds, the presence bits of the user values, right-handed
// frames for every alignment, and nested studios through the archives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

#include "ki/entity_variables.h"
#include "ki/shader_table_operations.h"
#include "ki/transform.h"
#include "sesman/types/light/light_fixture.h"
#include "sesman/types/orientation/orientation.h"
#include "sesman/types/variable_rows_walk.h"

namespace {

using velum_test::D3;
using velum_test::ExpectNear;

// Fixture for the studio tests. It reaches a studio by two routes: Flags and SetFlags go through
// the entity variables, so they exercise the setter's rules, while Held and many tests read the
// studio's own record. Record makes an orientation that belongs to no studio, so the box and axis
// rules can be tested alone.
class LightStudios : public velum_test::LightTest {
 protected:
  // A failed read is reported as a test failure and gives 0, because the cell starts zeroed, so a
  // caller comparing against 0 has to rely on that report.
  static KtNat32 Flags(KtEntity studio) {
    KtData c{};
    EXPECT_EQ(KiEntityGetVariable(studio, KI_LIGHT_STUDIO_VAR_FLAGS, &c), 0u);
    return c.value.n32;
  }
  // Replaces the whole flag word rather than adding to it: SetFlags(studio, 0) therefore clears
  // KI_LIGHT_STUDIO_FIXED and frees the lights. The status goes back to the caller to assert on.
  static KtStatus SetFlags(KtEntity studio, KtNat32 flags) {
    KtData c = kv_cell_word(KI_TYPE_BITFIELD, flags);
    return KiEntitySetVariable(studio, KI_LIGHT_STUDIO_VAR_FLAGS, &c);
  }
  // Where the transform takes a point.
  static D3 Apply(KtTransform t, D3 p) {
    // The point is narrowed to KtFloat on the way in and comes back as KtFloat, so results are
    // compared with a tolerance and not for equality.
    const KtFloat in[3] = {KtFloat(p[0]), KtFloat(p[1]), KtFloat(p[2])};
    KtFloat out[3] = {0, 0, 0};
    EXPECT_EQ(KiTransformPoint(out, in, t), 0u);
    return {out[0], out[1], out[2]};
  }
  // Starts from a zeroed record and lets kv_sn_orient_initialise fill it. User rotation, scale and
  // offset are then written straight into the returned copy, together with their *_SET flags.
  static KvSnOrientation Record(KtNat32 alignment, KtNat32 scale_mode) {
    KvSnOrientation r{};
    EXPECT_EQ(kv_sn_orient_initialise(&r, alignment, scale_mode), 0u);
    return r;
  }
  static KtNat32 TypeOf(KtEntity e) { return KiEntityGetType(e, nullptr); }
  // What a studio holds, in order.
  static std::vector<KtEntity> Held(KtEntity studio) {
    std::vector<KtEntity> out;
    KtLightStudioEntityData *s = kv_sn_light_studio_data(studio);
    // An entity without studio data, or a studio without a directory, gives an empty list. The
    // children are a chain linked through next, so the result follows the directory's order.
    if (s && s->directory)
      for (KtEntity c = s->directory->first; c; c = c->next) out.push_back(c);
    return out;
  }
};

// Each pair is set at once along with KI_LIGHT_STUDIO_CLAMP_INTENSITY, which belongs to no pair
// here and must survive: resolving a conflict may drop the losing bit and nothing else.
TEST_F(LightStudios, EachConflictKeepsTheSecondFlagOfItsPair) {
  KtEntity studio = Studio();
  const struct {
    KtNat32 loses, wins;
  } pairs[] = {{KI_LIGHT_STUDIO_SHADOWS_OFF, KI_LIGHT_STUDIO_SHADOWS_ON},
               {KI_LIGHT_STUDIO_SOFT_SHADOWS, KI_LIGHT_STUDIO_HARD_SHADOWS},
               {KI_LIGHT_STUDIO_LIGHT_GEOMETRY_OFF, KI_LIGHT_STUDIO_LIGHT_GEOMETRY_ON}};
  for (const auto &p : pairs) {
    SCOPED_TRACE(p.wins);
    ASSERT_EQ(SetFlags(studio, p.loses | p.wins | KI_LIGHT_STUDIO_CLAMP_INTENSITY), 0u);
    EXPECT_EQ(Flags(studio), p.wins | KI_LIGHT_STUDIO_CLAMP_INTENSITY);
    // Shows that the first flag is dropped only because of its rival. It also replaces the winner
    // from the previous call, so no earlier bit may linger in the word.
    ASSERT_EQ(SetFlags(studio, p.loses), 0u);  // alone, the first stays
    EXPECT_EQ(Flags(studio), p.loses);
  }
  EXPECT_EQ(KiEntityDestroy(studio), 0u);
}

// A value under the least is stored as 0, not raised to the least: 0.005 reads back as 0, while
// 0.5 and 2.0 come back unchanged. Setting it still succeeds.
TEST_F(LightStudios, IntensitiesBelowTheLeastAreStoredAsNone) {
  KtEntity studio = Studio();
  for (const auto &[given, kept] : {std::pair{0.005, 0.0}, std::pair{0.5, 0.5}, std::pair{2.0, 2.0}}) {
    KtData c = kv_cell(KI_TYPE_DOUBLE);
    c.value.f64 = given;
    ASSERT_EQ(KiEntitySetVariable(studio, KI_LIGHT_STUDIO_VAR_INTENSITY, &c), 0u);
    KtData back{};
    ASSERT_EQ(KiEntityGetVariable(studio, KI_LIGHT_STUDIO_VAR_INTENSITY, &back), 0u);
    EXPECT_NEAR(back.value.f64, kept, 1e-6) << given;
  }
  EXPECT_EQ(KiEntityDestroy(studio), 0u);
}

TEST_F(LightStudios, FixingMovesTheLightsOnceAndFreeingMovesThemBack) {
  KtEntity studio = Studio(), e = Light("point");
  Place(e, studio);
  // From here the studio moves its lights by (1, 2, 3). The returned record is kept so that
  // fix_transform can be watched directly.
  KtLightStudioEntityData *s = Translating(studio, {1, 2, 3});
  ASSERT_NE(s, nullptr);
  SetArg(e, "location", Point({1, 0, 0}));
  // Two locations are in play: the shader argument holds the light's own (1, 0, 0), while the
  // entity variable answers with the studio's placement applied, (1, 0, 0) + (1, 2, 3) = (2, 2,
  // 3).
  ExpectNear(GetD3(e, KI_LIGHT_VAR_LOCATION), {2, 2, 3});

  // Fixing bakes the placement into the shader and records it in fix_transform. What the entity
  // variable answers must not change, or the light would be seen to jump.
  ASSERT_EQ(SetFlags(studio, KI_LIGHT_STUDIO_FIXED), 0u);
  EXPECT_NE(s->fix_transform, nullptr);
  ExpectNear(Arg(e, "location"), {2, 2, 3});  // the shader itself moved
  ExpectNear(GetD3(e, KI_LIGHT_VAR_LOCATION), {2, 2, 3});  // and the studio no longer places it
  // Were the move applied a second time, the argument would read (3, 4, 6).
  ASSERT_EQ(SetFlags(studio, KI_LIGHT_STUDIO_FIXED), 0u);  // fixed again: nothing moves
  ExpectNear(Arg(e, "location"), {2, 2, 3});

  // Freeing takes the recorded move back out of the shader, (2, 2, 3) - (1, 2, 3) = (1, 0, 0), and
  // the studio places the light again, so the variable still answers (2, 2, 3).
  ASSERT_EQ(SetFlags(studio, 0), 0u);
  EXPECT_EQ(s->fix_transform, nullptr);
  ExpectNear(Arg(e, "location"), {1, 0, 0});
  ExpectNear(GetD3(e, KI_LIGHT_VAR_LOCATION), {2, 2, 3});
  EXPECT_EQ(KiEntityDestroy(studio), 0u);
}

TEST_F(LightStudios, TheUnitBoxCoversTheGivenBounds) {
  // The extents are 4, 2 and 10 and the centre is (1, 1, 0). The cases below apply the transform
  // to corners of the unit box, which runs from -0.5 to 0.5 on each axis.
  const KtFloat bounds[6] = {-1, 3, 0, 2, -5, 5};
  {
    SCOPED_TRACE("each axis its own extent");
    KvSnOrientation r = Record(0, 3);
    KtTransform t = kv_sn_orient_get_transform(&r, bounds, nullptr);
    ASSERT_NE(t, nullptr);
    // Centre plus half of each extent: 1 + 2, 1 + 1 and 0 + 5, which is the upper corner of the
    // bounds.
    ExpectNear(Apply(t, {0.5, 0.5, 0.5}), {3, 2, 5});
    ExpectNear(Apply(t, {-0.5, -0.5, -0.5}), {-1, 0, -5});
    // The call also writes the box it found back into the record: the centre in offset and the
    // full extents, not the halves, in size.
    ExpectNear(D3{r.offset[0], r.offset[1], r.offset[2]}, {1, 1, 0});
    ExpectNear(D3{r.size[0], r.size[1], r.size[2]}, {4, 2, 10});
    KiTransformDestroy(t);
  }
  {
    SCOPED_TRACE("the largest extent on every axis");
    KvSnOrientation r = Record(0, 1);
    KtTransform t = kv_sn_orient_get_transform(&r, bounds, nullptr);
    ASSERT_NE(t, nullptr);
    // The largest extent, 10, is used on all three axes about the same centre: 1 + 5, 1 + 5 and 0
    // + 5.
    ExpectNear(Apply(t, {0.5, 0.5, 0.5}), {6, 6, 5});
    KiTransformDestroy(t);
  }
  {
    SCOPED_TRACE("a flat model keeps a small height");
    const KtFloat flat[6] = {0, 2, 0, 2, 2, 2};
    KvSnOrientation r = Record(0, 3);
    KtTransform t = kv_sn_orient_get_transform(&r, flat, nullptr);
    ASSERT_NE(t, nullptr);
    // The bounds have no height, so z gets 0.1 here in place of 0: the point one unit up lands at
    // 2 + 0.1. A zero scale would flatten the transform and leave it without an inverse.
    ExpectNear(Apply(t, {0, 0, 1}), {1, 1, 2.1});
    KiTransformDestroy(t);
  }
  {
    SCOPED_TRACE("scale mode 0 leaves the unit box");
    KvSnOrientation r = Record(0, 0);
    KtTransform t = kv_sn_orient_get_transform(&r, bounds, nullptr);
    ASSERT_NE(t, nullptr);
    // Only the move to the centre remains, with no scaling: (1, 1, 0) + 0.5 on each axis.
    ExpectNear(Apply(t, {0.5, 0.5, 0.5}), {1.5, 1.5, 0.5});
    KiTransformDestroy(t);
  }
}

// Fixed frames, user rotations, scales and offsets, every scale mode, with
// and without the lift, on a box and on a flat model, against the points
// numpy moved (data/orientation_reference.py).
TEST_F(LightStudios, TransformsAgainstNumpy) {
  std::ifstream table(VELUM_LIGHT_DATA "/orientation_transforms.txt");
  ASSERT_TRUE(table) << "orientation_transforms.txt";
  // The origin and the three unit points settle an affine transform completely; the fifth, off
  // every axis, checks that they combine as they should. The order matters, since each row lists
  // its expected points in this sequence.
  const D3 points[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.3, -0.7, 0.2}};
  int rows = 0;
  for (std::string line; std::getline(table, line); ++rows) {
    SCOPED_TRACE(line);
    std::istringstream in(line);
    KvSnOrientation r = Record(0, 0);
    // A row is read strictly in order: the axes u, v, w, the rotation, the scale mode, the lift,
    // the scale, the offset, the six bounds, then the five moved points. That makes 26 inputs and
    // 15 results.
    for (KtFloat *axis : {r.u, r.v, r.w})
      for (int i = 0; i < 3; ++i) in >> axis[i];
    for (KtFloat &a : r.user_rotation) in >> a;
    int lift = 0;
    in >> r.scale_mode >> lift;
    for (KtFloat &s : r.user_scale) in >> s;
    for (KtFloat &o : r.user_offset) in >> o;
    KtFloat bounds[6];
    for (KtFloat &b : bounds) in >> b;
    // The frame comes from the row, so the record is marked as having fixed axes. The three *_SET
    // marks announce that user values were written; without them the update would not look at the
    // new values.
    r.flags |= KV_SN_ORIENT_FIXED_AXES | KV_SN_ORIENT_SCALE_SET | KV_SN_ORIENT_ROTATION_SET | KV_SN_ORIENT_OFFSET_SET;
    if (lift) r.flags |= KV_SN_ORIENT_LIFT;
    KtTransform t = kv_sn_orient_get_transform(&r, bounds, nullptr);
    ASSERT_NE(t, nullptr);
    for (const D3 &p : points) {
      D3 want{};
      in >> want[0] >> want[1] >> want[2];
      ExpectNear(Apply(t, p), want, 1e-4);
    }
    // One check covers the whole row, because a stream that has failed to read a number stays
    // failed for the reads after it.
    ASSERT_TRUE(in) << "a short row";
    KiTransformDestroy(t);
  }
  // The loop passes on an empty or shortened table, so the row count is checked as well. It has to
  // change whenever rows are added or removed.
  EXPECT_EQ(rows, 96);
}

// The studio's interface shader names the studio, so its uniforms push
// what the interface holds into the studio at every update.
TEST_F(LightStudios, TheInterfacesPushLandsInTheStudio) {
  KtEntity studio = Studio();
  KtEntity lamp = Light("point");
  SetArg(lamp, "location", Point({1, 0, 0}));
  Place(lamp, studio);
  KtLightStudioEntityData *t = kv_sn_light_studio_data(studio);
  // This shader is the studio's interface. The test changes arguments on it alone and then reads
  // the studio's record to see what arrived.
  KtShader shader = kv_sn_shader_desc_get_shader(t->descriptor);
  ASSERT_EQ(kv_sn_shade_get_entity(shader), studio) << "the interface names its studio from the start";
  // As an edit of the interface would: the argument, then the studio marked.
  const auto set = [&](const char *name, KtData v) {
    // An assertion in here leaves only the lambda, not the test. Marking the studio modified is
    // part of the edit, so that the update below has something to act on.
    ASSERT_EQ(KiShaderSetArg(shader, name, &v), 0u) << name;
    ASSERT_EQ(kv_sn_entity_set_modified(studio), 0u);
  };
  set("orientation", kv_cell_enum(2));
  set("scale type", kv_cell_enum(1));
  KtData offset = kv_cell(KI_TYPE_DOUBLE_VECTOR);
  offset.value.d[2] = 1;
  set("offset", offset);
  set("intensity", kv_cell_double(2.5));
  set("shadow resolution", kv_cell_nat32(512));
  set("usage", kv_cell_word(KI_TYPE_BITFIELD, KI_LIGHT_STUDIO_USAGE_STANDARD));
  set("shadows", kv_cell_enum(2));
  set("fixed in world", kv_cell_boolean(1));
  // One update carries all the arguments set above. KI_FAILED is used because a status other than
  // 0 need not be a failure.
  ASSERT_FALSE(KI_FAILED(KiEntityUpdate(studio, 0)));
  EXPECT_FLOAT_EQ(t->intensity, 2.5f);
  EXPECT_EQ(t->resolution, 512u);
  EXPECT_EQ(t->usage & 0xFu, KtNat32(KI_LIGHT_STUDIO_USAGE_STANDARD));
  // The enum 2 of "shadows" and the boolean "fixed in world" arrive as bits of the one flag word,
  // and no other bit may be set.
  EXPECT_EQ(Flags(studio), KtNat32(KI_LIGHT_STUDIO_SHADOWS_ON | KI_LIGHT_STUDIO_FIXED));
  EXPECT_EQ(t->orientation.alignment, 2u);
  EXPECT_EQ(t->orientation.scale_mode, 1u);
  EXPECT_FLOAT_EQ(t->orientation.user_offset[2], 1.0f);
  ASSERT_NE(t->fix_transform, nullptr);  // fixed the lights where the orientation puts them
  const D3 fixed_at = Arg(lamp, "location");
  // Only asks that the lamp left (1, 0, 0), by the summed distance along the axes; the exact place
  // depends on the orientation and is tested elsewhere.
  EXPECT_GT(std::fabs(fixed_at[0] - 1) + std::fabs(fixed_at[1]) + std::fabs(fixed_at[2]), 1e-3);
  set("fixed in world", kv_cell_boolean(0));
  ASSERT_FALSE(KI_FAILED(KiEntityUpdate(studio, 0)));
  EXPECT_EQ(t->fix_transform, nullptr);
  ExpectNear(Arg(lamp, "location"), {1, 0, 0});  // freed: back by what fixing moved it

  // What the push itself keeps, read from the record before any update
  // lets the interface push again: conflicts resolved, usage bits 0-3,
  // no orientation taken as alignment 0 and scale mode 0.
  ASSERT_EQ(kv_sn_light_studio_update_from_interface(studio, nullptr, 1, 256, 0, KI_LIGHT_STUDIO_USAGE_STANDARD | 0x30u,
                                                     KI_LIGHT_STUDIO_SHADOWS_OFF | KI_LIGHT_STUDIO_SHADOWS_ON),
            0u);
  EXPECT_EQ(t->flags, KtNat32(KI_LIGHT_STUDIO_SHADOWS_ON));
  // Bits 4 and 5 were passed in as 0x30. Comparing the low 16 bits, and not just the low four,
  // shows that they were dropped.
  EXPECT_EQ(t->usage & 0xFFFFu, KtNat32(KI_LIGHT_STUDIO_USAGE_STANDARD));
  // The earlier push left alignment 2 and scale mode 1, so the zeros here prove that a missing
  // orientation resets them rather than leaving them alone.
  EXPECT_EQ(t->orientation.alignment, 0u);
  EXPECT_EQ(t->orientation.scale_mode, 0u);
  EXPECT_EQ(kv_sn_light_studio_update_from_interface(nullptr, nullptr, 1, 256, 0, 0, 0),
            KtStatus(KI_STATUS_BAD_ARGUMENT));
  EXPECT_EQ(KiEntityDestroy(studio), 0u);
}

// The replacement is the axis on which the direction has its smallest magnitude, ties going to z
// before y and y before x. For a unit direction that axis is at least about 54 degrees away, so a
// frame can be built from the pair. For (0, 0.6, 0.8) the smallest is x, giving (1, 0, 0).
TEST_F(LightStudios, AFrontParallelToUpIsReplacedByTheRule) {
  const struct {
    D3 up, front, replaced;
  } cases[] = {
      {{0, 0, 1}, {0, 0, 1}, {0, 1, 0}},   // ay <= ax, ay < az
      {{0, 0, 1}, {0, 0, -1}, {0, 1, 0}},  // antiparallel counts too
      {{1, 0, 0}, {1, 0, 0}, {0, 0, 1}},   // ay <= ax, not ay < az
      {{0, 1, 0}, {0, 1, 0}, {0, 0, 1}},   // ay > ax, not ax < az
      {{0.6, 0.8, 0}, {0.6, 0.8, 0}, {0, 0, 1}},
      {{0, 0.6, 0.8}, {0, 0.6, 0.8}, {1, 0, 0}},  // ay > ax and ax < az
      {{0, 0, 1}, {1, 0, 0}, {1, 0, 0}},          // not parallel: kept
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.front[0] << " " << c.front[1] << " " << c.front[2]);
    KtFloat up[3], front[3];
    for (int i = 0; i < 3; ++i) up[i] = KtFloat(c.up[i]), front[i] = KtFloat(c.front[i]);
    kv_sn_orient_unparallel_front(up, front);
    ExpectNear({front[0], front[1], front[2]}, c.replaced);
  }
}

TEST_F(LightStudios, UserValuesCountOnlyAwayFromTheirIdentity) {
  KvSnOrientation r = Record(0, 0);
  // Writes a scale as a setter would, with its *_SET mark, and runs the update, which must use up
  // the mark. The answer is the lasting KV_SN_ORIENT_USER_SCALE bit. The record is shared between
  // calls, so a later call can show the bit being cleared.
  auto scale = [&](D3 s) {
    for (int i = 0; i < 3; ++i) r.user_scale[i] = KtFloat(s[i]);
    r.flags |= KV_SN_ORIENT_SCALE_SET;
    sn_orient_update(&r);
    EXPECT_FALSE(r.flags & KV_SN_ORIENT_SCALE_SET);
    return (r.flags & KV_SN_ORIENT_USER_SCALE) != 0;
  };
  EXPECT_FALSE(scale({1, 1, 1}));
  EXPECT_FALSE(scale({1, 1, 0}));  // zero is no scale either
  EXPECT_TRUE(scale({1, 2, 1}));
  EXPECT_FALSE(scale({1, 1, 1}));  // and the bit goes again

  r.user_rotation[2] = 90;
  r.flags |= KV_SN_ORIENT_ROTATION_SET;
  sn_orient_update(&r);
  // KV_SN_ORIENT_USER_ROTATION serves as a mask over the rotation bits; the equality shows that
  // turning about z sets its own bit and no other.
  EXPECT_EQ(r.flags & KV_SN_ORIENT_USER_ROTATION, KV_SN_ORIENT_ROTATE_Z);

  r.user_offset[1] = 0.5f;
  r.flags |= KV_SN_ORIENT_OFFSET_SET;
  sn_orient_update(&r);
  EXPECT_TRUE(r.flags & KV_SN_ORIENT_USER_OFFSET);
  // Going back to zero must be marked too, since it is the update that withdraws the presence bit.
  r.user_offset[1] = 0;
  r.flags |= KV_SN_ORIENT_OFFSET_SET;
  sn_orient_update(&r);
  EXPECT_FALSE(r.flags & KV_SN_ORIENT_USER_OFFSET);
}

TEST_F(LightStudios, EveryAlignmentBuildsARightHandedFrame) {
  for (KtNat32 mode = 0; mode < KV_SN_ORIENT_ALIGNMENTS; ++mode) {
    SCOPED_TRACE(mode);
    KtFloat u[3], v[3], w[3];
    if (KI_FAILED(kv_sn_orient_get_axes(mode, nullptr, u, v, w))) continue;  // no session for the model's axes
    // The triple product of u, v and w: +1 for a right-handed frame of unit volume, -1 for a
    // mirrored one, which would turn the lights' arrangement inside out.
    const double det = u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
                       u[2] * (v[0] * w[1] - v[1] * w[0]);
    EXPECT_NEAR(det, 1.0, 1e-5);
  }
}

// A studio holds lights and studios and nothing else.
TEST_F(LightStudios, AStudioTakesLightsAndStudiosOnly) {
  KtEntity studio = Studio("outer"), light = Light("point"), inner = Studio("inner");
  KtEntity folder = KiEntityCreateDirectory("folder", 0);
  ASSERT_NE(folder, nullptr);
  Place(light, studio);
  Place(inner, studio);
  EXPECT_TRUE(KI_FAILED(KiEntitySetEntity(studio, folder, nullptr, 0))) << "a directory is no light";
  std::vector<KtEntity> held = Held(studio), placed = {light, inner};
  // The test claims what is held, not in which order, so both lists are sorted by pointer before
  // they are compared.
  std::sort(held.begin(), held.end());
  std::sort(placed.begin(), placed.end());
  EXPECT_EQ(held, placed);
  // The studio refused the folder and so does not hold it; the test has to destroy it separately.
  KiEntityDestroy(folder);
  KiEntityDestroy(studio);
}

TEST_F(LightStudios, NestedStudiosKeepTheirLightsThroughTheArchives) {
  KtEntity top = Dir("top", nullptr);
  KtEntity outer = Studio("outer"), inner = Studio("inner");
  Place(Light("point", "key"), outer);
  Place(Light("spot", "rim"), inner);
  ASSERT_EQ(KiEntitySetEntity(outer, inner, nullptr, 0), 0u);
  ASSERT_EQ(SetFlags(outer, KI_LIGHT_STUDIO_HARD_SHADOWS), 0u);
  // The offset and the alignment are given values away from zero, so that a value lost in an
  // archive cannot pass for a default.
  KtData offset = kv_cell(KI_TYPE_DOUBLE_VECTOR), alignment = kv_cell_enum(4);
  offset.value.d[0] = 0.5, offset.value.d[2] = -0.25;
  ASSERT_EQ(KiEntitySetVariable(outer, KI_LIGHT_STUDIO_VAR_USER_OFFSET, &offset), 0u);
  ASSERT_EQ(KiEntitySetVariable(outer, KI_LIGHT_STUDIO_VAR_ALIGNMENT, &alignment), 0u);
  // The inner studio is fixed while it already holds its light, so the archives have to carry a
  // fixed state and not just the flag on an empty studio.
  ASSERT_EQ(SetFlags(inner, KI_LIGHT_STUDIO_FIXED), 0u);
  ASSERT_NE(kv_sn_light_studio_data(inner)->fix_transform, nullptr);
  ASSERT_EQ(KiEntitySetEntity(top, outer, nullptr, 0), 0u);
  const std::string xml = Xml(top);
  EXPECT_EQ(SchemaLint(xml), "");
  // Run on what each archive form reads back. A failed assertion ends only this call, and the
  // trace names the form it happened in.
  auto check = [&](KtEntity back, const char *form) {
    SCOPED_TRACE(form);
    ASSERT_NE(back, nullptr);
    KtEntity o = OnlyChild(back);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(TypeOf(o), KtNat32(KI_ENTITY_TYPE_LIGHT_STUDIO));
    EXPECT_EQ(Flags(o), KtNat32(KI_LIGHT_STUDIO_HARD_SHADOWS));
    const KvSnOrientation &r = kv_sn_light_studio_data(o)->orientation;
    EXPECT_EQ(r.alignment, 4u);
    EXPECT_FLOAT_EQ(r.user_offset[0], 0.5f);
    EXPECT_FLOAT_EQ(r.user_offset[2], -0.25f);
    // The read offset must still carry its mark, because it is through this mark that
    // sn_orient_update comes to set KV_SN_ORIENT_USER_OFFSET.
    EXPECT_TRUE(r.flags & KV_SN_ORIENT_OFFSET_SET);
    const std::vector<KtEntity> kids = Held(o);
    ASSERT_EQ(kids.size(), 2u);
    // Children are counted by type, not looked up by position, so a form may return them in
    // another order.
    int lights = 0, studios = 0;
    for (KtEntity k : kids) {
      if (TypeOf(k) == KI_ENTITY_TYPE_LIGHT) ++lights;
      if (TypeOf(k) == KI_ENTITY_TYPE_LIGHT_STUDIO) {
        ++studios;
        const std::vector<KtEntity> rim = Held(k);
        ASSERT_EQ(rim.size(), 1u);
        EXPECT_EQ(TypeOf(rim[0]), KtNat32(KI_ENTITY_TYPE_LIGHT));
        EXPECT_EQ(Flags(k), KtNat32(KI_LIGHT_STUDIO_FIXED));
        EXPECT_NE(kv_sn_light_studio_data(k)->fix_transform, nullptr);  // the lights stay where fixing put them
      }
    }
    EXPECT_EQ(lights, 1);
    EXPECT_EQ(studios, 1);
  };
  // Hands the same check to the fixture, which writes and reads the tree in each of its forms; the
  // XML made above is passed along.
  ThroughEveryForm(top, xml, check);
  EXPECT_EQ(KiEntityDestroy(top), 0u);
}

TEST_F(LightStudios, EachRowAnswersItsTypeRefusesAnotherAndKeepsTheBytecodeRule) {
  KtEntity e = Studio();
  // The standard interface tells no class data.
  velum_test::ExpectVariableRowsKeepTheirRules(e, KI_ENTITY_TYPE_LIGHT_STUDIO, KV_SN_NOT_SERVED, {0x19u});
  KiEntityDestroy(e);
}

}  // namespace
