// Transforms in the tagged archive, both forms: "Transform" elements with
// their flags and class data written and read back, the XML checked by
// xmllint, and stored data that must not be trusted (forged flags, a class
// without its data).
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "ki/clock.h"
#include "ki/crypto.h"
#include "ki/io_manager.h"
#include "ki/kva.h"
#include "ki/kva_module.h"
#include "ki/kva_source.h"
#include "ki/memory.h"
#include "ki/object_stream.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "support/kva_memory.h"
#include "transform_test_support.h"
#include "velum_xml_parser.h"

namespace {

using velum_test::Diagonal;
using velum_test::Matrix;
using velum_test::MatrixOf;

// Adds to the transform fixture the modules and the XML parser that archive tests need. The tests
// send a transform through Write and Read in binary or XML, or hand Read an edited text.
class TransformArchiveTest : public velum_test::TransformFixture {
 protected:
  void InstallModules() override {
    TransformFixture::InstallModules();
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_OBJECT, KI_MODULE_KVAIO, KI_MODULE_CRYPTO, KI_MODULE_IOMGR}), 0u);
  }
  void SetUp() override {
    TransformFixture::SetUp();
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
  }
  static std::string Write(KtTransform t, bool xml) { return velum_test::KvaWrite(KI_TAG_TRANSFORM, t, xml); }
  // Checks the status and tag without stopping the test, so the result may be null and callers
  // assert it before use. The caller destroys the transform that comes back.
  static KtTransform Read(const std::string &bytes, bool xml, KtStatus expected = 0) {
    _KtKVAObject back{};
    EXPECT_EQ(velum_test::KvaRead(bytes, xml, &back), expected);
    EXPECT_TRUE(back.object == nullptr || back.tag == KI_TAG_TRANSFORM);
    return static_cast<KtTransform>(back.object);
  }
  // Returns what xmllint prints, so an empty string means the XML was accepted. A bad exit adds "
  // (failed)", which keeps a silent failure from looking like success.
  static std::string Lint(const std::string &xml) {
    velum_test::ScratchFolder folder;
    const std::string path = folder / "archive.xml";
    // The temporary stream closes at the end of this statement, so the whole text is in the file
    // before xmllint opens it.
    std::ofstream(path, std::ios::binary) << xml;
    std::string output;
    // The pipe carries only standard output; 2>&1 brings the error messages into it as well.
    FILE *pipe = popen(("xmllint --noout --nonet '" + path + "' 2>&1").c_str(), "r");
    if (!pipe) return "cannot run xmllint";
    char chunk[512];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
    const int status = pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) output += " (failed)";
    return output;
  }
};

// Moves on by one character after each match, so overlapping matches count too: "aa" occurs twice
// in "aaa".
size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Changes the first match only. A missing pattern fails the test but still returns the text
// unchanged.
std::string Replace(std::string text, const std::string &from, const std::string &to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_F(TransformArchiveTest, LinearTransformsInBothForms) {
  Matrix m = Diagonal(2, 3, 4);
  m[12] = -1.5, m[13] = 0.25;
  KtTransform t = KiTransformDefine(m.data());
  for (bool xml : {false, true}) {
    SCOPED_TRACE(xml ? "XML" : "binary");
    const std::string bytes = Write(t, xml);
    if (xml) {
      EXPECT_EQ(Lint(bytes), "");
      // 65 is 0x41 in decimal, the type expected again after reading.
      EXPECT_NE(bytes.find("<Transform\n   flags=\"65\">"), std::string::npos) << bytes;
      const size_t linear = bytes.find("<TransformLinear>"), matrix = bytes.find("<Matrix>");
      EXPECT_LT(bytes.find("<Transform"), linear);
      EXPECT_LT(linear, matrix) << "the matrix inside the class data";
    }
    KtTransform back = Read(bytes, xml);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(KiTransformGetType(back), 0x41u);
    EXPECT_EQ(MatrixOf(back), m);
    // The image of (1, 1, 1) under m: 2 - 1.5 = 0.5, 3 + 0.25 = 3.25 and 4. The inverse must
    // therefore give 1 for each coordinate, which shows that the transform read back can also be
    // inverted.
    const KtDouble p[3] = {0.5, 3.25, 4};
    KtDouble q[3];
    ASSERT_EQ(KiTransformInverseDoublePoint(q, p, back), 0u);
    for (KtDouble c : q) EXPECT_NEAR(c, 1.0, 1e-12);
    EXPECT_EQ(KiTransformDestroy(back), 0u);
  }
  EXPECT_EQ(KiTransformDestroy(t), 0u);
}

TEST_F(TransformArchiveTest, ListsKeepTheirOrder) {
  const KtDouble velocity[3] = {0, 1, 0}, shift[3] = {5, 0, 0};
  KtTransform motion = KiTransformCreateLinearMotion(velocity), list = KiTransformCreate(),
              last = KiTransformCreate();
  ASSERT_EQ(KiTransformScale(list, 2, 2, 2), 0u);
  ASSERT_EQ(KiTransformConcatenate(list, motion), 0u);
  ASSERT_EQ(KiTransformTranslate(last, shift), 0u);
  ASSERT_EQ(KiTransformConcatenate(list, last), 0u);
  for (bool xml : {false, true}) {
    SCOPED_TRACE(xml ? "XML" : "binary");
    const std::string bytes = Write(list, xml);
    if (xml) {
      EXPECT_EQ(Lint(bytes), "");
      // Three elements (scale, motion, shift) and the list that encloses them. The closing bracket
      // in the pattern keeps "</TransformList>" out of the count.
      EXPECT_EQ(Count(bytes, "</Transform>"), 4u) << bytes;
      EXPECT_EQ(Count(bytes, "<TransformList>"), 1u);
      const size_t scale = bytes.find("flags=\"33\""), procedural = bytes.find("flags=\"2\"");
      EXPECT_LT(scale, procedural) << "the scale first";
      // Scale and shift both carry flags 33, so the search from the end finds the shift and the
      // one from the start finds the scale.
      EXPECT_LT(procedural, bytes.rfind("flags=\"33\"")) << "the shift last";
    }
    // Made anew in each pass and before the read, so the count below covers this form alone.
    velum_test::DiagnosticRecorder recorder;
    KtTransform back = Read(bytes, xml);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(KiTransformGetType(back) & 3u, 3u);
    // The procedural element travels without a class: it reads as the identity.
    ASSERT_EQ(recorder.With(897).size(), 1u);
    EXPECT_EQ(recorder.With(897)[0].Nat(0), 2u);
    // Order shows in the result: scaling gives (2, 2, 2), the lost motion changes nothing, and the
    // shift gives (7, 2, 2). With the shift first, x would be (1 + 5) * 2 = 12.
    const KtDouble p[3] = {1, 1, 1};
    KtDouble q[3];
    ASSERT_EQ(KiTransformDoublePoint(q, p, back), 0u);
    EXPECT_EQ(q[0], 7); EXPECT_EQ(q[1], 2); EXPECT_EQ(q[2], 2);
    EXPECT_EQ(KiTransformDestroy(back), 0u);
  }
  for (KtTransform x : {motion, list, last}) EXPECT_EQ(KiTransformDestroy(x), 0u);
}

TEST_F(TransformArchiveTest, StoredFlagsAndKindsAreNotTrusted) {
  // Unequal factors make the first matrix no similarity, and the 2 in the last place makes the
  // second projective, so the flags forged below contradict the matrices.
  KtTransform affine = KiTransformDefine(Diagonal(2, 3, 4).data()), projective = KiTransformDefine(Diagonal(1, 1, 1, 2).data());
  KtTransform identity = KiTransformCreate();
  const std::string affine_xml = Write(affine, true), projective_xml = Write(projective, true);
  // An identity is stored with flags 0, so raising the flags in its text claims a class whose data
  // is absent.
  const std::string identity_xml = Write(identity, true);
  const struct {
    const char *what;
    std::string xml;
    // The type is what must come back. 8225 is 0x2021 and returns as 0x2041: the 0x2000 bit
    // survives while 0x20 gives way to the 0x40 that the matrix calls for. The lost kind equals
    // the low two bits of the forged flags, as 65 & 3 = 1.
    KtNat32 type, lost_kind;  // lost_kind ~0u: nothing lost
  } cases[] = {
      {"affine stored as a similarity, with 0x2000", Replace(affine_xml, "flags=\"65\"", "flags=\"8225\""), 0x2041, ~0u},
      {"projective stored as affine", Replace(projective_xml, "flags=\"129\"", "flags=\"65\""), 0x81, ~0u},
      {"linear without its matrix", Replace(identity_xml, "flags=\"0\"", "flags=\"65\""), 0, 1},
      {"list without its elements", Replace(identity_xml, "flags=\"0\"", "flags=\"3\""), 0, 3},
      {"procedural", Replace(identity_xml, "flags=\"0\"", "flags=\"2\""), 0, 2},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    velum_test::DiagnosticRecorder recorder;
    // Even a class without its data reads with status 0; it becomes a transform of type 0 and the
    // loss is told only through the diagnostic.
    KtTransform back = Read(k.xml, true);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(KiTransformGetType(back), k.type);
    const auto lost = recorder.With(897);
    if (k.lost_kind == ~0u) {
      EXPECT_TRUE(lost.empty());
    } else {
      ASSERT_EQ(lost.size(), 1u);
      EXPECT_EQ(lost[0].Nat(0), k.lost_kind);
    }
    const KtFloat box[6] = {0, 1, 0, 1, 0, 1};
    KtFloat out[6];
    EXPECT_EQ(KiTransformBounds(out, box, back), 0u) << "usable";
    EXPECT_EQ(KiTransformDestroy(back), 0u);
  }
  for (KtTransform x : {affine, projective, identity}) EXPECT_EQ(KiTransformDestroy(x), 0u);
}

}  // namespace
