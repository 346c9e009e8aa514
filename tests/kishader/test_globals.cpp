// The globals block as shaders address it: the position of every global
// and internal, the host tail of the pointer globals, the descriptors, the
// environment stack and the reset against creation.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "ki/shading.h"
#include "ki/status.h"
#include "kishader/shading_fixture.h"
#include "support/diagnostics_support.h"
#include "support/vm_fixture.h"

namespace {

using namespace kishader_test;
using G = KtShaderGlobals;

// Checks that the shader globals block gives one consistent position for each global, whether
// asked by index, by name, through a descriptor or as a struct offset, and that saving, restoring
// and resetting the block touch the right fields. The fixture adds nothing to ShadingTest; its
// tests work on the block that KiShaderGetGlobals returns. Natively, a pointer global answers the
// offset of its host pointer, while value globals answer their fixed position. The machine-bound
// tests at the end ask the same questions through FakeMachine, where pointer globals answer the
// position of their guest word instead.
class GlobalsTest : public ShadingTest {};

// Global index, name (null: none), fixed position; -1 marks the pointer
// globals, which answer their host offset.
struct Global {
  KtInt32 index;
  const char *name;
  // Byte position in the fixed layout. For a pointer global this is where its guest word sits, not
  // its host pointer.
  KtInt32 position;
  size_t host;
};
// All bits set, which no offsetof can return. In the host column it marks a global stored by
// value, so rows without it are the pointer globals.
constexpr size_t kNoIndex = ~size_t{0};
// Neighbouring positions show the sizes: alpha at 88 leaves 4 bytes before Cb at 92, and Cb leaves
// 12, three floats, before Co at 104. The jump from 80 to 88 leaves room for the material's guest
// word at 84. Rows with a null name can be looked up by index only.
const Global kGlobals[] = {
    {0, "prim", 32, offsetof(G, prim)}, {1, "poly", 36, offsetof(G, poly)}, {2, "Ci", 40, offsetof(G, Ci)},
    {3, "dPds", 44, offsetof(G, dPds)}, {4, "dPdt", 48, offsetof(G, dPdt)}, {5, "dPdu", 52, offsetof(G, dPdu)},
    {6, "dPdv", 56, offsetof(G, dPdv)}, {7, "N", 60, offsetof(G, N)}, {8, "P", 64, offsetof(G, P)},
    {9, "Pw", 68, offsetof(G, Pw)}, {10, "Ti", 72, offsetof(G, Ti)}, {11, "Bi", 76, offsetof(G, Bi)}, {12, "Bo", 80, offsetof(G, Bo)},
    {13, "alpha", 88, kNoIndex}, {14, "Cb", 92, kNoIndex}, {15, "Co", 104, kNoIndex}, {16, "ds", 116, kNoIndex},
    {17, "dt", 120, kNoIndex}, {18, "du", 124, kNoIndex}, {19, "dv", 128, kNoIndex}, {20, "E", 132, kNoIndex},
    {21, "I", 144, kNoIndex}, {22, "modI", 156, kNoIndex}, {23, "Ng", 160, kNoIndex}, {24, "s", 172, kNoIndex},
    {25, "t", 176, kNoIndex}, {26, "To", 180, kNoIndex}, {27, "u", 192, kNoIndex}, {28, "unitI", 196, kNoIndex},
    {29, "v", 208, kNoIndex}, {30, "xi", 212, kNoIndex}, {31, "yi", 216, kNoIndex}, {32, "xs", 220, kNoIndex},
    {33, "ys", 224, kNoIndex}, {34, nullptr, 228, kNoIndex}, {35, nullptr, 240, kNoIndex}, {36, "kgauss", 252, kNoIndex},
    {37, "kmean", 256, kNoIndex}, {38, "kabs", 260, kNoIndex}, {39, "kmin", 264, kNoIndex}, {40, "kmax", 268, kNoIndex},
    {41, "Pm", 272, kNoIndex}, {42, "phong_power", 284, kNoIndex}, {43, "specular_power", 288, kNoIndex},
    {44, "xp", 292, kNoIndex}, {45, "yp", 296, kNoIndex}, {46, "xf", 300, kNoIndex}, {47, "yf", 304, kNoIndex},
    {48, "Fwidth", 308, kNoIndex}, {49, "Fheight", 312, kNoIndex}, {50, "sample_type", 316, kNoIndex},
    {51, "reverse", 320, kNoIndex}, {52, "inside_solid", 324, kNoIndex}, {53, "inside_shadow", 328, kNoIndex},
    {54, "glob_kt", 332, kNoIndex}, {55, nullptr, 336, kNoIndex}, {56, "Ni", 340, kNoIndex},
};

// The named value globals at their fixed positions as the struct has them.
TEST_F(GlobalsTest, EveryGlobalSitsAtItsPosition) {
  // Offsets taken from the struct itself, so a member that moves fails here even if the lookup
  // functions still agree with each other. Bi and Bo appear through their guest words, since the
  // members with the plain names are host pointers beyond the fixed part.
  const std::pair<const char *, size_t> fields[] = {
      {"Bi", offsetof(G, Bi_word)}, {"Bo", offsetof(G, Bo_word)}, {"alpha", offsetof(G, alpha)}, {"Cb", offsetof(G, Cb)},
      {"Co", offsetof(G, Co)}, {"ds", offsetof(G, ds)}, {"dt", offsetof(G, dt)}, {"du", offsetof(G, du)},
      {"dv", offsetof(G, dv)}, {"E", offsetof(G, E)}, {"I", offsetof(G, I)}, {"modI", offsetof(G, modI)},
      {"Ng", offsetof(G, Ng)}, {"s", offsetof(G, s)}, {"t", offsetof(G, t)}, {"To", offsetof(G, To)},
      {"u", offsetof(G, u)}, {"unitI", offsetof(G, unitI)}, {"v", offsetof(G, v)}, {"xi", offsetof(G, xi)},
      {"yi", offsetof(G, yi)}, {"xs", offsetof(G, xs)}, {"ys", offsetof(G, ys)}, {"kgauss", offsetof(G, kgauss)},
      {"kmean", offsetof(G, kmean)}, {"kabs", offsetof(G, kabs)}, {"kmin", offsetof(G, kmin)},
      {"kmax", offsetof(G, kmax)}, {"Pm", offsetof(G, Pm)}, {"phong_power", offsetof(G, phong_power)},
      {"specular_power", offsetof(G, specular_power)}, {"xp", offsetof(G, xp)}, {"yp", offsetof(G, yp)},
      {"xf", offsetof(G, xf)}, {"yf", offsetof(G, yf)}, {"Fwidth", offsetof(G, Fwidth)},
      {"Fheight", offsetof(G, Fheight)}, {"sample_type", offsetof(G, sample_type)},
      {"reverse", offsetof(G, reverse)}, {"inside_solid", offsetof(G, inside_solid)},
      {"inside_shadow", offsetof(G, inside_shadow)}, {"glob_kt", offsetof(G, glob_kt)}, {"Ni", offsetof(G, Ni)}};
  for (const Global &g : kGlobals) {
    // For example, alpha has no host offset and must answer 88, while prim must answer offsetof(G,
    // prim) and not 32.
    const KtInt32 expected = g.host == kNoIndex ? g.position : static_cast<KtInt32>(g.host);
    EXPECT_EQ(KiShaderGlobalGetOffset(g.index), expected) << g.index;
    if (g.host != kNoIndex) {
      // The fixed positions leave 4 bytes for a pointer global, as from 32 to 36, too few for a
      // 64-bit host pointer. The name can be streamed unchecked because each row with a host
      // offset has one.
      EXPECT_GE(g.host, KI_SHADER_GLOBALS_FIXED_SIZE) << g.name << " is a host pointer: in the tail";
      EXPECT_EQ(g.host % alignof(void *), 0u) << g.name;
    }
    if (g.name) {
      EXPECT_EQ(KiShaderFindGlobalOffset(g.name), expected) << g.name;
    }
  }
  for (auto [name, at] : fields) {
    // Stays 0 when the table lacks the name. None of the listed members sits at 0, so a missing
    // row fails the comparison below.
    size_t position = 0;
    for (const Global &g : kGlobals) {
      // The std::string makes this compare characters; two const char pointers would compare
      // addresses.
      if (g.name && name == std::string(g.name)) position = static_cast<size_t>(g.position);
    }
    EXPECT_EQ(at, position) << name;
  }
  // Guest words of the pointer globals keep the fixed positions.
  EXPECT_EQ(offsetof(G, prim_word), 32u);
  EXPECT_EQ(offsetof(G, Ti_word), 72u);
  // Fills the gap between Bo's word at 80 and alpha at 88.
  EXPECT_EQ(offsetof(G, material_word), 84u);
}

TEST_F(GlobalsTest, InternalsAndTheEdgesOfTheIndexRange) {
  struct Row {
    KtInt32 index, position;
  };
  // Valid indices form two runs, 0 to 56 and 256 to 265; 57, 255, 266 and -1 lie just outside them
  // and answer -1. Positions in the second run don't follow index order: 262 and 264 answer 636
  // and 632, below 259 at 640. Index 256 is the material pointer, so its native answer is a host
  // offset.
  for (const Row &r : {Row{256, static_cast<KtInt32>(offsetof(G, material))}, Row{257, 352}, Row{258, 620},
                       Row{259, 640}, Row{260, 644}, Row{261, 744}, Row{262, 636}, Row{263, 756}, Row{264, 632},
                       Row{265, 760}, Row{34, 228}, Row{55, 336}, Row{57, -1}, Row{255, -1}, Row{266, -1},
                       Row{-1, -1}})
    EXPECT_EQ(KiShaderGlobalGetOffset(r.index), r.position) << r.index;
  EXPECT_EQ(offsetof(G, texture_space_done), 352u);
  EXPECT_EQ(offsetof(G, ray_origin), 744u);
  EXPECT_EQ(offsetof(G, transmission), 760u);
}

TEST_F(GlobalsTest, DescriptorsInCreationOrder) {
  // Indices 0 to 56 make 57 globals; the three unnamed ones, 34, 35 and 55, have no descriptor.
  EXPECT_EQ(KvGlobalsGetNumber(), 54u);
  // A descriptor's index is its place in this list, not the global index: alpha is descriptor 2
  // but global 13. Reordering the list changes descriptor indices without moving any global.
  const char *order[] = {"prim", "poly", "alpha", "Cb", "Ci", "Co", "dPds", "dPdt", "dPdu", "dPdv", "ds", "dt",
                         "du", "dv", "E", "I", "modI", "N", "Ng", "P", "Pw", "s", "t", "Ti", "To", "u", "unitI", "v",
                         "xi", "yi", "xs", "ys", "kgauss", "kmean", "kabs", "kmin", "kmax", "phong_power",
                         "specular_power", "xp", "yp", "Bi", "Bo", "xf", "yf", "Fwidth", "Fheight", "sample_type",
                         "reverse", "inside_solid", "inside_shadow", "glob_kt", "Pm", "Ni"};
  size_t pool = 0;
  for (KtNat32 i = 0; i < 54; ++i) {
    const KtShaderGlobalDescriptor *d = KvGlobalGetDescriptorByIndex(i);
    // Must stop the test, because the next lines dereference d.
    ASSERT_NE(d, nullptr) << i;
    EXPECT_STREQ(d->name, order[i]);
    EXPECT_EQ(d->index, i);
    EXPECT_EQ(static_cast<KtInt32>(d->position), KiShaderFindGlobalOffset(order[i]));
    const std::string n = order[i];
    const bool texture = n == "s" || n == "t" || n == "dPds" || n == "dPdt" || n == "ds" || n == "dt";
    EXPECT_EQ(d->texture_space, texture ? 1u : 0u) << n;
    // Compares pointers: lookup by name and by index must return the same descriptor object.
    EXPECT_EQ(KvGlobalGetDescriptor(order[i]), d);
    // One extra byte for each terminator: 203 characters and 54 terminators make the 257 expected
    // below.
    pool += n.size() + 1;
  }
  EXPECT_EQ(pool, 257u) << "the names' pool use";
  EXPECT_EQ(KvGlobalGetDescriptorByIndex(54), nullptr);
  EXPECT_EQ(KvGlobalGetDescriptor("nothing"), nullptr);
  // An unknown name lands in the reserved header of the block.
  EXPECT_EQ(KiShaderFindGlobalOffset("nothing"), 0);
  // Offset 0 turns into the start of the block, so a null check on the address does not detect an
  // unknown name.
  EXPECT_EQ(KiShaderFindGlobalAddress("nothing"), static_cast<void *>(KiShaderGetGlobals()));
  EXPECT_EQ(KiShaderFindGlobalAddress("Ni"), static_cast<void *>(KiShaderGetGlobals()->Ni));
  // Has to exist before the call whose diagnostic it is asked about.
  velum_test::DiagnosticRecorder recorder;
  EXPECT_EQ(KiShaderAddGlobal(), 1u);
  EXPECT_EQ(recorder.With(101).size(), 1u);
}

TEST_F(GlobalsTest, PushAndPopNestAndDeleteKeepsTheGlobals) {
  // Fetched once and used across every push and pop: the contents are saved and restored while the
  // working block keeps its address.
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  g->Co[0] = 0.25f;
  // Saves 0.25; the second push saves 0.5. The pops return them in reverse order, 0.5 first and
  // then 0.25.
  ASSERT_EQ(KiShaderPushEnvironment(), 0u);
  g->Co[0] = 0.5f;
  ASSERT_EQ(KiShaderPushEnvironment(), 0u);
  g->Co[0] = 0.75f;
  g->P = nullptr;  // a pointer global changed by a nested shader
  EXPECT_EQ(KiShaderPopEnvironment(), 0u);
  EXPECT_EQ(g->Co[0], 0.5f);
  EXPECT_EQ(g->P, g->P_storage);
  EXPECT_EQ(KiShaderPopEnvironment(), 0u);
  EXPECT_EQ(g->Co[0], 0.25f);
  EXPECT_EQ(g->saved, nullptr) << "no saved copy left";
  // With nothing saved, pop reports an error and must leave the working values alone, as the next
  // line checks.
  EXPECT_EQ(KiShaderPopEnvironment(), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(g->Co[0], 0.25f);

  ASSERT_EQ(KiShaderPushEnvironment(), 0u);
  g->Co[0] = 0.125f;
  // Drops the saved copy without writing it back, so 0.125 stays instead of 0.25 and the stack is
  // empty for the two failing calls below.
  EXPECT_EQ(KiShaderDeleteEnvironment(), 0u);
  EXPECT_EQ(g->Co[0], 0.125f) << "delete keeps the changed globals";
  EXPECT_EQ(KiShaderPopEnvironment(), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiShaderDeleteEnvironment(), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(GlobalsTest, ResetSeparatesThePointsAndSetsTheResetColumn) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  // Until the reset separates them, a write through P also changes Pw.
  EXPECT_EQ(g->P, g->Pw) << "a new block shares the point storage";
  EXPECT_EQ(g->weight, 1.0f);
  EXPECT_EQ(g->image_setup[0], 1.0f);
  // Bytes of 0x7F make each float about 3.4e38, so the zeros expected in Co can come only from the
  // reset.
  std::memset(g->Co, 0x7F, sizeof g->Co);
  g->Cb[0] = 0.5f;  // not in the reset column
  g->transmission = 0.0f;
  ASSERT_EQ(KiShaderGlobalsReset(), 0u);
  EXPECT_NE(g->P, g->Pw);
  EXPECT_EQ(g->P, g->P_storage);
  EXPECT_EQ(g->Pw, g->Pw_storage);
  struct Row {
    const char *name;
    const KtFloat *at;
    KtFloat x, y, z;
  };
  // The rows are built after the reset because it may change where the pointer globals point. Note
  // the signs: dPdt is (0, -1, 0) while dPdv is (0, 1, 0).
  for (const Row &r : {Row{"Ci", g->Ci, 0, 0, 0}, Row{"dPds", g->dPds, 1, 0, 0}, Row{"dPdt", g->dPdt, 0, -1, 0},
                       Row{"dPdu", g->dPdu, 1, 0, 0}, Row{"dPdv", g->dPdv, 0, 1, 0}, Row{"N", g->N, 0, 0, 1},
                       Row{"Co", g->Co, 0, 0, 0}, Row{"Ni", g->Ni, 0, 0, 1}}) {
    EXPECT_EQ(r.at[0], r.x) << r.name;
    EXPECT_EQ(r.at[1], r.y) << r.name;
    EXPECT_EQ(r.at[2], r.z) << r.name;
  }
  EXPECT_EQ(g->alpha, 1.0f);
  EXPECT_EQ(g->du, 1.0f);
  EXPECT_EQ(g->transmission, 1.0f);
  EXPECT_EQ(g->Cb[0], 0.5f) << "globals outside the reset column stay";
  // Both hold (1, 0, 0), so only their addresses can tell them apart.
  EXPECT_NE(static_cast<const void *>(g->dPdu), static_cast<const void *>(g->dPds))
      << "dPdu points at the module's constant, dPds at the block's copy";
}

}  // namespace

namespace {

using GlobalsBindingTest = velum_test::WithFakeMachine<GlobalsTest>;

// Bytecode sees the 32-bit layout: its offset calls answer the guest words
// of the pointer globals and the material, and the fixed positions else.
TEST_F(GlobalsBindingTest, BytecodeOffsetsAreGuestPositions) {
  using velum_test::FakeMachine;
  EXPECT_EQ(FakeMachine::Count("KiShaderGlobalGetOffset"), 1u);
  struct Row {
    KtInt32 index, guest;
  };
  // Index 256 answers 84, the material's guest word, where the native call answers a host offset.
  // Value globals such as 56 and 265 answer the same in both.
  for (const Row &r : {Row{0, 32}, Row{2, 40}, Row{8, 64}, Row{10, 72}, Row{256, 84}, Row{11, 76}, Row{56, 340},
                       Row{265, 760}, Row{57, -1}})
    EXPECT_EQ(FakeMachine::Call("KiShaderGlobalGetOffset", {velum_test::GuestInt(r.index)}).value.i32, r.guest)
        << r.index;
  struct Named {
    const char *name;
    KtInt32 guest;
  };
  for (const Named &n : {Named{"P", 64}, Named{"Pw", 68}, Named{"prim", 32}, Named{"Co", 104}, Named{"nothing", 0}}) {
    // The bound function takes a guest address, so the name must first be placed in guest memory.
    const KvGuestAddress text = FakeMachine::guest.String(n.name);
    EXPECT_EQ(FakeMachine::Call("KiShaderFindGlobalOffset", {velum_test::GuestAddress(text)}).value.i32, n.guest)
        << n.name;
  }
}

}  // namespace
