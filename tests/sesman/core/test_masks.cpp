// Entity masks: operations against a plain set model, interning onto the
// named handles, flag listings, the stored form through bit-field arrays,
// the mask object in legacy streams (with the upgrade of version 1 and the
// single word of old items), the entity-type and capability mappings, and
// running out of memory, which answers "None", never "All".
#include <algorithm>
#include <bitset>
#include <cstdint>
#include <random>
#include <vector>

#include "ki/data_object.h"
#include "ki/entity.h"
#include "ki/entity_disk.h"
#include "ki/io_manager.h"
#include "ki/memory.h"
#include "ki/stream.h"
#include "sesman/core/masks/masks.h"
#include "sesman_fixture.h"
#include "support/allocation_failure.h"
#include "system/kit/cells.h"

namespace {

// Named masks are small integers carried in a pointer type. Such a handle may be compared and
// passed on but never dereferenced.
_KtMask *H(uintptr_t v) { return reinterpret_cast<_KtMask *>(v); }
// "All" is the null handle, so a call that answered null on failure would be granting every flag.
// The memory and checksum tests below turn on this.
const uintptr_t kAll = 0, kNone = 1;

// The model the engine is held to: the set itself, all 1024 flags.
using Model = std::bitset<1024>;

// With complement set, the flags name what is left out. Flags must be below 1024, as bitset::set
// throws beyond that.
Model ModelOf(const std::vector<KtNat32> &flags, bool complement) {
  Model m;
  for (KtNat32 f : flags) m.set(f);
  return complement ? ~m : m;
}

// Code 0 adds b to a, 1 keeps what both hold, and 2 removes b from a. For {1, 2} and {2, 3} these
// give {1, 2, 3}, {2} and {1}.
Model Combine(const Model &a, KtNat32 code, const Model &b) { return code == 0 ? a | b : code == 1 ? a & b : a & ~b; }

// The test operation answers the mask itself when the flag is in it, so membership is a comparison
// of handles. It also works for "All", whose handle is null.
bool In(_KtMask *m, KtNat32 f) { return KiMaskFlagOperation(m, KV_SN_MASK_TEST, f) == m; }

// Asks for all 1024 flags one by one, so the result does not depend on how the engine stores or
// lists the set.
Model ModelOfMask(_KtMask *m) {
  Model r;
  for (KtNat32 f = 0; f < 1024; ++f) r[f] = In(m, f);
  return r;
}

// Passing a null pointer asks for the engine's shared array, which the next listing overwrites;
// hence the copy. A negative count means that the listed flags are the ones left out. A count of 0
// comes from both "All" and "None", so callers that care must compare the handle too.
std::vector<KtNat32> Listed(_KtMask *m, KtInt32 *count) {
  KtNat32 *shared = nullptr;
  *count = KiMaskGetFlags(m, &shared);
  const KtInt32 n = *count < 0 ? -*count : *count;
  return n ? std::vector<KtNat32>(shared, shared + n) : std::vector<KtNat32>{};
}

// The array in the cell belongs to the caller, so its words are copied out before it is freed.
std::vector<KtNat32> Stored(_KtMask *m) {
  KtData cell{};
  EXPECT_EQ(kv_sn_mask_to_bitfield_array(m, &cell), 0u);
  EXPECT_EQ(cell.type, KtNat32(KI_TYPE_BITFIELD_ARRAY));
  const auto *w = static_cast<const KtNat32 *>(cell.value.array.data);
  std::vector<KtNat32> words(w, w + cell.value.array.count);
  KiDeallocate(cell.value.array.data);
  return words;
}

class Masks : public velum_test::SesmanTest {};

TEST_F(Masks, OperationsFollowTheSetModelAndInternEachSetOnce) {
  // The fixed seed gives the same walk on every run, so a failing step number can be reproduced.
  std::mt19937 random(23);
  std::vector<std::pair<_KtMask *, Model>> seen = {{H(kAll), ~Model{}}, {H(kNone), Model{}}};
  for (int step = 0; step < 400; ++step) {
    // These are references into the vector. They must not be used after the emplace_back at the
    // end of the step, which may move the elements.
    const auto &[mask, model] = seen[random() % seen.size()];
    std::vector<KtNat32> flags(1 + random() % 6);
    // One draw in four comes from the flags 0 to 7, so that lists repeat flags and different steps
    // meet in the same set.
    for (KtNat32 &f : flags) f = random() % 4 == 0 ? random() % 8 : random() % 1024;  // some collisions
    const bool complement = random() % 3 == 0;
    const KtNat32 code = random() % 3;
    // The sign carries the complement: -3 with three flags means every flag but those. The cast at
    // the call passes the same bits through an unsigned parameter.
    const KtInt32 count = complement ? -KtInt32(flags.size()) : KtInt32(flags.size());
    _KtMask *result = KiMaskOperation(mask, code, KtNat32(count), flags.data());
    ASSERT_EQ(kv_sn_mask_status(), 0u);
    const Model expected = Combine(model, code, ModelOf(flags, complement));
    ASSERT_EQ(ModelOfMask(result), expected) << "step " << step << " code " << code;
    // Equal sets share a handle; different sets never do.
    for (const auto &[other, other_model] : seen) ASSERT_EQ(other == result, other_model == expected) << step;
    // Only new handles join the list, which keeps its pairs distinct, as the check of every pair
    // above relies on.
    if (std::none_of(seen.begin(), seen.end(), [&](const auto &p) { return p.first == result; }))
      seen.emplace_back(result, expected);
  }
  // Guards against a walk that keeps falling back to a few sets and so proves little.
  EXPECT_GT(seen.size(), 100u);
}

TEST_F(Masks, EarlyResultsAndNamedHandles) {
  const KtNat32 one_two[] = {1, 2};
  _KtMask *some = KiMaskOperation(H(kNone), 0, 2, one_two);
  // A count of 0 means "every flag", the complement of an empty list, and not "no flags". Code 0
  // therefore gives "All", 2 gives "None" and 1 changes nothing.
  EXPECT_EQ(KiMaskOperation(some, 0, 0, nullptr), H(kAll)) << "adding every flag";
  EXPECT_EQ(KiMaskOperation(some, 2, 0, nullptr), H(kNone)) << "removing every flag";
  EXPECT_EQ(KiMaskOperation(some, 1, 0, nullptr), some) << "keeping every flag";
  _KtMask *without = KiMaskOperation(H(kAll), 2, 2, one_two);
  EXPECT_NE(without, H(kAll));
  // Nothing is left out any more, so the result must be the named handle and not a new mask with
  // an empty list of exceptions.
  EXPECT_EQ(KiMaskOperation(without, 0, 2, one_two), H(kAll));

  std::vector<KtNat32> low(256), user(512);
  // Fills in the flags 0 to 255, and the next loop 512 to 1023. These are exactly two of the named
  // sets, so building them flag by flag must lead to the named handles.
  for (KtNat32 f = 0; f < 256; ++f) low[f] = f;
  for (KtNat32 f = 0; f < 512; ++f) user[f] = 512 + f;
  _KtMask *pre = KiMaskOperation(H(kNone), 0, 256, low.data());
  EXPECT_EQ(pre, H(KV_SN_MASK_PRE_DEFINED));
  EXPECT_EQ(KiMaskOperation(H(kNone), 0, 512, user.data()), H(KV_SN_MASK_USER));
  EXPECT_EQ(KiMaskOperation(pre, 0, 512, user.data()), H(KV_SN_MASK_ALL_ENTITIES));
  EXPECT_EQ(KiMaskBinaryOperation(pre, 0, H(KV_SN_MASK_USER)), H(KV_SN_MASK_ALL_ENTITIES));
  EXPECT_EQ(KiMaskBinaryOperation(H(KV_SN_MASK_ALL_ENTITIES), 2, H(KV_SN_MASK_USER)), pre);
  // The set of all entities is the two ranges 0 to 255 and 512 to 1023, and KV_SN_MASK_ALL_FLAGS
  // lies in the gap between them, so they share nothing.
  EXPECT_EQ(KiMaskBinaryOperation(H(KV_SN_MASK_ALL_ENTITIES), 1, H(KV_SN_MASK_ALL_FLAGS)), H(kNone));
  // "None" changes nothing when it is added or removed, so the same handle must come back.
  for (KtNat32 code : {0u, 2u}) EXPECT_EQ(KiMaskBinaryOperation(some, code, H(kNone)), some);
  EXPECT_EQ(KiMaskBinaryOperation(some, 1, H(kNone)), H(kNone));
  EXPECT_EQ(KiMaskBinaryOperation(some, 1, H(kAll)), some);

  // Every flag is in "All", none in "None"; the named ranges hold theirs.
  const struct {
    uintptr_t mask;
    KtNat32 in, out;
  } members[] = {{kAll, 1023, 2000}, {KV_SN_MASK_PRE_DEFINED, 255, 256}, {KV_SN_MASK_ALL_FLAGS, 256, 512},
                 {KV_SN_MASK_USER, 512, 511}, {KV_SN_MASK_ALL_ENTITIES, 600, 300}};
  for (const auto &c : members) {
    // 2000 in the row for "All" marks that there is no flag outside it to test.
    if (c.out < 1024) {
      EXPECT_FALSE(In(H(c.mask), c.out)) << c.mask;
    }
    EXPECT_TRUE(In(H(c.mask), c.in)) << c.mask;
  }
  for (KtNat32 f : {0u, 5u, 1023u}) EXPECT_FALSE(In(H(kNone), f));
}

TEST_F(Masks, ListingsCountMembersAndComplementsNegatively) {
  // Given out of order on purpose, as listings come back ascending.
  const KtNat32 three[] = {700, 3, 40};
  _KtMask *excluding = KiMaskOperation(H(kAll), 2, 3, three);
  KtInt32 n = 0;
  EXPECT_EQ(Listed(excluding, &n), (std::vector<KtNat32>{3, 40, 700}));
  // The mask holds 1021 flags but is listed by the three it lacks, and the sign is the only sign
  // of that.
  EXPECT_EQ(n, -3);
  _KtMask *plain = KiMaskOperation(H(kNone), 0, 3, three);
  EXPECT_EQ(Listed(plain, &n), (std::vector<KtNat32>{3, 40, 700}));
  EXPECT_EQ(n, 3);
  EXPECT_EQ(KiMaskGetFlags(plain, nullptr), 3) << "the count alone";
  // A pointer that is not null makes the call write into the caller's own array, which must have
  // room for the whole count, and leaves the pointer as it was.
  KtNat32 mine[3] = {}, *into = mine;
  EXPECT_EQ(KiMaskGetFlags(plain, &into), 3);
  EXPECT_EQ(into, mine);
  EXPECT_EQ(mine[2], 700u);
  for (uintptr_t named : {kAll, kNone}) EXPECT_EQ(KiMaskGetFlags(H(named), nullptr), 0);
  // The shared array grows past its first step and is reused.
  std::vector<KtNat32> many(100);
  // Gives 0, 9, 18 and so on up to 891: distinct, ascending and below 1024, so the list equals its
  // own listing.
  for (KtNat32 i = 0; i < 100; ++i) many[i] = 9 * i;
  KtNat32 *first = nullptr, *second = nullptr;
  EXPECT_EQ(KiMaskGetFlags(KiMaskOperation(H(kNone), 0, 100, many.data()), &first), 100);
  EXPECT_EQ(std::vector<KtNat32>(first, first + 100), many);
  EXPECT_EQ(KiMaskGetFlags(plain, &second), 3);
  // The same address now holds the later listing, which is why the first one had to be compared
  // before the second call.
  EXPECT_EQ(first, second);
}

TEST_F(Masks, StoredFormKeepsEachRangeUpToItsLastNonzeroWord) {
  const KtNat32 f600 = 600, f40 = 40, f300 = 300;
  const struct {
    _KtMask *mask;
    // The first word is a header: bit 31 marks a complement, and word counts for flags 0-255,
    // 256-511 and 512-1023 start at bits 0, 8 and 16. Flag 600 is 88 into its range, so word 2,
    // bit 24: three words, header 0x00030000. Flag 300 is 44 into its range, so word 1, bit 12:
    // two words, header 0x200 plus the complement bit.
    std::vector<KtNat32> words;
  } cases[] = {
      {H(kNone), {0}},
      {H(kAll), {0x80000000u}},
      {kv_sn_mask(f600), {0x00030000u, 0, 0, 0x01000000u}},
      {kv_sn_mask(f40), {0x00000002u, 0, 1u << 8}},
      {KiMaskOperation(H(kAll), 2, 1, &f300), {0x80000200u, 0, 1u << 12}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Stored(c.mask), c.words);
    // Back through a bit-field array to the same handle.
    std::vector<KtNat32> words = c.words;
    KtData cell = kv_cell_array(KI_TYPE_BITFIELD_ARRAY, KtNat32(words.size()), words.data());
    // Starts as a handle that no row expects, so an output left unwritten fails the comparison.
    _KtMask *back = H(7);
    EXPECT_EQ(kv_sn_mask_from_bitfield_array(&back, &cell), 0u);
    EXPECT_EQ(back, c.mask);
  }
  // A foreign array with a trailing zero word names the same set.
  KtNat32 padded[] = {0x00040000u, 0, 0, 0x01000000u, 0};
  KtData cell = kv_cell_array(KI_TYPE_BITFIELD_ARRAY, 5, padded);
  _KtMask *back = nullptr;
  EXPECT_EQ(kv_sn_mask_from_bitfield_array(&back, &cell), 0u);
  EXPECT_EQ(back, kv_sn_mask(f600));
  // Headers that do not describe their array are refused.
  KtNat32 bad_lengths[][3] = {{0x00000003u, 1, 2}, {0x00000009u, 0, 0}, {0x01000000u, 0, 0}};
  for (auto &words : bad_lengths) {
    KtData c = kv_cell_array(KI_TYPE_BITFIELD_ARRAY, 3, words);
    EXPECT_EQ(kv_sn_mask_from_bitfield_array(&back, &c), KI_STATUS_BAD_ARGUMENT) << std::hex << words[0];
  }
  EXPECT_EQ(kv_sn_mask_from_bitfield_array(nullptr, &cell), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_sn_mask_from_bitfield_array(&back, nullptr), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(Masks, RunningOutOfMemoryAnswersNoneNeverAll) {
  // Moves on with each run, because a set already interned needs no new block and would leave no
  // allocation to refuse.
  KtNat32 next = 100;
  const size_t interning_points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    const KtNat32 flags[] = {next++, 900};  // a set not interned yet
    _KtMask *result = H(77);
    run.Armed([&] {
      // Starting from "All" is the telling case: the result should lack two flags, so answering
      // "All" on failure would wrongly grant them.
      result = KiMaskOperation(H(kAll), 2, 2, flags);
      return kv_sn_mask_status();
    });
    if (run.refused()) {
      EXPECT_EQ(result, H(kNone));
      // The handle alone cannot report the failure, since "None" is also a proper result; the
      // status tells the two apart.
      EXPECT_EQ(run.status(), KI_STATUS_NO_MEMORY);
    } else {
      EXPECT_FALSE(In(result, flags[0]));
      EXPECT_TRUE(In(result, 5));
    }
  });
  // Listing into the shared array without memory lists nothing; each run
  // lists more than the array has grown to so far.
  KtNat32 size = 200;
  const size_t listing_points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    std::vector<KtNat32> many(size);
    for (KtNat32 i = 0; i < size; ++i) many[i] = i;
    // Built outside the armed part, so that only the growth of the shared array can be refused.
    _KtMask *big = KiMaskOperation(H(kNone), 0, size, many.data());
    KtNat32 *shared = nullptr;
    KtInt32 n = -1;
    run.Armed([&] {
      n = KiMaskGetFlags(big, &shared);
      return kv_sn_mask_status();
    });
    if (run.refused()) {
      EXPECT_EQ(shared, nullptr);
    } else {
      EXPECT_EQ(n, KtInt32(size));
      // Grows only after a run that succeeded, since a refused run leaves the array at its old
      // size and the same listing will still need memory.
      size += 40;
    }
  });
  EXPECT_EQ(interning_points, 1u) << "one block per new set";
  EXPECT_EQ(listing_points, 1u) << "the shared array grows once";
}

// Writes into a legacy memory stream and reads back what write wrote.
template <class Write, class Read>
void ThroughStream(Write write, Read read) {
  _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(write(w), 0u);
  const auto *start = static_cast<unsigned char *>(KvStreamMemoryStart(w));
  // Copied while the stream is still open. The reading stream below is opened on this vector,
  // which therefore has to outlive it.
  std::vector<unsigned char> bytes(start, start + KvStreamLength(w));
  KiStreamClose(w, KI_TRUE);
  _KtStream *r = KiStreamOpenMemory(bytes.data(), KtNat32(bytes.size()), KI_STREAM_READ);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(read(r), 0u);
  KiStreamClose(r, KI_FALSE);
}

// The mask object written with the object type at version.
_KtMask *ThroughObject(_KtMask *mask, KtNat32 version) {
  // The version is a setting of the object type and not of this one write, so it is put back to 2
  // before returning; otherwise later writes would use the old form.
  EXPECT_EQ(KiObjectSetVersion(KI_OBJECT_SESMAN_MASK, version), 0u);
  _KtMask *back = H(77);
  // The object is the handle itself, so both write and read are given the address of a handle
  // variable.
  ThroughStream([&](_KtStream *w) { return KvDataObjectWrite(nullptr, KI_OBJECT_SESMAN_MASK, &mask, w); },
                [&](_KtStream *r) { return KvDataObjectRead(nullptr, KI_OBJECT_SESMAN_MASK, &back, r); });
  KiObjectSetVersion(KI_OBJECT_SESMAN_MASK, 2);
  return back;
}

TEST_F(Masks, TheMaskObjectRoundTripsAndOldFormsUpgrade) {
  const KtNat32 flags[] = {1, 40, 255, 600, 1000};
  _KtMask *mask = KiMaskOperation(H(kNone), 0, 5, flags);
  _KtMask *co = KiMaskOperation(H(kAll), 2, 5, flags);
  // Equality of handles is enough here: interning means that an equal set read back gives the same
  // handle, named ones included.
  for (_KtMask *m : {mask, co, H(kNone), H(kAll), H(KV_SN_MASK_USER)}) EXPECT_EQ(ThroughObject(m, 2), m);
  // Version 1: a seventh stored word with bit 1 or 2 sets bits 1 and 4.
  const KtNat32 seventh[] = {6 * 32 + 2};
  _KtMask *old = KiMaskOperation(H(kNone), 0, 1, seventh);
  const KtNat32 upgraded[] = {1, 4, 6 * 32 + 2};
  EXPECT_EQ(ThroughObject(old, 1), KiMaskOperation(H(kNone), 0, 3, upgraded));
  EXPECT_EQ(ThroughObject(old, 2), old) << "version 2 is read as it stands";
  // Flag 162 is bit 2 of the sixth word. The stored form stops at the last nonzero word, so there
  // is no seventh to set off the upgrade.
  const KtNat32 sixth[] = {5 * 32 + 2};
  _KtMask *short_mask = KiMaskOperation(H(kNone), 0, 1, sixth);
  EXPECT_EQ(ThroughObject(short_mask, 1), short_mask) << "six stored words are no old form";
  // Outside a write the current revision applies: the whole mask is kept.
  _KtMask *back = H(77);
  ThroughStream([&](_KtStream *w) { return kv_sn_mask_save(mask, w); },
                [&](_KtStream *r) { return kv_sn_mask_restore(&back, r); });
  EXPECT_EQ(back, mask);
  // For a revision before 3 only flags 0-31 are kept.
  ASSERT_FALSE(KI_FAILED(KvEntityWriteSetVersion(0x5000100u)));
  back = H(77);
  ThroughStream([&](_KtStream *w) { return kv_sn_mask_save(mask, w); },
                [&](_KtStream *r) { return kv_sn_mask_restore(&back, r); });
  // The version stays set beyond the calls above, so it has to be changed again or later saves
  // would keep only one word.
  KvEntityWriteSetVersion(0x7030100u);
  // Of the flags 1, 40, 255, 600 and 1000, only 1 fits into the single word.
  const KtNat32 low[] = {1};
  EXPECT_EQ(back, KiMaskOperation(H(kNone), 0, 1, low)) << "flag 40 is lost";
}

// A mask read on its own (the read of a stream's next object, whatever its
// type) hands out the handle itself, a plain value: a read whose checksum
// fails gives it back without freeing it, and so does a caller through the
// type's deallocator.
TEST_F(Masks, AMaskReadAtTopLevelIsAHandleNeverFreed) {
  const KtNat32 flags[] = {3, 700};
  _KtMask *interned = KiMaskOperation(H(kNone), 0, 2, flags);
  for (_KtMask *m : {interned, H(kNone), H(kAll)}) {
    _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(KiDataObjectWrite(KI_OBJECT_SESMAN_MASK, &m, w), 0u);
    const auto *start = static_cast<unsigned char *>(KvStreamMemoryStart(w));
    std::vector<unsigned char> bytes(start, start + KvStreamLength(w));
    KiStreamClose(w, KI_TRUE);
    for (bool damaged : {false, true}) {
      SCOPED_TRACE(damaged ? "checksum damaged" : "whole");
      // Each pass takes a fresh copy, so the damage never reaches the other pass.
      std::vector<unsigned char> read = bytes;
      if (damaged) read.back() ^= 0x40;  // the object's checksum word ends the stream
      _KtStream *r = KiStreamOpenMemory(read.data(), KtNat32(read.size()), KI_STREAM_READ);
      ASSERT_NE(r, nullptr);
      KtNat32 type = 0;
      // Neither null nor a mask under test, so the null after a failed read must have been written
      // by the call.
      void *object = H(77);
      const KtStatus status = KiDataObjectReadAny(&type, &object, r);
      KiStreamClose(r, KI_FALSE);
      // The type is reported even when the checksum fails, so a known type does not mean that the
      // object was read.
      EXPECT_EQ(type, KI_OBJECT_SESMAN_MASK);
      if (damaged) {
        EXPECT_TRUE(KI_FAILED(status));
        // Null is also the handle of "All", so a caller has to look at the status before using the
        // object as a mask.
        EXPECT_EQ(object, nullptr);
      } else {
        ASSERT_EQ(status, 0u);
        EXPECT_EQ(object, m);
        // Must do nothing to the handle: the interned mask is shared, and the last check of the
        // test reads its flags again.
        KiDataObjectGetDeallocator(KI_OBJECT_SESMAN_MASK)(object);
      }
    }
  }
  EXPECT_EQ(ModelOfMask(interned), ModelOf({3, 700}, false)) << "the interned mask is still whole";
}

TEST_F(Masks, EntityTypesAndCapabilitiesMapBothWays) {
  const struct {
    KtNat32 type;
    // caps is the listing with a null second argument, with_extra the one with a pointer to 1.
    // They differ only for types 1, 9 and 20, where the second leaves out capability 16 and keeps
    // the specific one.
    std::vector<KtNat32> caps, with_extra;
  } types[] = {{4, {0, 1, 2, 3}, {0, 1, 2, 3}}, {7, {7}, {7}},        {13, {4}, {4}},
               {18, {5}, {5}},                {19, {6}, {6}},        {20, {16, 222}, {222}},
               {26, {15}, {15}},              {27, {11}, {11}},      {193, {1}, {1}},
               {1, {16, 101}, {101}},         {9, {16, 109}, {109}}, {29, {}, {}}};
  for (const auto &c : types) {
    KtInt32 n = 0;
    _KtMask *caps = kv_sn_entity_type_get_caps_mask(c.type, nullptr);
    EXPECT_EQ(Listed(caps, &n), c.caps) << c.type;
    // An empty listing would fit "All" just as well, so the handle itself is compared.
    if (c.caps.empty()) {
      EXPECT_EQ(caps, H(kNone));
    }
    const int extra = 1;
    EXPECT_EQ(Listed(kv_sn_entity_type_get_caps_mask(c.type, &extra), &n), c.with_extra) << c.type;
  }
  const KtNat32 four = 4;
  _KtMask *shader = kv_sn_mask(four);
  _KtMask *caps = static_cast<_KtMask *>(KiEntityMaskGetCapsMask(shader, 0));
  KtInt32 n = 0;
  EXPECT_EQ(Listed(caps, &n), (std::vector<KtNat32>{0, 1, 2, 3}));
  // The two mappings do not undo each other: type 4 gives the capabilities 0 to 3, and these lead
  // to the types 192 to 195, not back to 4.
  EXPECT_EQ(Listed(KiCapsMaskGetEntityMask(caps), &n), (std::vector<KtNat32>{192, 193, 194, 195}));
  // 109 leads to type 9, 222 to 20 and 15 to 26, listed in ascending order whatever the order
  // given.
  const KtNat32 various[] = {16, 15, 109, 222, 300};
  EXPECT_EQ(Listed(KiCapsMaskGetEntityMask(KiMaskOperation(H(kNone), 0, 5, various)), &n),
            (std::vector<KtNat32>{9, 20, 26})) << "16 and 300 stand for no type";
  // A complemented mask removes from "All".
  _KtMask *not_shader = KiMaskOperation(H(kAll), 2, 1, &four);
  // Leaving out type 4 leaves out its four capabilities, so the result is again a complement,
  // listed with a count of -4.
  EXPECT_EQ(Listed(static_cast<_KtMask *>(KiEntityMaskGetCapsMask(not_shader, 0)), &n),
            (std::vector<KtNat32>{0, 1, 2, 3}));
  EXPECT_EQ(n, -4);
  // The set of all entities is a different handle from "All" but still maps to "All", not to a
  // mask built up type by type.
  for (uintptr_t all : {kAll, KV_SN_MASK_ALL_ENTITIES}) EXPECT_EQ(KiEntityMaskGetCapsMask(H(all), 0), H(kAll));
  EXPECT_EQ(KiEntityMaskGetCapsMask(H(kNone), 0), H(kNone));
  EXPECT_EQ(KiCapsMaskGetEntityMask(H(kNone)), H(kNone));
}

}  // namespace
