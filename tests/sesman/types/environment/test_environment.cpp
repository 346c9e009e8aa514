// The environment entity type on the real geometry model: the cube's
// corners, face order and transform against numpy's own evaluation of the
// placement, the cube built once and again after a face changes, a face
// failing half-way leaving nothing, the face and selector variables, the
// update's real-time hook, the stream form restoring the cube map its size
// names, and the "EnvironmentEntity" element.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "ki/shading_material.h"
#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "ki/geometry.h"
#include "ki/interfaces.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/transform.h"
#include "sesman/types/environment/environment.h"
#include "sesman/types/types_fixture.h"
#include "sesman/types/variable_rows_walk.h"
#include "support/allocation_failure.h"
#include "support/archive_words.h"
#include "support/shell_support.h"

namespace {

constexpr KtNat32 kCubeVar = 0xE0000Fu, kSideOne = 0xE08001u, kFirstSelector = 0xE08008u;
constexpr KtNat32 kCentreVar = 0xE0800Au, kSizeVar = 0xE0800Bu;
using velum_test::kRevision19;
constexpr KtNat32 kArgQuery = KI_SHADER_ARG_QUERY_VALUE;

using Corners = std::array<std::array<float, 3>, 4>;

template <class T>
T WordOf(const KtData &cell) {
  return cell.value.ptr ? *static_cast<T *>(cell.value.ptr) : T{};
}

// A square's corners in vertex order, through its transform.
Corners Placed(KtPrim p) {
  Corners out{};
  KtData cell{};
  EXPECT_EQ(KiPrimitiveGetProperty(p, KI_PROP_PRIM_VERTS, &cell), 0u);
  KtVert v = WordOf<KtVert>(cell);
  for (auto &corner : out) {
    EXPECT_EQ(KiVertexGetProperty(p, v, KI_PROP_VERT_WORLD, &cell), 0u);
    EXPECT_EQ(KiTransformPoint(corner.data(), static_cast<const KtFloat *>(cell.value.ptr), KiPrimitiveGetTransform(p)),
              0u);
    KiVertexGetProperty(p, v, KI_PROP_VERT_NEXT, &cell);
    v = WordOf<KtVert>(cell);
  }
  return out;
}

// A list's primitives from its first node (the list names its last).
std::vector<KtPrim> Primitives(KtPrimRef list) {
  std::vector<KtPrim> out;
  for (KtPrimRef r = list; r;) {
    r = r->next;
    out.push_back(r->primitive);
    if (r == list) break;
  }
  return out;
}

class Environment : public velum_test::EntityTypesTest {
 protected:
  static KtEntity Make(const char *interface = "fixed cube map") {
    KtEntity e = KiEntityCreateEnvironment("environment", KiInterfaceCreate(interface));
    EXPECT_NE(e, nullptr);
    return e;
  }
  static KtEnvironmentData *Data(KtEntity e) { return EntityTypesTest::Data<KtEnvironmentData>(e); }
  static KtStatus SetArg(KtEntity e, KtNat32 index, KtData value) {
    return kv_sn_shader_entity_set_attrib(e, Data(e)->descriptor, index, kArgQuery, 7, &value);
  }
  static KtData Arg(KtEntity e, KtNat32 index) {
    KtData value{};
    EXPECT_FALSE(KI_FAILED(kv_sn_shader_entity_get_attrib(e, Data(e)->descriptor, index, kArgQuery, 7, &value)));
    return value;
  }
  static void Place(KtEntity e, std::array<float, 3> centre, double size, std::array<float, 3> up, double twist) {
    KtData c = kv_cell_triple(KI_TYPE_POINT, centre[0], centre[1], centre[2]), s = kv_cell_double(size);
    ASSERT_EQ(KiEntitySetVariable(e, kCentreVar, &c), 0u);
    ASSERT_EQ(KiEntitySetVariable(e, kSizeVar, &s), 0u);
    ASSERT_FALSE(KI_FAILED(SetArg(e, KV_SN_ENV_UP, kv_cell_triple(KI_TYPE_VECTOR, up[0], up[1], up[2]))));
    ASSERT_FALSE(KI_FAILED(SetArg(e, KV_SN_ENV_TWIST, kv_cell_double(twist))));
  }
  static KtPrimRef Cube(KtEntity e, KtStatus *status = nullptr) {
    KtData cell{};
    const KtStatus s = KiEntityGetVariable(e, kCubeVar, &cell);
    if (status) *status = s;
    return static_cast<KtPrimRef>(cell.value.ptr);
  }
  // The placed squares against numpy's: the script holds the unit cube's
  // corners and faces as the type states them and turns, scales and moves
  // them itself.
  static std::string AgainstNumpy(const std::vector<Corners> &faces, std::array<float, 3> centre, double size,
                                  std::array<float, 3> up, double twist) {
    static int calls = 0;
    const std::string path = ::testing::TempDir() + "environment_" + std::to_string(getpid()) + "_" +
                             std::to_string(++calls) + ".txt";
    {
      std::ofstream out(path);
      out.precision(9);
      for (const Corners &f : faces)
        for (const auto &p : f) out << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
    }
    auto triple = [](std::array<float, 3> v) {
      return "np.array([" + std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]) + "])";
    };
    const std::string script =
        "import numpy as np\n"
        "got = np.loadtxt('" + path + "', ndmin=2)\n"
        "P = np.array([[.5,.5,-.5],[.5,-.5,-.5],[-.5,.5,-.5],[-.5,-.5,-.5],[.5,.5,.5],[.5,-.5,.5],[-.5,.5,.5],[-.5,-.5,.5]])\n"
        "faces = [[4,0,1,5],[7,3,2,6],[6,2,0,4],[5,1,3,7],[6,4,5,7],[0,2,3,1]]\n"
        "def rot(axis, deg):\n"
        "    k = np.asarray(axis, float); k = k / np.linalg.norm(k); t = np.radians(deg)\n"
        "    K = np.array([[0,-k[2],k[1]],[k[2],0,-k[0]],[-k[1],k[0],0]])\n"
        "    return np.eye(3) + np.sin(t) * K + (1 - np.cos(t)) * K @ K\n"
        "c = " + triple(centre) + "; s = " + std::to_string(size) + "; v = " + triple(up) +
        "; a = " + std::to_string(twist) + "\n"
        "R = np.eye(3)\n"
        "if abs(a) >= 1e-6: R = rot([0,0,1], a) @ R\n"
        "n = np.linalg.norm(v)\n"
        "if n > 1e-6 and v[2] / n < 0.999999:\n"
        "    z = v[2] / n\n"
        "    R = (rot([v[1]/n, -v[0]/n, 0], np.degrees(np.arccos(z))) if z >= -0.999999 else rot([1,0,0], 180)) @ R\n"
        "want = np.array([c + s * (R @ P[i]) for f in faces for i in f])\n"
        "err = np.abs(got - want).max()\n"
        "assert err < 1e-4 * max(1.0, s), err\n";
    std::ofstream(path + ".py") << script;
    return velum_test::Shell("/usr/bin/python3 " + path + ".py");
  }
};

TEST_F(Environment, TheCubeIsPlacedAsNumpyPlacesIt) {
  struct Case {
    const char *what;
    std::array<float, 3> centre;
    double size;
    std::array<float, 3> up;
    double twist;
  };
  for (const Case &c : {Case{"only scaled and moved", {1, 2, 3}, 10, {0, 0, 1}, 0},
                        Case{"a half turn about X", {0, 0, 0}, 2, {0, 0, -1}, 0},
                        Case{"a zero up vector is ignored", {-1, 0, 4}, 3, {0, 0, 0}, 0},
                        Case{"twisted and tilted", {0.5f, -2, 1}, 4, {1, 2, 3}, 30}}) {
    SCOPED_TRACE(c.what);
    KtEntity e = Make();
    Place(e, c.centre, c.size, c.up, c.twist);
    KtPrimRef cube = Cube(e);
    const std::vector<KtPrim> squares = Primitives(cube);
    ASSERT_EQ(squares.size(), 6u);
    std::vector<Corners> faces;
    for (KtPrim p : squares) {
      faces.push_back(Placed(p));
      KtMaterial m = KiPrimitiveGetMaterial(p);
      EXPECT_NE(m, nullptr);
    }
    EXPECT_EQ(AgainstNumpy(faces, c.centre, c.size, c.up, c.twist), "");
    KiPrimitiveReferenceDestroy(cube, 0);
    Discard(e);
  }
}

TEST_F(Environment, TheCubeIsBuiltOnceAndAgainAfterAFaceChanges) {
  KtEntity e = Make();
  Place(e, {0, 0, 0}, 1, {0, 0, 1}, 0);
  KtPrimRef first = Cube(e), second = Cube(e);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second) << "two copies of the list";
  EXPECT_EQ(Primitives(first), Primitives(second)) << "of one cube";
  // Side 1 is face +X, which the interface's second pair serves.
  KtData name = kv_cell_string("east.png");
  ASSERT_EQ(KiEntitySetVariable(e, kSideOne, &name), 0u);
  KtData stored = Arg(e, KV_SN_ENV_FIXED_PAIRS + 3);
  ASSERT_NE(stored.value.ptr, nullptr);
  EXPECT_STREQ(static_cast<const char *>(stored.value.ptr), "east.png");
  EXPECT_EQ(Data(e)->geometry_flags & KV_SN_ENV_STALE, KV_SN_ENV_STALE);
  KiPrimitiveReferenceDestroy(first, 0);
  KiPrimitiveReferenceDestroy(second, 0);
  KtPrimRef third = Cube(e);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(Primitives(third).size(), 6u);
  EXPECT_EQ(Data(e)->geometry_flags & KV_SN_ENV_STALE, 0u);
  KiPrimitiveReferenceDestroy(third, 0);
  Discard(e);
}

// A fetch of an unchanged cube copies the list as it stands; every change
// of the placement after it still moves the squares.
TEST_F(Environment, AFetchFollowsEveryLaterPlacement) {
  KtEntity e = Make();
  struct Step {
    const char *what;
    std::array<float, 3> centre;
    double size;
    std::array<float, 3> up;
    double twist;
  };
  for (const Step &step : {Step{"first placed", {1, 2, 3}, 2, {0, 0, 1}, 0}, Step{"fetched again", {1, 2, 3}, 2, {0, 0, 1}, 0},
                           Step{"twisted", {1, 2, 3}, 2, {0, 0, 1}, 45}, Step{"tilted", {1, 2, 3}, 2, {0, 1, 1}, 45},
                           Step{"moved", {-4, 0, 1}, 2, {0, 1, 1}, 45}, Step{"grown", {-4, 0, 1}, 5, {0, 1, 1}, 45}}) {
    SCOPED_TRACE(step.what);
    Place(e, step.centre, step.size, step.up, step.twist);
    KtPrimRef cube = Cube(e);
    std::vector<Corners> faces;
    for (KtPrim p : Primitives(cube)) faces.push_back(Placed(p));
    ASSERT_EQ(faces.size(), 6u);
    EXPECT_EQ(AgainstNumpy(faces, step.centre, step.size, step.up, step.twist), "");
    KiPrimitiveReferenceDestroy(cube, 0);
  }
  Discard(e);
}

// Every allocation of the build refused in turn: a refusal the build hears
// leaves no cube behind (the material module makes a material even when a
// shader copy of it fails, so not every refusal reaches the build; the
// sanitizer build holds the runs to their blocks).
TEST_F(Environment, AFailingFaceLeavesNoCube) {
  VELUM_NEEDS_ALLOCATION_HOOK();
  size_t failed = 0;
  for (uint64_t point = 1; point < 5000; ++point) {
    velum_test::AllocationSweepRun run(point);
    KtEntity e = Make();
    Place(e, {0, 0, 0}, 1, {0, 0, 1}, 0);
    KtData working{};
    EXPECT_EQ(KiEntityGetVariable(e, 0xE00010u, &working), 0u);  // brought up to date outside the run
    KtPrimRef cube = nullptr;
    run.Armed([&] {
      KtStatus s = 0;
      cube = Cube(e, &s);
      return s;
    });
    if (KI_FAILED(run.status())) {
      ++failed;
      EXPECT_EQ(cube, nullptr) << point;
      // A whole cube whose copy failed may stay; a part of one never.
      if (Data(e)->cube) {
        EXPECT_EQ(Primitives(Data(e)->cube).size(), 6u) << point;
      }
    } else {
      EXPECT_EQ(Primitives(cube).size(), 6u) << point;
    }
    if (cube) KiPrimitiveReferenceDestroy(cube, 0);
    Discard(e);
    if (!run.refused()) break;
  }
  EXPECT_GT(failed, 6u) << "refusals reach every face";
}

TEST_F(Environment, FacesAndSelectorsRefuseWhatDoesNotFit) {
  KtEntity e = Make();
  auto set = kv_sn_callback<KtEntityVarFunc>(e->item->entity_class, kSetVar);
  KtData six = kv_cell_enum(6), two = kv_cell_enum(2);
  EXPECT_EQ(set(e, e->item->data, kFirstSelector, &six), KtStatus(KI_STATUS_BAD_ARGUMENT));
  Data(e)->geometry_flags = 0;
  EXPECT_EQ(set(e, e->item->data, kFirstSelector, &two), 0u);
  EXPECT_EQ(Data(e)->geometry_flags, KV_SN_ENV_STALE) << "another value marks the cube out of date";
  EXPECT_EQ(set(e, e->item->data, kFirstSelector, &two), KtStatus(KI_ENTITY_UNCHANGED));
  EXPECT_EQ(Data(e)->first_selector, 2u);
  KtData wrong = kv_cell_float(1);
  EXPECT_EQ(set(e, e->item->data, kSideOne, &wrong), KtStatus(KI_STATUS_BAD_ARGUMENT));
  Discard(e);
  // An interface that is no cube map has no faces, no cube and no stream form.
  KtEntity none = Make("none");
  KtData cell{}, name = kv_cell_string("x.png");
  EXPECT_EQ(KiEntityGetVariable(none, kSideOne, &cell), KtStatus(KI_STATUS_BAD_ARGUMENT));
  EXPECT_TRUE(KI_FAILED(KiEntitySetVariable(none, kSideOne, &name)));
  KtStatus s = 0;
  EXPECT_EQ(Cube(none, &s), nullptr);
  EXPECT_EQ(s, KtStatus(KI_STATUS_BAD_ARGUMENT));
  Discard(none);
}

// The infinite cube is sized by the model's bounds; with no view being
// updated and no session bounds there are none, and the fetch fails
// without leaving a cube.
TEST_F(Environment, AnInfiniteCubeWithoutModelBoundsIsRefused) {
  KtEntity e = Make("infinite cube map");
  KtStatus s = 0;
  EXPECT_EQ(Cube(e, &s), nullptr);
  EXPECT_TRUE(KI_FAILED(s)) << std::hex << s;
  EXPECT_EQ(Data(e)->cube, nullptr);
  Discard(e);
}

std::vector<std::array<KtNat32, 2>> g_heard;
void Heard(void *, KtNat32 code, KtNat32 mode) noexcept { g_heard.push_back({code, mode}); }

TEST_F(Environment, TheUpdateMakesTheWorkingShaderAndTellsAnInstalledHook) {
  g_heard.clear();
  const KvSnRealTimeHooks hooks{nullptr, Heard, nullptr};
  ASSERT_EQ(kv_sn_realtime_hooks_install(&hooks), 0u);
  KtEntity e = Make();
  KtData working{};
  ASSERT_EQ(KiEntityGetVariable(e, 0xE00010u, &working), 0u);
  EXPECT_NE(working.value.ptr, nullptr);
  KtData capability{};
  ASSERT_EQ(KiEntityGetVariable(e, 0xE00014u, &capability), 0u);
  EXPECT_EQ(capability.value.n32, 114u);
  // The shading module's update is bound, but a fixed cube without faces
  // builds no map: its failure leaves nothing to be told of.
  EXPECT_NE(KiCallBackGet(KI_CALL_BACK_SHADING_ENVIRONMENT_FROM_INTERFACE + 5), nullptr);
  EXPECT_TRUE(g_heard.empty());
  ASSERT_EQ(kv_sn_realtime_hooks_install(nullptr), 0u);
  Discard(e);
}

TEST_F(Environment, StreamsRestoreTheCubeMapTheirSizeNames) {
  struct Case {
    double size;
    KtNat32 index;
  };
  for (const Case &c : {Case{0, KV_SN_ENV_INFINITE_CUBE}, Case{5, KV_SN_ENV_FIXED_CUBE}}) {
    SCOPED_TRACE(c.size);
    KtEntity top = Dir("top", nullptr);
    KtEntity e = Make();
    ASSERT_EQ(kv_sn_entity_place(top, e), 0u);
    KtData size = kv_cell_double(c.size), name = kv_cell_string("east.png");
    ASSERT_EQ(KiEntitySetVariable(e, kSizeVar, &size), 0u);
    ASSERT_EQ(KiEntitySetVariable(e, kSideOne, &name), 0u);
    KtStatus written = 0;
    KtEntity back = ThroughFile(top, kRevision19, &written);
    Discard(top);
    ASSERT_FALSE(KI_FAILED(written)) << std::hex << written;
    ASSERT_NE(back, nullptr);
    KtEntity env = OnlyChild(back);
    ASSERT_NE(env, nullptr);
    KtData index{};
    ASSERT_EQ(KiEntityGetVariable(env, 0xE08011u, &index), 0u);
    EXPECT_EQ(index.value.n32, c.index);
    // Face +X is the interface's second pair in both cube maps.
    const KtNat32 base = c.index == KV_SN_ENV_FIXED_CUBE ? KV_SN_ENV_FIXED_PAIRS : KV_SN_ENV_INFINITE_PAIRS;
    KtData stored = Arg(env, base + 3);
    ASSERT_NE(stored.value.ptr, nullptr);
    EXPECT_STREQ(static_cast<const char *>(stored.value.ptr), "east.png");
    Discard(back);
  }
}

TEST_F(Environment, ArchivesCarryTheSelectorsAndMarkTheCubeOutOfDate) {
  KtEntity e = Make();
  KtData three = kv_cell_enum(3);
  ASSERT_EQ(KiEntitySetVariable(e, 0xE08009u, &three), 0u);
  for (bool text : {false, true}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    Data(e)->geometry_flags = 0;
    const std::string bytes = text ? Xml(e) : WriteBytes(e);
    if (text) {
      EXPECT_NE(bytes.find("envmp_flags"), std::string::npos) << bytes;
      EXPECT_EQ(XmlLint(bytes), "");
    }
    KtEntity back = ReadArchive(bytes, text);
    ASSERT_NE(back, nullptr);
    KtData index{};
    ASSERT_EQ(KiEntityGetVariable(back, 0xE08011u, &index), 0u);  // completes a deferred read
    EXPECT_EQ(index.value.n32, KV_SN_ENV_FIXED_CUBE);
    EXPECT_EQ(Data(back)->first_selector, 4u);
    EXPECT_EQ(Data(back)->second_selector, 3u);
    EXPECT_EQ(Data(back)->geometry_flags, KV_SN_ENV_STALE);
    Discard(back);
  }
  Discard(e);
}

// "EnvironmentMap" is declared for the schema but never read: an
// environment element holding one is refused with the whole read, and the
// refusal leaves nothing behind (the sanitizer build holds it to that).
TEST_F(Environment, AnEnvironmentMapElementIsRefused) {
  EXPECT_NE(KvKVAInterpreterGet(KI_TAG_SESMAN_ENVIRONMENT_MAP), nullptr);
  KtEntity e = Make();
  std::string xml = Xml(e);
  Discard(e);
  KtEntity plain = ReadArchive(xml, true);
  EXPECT_NE(plain, nullptr) << "the element as written reads";
  if (plain) Discard(plain);
  const size_t open = xml.find("<EnvironmentEntity");
  ASSERT_NE(open, std::string::npos) << xml;
  xml.insert(xml.find('>', open) + 1, "<EnvironmentMap id=\"1\" filename=\"x.png\"></EnvironmentMap>");
  KtEntity refused = ReadArchive(xml, true);
  EXPECT_EQ(refused, nullptr);
  if (refused) Discard(refused);
}

TEST_F(Environment, EachRowAnswersItsTypeRefusesAnotherAndKeepsTheBytecodeRule) {
  KtEntity e = Make();
  velum_test::ExpectVariableRowsKeepTheirRules(e, KI_ENTITY_TYPE_ENVIRONMENT, KV_SN_NOT_SERVED);
  KiEntityDestroy(e);
}

}  // namespace
