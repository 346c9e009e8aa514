// The primitive transform property's call-backs as the geometry module
// runs them, through a stand-in geometry behind the same call-back ids
// that keeps what was installed: the declaration's name, type and slots,
// the scene bounds reset per set, copy, default and debug, and the legacy stream
// form, where a transform held by two primitives is read back shared with
// one use per holder.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ki/data_object.h"
#include "ki/geometry.h"
#include "ki/transform.h"
#include "ki/io_manager.h"
#include "ki/object_stream.h"
#include "ki/stream.h"
#include "support/fake_module_entry.h"
#include "support/stream_image.h"
#include "ki/iomgr_ids.h"
#include "ki/kva_ids.h"
#include "ki/transform_ids.h"
#include "system/kit/cells.h"
#include "transform_test_support.h"

namespace velum_test {
namespace {

// A primitive of the stand-in: its record is the primitive itself.
struct StandInPrim {
  // Starts at zero, so a flag found here after a stream read can only have come through SetFlags.
  KtNat32 flags = 0;
  // A bare handle with no destructor behind it: a use held here must be given back through the
  // destroy slot before the primitive goes out of scope.
  KtTransform transform = nullptr;
};
// PrimOf and Of are inverse casts that allocate nothing, so a handle is good only as long as the
// StandInPrim it was made from.
KtPrim PrimOf(StandInPrim &p) { return reinterpret_cast<KtPrim>(&p); }
StandInPrim *Of(KtPrim p) { return reinterpret_cast<StandInPrim *>(p); }

// All state is static because the call-backs are plain function pointers with no context argument.
// It therefore outlives a test, and Reset has to clear it before the next installation.
struct StandInGeometry {
  static inline std::string declared_name;
  static inline KtNat32 declared_type = 0, declared_count = 0, bounds_resets = 0;
  static inline std::map<KtNat32, KtFunc> slots;

  static void Reset() {
    declared_name.clear();
    declared_type = declared_count = bounds_resets = 0;
    slots.clear();
  }
  // Only the exact name is answered with the property's id; another name gets 0. The name is
  // recorded first, so a mismatch still shows up in the declaration test.
  static KtNat32 Declare(const char *name, KtNat32 type, KtNat32 count) noexcept {
    declared_name = name;
    declared_type = type;
    declared_count = count;
    return declared_name == "kixform:transform:291" ? KI_PROP_PRIM_TRANSFORM : 0;
  }
  // Setting a slot twice keeps the later function, and a null function is stored too, which is why
  // the declaration test checks each entry for null.
  static KtStatus SetCallBack(KtNat32 id, KtNat32 slot, KtFunc f) noexcept {
    if (id != KI_PROP_PRIM_TRANSFORM) return KI_STATUS_FAIL;
    slots[slot] = f;
    return 0;
  }
  // The cell carries the address of the handle field, not the transform itself, so a reader
  // dereferences once more to reach the transform.
  static KtStatus GetProperty(KtPrim p, KtNat32 id, KtData *cell) noexcept {
    if (id != KI_PROP_PRIM_TRANSFORM) return KI_STATUS_FAIL;
    cell->type = KI_TYPE_GENERIC_PTR;
    cell->value.ptr = &Of(p)->transform;
    return 0;
  }
  // The cell's pointer leads to a handle, and only the handle's bytes are copied. No use is taken
  // for the new transform or released for the old one here, so the counts the tests see are the
  // work of the code calling this.
  static KtStatus SetProperty(KtPrim p, KtNat32 id, KtData *cell) noexcept {
    if (id != KI_PROP_PRIM_TRANSFORM) return KI_STATUS_FAIL;
    std::memcpy(&Of(p)->transform, cell->value.ptr, sizeof(KtTransform));
    return 0;
  }
  static KtNat32 GetFlags(KtPrim p) noexcept { return Of(p)->flags; }
  static KtStatus SetFlags(KtPrim p, KtNat32 flags) noexcept {
    Of(p)->flags = flags;
    return 0;
  }
  // The contents have the same address as the primitive, which is what makes the struct offset
  // from FindOffset valid against them.
  static KtContents GetContents(KtPrim p) noexcept { return reinterpret_cast<KtContents>(p); }
  static KtInt32 FindOffset(KtContents, KtNat32 id) noexcept {
    return id == KI_PROP_PRIM_TRANSFORM ? KtInt32(offsetof(StandInPrim, transform)) : -1;
  }
  static KtStatus BoundsReset() noexcept {
    ++bounds_resets;
    return 0;
  }

  // Answers a function's address by call-back id. A mode other than get, or an id outside the
  // table, is refused with the cell left untouched.
  static KtStatus CallBack(KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
    if (mode != KI_CALL_BACK_GET) return KI_STATUS_BAD_ARGUMENT;
    // The signatures differ, so each address is stored untyped; whoever fetches one must cast it
    // back to exactly the signature declared above.
    const std::map<KtNat32, void *> functions = {
        {KI_CALL_BACK_GEOMETRY_PRIMITIVE_DECLARE_PROPERTY, reinterpret_cast<void *>(&Declare)},
        {KI_CALL_BACK_GEOMETRY_PROPERTY_SET_CALL_BACK, reinterpret_cast<void *>(&SetCallBack)},
        {KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_PROPERTY, reinterpret_cast<void *>(&GetProperty)},
        {KI_CALL_BACK_GEOMETRY_PRIMITIVE_SET_PROPERTY, reinterpret_cast<void *>(&SetProperty)},
        {KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_FLAGS, reinterpret_cast<void *>(&GetFlags)},
        {KI_CALL_BACK_GEOMETRY_PRIMITIVE_SET_FLAGS, reinterpret_cast<void *>(&SetFlags)},
        {KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_CONTENTS, reinterpret_cast<void *>(&GetContents)},
        {KI_CALL_BACK_GEOMETRY_CONTENTS_FIND_OFFSET, reinterpret_cast<void *>(&FindOffset)},
        {KI_CALL_BACK_GEOMETRY_BOUNDS_RESET, reinterpret_cast<void *>(&BoundsReset)},
    };
    auto f = functions.find(id);
    if (f == functions.end()) return KI_STATUS_BAD_ARGUMENT;
    cell->type = KI_TYPE_FUNC;
    cell->value.ptr = f->second;
    return 0;
  }
  static KtStatus Initialise() noexcept { return 0; }
  static inline const KtModuleDescriptor kDescriptor{
      .id = KI_MODULE_GEOMETRY, .name = "standingeom", .initialise = &Initialise, .call_back = &CallBack};
  static constexpr KtModuleEntry Entry = velum_test::FakeModuleEntry<kDescriptor>;
};

using StreamIo = KtStatus (*)(KtPrim, void *) noexcept;
using Lifecycle = KtStatus (*)(KtPrim, void *, KtNat32, KtNat32) noexcept;
using Copy = KtStatus (*)(KtPrim, KtPrim, KtPrim, KtPrim, void *, void *, KtInt32, KtInt32) noexcept;
using Default = KtStatus (*)(KtPrim, KtData *) noexcept;

class TransformPropertyTest : public EngineTest {
 protected:
  void InstallModules() override {
    // Clearing comes first: the installations below fill these records again, and a later Reset
    // would wipe the slots the tests look up.
    StandInGeometry::Reset();
    ASSERT_EQ(KiInstallModule(StandInGeometry::Entry), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryTransforms), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryObject), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryIOManager), 0u);
  }
  // F must match the installed function's real signature, since nothing checks the cast. A missing
  // slot is recorded as a failure and gives null; a fatal assertion is not possible in a function
  // that returns a value.
  template <class F>
  static F Slot(KtNat32 slot) {
    auto it = StandInGeometry::slots.find(slot);
    EXPECT_NE(it, StandInGeometry::slots.end()) << "slot " << slot;
    return it == StandInGeometry::slots.end() ? nullptr : reinterpret_cast<F>(it->second);
  }
  // Gives back the property's use through the destroy slot and expects the handle to be nulled.
  // The last argument is the low byte of the property id.
  static void Destroy(StandInPrim &p) {
    EXPECT_EQ(Slot<Lifecycle>(KI_PROPERTY_SLOT_DESTROY)(PrimOf(p), &p, 0, KI_PROP_PRIM_TRANSFORM & 0xFF), 0u);
    EXPECT_EQ(p.transform, nullptr);
  }
  // The caller owns the one use of the new transform. The factor s can be read back as element 0
  // of its matrix.
  static KtTransform Scaled(double s) {
    KtTransform t = KiTransformCreate();
    EXPECT_EQ(KiTransformScale(t, s, s, s), 0u);
    return t;
  }
};

TEST_F(TransformPropertyTest, DeclaredWithItsNineCallBacks) {
  EXPECT_EQ(StandInGeometry::declared_name, "kixform:transform:291");
  EXPECT_EQ(StandInGeometry::declared_type, KtNat32(KI_TYPE_GENERIC_PTR));
  EXPECT_EQ(StandInGeometry::declared_count, 1u);
  // The map iterates in ascending slot order, so the comparison below checks the set of slots and
  // also relies on the expected list being in ascending order.
  std::vector<KtNat32> installed;
  for (const auto &[slot, f] : StandInGeometry::slots) {
    EXPECT_NE(f, nullptr) << slot;
    installed.push_back(slot);
  }
  EXPECT_EQ(installed, (std::vector<KtNat32>{KI_PROPERTY_SLOT_COPY, KI_PROPERTY_SLOT_CREATE, KI_PROPERTY_SLOT_DEBUG,
                                             KI_PROPERTY_SLOT_DEFAULT, KI_PROPERTY_SLOT_DESTROY,
                                             KI_PROPERTY_SLOT_STREAM_READ, KI_PROPERTY_SLOT_STREAM_WRITE,
                                             KI_PROPERTY_SLOT_ARCHIVE_READ, KI_PROPERTY_SLOT_ARCHIVE_WRITE}));
  KtData cell{};
  ASSERT_EQ(Slot<Default>(KI_PROPERTY_SLOT_DEFAULT)(nullptr, &cell), 0u);
  EXPECT_EQ(cell.type, KtNat32(KI_TYPE_GENERIC_PTR));
  ASSERT_NE(cell.value.ptr, nullptr);
  EXPECT_EQ(*static_cast<KtTransform *>(cell.value.ptr), nullptr) << "a primitive without the property has none";
}

// The count of t runs 1 when created, 2 when set on a, 1 when cleared, 2 when set again and 3
// after the copy to b. The two destroys bring it back to 1, the test's own.
TEST_F(TransformPropertyTest, EverySetResetsTheSceneBoundsAndCopiesTakeAUse) {
  StandInPrim a, b;
  KtTransform t = Scaled(2);
  // Taken as a baseline so that only the sets below are counted; clearing with null has to reset
  // the bounds as well, hence two.
  const KtNat32 before = StandInGeometry::bounds_resets;
  ASSERT_EQ(KiPrimitiveSetTransform(PrimOf(a), t), 0u);
  ASSERT_EQ(KiPrimitiveSetTransform(PrimOf(a), nullptr), 0u);
  EXPECT_EQ(StandInGeometry::bounds_resets, before + 2);
  ASSERT_EQ(KiPrimitiveSetTransform(PrimOf(a), t), 0u);
  ASSERT_EQ(Slot<Copy>(KI_PROPERTY_SLOT_COPY)(PrimOf(a), PrimOf(b), PrimOf(a), PrimOf(b), &a, &b,
                                              offsetof(StandInPrim, transform), offsetof(StandInPrim, transform)),
            0u);
  EXPECT_EQ(b.transform, t);
  EXPECT_EQ(UseCount(t), 3);
  // UseCount also works by producing message 366, so it must not be called between here and the
  // check for exactly one such message.
  DiagnosticRecorder recorder;
  ASSERT_EQ(Slot<KtStatus (*)(KtPrim, void *) noexcept>(KI_PROPERTY_SLOT_DEBUG)(PrimOf(b), &b), 0u);
  ASSERT_EQ(recorder.With(366).size(), 1u) << "the held transform's dump";
  EXPECT_EQ(recorder.With(366)[0].Text(0), "L#R---#----");
  Destroy(a);
  Destroy(b);
  EXPECT_EQ(UseCount(t), 1);
  EXPECT_EQ(KiTransformDestroy(t), 0u);
}

// Two primitives holding one transform and one holding another, written
// through the stream write call-back and read back into three new ones.
TEST_F(TransformPropertyTest, AStreamKeepsASharedTransformShared) {
  StandInPrim in[3], out[3];
  KtTransform shared = Scaled(2), own = Scaled(5);
  // Primitives 0 and 1 hold the factor 2 transform and primitive 2 the factor 5 one, leaving
  // counts of 3 and 2 with the test's own uses.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(KiPrimitiveSetTransform(PrimOf(in[i]), i < 2 ? shared : own), 0u);
  _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
  for (StandInPrim &p : in) ASSERT_EQ(Slot<StreamIo>(KI_PROPERTY_SLOT_STREAM_WRITE)(PrimOf(p), w), 0u);
  // Taken while the stream is still open; the stored bytes are read again after it is closed.
  const StreamImage im = StreamImage::Of(w);
  KiStreamClose(w, KI_TRUE);
  // Brings both counts down to 1, so the destroys on the next line release the last uses.
  for (StandInPrim &p : in) Destroy(p);
  for (KtTransform t : {shared, own}) EXPECT_EQ(KiTransformDestroy(t), 0u);  // gone: only the stream has them

  // A modifiable copy, as the image is const; it has to outlive the reading stream, which works on
  // its memory.
  std::vector<unsigned char> bytes = im.stored;
  _KtStream *r = KiStreamOpenMemory(bytes.data(), KtNat32(bytes.size()), KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
  for (StandInPrim &p : out) ASSERT_EQ(Slot<StreamIo>(KI_PROPERTY_SLOT_STREAM_READ)(PrimOf(p), r), 0u);
  KiStreamClose(r, KI_FALSE);
  ASSERT_NE(out[0].transform, nullptr);
  EXPECT_EQ(out[0].transform, out[1].transform) << "read back shared";
  EXPECT_NE(out[2].transform, out[0].transform);
  EXPECT_EQ(UseCount(out[0].transform), 2) << "one use per holder: the read's passed to the first";
  EXPECT_EQ(UseCount(out[2].transform), 1);
  // The new primitives began with no flags, so the read itself must have set this one.
  for (StandInPrim &p : out) EXPECT_TRUE(p.flags & KI_PRIM_FLAG_TRANSFORMED);
  EXPECT_EQ(MatrixOf(out[0].transform)[0], 2.0);
  EXPECT_EQ(MatrixOf(out[2].transform)[0], 5.0);
  for (StandInPrim &p : out) Destroy(p);  // the last uses: ASan sees any left over
}

// The archive read gets the child element's object as a cell, the child's
// tag in the reserved word, as the geometry reader hands every child: a
// transform is taken with a use of the property's own, a null one clears,
// and another element's object or a plain value is refused with what was
// held kept.
TEST_F(TransformPropertyTest, TheArchiveReadTakesTheTransformOfItsCell) {
  using ArchiveRead = KtStatus (*)(KtPrim, KtData *) noexcept;
  const ArchiveRead read = Slot<ArchiveRead>(KI_PROPERTY_SLOT_ARCHIVE_READ);
  ASSERT_NE(read, nullptr);
  StandInPrim p;
  KtTransform t = Scaled(3);
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, t);
  // The tag is set by hand; the cell's type says only that it holds a pointer, not to what.
  cell.reserved = KI_TAG_TRANSFORM;
  ASSERT_EQ(read(PrimOf(p), &cell), 0u);
  EXPECT_EQ(p.transform, t);
  EXPECT_EQ(UseCount(t), 2) << "the reader's and the property's";
  // A valid, non-null pointer of the right cell type that is no transform: only its tag tells the
  // reader to refuse it.
  KtData other = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &cell);
  other.reserved = KI_TAG_IMAGE;
  KtData plain = kv_cell_float(1.5f);
  for (KtData *bad : {&other, &plain, static_cast<KtData *>(nullptr)}) {
    EXPECT_EQ(read(PrimOf(p), bad), KI_STATUS_FAIL);
    EXPECT_EQ(p.transform, t);
  }
  // Unlike the refused cells, this one succeeds: the property's use is dropped, taking t from 2
  // back to 1.
  KtData none = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  none.reserved = KI_KVA_TAG_NULL;
  EXPECT_EQ(read(PrimOf(p), &none), 0u);
  EXPECT_EQ(p.transform, nullptr);
  EXPECT_EQ(UseCount(t), 1);
  EXPECT_EQ(KiTransformDestroy(t), 0u);
  // The property is already null here, so this also checks that the destroy slot accepts a
  // primitive holding no transform.
  Destroy(p);
}

}  // namespace
}  // namespace velum_test
