// Reference nodes edited by a bytecode program through the real machine:
// setting a node's vertex changes it and leaves nothing on the stack, and
// a forged node or a node of another list kind stops the run with the
// machine's fault naming the binding, the node untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "geometry_fixture.h"
#include "ki/vm.h"
#include "support/bytecode_assembler.h"
#include "support/diagnostics_support.h"
#include "support/program_run.h"
#include "system/kit/vm_guest.h"

namespace velum_test {
namespace {

struct ProgramDeleter {
  void operator()(KtByteCodeProgram *p) const { KvByteCodeProgramDestroy(p); }
};
using Program = std::unique_ptr<KtByteCodeProgram, ProgramDeleter>;

using velum_test::kBindingRefused;

const std::vector<std::string> kImports = {"KiPrimitiveCreate", "KiVertexCreate", "KiVertexReferenceCreate",
                                           "KiVertexReferenceSetVert", "KiVertexReferenceGetVert",
                                           "KiPrimitiveReferenceCreate", "KiPrimitiveReferenceSetPrim"};

// A primitive P with vertices A and B, and a vertex reference N to A;
// leaves [N B] on the stack and B in local 0.
const std::string kMake =
    "localloc 8\n"
    "prep_ncall\npushnarg_u4 0\npushnarg_u4 0\nncall 0\n"  // P
    "dup\nprep_ncall\npushnarg_sp\nncall 1\n"             // P A
    "prep_ncall\npushnarg_sp\nncall 2\n"                  // P N
    "swap\nprep_ncall\npushnarg_sp\nncall 1\n"            // N B
    "ldlocal 0\nstindr_i4\n";

class BytecodeReferenceTest : public GeometryTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryVirtualMachine), 0u);
    GeometryTest::InstallModules();
  }
  void SetUp() override {
    GeometryTest::SetUp();
    recorder_ = std::make_unique<DiagnosticRecorder>();
  }
  void TearDown() override {
    recorder_.reset();
    GeometryTest::TearDown();
  }
  static Program Load(const std::string &code, const std::vector<std::string> &imports = kImports) {
    AsmImage image;
    image.imports = imports;
    AsmFunction f;
    f.name = "f";
    f.code = code;
    f.return_type = KI_TYPE_NAT32;
    image.functions = {f};
    const std::vector<uint8_t> bytes = Assemble(image);
    KtByteCodeProgram *p = nullptr;
    EXPECT_EQ(KvByteCodeProgramCreateFromBuffer(bytes.data(), bytes.size(), &p), 0u);
    return Program(p);
  }
  static KtData Run(KtByteCodeProgram *p, KtStatus expected) {
    DiagnosticRecorder::Seen().clear();
    KtData r;
    std::memset(&r, 0x5A, sizeof r);
    EXPECT_EQ(KvByteCodeProgramInvoke(p, "f", nullptr, 0, &r), expected);
    return r;
  }
  // The fault and binding of the one refusal of the run.
  std::pair<KtNat32, std::string> Fault() const {
    const auto seen = recorder_->With(kBindingRefused);
    if (seen.size() != 1) return {0, "faults: " + std::to_string(seen.size())};
    return {seen[0].Nat(0), seen[0].Text(1)};
  }

  std::unique_ptr<DiagnosticRecorder> recorder_;
};

// SetVert(N, B), then GetVert(N) == B: a value left by SetVert would be
// read as the node instead.
TEST_F(BytecodeReferenceTest, SettingAVertexChangesTheNodeAndPushesNothing) {
  Program p = Load(kMake +
                   "swap\ndup\nprep_ncall\npushnarg_sp\nswap\npushnarg_sp\nncall 3\n"  // N
                   "prep_ncall\npushnarg_sp\nncall 4\n"                               // GetVert(N)
                   "ldlocal 0\nldi_i4\nceq\nret 1\n");
  ASSERT_TRUE(p);
  EXPECT_EQ(Run(p.get(), 0).value.n32, 1u);
  EXPECT_EQ(Fault().second, "faults: 0");
}

TEST_F(BytecodeReferenceTest, ForgedNodesAndNodesOfAnotherKindStop) {
  struct Case {
    const char *what;
    std::string code;
    const char *binding;
  } cases[] = {
      {"a forged node", kMake + "prep_ncall\npushnarg_u4 4096\npushnarg_sp\nncall 3\nret 1\n", "KiVertexReferenceSetVert"},
      {"a vertex as a primitive reference's item",
       // a primitive reference R to null, then SetPrim(R, B)
       kMake + "prep_ncall\npushnarg_u4 0\nncall 5\nprep_ncall\npushnarg_sp\npushnarg_sp\nncall 6\nret 1\n",
       "KiPrimitiveReferenceSetPrim"},
      {"a vertex reference as a primitive reference",
       kMake + "pop\nprep_ncall\npushnarg_sp\npushnarg_u4 0\nncall 6\nret 1\n", "KiPrimitiveReferenceSetPrim"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Program p = Load(c.code);
    ASSERT_TRUE(p);
    Run(p.get(), KI_STATUS_VM_FAILED);
    EXPECT_EQ(Fault(), (std::pair<KtNat32, std::string>{KV_GUEST_FAULT_HANDLE, c.binding}));
  }
}

// Program text: a call's result kept in local `at`; local `at` as a
// call's argument.
std::string Keep(int at) { return "ldlocal " + std::to_string(at) + "\nstindr_i4\npop\n"; }
std::string Arg(int at) { return "ldlocal " + std::to_string(at) + "\nldi_i4\npushnarg_sp\n"; }

// Rings A (a1 a2) and B (b1 b2); b1 relinked to a2, then A freed and B
// freed. A relink that left b1 pointing into A would have B's free walk
// A's freed nodes; as a splice it makes one ring, which A's free takes
// whole, so B's handle is gone and the second free stops the run.
TEST_F(BytecodeReferenceTest, ARelinkIntoAnotherListLeavesNothingToFreeTwice) {
  const std::vector<std::string> imports = {"KiPrimitiveReferenceCreate", "KiPrimitiveReferenceAppend",
                                            "KiPrimitiveReferenceSetNext", "KiPrimitiveReferenceDestroy"};
  std::string code = "localloc 16\n";
  for (int at : {0, 4, 8, 12}) code += "prep_ncall\npushnarg_u4 0\nncall 0\n" + Keep(at);
  code += "prep_ncall\n" + Arg(0) + Arg(4) + "ncall 1\npop\n";   // A, handed round by a2
  code += "prep_ncall\n" + Arg(8) + Arg(12) + "ncall 1\npop\n";  // B, by b2
  code += "prep_ncall\n" + Arg(8) + Arg(4) + "ncall 2\n";         // SetNext(b1, a2)
  code += "prep_ncall\n" + Arg(4) + "pushnarg_u4 0\nncall 3\npop\n";
  code += "prep_ncall\n" + Arg(12) + "pushnarg_u4 0\nncall 3\nret 1\n";
  Program p = Load(code, imports);
  ASSERT_TRUE(p);
  Run(p.get(), KI_STATUS_VM_FAILED);
  EXPECT_EQ(Fault(), (std::pair<KtNat32, std::string>{KV_GUEST_FAULT_HANDLE, "KiPrimitiveReferenceDestroy"}));
}

// A node kept while its list is freed through another node: the kept
// handle stops the run rather than read the freed node.
TEST_F(BytecodeReferenceTest, ANodeOfAFreedListIsRefused) {
  const std::vector<std::string> imports = {"KiPrimitiveReferenceCreate", "KiPrimitiveReferenceAppend",
                                            "KiPrimitiveReferenceGetPrim", "KiPrimitiveReferenceDestroy"};
  std::string code = "localloc 8\n";
  for (int at : {0, 4}) code += "prep_ncall\npushnarg_u4 0\nncall 0\n" + Keep(at);
  code += "prep_ncall\n" + Arg(0) + Arg(4) + "ncall 1\npop\n";
  code += "prep_ncall\n" + Arg(4) + "pushnarg_u4 0\nncall 3\npop\n";  // freed through a2
  code += "prep_ncall\n" + Arg(0) + "ncall 2\nret 1\n";                // a1
  Program p = Load(code, imports);
  ASSERT_TRUE(p);
  Run(p.get(), KI_STATUS_VM_FAILED);
  EXPECT_EQ(Fault(), (std::pair<KtNat32, std::string>{KV_GUEST_FAULT_HANDLE, "KiPrimitiveReferenceGetPrim"}));
}

// A property read hands the run a region of the item's size; the primitive
// destroyed and another made (which may take its memory), a write through
// that region reaches no record: the new primitive's item reads as a new
// primitive's does natively.
TEST_F(BytecodeReferenceTest, APropertyRegionOutlivesItsPrimitiveWithoutReachingIt) {
  const std::vector<std::string> imports = {"KiPrimitiveCreate", "KiPrimitiveGetProperty", "KiPrimitiveDestroy"};
  const std::string bounds = "pushnarg_u4 " + std::to_string(KI_PROP_PRIM_BOUNDS) + "\n";
  // locals: P at 0, Q at 4, a cell at 8 (its region's address at 16)
  std::string code = "localloc 40\n";
  code += "prep_ncall\npushnarg_u4 0\npushnarg_u4 0\nncall 0\n" + Keep(0);
  code += "prep_ncall\n" + Arg(0) + bounds + "ldlocal 8\npushnarg_sp\nncall 1\npop\n";
  code += "prep_ncall\n" + Arg(0) + "ncall 2\npop\n";
  code += "prep_ncall\npushnarg_u4 0\npushnarg_u4 0\nncall 0\n" + Keep(4);
  code += "ldc_i4 1234567\nldlocal 16\nldi_i4\nstindr_i4\npop\n";  // through P's region
  code += "prep_ncall\n" + Arg(4) + bounds + "ldlocal 8\npushnarg_sp\nncall 1\npop\n";
  code += "ldlocal 16\nldi_i4\nldi_i4\n";  // Q's first word
  code += "prep_ncall\n" + Arg(4) + "ncall 2\npop\nret 1\n";
  Program p = Load(code, imports);
  ASSERT_TRUE(p);
  const KtData r = Run(p.get(), 0);
  EXPECT_EQ(Fault().second, "faults: 0");

  KtPrim native = KiPrimitiveCreate(nullptr, 0);
  ASSERT_NE(native, nullptr);
  KtData cell{};
  ASSERT_EQ(KiPrimitiveGetProperty(native, KI_PROP_PRIM_BOUNDS, &cell), 0u);
  KtNat32 first;
  std::memcpy(&first, cell.value.ptr, sizeof first);
  EXPECT_EQ(KiPrimitiveDestroy(native), 0u);
  EXPECT_NE(first, 1234567u);
  EXPECT_EQ(r.value.n32, first);
}

// The input list is the host's (set natively); a program reads it but may
// not free, contract, relink, join, take apart or change it: each stops
// the run naming the binding, and the host's ring is as it set it.
// Setting the list that is already current changes nothing and is allowed.
TEST_F(BytecodeReferenceTest, ALentRingIsReadOnly) {
  KtPrim prim = KiPrimitiveCreate(nullptr, 0);
  ASSERT_NE(prim, nullptr);
  KtPrimRef ring = KiPrimitiveReferenceCreate(prim);
  ASSERT_NE(ring, nullptr);
  ASSERT_EQ(KiPrimitiveListSet(ring), 0u);
  const std::vector<std::string> imports = {
      "KiPrimitiveListGet",         "KiPrimitiveReferenceCreate", "KiPrimitiveReferenceDestroy",
      "KiPrimitiveReferenceContract", "KiPrimitiveReferenceSetNext", "KiPrimitiveReferenceAppend",
      "KiPrimitiveReferenceRemove",  "KiPrimitiveReferenceSetPrim", "KiPrimitiveListSet"};
  // the lent list in local 0, a node of the program's own in local 4
  const std::string lent = "localloc 16\nprep_ncall\nncall 0\n" + Keep(0) + "prep_ncall\npushnarg_u4 0\nncall 1\n" + Keep(4);
  struct Case {
    const char *binding;
    std::string code;
  } cases[] = {
      {"KiPrimitiveReferenceDestroy", "prep_ncall\n" + Arg(0) + "pushnarg_u4 0\nncall 2\nret 1\n"},
      {"KiPrimitiveReferenceContract", "prep_ncall\n" + Arg(0) + "ncall 3\nret 1\n"},
      {"KiPrimitiveReferenceSetNext", "prep_ncall\n" + Arg(0) + Arg(4) + "ncall 4\nldc_i4 0\nret 1\n"},
      {"KiPrimitiveReferenceSetNext", "prep_ncall\n" + Arg(4) + Arg(0) + "ncall 4\nldc_i4 0\nret 1\n"},
      {"KiPrimitiveReferenceAppend", "prep_ncall\n" + Arg(4) + Arg(0) + "ncall 5\nret 1\n"},
      {"KiPrimitiveReferenceRemove", "prep_ncall\n" + Arg(0) + "ldlocal 8\npushnarg_sp\nncall 6\nret 1\n"},
      {"KiPrimitiveReferenceSetPrim", "prep_ncall\n" + Arg(0) + "pushnarg_u4 0\nncall 7\nldc_i4 0\nret 1\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    Program p = Load(lent + c.code, imports);
    ASSERT_TRUE(p);
    Run(p.get(), KI_STATUS_VM_FAILED);
    EXPECT_EQ(Fault(), (std::pair<KtNat32, std::string>{KV_GUEST_FAULT_REFUSED, c.binding}));
    ASSERT_EQ(KiPrimitiveListGet(), ring);
    EXPECT_EQ(ring->next, ring);
    EXPECT_EQ(ring->primitive, prim);
  }
  Program again = Load(lent + "prep_ncall\n" + Arg(0) + "ncall 8\nret 1\n", imports);
  ASSERT_TRUE(again);
  EXPECT_EQ(Run(again.get(), 0).value.n32, 0u);
  EXPECT_EQ(Fault().second, "faults: 0");
  EXPECT_EQ(KiPrimitiveListGet(), ring);

  ASSERT_EQ(KiPrimitiveListSet(nullptr), 0u);
  EXPECT_EQ(KiPrimitiveReferenceDestroy(ring, 1), 0u);
}

// A program's ring made the input list is the state's from then on: the
// program's handles of its nodes end there, so neither a free in the same
// run nor a kept handle after the host freed the list reaches the nodes.
TEST_F(BytecodeReferenceTest, ARingHandedToTheStateIsNoLongerTheProgramsToUse) {
  const std::vector<std::string> imports = {"KiPrimitiveCreate", "KiPrimitiveReferenceCreate", "KiPrimitiveListSet",
                                            "KiGeometryStateSetInputList", "KiPrimitiveReferenceDestroy"};
  // a primitive in local 0, a ring of it in local 4, made the input list
  const std::string made = "localloc 8\nprep_ncall\npushnarg_u4 0\npushnarg_u4 0\nncall 0\n" + Keep(0) +
                           "prep_ncall\n" + Arg(0) + "ncall 1\n" + Keep(4);
  const std::string handed[] = {"prep_ncall\n" + Arg(4) + "ncall 2\npop\n",
                                "prep_ncall\npushnarg_u4 0\n" + Arg(4) + "ncall 3\npop\n"};
  for (const std::string &hand : handed) {
    SCOPED_TRACE(hand);
    Program p = Load(made + hand + "prep_ncall\n" + Arg(4) + "pushnarg_u4 0\nncall 4\nret 1\n", imports);
    ASSERT_TRUE(p);
    Run(p.get(), KI_STATUS_VM_FAILED);
    EXPECT_EQ(Fault(), (std::pair<KtNat32, std::string>{KV_GUEST_FAULT_HANDLE, "KiPrimitiveReferenceDestroy"}));
    KtPrimRef list = KiPrimitiveListGet();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->next, list);
    EXPECT_NE(list->primitive, nullptr);
    ASSERT_EQ(KiPrimitiveListSet(nullptr), 0u);
    EXPECT_EQ(KiPrimitiveReferenceDestroy(list, 1), 0u);
  }

  // The handle the program kept, after the host freed the list natively.
  Program p = Load(made + handed[0] + "ldlocal 4\nldi_i4\nret 1\n", imports);
  ASSERT_TRUE(p);
  const KtNat32 kept = Run(p.get(), 0).value.n32;
  ASSERT_NE(kept, 0u);
  KtPrimRef list = KiPrimitiveListGet();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(KiPrimitiveListSet(nullptr), 0u);
  ASSERT_EQ(KiPrimitiveReferenceDestroy(list, 1), 0u);
  Program later = Load("prep_ncall\npushnarg_u4 " + std::to_string(kept) + "\nncall 0\nret 1\n",
                       {"KiPrimitiveReferenceGetPrim"});
  ASSERT_TRUE(later);
  Run(later.get(), KI_STATUS_VM_FAILED);
  EXPECT_EQ(Fault(), (std::pair<KtNat32, std::string>{KV_GUEST_FAULT_HANDLE, "KiPrimitiveReferenceGetPrim"}));
}

// An expansion's list is the caller's: a program frees the one-node list
// a mesh expands to as the native caller does, the mesh staying.
TEST_F(BytecodeReferenceTest, AnExpansionIsTheProgramsToFree) {
  const std::vector<std::string> imports = {"KiPrimitiveCreate", "KiPrimitiveExpandBase", "KiPrimitiveReferenceDestroy",
                                            "KiPrimitiveDestroy"};
  std::string code = "localloc 8\nprep_ncall\npushnarg_u4 0\npushnarg_u4 " + std::to_string(KI_PRIM_KIND_MESH) +
                     "\nncall 0\n" + Keep(0);
  code += "prep_ncall\n" + Arg(0) + "pushnarg_u4 0\npushnarg_u4 0\nncall 1\n" + Keep(4);
  code += "ldlocal 4\nldi_i4\nldc_i4 0\nceq\n";                        // no list: 1
  code += "prep_ncall\n" + Arg(4) + "pushnarg_u4 0\nncall 2\nadd_i\n";  // the list freed: 0
  code += "prep_ncall\n" + Arg(0) + "ncall 3\nadd_i\nret 1\n";        // the mesh: 0
  Program p = Load(code, imports);
  ASSERT_TRUE(p);
  EXPECT_EQ(Run(p.get(), 0).value.n32, 0u);
  EXPECT_EQ(Fault().second, "faults: 0");
}

// The handles a program took of the render list end with whatever drops
// the list within the run (its last hold released, a clear of its class, a
// new input list): a kept node then stops the run instead of reading the
// freed node.
TEST_F(BytecodeReferenceTest, ARenderListsHandlesEndWithWhatDropsIt) {
  KtPrimRef input = KiPrimitiveReferenceCreate(KiPrimitiveCreate(nullptr, KI_PRIM_KIND_MESH));
  const std::vector<std::string> imports = {"KiRenderPrimitiveListGet", "KiPrimitiveReferenceGetPrim",
                                            "KiRenderPrimitiveListRelease", "KiGeometryStateQueryClear",
                                            "KiPrimitiveListSet"};
  const struct {
    const char *what;
    std::string drop;
  } cases[] = {
      {"its release", "prep_ncall\nncall 2\npop\n"},
      {"a clear of its class", "prep_ncall\npushnarg_u4 0\npushnarg_u4 2\npushnarg_u4 0\npushnarg_u4 0\nncall 3\npop\n"},
      {"a new input list", "prep_ncall\npushnarg_u4 0\nncall 4\npop\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(KiPrimitiveListSet(input), 0u);
    Program p = Load("localloc 8\nprep_ncall\nncall 0\n" + Keep(0) + c.drop + "prep_ncall\n" + Arg(0) + "ncall 1\nret 1\n",
                     imports);
    ASSERT_TRUE(p);
    Run(p.get(), KI_STATUS_VM_FAILED);
    EXPECT_EQ(Fault(), (std::pair<KtNat32, std::string>{KV_GUEST_FAULT_HANDLE, "KiPrimitiveReferenceGetPrim"}));
    ASSERT_EQ(KiPrimitiveListSet(nullptr), 0u);
    KiRenderPrimitiveListRelease();  // what the run left held
  }
  EXPECT_EQ(KiPrimitiveReferenceDestroy(input, 1), 0u);
}

// A program of two functions sharing one global cell (uniform 0): "keep"
// stores a handle there, "use" hands it to `use_import`.
Program KeepAndUse(const std::string &keep, const std::vector<std::string> &imports, int use_import) {
  AsmImage image;
  image.imports = imports;
  image.uniforms = {CellUniform("kept")};
  const std::string global = "lduniform 0\nldc_i4 4\nadd_i\n";  // the cell's value word
  AsmFunction k{};
  k.name = "keep";
  k.return_type = KI_TYPE_NAT32;
  k.stack_depth = 16;
  k.code = keep + global + "stindr_i4\nret 1\n";
  AsmFunction u{};
  u.name = "use";
  u.return_type = KI_TYPE_NAT32;
  u.stack_depth = 16;
  u.code = "prep_ncall\n" + global + "ldi_i4\npushnarg_sp\nncall " + std::to_string(use_import) + "\nret 1\n";
  image.functions = {k, u};
  const std::vector<uint8_t> bytes = Assemble(image);
  KtByteCodeProgram *p = nullptr;
  EXPECT_EQ(KvByteCodeProgramCreateFromBuffer(bytes.data(), bytes.size(), &p), 0u);
  return Program(p);
}

// A node of a ring the engine lends is the program's only for the run: a
// handle kept in a global across runs, after the host freed the ring
// natively between them (the render list at its release, a primitive's
// ancestors with the primitive), stops the second run.
TEST_F(BytecodeReferenceTest, ALentNodeKeptAcrossRunsIsDeadOnceTheHostFreesIt) {
  const std::vector<std::string> imports = {"KiRenderPrimitiveListGet", "KiPrimitiveListGet",
                                            "KiPrimitiveReferenceGetPrim", "KiPrimitiveGetAncestors"};
  struct Case {
    const char *what;
    std::string keep;
    bool ancestors;
  } cases[] = {
      {"the render list", "prep_ncall\nncall 0\n", false},
      {"the input mesh's ancestors",
       "prep_ncall\nncall 1\nprep_ncall\npushnarg_sp\nncall 2\nprep_ncall\npushnarg_sp\npushnarg_u4 0\nncall 3\n", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KtPrim mesh = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_MESH);
    KtPrim root = KiPrimitiveCreate(nullptr, 0);
    ASSERT_NE(mesh, nullptr);
    ASSERT_NE(root, nullptr);
    KtData ancestors{};
    ancestors.type = 11;
    ancestors.value.ptr = KiPrimitiveReferenceCreate(root);
    ASSERT_EQ(KvPrimitiveSetAncestors(mesh, &ancestors, 1), 0u);
    KtPrimRef input = KiPrimitiveReferenceCreate(mesh);
    ASSERT_EQ(KiPrimitiveListSet(input), 0u);

    Program p = KeepAndUse(c.keep, imports, 2);
    ASSERT_TRUE(p);
    DiagnosticRecorder::Seen().clear();
    KtData r{};
    ASSERT_EQ(KvByteCodeProgramInvoke(p.get(), "keep", nullptr, 0, &r), 0u);
    ASSERT_NE(r.value.n32, 0u);
    EXPECT_EQ(Fault().second, "faults: 0");

    ASSERT_EQ(KiPrimitiveListSet(nullptr), 0u);  // the host frees the ring natively
    if (c.ancestors) {
      ASSERT_EQ(KiPrimitiveReferenceDestroy(input, 1), 0u);
    } else {
      ASSERT_EQ(KiRenderPrimitiveListRelease(), 0u);
      ASSERT_EQ(KiPrimitiveReferenceDestroy(input, 1), 0u);
    }
    DiagnosticRecorder::Seen().clear();
    EXPECT_EQ(KvByteCodeProgramInvoke(p.get(), "use", nullptr, 0, &r), KI_STATUS_VM_FAILED);
    EXPECT_EQ(Fault(), (std::pair<KtNat32, std::string>{KV_GUEST_FAULT_HANDLE, "KiPrimitiveReferenceGetPrim"}));
    EXPECT_EQ(KiPrimitiveDestroy(root), 0u);
  }
}

// Reaching its own primitive through a lent ring leaves the program's
// handle of it as it was: kept across runs, it still names the primitive.
TEST_F(BytecodeReferenceTest, AnObjectTheProgramHoldsKeepsItsHandleWhenReachedThroughALentRing) {
  const std::vector<std::string> imports = {"KiPrimitiveCreate", "KiPrimitiveReferenceCreate", "KiPrimitiveListSet",
                                            "KiPrimitiveListGet", "KiPrimitiveReferenceGetPrim", "KiPrimitiveGetFlags"};
  // P made and handed over in a ring as the input list, then read back from it
  const std::string keep = "localloc 8\nprep_ncall\npushnarg_u4 0\npushnarg_u4 " + std::to_string(KI_PRIM_KIND_MESH) +
                           "\nncall 0\n" + Keep(0) + "prep_ncall\n" + Arg(0) +
                           "ncall 1\nprep_ncall\npushnarg_sp\nncall 2\npop\n"
                           "prep_ncall\nncall 3\nprep_ncall\npushnarg_sp\nncall 4\n";
  Program p = KeepAndUse(keep, imports, 5);
  ASSERT_TRUE(p);
  DiagnosticRecorder::Seen().clear();
  KtData r{};
  ASSERT_EQ(KvByteCodeProgramInvoke(p.get(), "keep", nullptr, 0, &r), 0u);
  KtPrimRef list = KiPrimitiveListGet();
  ASSERT_NE(list, nullptr);
  DiagnosticRecorder::Seen().clear();
  ASSERT_EQ(KvByteCodeProgramInvoke(p.get(), "use", nullptr, 0, &r), 0u);
  EXPECT_EQ(Fault().second, "faults: 0");
  EXPECT_EQ(r.value.n32, KiPrimitiveGetFlags(list->primitive));
  ASSERT_EQ(KiPrimitiveListSet(nullptr), 0u);
  EXPECT_EQ(KiPrimitiveReferenceDestroy(list, 1), 0u);
}

// A primitive the engine may still hold in a ring it lends is not the
// program's to destroy: reached through the input list, or its own handed
// to the state as the input list. Each stops the run naming the binding,
// and the host's list still names a live primitive.
TEST_F(BytecodeReferenceTest, APrimitiveOnAHostRingIsNotDestroyed) {
  KtPrim mesh = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_MESH);
  ASSERT_NE(mesh, nullptr);
  KtPrimRef input = KiPrimitiveReferenceCreate(mesh);
  const std::vector<std::string> imports = {"KiPrimitiveListGet", "KiPrimitiveReferenceGetPrim", "KiPrimitiveDestroy",
                                            "KiPrimitiveReferenceCreate", "KiPrimitiveReferenceDestroy",
                                            "KiPrimitiveCreate", "KiPrimitiveListSet"};
  // the input list's primitive in local 0
  const std::string reached = "localloc 8\nprep_ncall\nncall 0\nprep_ncall\npushnarg_sp\nncall 1\n" + Keep(0);
  struct Case {
    const char *what;
    std::string code;
    const char *binding;
    bool host_list;
  } cases[] = {
      {"reached through the input list", reached + "prep_ncall\n" + Arg(0) + "ncall 2\nret 1\n", "KiPrimitiveDestroy",
       true},
      {"in a ring of the program's, destroyed with it",
       reached + "prep_ncall\n" + Arg(0) + "ncall 3\n" + Keep(4) + "prep_ncall\n" + Arg(4) +
           "pushnarg_u4 1\nncall 4\nret 1\n",
       "KiPrimitiveReferenceDestroy", true},
      {"the program's own, handed over as the input list",
       "localloc 8\nprep_ncall\npushnarg_u4 0\npushnarg_u4 0\nncall 5\n" + Keep(0) + "prep_ncall\n" + Arg(0) +
           "ncall 3\nprep_ncall\npushnarg_sp\nncall 6\npop\nprep_ncall\n" + Arg(0) + "ncall 2\nret 1\n",
       "KiPrimitiveDestroy", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.host_list) {
      ASSERT_EQ(KiPrimitiveListSet(input), 0u);
    }
    Program p = Load(c.code, imports);
    ASSERT_TRUE(p);
    Run(p.get(), KI_STATUS_VM_FAILED);
    EXPECT_EQ(Fault(), (std::pair<KtNat32, std::string>{KV_GUEST_FAULT_REFUSED, c.binding}));
    KtPrimRef list = KiPrimitiveListGet();
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->primitive, nullptr);
    EXPECT_EQ(KiPrimitiveGetFlags(list->primitive), KiPrimitiveGetFlags(list->primitive));  // still readable (ASan)
    ASSERT_EQ(KiPrimitiveListSet(nullptr), 0u);
    if (!c.host_list) {
      EXPECT_EQ(KiPrimitiveReferenceDestroy(list, 1), 0u);
    }
  }
  EXPECT_EQ(KiPrimitiveReferenceDestroy(input, 1), 0u);
}

// Geometry records that hold others: an element its query, the state its
// elements. Freeing the holder from bytecode ends the held record's handle
// (a later use stops the run rather than read the freed query), and a held
// record is not freed behind its holder's back.
TEST_F(BytecodeReferenceTest, RecordsAnotherHoldsGoWithItAndStay) {
  const std::vector<std::string> imports = {
      "KiGeometryElementCreate", "KiGeometryQueryCreate",    "KiGeometryQueryDefinitionCreate",
      "KiGeometryQuerySetClass", "KiGeometryElementAddQuery", "KiGeometryElementDestroy",
      "KiGeometryQueryDestroy",  "KiGeometryQueryGetResult", "KiGeometryStateGetElement",
      "KiGeometryStateGet",      "KiPrimitiveListSet"};
  // an element E (local 0) holding a query Q (local 4) of class 7781
  std::string held = "localloc 16\nprep_ncall\nncall 0\n" + Keep(0) + "prep_ncall\nncall 1\n" + Keep(4);
  held += "prep_ncall\npushnarg_u4 7781\nncall 2\npop\n";
  held += "prep_ncall\n" + Arg(4) + "pushnarg_u4 7781\nncall 3\npop\n";
  held += "prep_ncall\n" + Arg(0) + Arg(4) + "ncall 4\npop\n";
  struct Case {
    const char *what;
    std::string code;
    KtNat32 fault;
    const char *binding;
  } cases[] = {
      {"the query after its element's destroy",
       held + "prep_ncall\n" + Arg(0) + "ncall 5\npop\nprep_ncall\n" + Arg(4) +
           "pushnarg_u4 0\nldlocal 8\npushnarg_sp\nncall 7\nret 1\n",
       KV_GUEST_FAULT_HANDLE, "KiGeometryQueryGetResult"},
      {"the element's query destroyed alone", held + "prep_ncall\n" + Arg(4) + "ncall 6\nret 1\n",
       KV_GUEST_FAULT_REFUSED, "KiGeometryQueryDestroy"},
      {"an element of the state destroyed",
       "localloc 8\nprep_ncall\nncall 9\nprep_ncall\npushnarg_sp\npushnarg_u4 0\npushnarg_u4 2\nldlocal 0\npushnarg_sp\n"
       "ncall 8\npop\n"
       "prep_ncall\n" +
           Arg(0) + "ncall 5\nret 1\n",
       KV_GUEST_FAULT_REFUSED, "KiGeometryElementDestroy"},
      {"an element of the state, after a new input list",  // the state's records stay the program's to name
       "localloc 8\nprep_ncall\nncall 9\nprep_ncall\npushnarg_sp\npushnarg_u4 0\npushnarg_u4 2\nldlocal 0\npushnarg_sp\n"
       "ncall 8\npop\nprep_ncall\npushnarg_u4 0\nncall 10\npop\nprep_ncall\n" +
           Arg(0) + "ncall 5\nret 1\n",
       KV_GUEST_FAULT_REFUSED, "KiGeometryElementDestroy"},
  };
  KiRenderPrimitiveListGet();  // the state's render element made
  ASSERT_EQ(KiRenderPrimitiveListRelease(), 0u);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Program p = Load(c.code, imports);
    ASSERT_TRUE(p);
    Run(p.get(), KI_STATUS_VM_FAILED);
    EXPECT_EQ(Fault(), (std::pair<KtNat32, std::string>{c.fault, c.binding}));
  }
  KtGeometryElement *render = nullptr;  // the state's element is still there
  ASSERT_EQ(KiGeometryStateGetElement(KiGeometryStateGet(), 0, 2, &render), 0u);
  EXPECT_NE(render, nullptr);
  KiRenderPrimitiveListGet();
  EXPECT_EQ(KiRenderPrimitiveListRelease(), 0u);
}

}  // namespace
}  // namespace velum_test
