// The ring list and its handler (the newest node at the head, removal
// moving the head to the removed node's successor, transfers reversing
// order), the manifest's answer when it could not be made, the room frame
// plug-ins derive from a session's bounds and a view's up vector, and the
// export helper driving the engine's entity writer into a front end's
// sink (what each sink holds read back by the engine's entity reader).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "ki/geometry_ids.h"
#include "ki/sesman_session_ids.h"
#include "ki/vl_ids.h"
#include "support/allocation_failure.h"
#include "support/vl_fixture.h"
#include "system/kit/cells.h"
#include "velum/vl_export.h"
#include "velum/vl_lists.h"
#include "velum/vl_session.h"

namespace velum_test {
namespace {

using velum::GenericList;
using velum::GenListHdlr;

// Each node's first slot holds a letter.
GenericList *Add(GenListHdlr &h, const char *letter) {
  GenericList *n = h.Add();
  EXPECT_NE(n, nullptr);
  if (n) n->mSlots[0] = const_cast<char *>(letter);
  return n;
}

std::string Walk(const GenListHdlr &h) {
  std::string s;
  for (unsigned k = 0; k < h.Length(); ++k) s += static_cast<const char *>(h.GetList(k)->mSlots[0]);
  // The ring closes both ways.
  if (h.mHead) {
    EXPECT_EQ(h.mHead->mPrevious->mNext, h.mHead);
    EXPECT_EQ(h.mHead->mNext->mPrevious, h.mHead);
  }
  return s;
}

using ListTest = SessionLayerTest;

TEST_F(ListTest, TheNewestNodeLeadsAndRemovalMovesTheHeadToTheSuccessor) {
  GenListHdlr h(1);
  EXPECT_EQ(h.GetList(0), nullptr);
  EXPECT_EQ(h.Length(), 0u);
  EXPECT_EQ(h.InList(nullptr, 0), nullptr);
  EXPECT_EQ(h.Remove(nullptr, 1), KI_VL_STATUS_BAD_NODE);
  GenericList *a = Add(h, "A");
  GenericList *b = Add(h, "B");
  GenericList *c = Add(h, "C");
  EXPECT_EQ(Walk(h), "CBA");
  EXPECT_EQ(h.GetList(0), c);
  EXPECT_EQ(h.GetList(2), a);
  EXPECT_EQ(h.GetList(3), nullptr);
  EXPECT_EQ(h.InList(b->mSlots[0], 0), b);
  EXPECT_EQ(h.InList(b->mSlots[0], 5), nullptr);  // no such slot
  GenericList stranger;
  stranger.Init(1);
  EXPECT_EQ(h.Remove(&stranger, 0), VL_OK);
  EXPECT_EQ(Walk(h), "CBA");
  EXPECT_EQ(h.Remove(b, 1), VL_OK);
  EXPECT_EQ(Walk(h), "AC");
  EXPECT_EQ(h.Remove(a, 1), VL_OK);
  EXPECT_EQ(h.Remove(c, 1), VL_OK);  // the only node
  EXPECT_EQ(h.mHead, nullptr);
  EXPECT_EQ(h.Remove(c, 1), KI_VL_STATUS_BAD_NODE);
}

TEST_F(ListTest, TransferAllPutsTheOtherListReversedInFront) {
  GenListHdlr mine(1), other(1);
  Add(mine, "X");
  Add(other, "A");
  Add(other, "B");
  Add(other, "C");
  EXPECT_EQ(mine.TransferAll(&other), VL_OK);
  EXPECT_EQ(Walk(mine), "ABCX");
  EXPECT_EQ(other.mHead, nullptr);
  EXPECT_EQ(other.Length(), 0u);
}

TEST_F(ListTest, ANodeThatCannotBeMadeIsNotAdded) {
  GenListHdlr h(3);
  Add(h, "A");
  ForEachAllocationFailure([&](AllocationSweepRun &run) {
    GenericList *n = nullptr;
    run.Armed([&] {
      n = h.Add();
      return n ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
    });
    if (n) {
      EXPECT_EQ(h.Length(), 2u);
      h.Remove(n, 1);
    }
    EXPECT_EQ(Walk(h), "A");
  });
}

TEST_F(ListTest, EveryCallOfAManifestThatCouldNotBeMadeSaysSo) {
  velum::Manifest m(nullptr);
  int count = 5, index = 5;
  void *data = nullptr;
  EXPECT_EQ(m.Debug(), KI_VL_STATUS_NO_MANIFEST);
  EXPECT_EQ(m.Update(), KI_VL_STATUS_NO_MANIFEST);
  EXPECT_EQ(m.GetSize(&count), KI_VL_STATUS_NO_MANIFEST);
  EXPECT_EQ(m.GetData(0, 0, &data), KI_VL_STATUS_NO_MANIFEST);
  EXPECT_EQ(m.SetData(0, 2, nullptr), KI_VL_STATUS_NO_MANIFEST);
  EXPECT_EQ(m.Find(const_cast<char *>("a"), &index), KI_VL_STATUS_NO_MANIFEST);
  EXPECT_EQ(m.Add(const_cast<char *>("a"), const_cast<char *>("/a"), 0), KI_VL_STATUS_NO_MANIFEST);
  EXPECT_EQ(count, 5);
}

// A view whose up vector the test chooses.
class UpView : public velum::SessionViewImpl {
 public:
  UpView(float x, float y, float z) : velum::SessionViewImpl(nullptr) {
    mUp[0] = x, mUp[1] = y, mUp[2] = z;
  }
};

TEST_F(ListTest, TheRoomFrameFollowsTheBoundsAndTheAxisClosestToUp) {
  KtEntity e = KiEntityCreateSession("room", nullptr);
  ASSERT_NE(e, nullptr);
  velum::Session session(e);
  KtData bounds = kv_cell(KI_TYPE_BOUNDS);
  const float b[6] = {-1, 3, 0, 2, 0, 5};
  std::memcpy(bounds.value.bytes, b, sizeof b);
  ASSERT_EQ(KiEntitySetVariable(e, KI_SESSION_VAR_MODEL_BOUNDS, &bounds), 0u);
  KtData scale = kv_cell_float(0.01f);
  ASSERT_EQ(KiControlSet(KI_CONTROL_GEOMETRY_LENGTH_SCALE, &scale), 0u);
  struct Case {
    float up[3];
    int axis;
    float ceiling, max, min, width_depth, dim;
  } cases[] = {
      {{0, 0, 1}, 2, 5, 5, 0, 4, 5},
      {{0.707f, 0.707f, 0}, 2, 5, 5, 0, 4, 5},  // a tie goes to z
      {{0, -1, 0.2f}, 1, 2, 2, 0, 5, 5},
      {{-3, 1, 1}, 0, 4, 3, -1, 5, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.axis);
    UpView view(c.up[0], c.up[1], c.up[2]);
    velum::PluginUtil util(&session, &view);
    EXPECT_EQ(util.Axis(), c.axis);
    EXPECT_FLOAT_EQ(util.CeilingHeight(), c.ceiling);
    EXPECT_FLOAT_EQ(util.CeilingHeightInMetres(), c.ceiling * 0.01f);
    EXPECT_FLOAT_EQ(util.CeilingMax(), c.max);
    EXPECT_FLOAT_EQ(util.CeilingMin(), c.min);
    EXPECT_FLOAT_EQ(util.MaxWidthDepthDim(), c.width_depth);
    EXPECT_FLOAT_EQ(util.MaxDim(), c.dim);
    EXPECT_FLOAT_EQ(util.MaxDimInMetres(), c.dim * 0.01f);
    float size[3], centre[3];
    util.BoundsSize(size);
    util.BoundsCentre(centre);
    EXPECT_EQ(std::vector<float>(size, size + 3), (std::vector<float>{4, 2, 5}));
    EXPECT_EQ(std::vector<float>(centre, centre + 3), (std::vector<float>{1, 1, 2.5f}));
    EXPECT_EQ(util.IsUnicode(), 0);
  }
}

// A sink that keeps what it is given, or refuses after a number of pieces.
class Sink : public velum::ExportHelper {
 public:
  int Write(void *data, unsigned length) override {
    if (refuse_after >= 0 && pieces >= refuse_after) return 2;
    ++pieces;
    bytes.append(static_cast<const char *>(data), length);
    return 0;
  }
  std::string bytes;
  int pieces = 0, refuse_after = -1;
};

// The name of the entity the bytes hold, read by the engine's entity reader.
std::string ReadBack(const std::string &bytes) {
  FILE *f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  KtEntity e = KiEntityRead(f, nullptr, 0);
  std::fclose(f);
  if (!e) return "<none>";
  KtData cell{};
  std::string name = KiEntityGetVariable(e, KI_ENTITY_VAR_NAME, &cell) == 0 && cell.value.str ? cell.value.str : "<none>";
  if (cell.value.str) KiGStringDestroy(const_cast<char *>(cell.value.str));
  KiEntityDestroy(e);
  return name;
}

TEST_F(ListTest, ExportsHandEachSessionsTreeToItsOwnHelper) {
  velum::Session one(KiEntityCreateSession("one", nullptr)), two(KiEntityCreateSession("two", nullptr));
  Sink first, second;
  EXPECT_EQ(one.ExportSession(first), VL_OK);
  EXPECT_EQ(two.ExportSession(second), VL_OK);
  // Each sink holds its own session's tree, as the engine's reader reads it.
  EXPECT_EQ(ReadBack(first.bytes), "one");
  EXPECT_EQ(ReadBack(second.bytes), "two");
  EXPECT_EQ(velum::ExportHelper::mCurrExportHelper, &second);
  Sink refusing;
  refusing.refuse_after = 0;
  EXPECT_TRUE(KI_FAILED(one.ExportSession(refusing)));
  EXPECT_EQ(refusing.pieces, 0);
  velum::Session none(nullptr);
  EXPECT_EQ(none.ExportSession(first), VL_FAIL);
  Sink unset;
  EXPECT_EQ(unset.DoExport(), VL_FAIL);
}

}  // namespace
}  // namespace velum_test
