// Saved solutions: a solved scene saved into memory, restored into a
// fresh scene and solved on gives the same bits as solving on without the
// round trip; two saves are the same bytes; a scene that does not fit the
// image is refused with nothing applied; older state words upgrade. The
// archive element carries the image: xmllint reads its XML form, a read
// restores the solution, and one that does not fit says so in its status.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/engine_modules.h"
#include "ki/geometry.h"
#include "ki/kva_module.h"
#include "ki/data_object.h"
#include "ki/io_manager.h"
#include "ki/stream.h"
#include "ki/memory.h"
#include "ki/mesh.h"
#include "ki/module.h"
#include "ki/radiosity.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_light_groups.h"
#include "ki/status.h"
#include "render/radiosity/module/radiosity_private.h"
#include "support/diagnostics_support.h"
#include "support/kva_round_trip.h"
#include "support/stream_image.h"
#include "support/triangle_soup.h"
#include "radiosity_fixture.h"
#include "velum_xml_parser.h"

namespace {

// The memory that stands in for a mesh file. Write appends to these bytes and Read takes them from
// g_image_read onwards, so both callbacks, being plain functions without a context argument, share
// their state here. Save empties the buffer before a save; Restore replaces its contents and
// rewinds the read position.
std::vector<unsigned char> g_image_bytes;
size_t g_image_read = 0;

// May be called any number of times for one image: the chunks are joined in call order. It does
// not clear what is there, so two saves without a clear between them would run together.
KtStatus Write(KtNat32 n, const void *bytes) {
  g_image_bytes.insert(g_image_bytes.end(), static_cast<const unsigned char *>(bytes), static_cast<const unsigned char *>(bytes) + n);
  return 0;
}
// A request is met in full or refused; *n is not reduced to what is left. With 64 bytes held and
// 40 consumed, asking for 32 gives 40 + 32 = 72 > 64 and fails with the position unmoved. This is
// how a cut image shows up as an error instead of reading past the buffer.
KtStatus Read(KtNat32 *n, void *to) {
  if (g_image_read + *n > g_image_bytes.size()) return KI_STATUS_FAIL;
  std::memcpy(to, g_image_bytes.data() + g_image_read, *n);
  g_image_read += *n;
  return 0;
}

// A parallelogram from corner o spanned by u and v, as a 3 x 3 grid of vertices and eight
// triangles. The winding makes the surface face along u x v, so swapping u and v at a call turns
// the quad round.
velum_test::Soup Quad(velum_test::V3 o, velum_test::V3 u, velum_test::V3 v) {
  velum_test::Soup s;
  for (int j = 0; j <= 2; ++j)
    for (int i = 0; i <= 2; ++i) {
      velum_test::V3 p;
      for (int c = 0; c < 3; ++c) p[c] = o[c] + u[c] * KtFloat(i) / 2 + v[c] * KtFloat(j) / 2;
      s.vertices.push_back(p);
    }
  for (KtNat32 j = 0; j < 2; ++j)
    for (KtNat32 i = 0; i < 2; ++i) {
      // Vertices lie in rows of three, so a is the cell's lower corner, a + 1 its neighbour along
      // u, a + 3 along v and a + 4 the opposite one. Cell i = 1, j = 1 has a = 4 and gives the
      // triangles 4, 5, 8 and 4, 8, 7.
      const KtNat32 a = j * 3 + i;
      s.indices.insert(s.indices.end(), {a, a + 1, a + 4, a, a + 4, a + 3});
    }
  return s;
}

// Counts the interrupt checks so that InterruptAtOnce cuts a run at its first check and lets later
// checks pass. A test must set it to 0 before the run it wants to cut; left at 1 or more, no check
// would interrupt.
int g_checks = 0;
KtStatus InterruptAtOnce() { return ++g_checks == 1 ? KI_DRIVER_INTERRUPTED : 0; }

// A floor and a wall facing each other across a corner, under a point light.
class RadiositySave : public velum_test::RadiosityEngineTest<KI_MODULE_IOMGR> {
 protected:
  void SetUp() override {
    ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_MESH_WRITER, reinterpret_cast<void *>(&Write)), 0u);
    ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_MESH_READER, reinterpret_cast<void *>(&Read)), 0u);
    KtData binary{};
    binary.type = KI_TYPE_ENUM, binary.value.n32 = KI_MESH_FORMAT_BINARY;
    ASSERT_EQ(KiControlSet(KI_CONTROL_MESH_FORMAT, &binary), 0u);
    Reset();
    // A fatal assertion inside Reset leaves that function but not this one, so the failure has to
    // be looked for here before s_ and the engine are used further.
    if (HasFatalFailure()) return;
    // Spanned by x then y, so it faces x x y = +z, up towards the light.
    floor_ = velum_test::MeshOf(Quad({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), false);
    wall_ = velum_test::MeshOf(Quad({0, 0, 0}, {0, 0, 1}, {1, 0, 0}), false);  // y = 0, facing +y
    // Spanned by x then z at y = 1, so it faces -y, back into the corner. It is created here but
    // left off the active list; the tests that need a third primitive add it themselves.
    extra_ = velum_test::MeshOf(Quad({0, 1, 0}, {1, 0, 0}, {0, 0, 1}), false);
    ASSERT_TRUE(floor_ && wall_ && extra_);
    list_ = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(floor_), KiPrimitiveReferenceCreate(wall_));
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
    point_ = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    KtData at{};
    // In front of all three quads: 0.8 above the floor, 0.6 before the wall and 0.4 before the
    // extra quad at y = 1. Each of them therefore has light to receive.
    at.type = KI_TYPE_POINT, at.value.f[0] = 0.7f, at.value.f[1] = 0.6f, at.value.f[2] = 0.8f;
    KiShaderSetArg(point_, "location", &at);
    lights_ = KiShaderListCreate(1, &point_);
    ASSERT_EQ(KiLightListSet(lights_), 0u);
    Configure();
  }
  // Called again after a reset in the tests, because a reset puts the default refinement back,
  // adaptive meshing included. Bit-for-bit comparisons between two runs hold only if both ran
  // under the same settings.
  void Configure() {
    s_->shadows = KI_FALSE;
    s_->mesh_points = KI_FALSE;
    s_->default_refinement->bits &= ~KV_RP_ADAPTIVE;
    s_->default_refinement->ff_accu = 2;
    s_->num_primaries = 1000, s_->convergence_target = 99.9f;
  }
  void TearDown() override {
    // Drops the solved scene first, while the primitives and lights it was built from still exist.
    // The active lists are likewise set to null before their references are destroyed, so the
    // engine is not left holding a freed list.
    KiExecute(KI_EXECUTE_RADIOSITY_RESET);
    KiLightListSet(nullptr);
    KiShaderReferenceDestroy(lights_, 1);
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(list_, 0);
    // Destroyed one by one and not through list_, since extra_ is on that list in some tests only.
    for (KtPrim p : {floor_, wall_, extra_}) KiPrimitiveDestroy(p);
    KiCallBackSet(KI_CALL_BACK_MESH_WRITER, nullptr);
    KiCallBackSet(KI_CALL_BACK_MESH_READER, nullptr);
  }
  // Returns a copy, so later saves and restores, which reuse the shared buffer, leave the caller's
  // image as it was. The check is an EXPECT because a fatal gtest assertion cannot be used in a
  // function that returns a value.
  std::vector<unsigned char> Save() {
    g_image_bytes.clear();
    EXPECT_EQ(KiRadiositySave(), 0u);
    return g_image_bytes;
  }
  // Passes the status on unchecked, as several tests hand in images that must be refused.
  KtStatus Restore(const std::vector<unsigned char> &image) {
    g_image_bytes = image, g_image_read = 0;
    return KiRadiosityRestore();
  }
  // Every vertex's position, radiosity and unshot radiosity, every patch's
  // unshot energy and area, in entity order.
  std::vector<KtFloat> Snapshot() {
    std::vector<KtFloat> out;
    for (KtRadiosityEntity *e = s_->mesh.entity_list; e; e = e->next) {
      // The field offsets belong to one mesh and are kept in the shared s_->mesh.offsets. They
      // have to be fetched for this entity's primitive before kv_rp_field reads its vertices, or
      // the offsets of another mesh would be applied.
      kv_ra_prim_get_offset(&s_->mesh, e->mesh_primitive);
      const KtRadiosityOffsets &o = s_->mesh.offsets;
      KtData c{};
      KiPrimitiveGetProperty(e->mesh_primitive, KI_PROP_PRIM_VERTS, &c);
      const KtVert first = *static_cast<KtVert *>(c.value.ptr);
      KtVert v = first;
      // The vertices form a ring without a null end, hence the loop that stops on coming back to
      // the first. Each vertex adds three fields of three floats, nine values in all; the patches
      // below are a null-terminated list and add four each.
      do {
        for (const KtRadiosityOffset *f : {&o.vert_world, &o.vert_colour, &o.vert_delta_rad}) {
          const KtFloat *x = kv_rp_field<KtFloat>(v, *f);
          out.insert(out.end(), x, x + 3);
        }
        v = *kv_rp_field<KtVert>(v, o.vert_next);
      } while (v != first);
      for (KtRadiosityPatch *p = e->patches; p; p = p->next) out.insert(out.end(), {p->unshot[0], p->unshot[1], p->unshot[2], p->area});
    }
    return out;
  }
  KtPrim floor_ = nullptr, wall_ = nullptr, extra_ = nullptr;
  KtPrimRef list_ = nullptr;
  KtShader point_ = nullptr;
  KtShaderRef lights_ = nullptr;
};

// Runs two paths from one point. The first saves a part-solved scene and solves on, giving the
// reference; the second resets, restores the image and solves on in turn. State is compared both
// straight after the restore and at the end, so a difference can be placed in the round trip or in
// the solving after it.
TEST_F(RadiositySave, ARestoredSolutionSolvesOnBitEqualToTheOneSaved) {
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_ONE_PRIMARY), 0u);  // some bounces shot, more to go
  const std::vector<unsigned char> image = Save();
  ASSERT_GT(image.size(), 100u);
  {
    const std::vector<unsigned char> again = Save();
    ASSERT_EQ(again.size(), image.size());
    // Walks to the first differing byte, so that a failure names its position; if the saves agree,
    // first ends at the image's size.
    size_t first = 0;
    while (first < image.size() && again[first] == image[first]) ++first;
    EXPECT_EQ(first, image.size()) << "two saves of one solution are the same bytes; first difference at " << first;
  }
  const std::vector<KtFloat> saved = Snapshot();
  KtRadiositySaveState before{};
  ASSERT_EQ(rp_fill_save_struct(&before, 0, 0), 0u);
  const KtNat32 patches = s_->patch_count, elements = s_->element_count;
  const KtFloat area = s_->surface_area;
  // Solves on in the live scene after the image was taken; this result is the reference for the
  // resumed run below.
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_SECONDARY), 0u);
  const std::vector<KtFloat> solved = Snapshot();

  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
  Configure();
  s_->iterations_done = 77;  // the image's counters take over
  ASSERT_EQ(Restore(image), 0u);
  ASSERT_EQ(s_->mesh.entity_count, 2u);
  EXPECT_EQ(s_->patch_count, patches);
  EXPECT_EQ(s_->element_count, elements);
  EXPECT_EQ(s_->surface_area, area);
  const std::vector<KtFloat> restored = Snapshot();
  ASSERT_EQ(restored.size(), saved.size());
  // Compared as bytes, not with a tolerance: a value off by one bit, or a zero of the other sign,
  // fails.
  EXPECT_EQ(std::memcmp(restored.data(), saved.data(), saved.size() * sizeof(KtFloat)), 0);
  KtRadiositySaveState after{};
  ASSERT_EQ(rp_fill_save_struct(&after, 0, 0), 0u);
  // The words are compared as integers, so those that hold a float, such as word 49, are compared
  // by their bits.
  for (int w = 0; w < 69; ++w) EXPECT_EQ(after.words[w], before.words[w]) << "state word " << w;
  // Each element has its own patch back, over its own corners.
  for (KtRadiosityEntity *e = s_->mesh.entity_list; e; e = e->next) {
    kv_ra_prim_get_offset(&s_->mesh, e->mesh_primitive);
    const KtRadiosityOffsets &o = s_->mesh.offsets;
    KtPoly p = e->elements;
    do {
      KtRadiosityPatch *patch = *kv_rp_field<KtRadiosityPatch *>(p, o.poly_patch);
      ASSERT_NE(patch, nullptr);
      EXPECT_EQ(patch->entity, e);
      // The element's field points at one node of a ring of corners, and the corner order starts
      // at the node after it. The loop below needs this start: patch->corners[k] must match by
      // position, not merely hold the same three vertices.
      KtVref c = (*kv_rp_field<KtVref>(p, o.poly_vrefs))->next;
      for (int k = 0; k < 3; ++k, c = c->next) EXPECT_EQ(c->vertex, patch->corners[k]);
      for (int k = 0; k < 3; ++k) ASSERT_NE(kv_rp_field<KtRadiosityEdge *>(p, o.poly_edges)[k], nullptr);
      p = *kv_rp_field<KtPoly>(p, o.poly_next);
    } while (p != e->elements);
    EXPECT_TRUE(KiPrimitiveGetFlags(e->mesh_primitive) & KI_PRIM_FLAG_RP_GENERATED);
  }
  EXPECT_EQ(KvRadiosityHasSolution(), 1u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_SECONDARY), 0u);
  const std::vector<KtFloat> resumed = Snapshot();
  ASSERT_EQ(resumed.size(), solved.size());
  EXPECT_EQ(std::memcmp(resumed.data(), solved.data(), solved.size() * sizeof(KtFloat)), 0)
      << "solving on from the image gives what solving on without it gave";
}

TEST_F(RadiositySave, AnImageThatDoesNotFitTheSceneIsRefusedWithNothingApplied) {
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
  const std::vector<unsigned char> image = Save();
  {
    // The recorder has its own block so that the refusal over an existing solution is counted
    // apart from the mismatch tested below.
    velum_test::DiagnosticRecorder log;
    EXPECT_EQ(Restore(image), KI_STATUS_ERROR_BAD_ARGUMENT) << "a scene is there";
    EXPECT_EQ(log.With(886).size(), 1u);
  }
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
  Configure();
  // Taken after the reset, so the check below compares with the state the refused restore found,
  // not with that of the solved scene.
  const KtNat32 iterations = s_->iterations_done;
  // list_ takes the longer list, so TearDown releases the added reference along with the others.
  list_ = KiPrimitiveReferenceAppend(list_, KiPrimitiveReferenceCreate(extra_));  // one more primitive than saved
  ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  velum_test::DiagnosticRecorder log;
  EXPECT_EQ(Restore(image), 0x40000002u);
  EXPECT_EQ(log.With(1497).size(), 1u);
  EXPECT_EQ(s_->mesh.entity_list, nullptr) << "nothing applied";
  EXPECT_EQ(KvRadiosityHasSolution(), 0u);
  EXPECT_EQ(s_->iterations_done, iterations);
  EXPECT_EQ(s_->sources.primaries, nullptr);
  // A cut image, and bytes of no mesh file.
  for (const std::vector<unsigned char> &bad :
       {std::vector<unsigned char>(image.begin(), image.begin() + long(image.size() / 2)), std::vector<unsigned char>(64, 7)})
    EXPECT_TRUE(KI_FAILED(Restore(bad)));
  EXPECT_EQ(s_->mesh.entity_list, nullptr);
}

// The status a read of the archive bytes ends with.
KtStatus ReadStatus(const std::string &bytes, bool text) {
  KcDataSource *source = KvKVACreateDataSourceMemory(text ? KI_TRUE : KI_FALSE);
  // The extra byte keeps the request above zero for empty input and is not counted in the size
  // given to the source. The block is handed to the source; this function does not free it itself.
  void *copy = KiAllocate(bytes.size() + 1);
  std::memcpy(copy, bytes.data(), bytes.size());
  EXPECT_EQ(KvKVADataSourceMemorySetBuffer(source, copy, KtNat32(bytes.size())), 0u);
  _KtKVAObject record{KI_KVA_TAG_NONE, nullptr};
  const KtStatus status = KvKVARead(source, &record);
  KvKVADestroyDataSource(source);
  return status;
}

TEST_F(RadiositySave, TheArchiveElementCarriesTheImageAndAMismatchSaysSo) {
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
  const std::vector<unsigned char> image = Save();
  ASSERT_EQ(VelumXmlParserInstall(), 0u);
  // What the image restores to, saved again (the state's clocks move on).
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
  Configure();
  ASSERT_EQ(Restore(image), 0u);
  const std::vector<KtFloat> restored = Snapshot();
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
  Configure();
  ASSERT_EQ(Restore(image), 0u);
  velum_test::PlainArchives plain;
  for (const bool text : {true, false}) {
    // Writes the solution the module holds at this moment: the restored one in the XML round, and
    // the one solved at the end of the loop body in the binary round.
    const std::string bytes = velum_test::WriteArchive(KI_INTERPRETER_RADIOSITY_SOLUTION, nullptr, text);
    ASSERT_FALSE(bytes.empty());
    if (text) {
      EXPECT_NE(bytes.find("RadiositySolution"), std::string::npos);
      const char *name = "radiosity_solution_archive.xml";
      { std::ofstream(name, std::ios::binary) << bytes; }
      // The temporary stream above is destroyed at the end of its statement, which flushes and
      // closes the file before xmllint opens it. xmllint has to be on the path: a command that
      // cannot be found also gives a non-zero result and fails the test.
      EXPECT_EQ(std::system((std::string("xmllint --noout ") + name + " 2>&1").c_str()), 0) << "xmllint reads it";
      std::remove(name);
    }
    ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
    Configure();
    const KtStatus read = ReadStatus(bytes, text);
    EXPECT_FALSE(KI_FAILED(read)) << std::hex << read;
    ASSERT_EQ(s_->mesh.entity_count, 2u) << (text ? "XML" : "binary");
    const std::vector<KtFloat> read_back = Snapshot();
    ASSERT_EQ(read_back.size(), restored.size());
    EXPECT_EQ(std::memcmp(read_back.data(), restored.data(), restored.size() * sizeof(KtFloat)), 0)
        << "the element restores what the image does";
    // The same element over a scene of one more primitive.
    ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
    Configure();
    // The extra primitive goes on a copy, so list_ stays the list of two that the next round and
    // TearDown rely on.
    KtPrimRef more = KiPrimitiveReferenceCopy(list_, 0);
    more = KiPrimitiveReferenceAppend(more, KiPrimitiveReferenceCreate(extra_));
    ASSERT_EQ(KiPrimitiveListSet(more), 0u);
    velum_test::DiagnosticRecorder log;
    EXPECT_TRUE(KI_FAILED(ReadStatus(bytes, text))) << "the restore's failure comes back";
    // 1497 is the diagnostic a direct restore gives for the same mismatch; the archive route adds
    // 1498 of its own.
    EXPECT_EQ(log.With(1497).size(), 1u);
    EXPECT_EQ(log.With(1498).size(), 1u);
    EXPECT_EQ(s_->mesh.entity_list, nullptr) << "nothing applied";
    // The short list becomes the active one again before the longer one is destroyed, so the
    // engine does not keep a freed list.
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
    KiPrimitiveReferenceDestroy(more, 0);
    ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
    Configure();
    // Leaves a solution for the binary round to write. That round is compared with the same
    // reference floats, so this fresh solve must agree bit for bit with what the image restored.
    ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
  }
}

// With the solution-file control set, one archive element's image goes
// into that file and the module is untouched; the control then reads null
// (the host's stream is not written again), so the next element restores.
TEST_F(RadiositySave, TheSolutionFileTakesOneElementAndIsClearedAfter) {
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
  const std::vector<unsigned char> image = Save();
  ASSERT_EQ(VelumXmlParserInstall(), 0u);
  velum_test::PlainArchives plain;
  const std::string bytes = velum_test::WriteArchive(KI_INTERPRETER_RADIOSITY_SOLUTION, nullptr, true);
  ASSERT_FALSE(bytes.empty());
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
  Configure();
  FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = file;
  ASSERT_EQ(KiControlSet(KI_CONTROL_RADIOS_SOLUTION_FILE, &cell), 0u);
  EXPECT_FALSE(KI_FAILED(ReadStatus(bytes, true)));
  EXPECT_EQ(s_->mesh.entity_list, nullptr) << "the module untouched";
  // One byte longer than expected, so that a file with too much in it is noticed: for an image of
  // 1000 bytes, fread asks for 1001 and would return 1001, and the comparison below would fail on
  // the size.
  std::vector<unsigned char> written(image.size() + 1);
  // The element's image left the position at the end of the file; C also requires a repositioning
  // between writing a stream and reading it.
  std::rewind(file);
  written.resize(std::fread(written.data(), 1, written.size(), file));
  EXPECT_EQ(written, image);
  KtData back{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_RADIOS_SOLUTION_FILE, &back), 0u);
  EXPECT_EQ(back.value.ptr, nullptr);
  std::fclose(file);
  // The same bytes again, now with the file closed. Had the control kept the pointer, this read
  // would write to a closed stream; instead it has to reach the module.
  EXPECT_FALSE(KI_FAILED(ReadStatus(bytes, true)));
  EXPECT_EQ(s_->mesh.entity_count, 2u) << "restored, not written into the closed file";
}

// What TableEncoder writes in place of the module's own data. They are globals because the encoder
// is installed as a plain function pointer and so cannot capture anything from the test.
KtNat32 g_table_length = 0;
std::vector<unsigned char> g_table_zlib;
KtStatus TableEncoder(void *, _KtStream *w) {
  KtNat32 p = KtNat32(g_table_zlib.size()), n = g_table_length;
  return KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &p, w) | KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &n, w) |
         KiDataObjectWriteBytes(g_table_zlib.data(), p, w);
}

// The object-stream form: the module's own stream restores the solution,
// and so does one the test writes from the form's table (the compressed
// length and the image length as 32-bit unsigned words, then the zlib
// bytes); an image length too large for its compressed length, or a
// damaged compressed byte, is refused with its diagnostic and nothing applied.
TEST_F(RadiositySave, TheStreamFormCarriesTheCompressedImageAndRefusesCraftedLengths) {
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
  const std::vector<unsigned char> image = Save();
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
  Configure();
  ASSERT_EQ(Restore(image), 0u);
  const std::vector<KtFloat> restored = Snapshot();
  auto stream_of = [](auto &&write) {
    _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
    write(w);
    // The stored bytes are copied out while the stream is still open, before the close gives it
    // up.
    std::vector<unsigned char> bytes = velum_test::StreamImage::Of(w).stored;
    KiStreamClose(w, KI_TRUE);
    return bytes;
  };
  const std::vector<unsigned char> own = stream_of([](_KtStream *w) {
    void *none = nullptr;
    EXPECT_EQ(KiDataObjectWrite(KI_OBJECT_RADIOSITY_SOLUTION, &none, w), 0u);
  });
  void *block = nullptr;
  KtNat32 packed = 0;
  ASSERT_EQ(KiDataObjectCompress(image.data(), KtNat32(image.size()), &block, &packed), 0u);
  std::vector<unsigned char> zlib(static_cast<unsigned char *>(block), static_cast<unsigned char *>(block) + packed);
  // The compressed block is the caller's to release, and the vector above already holds a copy of
  // it.
  KiDeallocate(block);
  // The test's own encoder for the type, writing the table's words and bytes.
  void *const module_encoder = KiObjectGetFunc(KI_OBJECT_RADIOSITY_SOLUTION, KI_OBJECT_FUNCTION_ENCODER);
  ASSERT_NE(module_encoder, nullptr);
  // Writes a stream with a chosen image length and chosen compressed bytes, which lets a test
  // falsify one of them and keep the other true.
  auto by_table = [&](KtNat32 length, const std::vector<unsigned char> &z) {
    g_table_length = length, g_table_zlib = z;
    EXPECT_EQ(KiObjectSetFunc(KI_OBJECT_RADIOSITY_SOLUTION, KI_OBJECT_FUNCTION_ENCODER, reinterpret_cast<void *>(&TableEncoder)), 0u);
    std::vector<unsigned char> bytes = stream_of([](_KtStream *w) {
      void *none = nullptr;
      EXPECT_EQ(KiDataObjectWrite(KI_OBJECT_RADIOSITY_SOLUTION, &none, w), 0u);
    });
    EXPECT_EQ(KiObjectSetFunc(KI_OBJECT_RADIOSITY_SOLUTION, KI_OBJECT_FUNCTION_ENCODER, module_encoder), 0u);
    return bytes;
  };
  auto read = [&](const std::vector<unsigned char> &b) {
    // A restore over an existing solution is refused, so every read starts from an empty scene.
    // Without this, the second good stream would fail for a reason that has nothing to do with its
    // contents.
    EXPECT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
    Configure();
    _KtStream *r = KiStreamOpenMemory(const_cast<unsigned char *>(b.data()), KtNat32(b.size()),
                                      KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
    void *back = nullptr;
    const KtStatus status = KiDataObjectRead(KI_OBJECT_RADIOSITY_SOLUTION, &back, r);
    KiStreamClose(r, KI_FALSE);
    return status;
  };
  const std::vector<unsigned char> table = by_table(KtNat32(image.size()), zlib);
  for (const auto *good : {&own, &table}) {
    const KtStatus status = read(*good);
    EXPECT_FALSE(KI_FAILED(status)) << std::hex << status << (good == &own ? " own" : " table");
    const std::vector<KtFloat> back = Snapshot();
    ASSERT_EQ(back.size(), restored.size());
    EXPECT_EQ(std::memcmp(back.data(), restored.data(), restored.size() * sizeof(KtFloat)), 0);
  }
  std::vector<unsigned char> damaged = zlib;
  // XOR with a non-zero value is sure to change the byte: 0x00 becomes 0x5A and 0x5A becomes 0x00.
  // Damage that still inflates is caught by the checksum that ends a zlib stream.
  damaged[damaged.size() / 2] ^= 0x5A;
  // Each stream has one fault. The first keeps the good bytes but claims just over 64 image bytes
  // per compressed byte, such as 6401 for 100; the second keeps the true length over the damaged
  // bytes.
  for (const auto &bad : {by_table(packed * 64 + 1, zlib), by_table(KtNat32(image.size()), damaged)}) {
    velum_test::DiagnosticRecorder log;
    EXPECT_TRUE(KI_FAILED(read(bad)));
    EXPECT_EQ(log.With(1498).size(), 1u);
    EXPECT_EQ(s_->mesh.entity_list, nullptr) << "nothing applied";
  }
}

// A save taken while a shot is half done restores that shot: its source,
// the entity it had reached and the energy so far; the shot then ends as
// it would have without the round trip.
TEST_F(RadiositySave, AShotInProgressIsSavedAndRestoredAndEndsAsItWould) {
  list_ = KiPrimitiveReferenceAppend(list_, KiPrimitiveReferenceCreate(extra_));  // an entity left when one is cut
  ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
  // The callback in place before the cut, put back once the run has stopped. The module works from
  // its own copy in check_interrupt, so both have to be changed, and both restored, for the later
  // runs to go through uncut.
  void *const before = KiCallBackGet(KI_DRIVER_OP_CHECK_INTERRUPT);
  ASSERT_EQ(KiCallBackSet(KI_DRIVER_OP_CHECK_INTERRUPT, reinterpret_cast<void *>(&InterruptAtOnce)), 0u);
  s_->check_interrupt = KiCallBackGet(KI_DRIVER_OP_CHECK_INTERRUPT);  // as the module's update fetches it
  s_->interrupt_interval = 1;
  g_checks = 0;
  const KtStatus cut = KiExecute(KI_EXECUTE_RADIOSITY_SECONDARY);
  KiCallBackSet(KI_DRIVER_OP_CHECK_INTERRUPT, before);
  s_->check_interrupt = before;
  ASSERT_TRUE(cut & KI_STATUS_RADIOSITY_INTERRUPTED) << cut;
  ASSERT_NE(s_->sources.pending, nullptr) << "a shot stands half done";
  const KtRadiositySource *pending = s_->sources.pending;
  ASSERT_EQ(pending->kind, KtNat32(KI_RP_SOURCE_PATCH));
  const auto *patch = static_cast<KtRadiosityPatchSourceData *>(pending->data)->patch;
  // Pointers do not outlive the reset, so the shooting patch is noted by position: its entity
  // counted from 0 and its place in that entity counted from 1. The third patch of the second
  // entity is 1 and 3.
  KtNat32 entity = 0, ordinal = 1;
  for (KtRadiosityEntity *e = s_->mesh.entity_list; e != patch->entity; e = e->next) ++entity;
  for (KtRadiosityPatch *p = patch->entity->patches; p != patch; p = p->next) ++ordinal;
  // A copy by value, because the shot is finished below and its source cannot be relied on after
  // that.
  const KtRadiosityPatchSourceData shooting = *static_cast<KtRadiosityPatchSourceData *>(pending->data);
  const void *reached = s_->pending_entity;
  KtNat32 reached_at = 0;
  // Stops at the list's end as well, so a null pending entity counts as the number of entities, 3
  // here. The same count is made after the restore, which makes the two comparable in that case
  // too.
  for (KtRadiosityEntity *e = s_->mesh.entity_list; e && e != reached; e = e->next) ++reached_at;
  const std::vector<unsigned char> image = Save();
  // With the old callback back in place this run finishes the pending shot and solves on, giving
  // the reference for the restored run.
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_SECONDARY), 0u);
  const std::vector<KtFloat> solved = Snapshot();
  const KtFloat done = s_->percent_done;

  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
  Configure();
  ASSERT_EQ(Restore(image), 0u);
  ASSERT_NE(s_->sources.pending, nullptr);
  EXPECT_EQ(s_->sources.pending->next, nullptr);
  const auto *again = static_cast<KtRadiosityPatchSourceData *>(s_->sources.pending->data);
  KtNat32 e_at = 0, p_at = 1;
  for (KtRadiosityEntity *e = s_->mesh.entity_list; e && e != again->patch->entity; e = e->next) ++e_at;
  for (KtRadiosityPatch *p = again->patch->entity->patches; p && p != again->patch; p = p->next) ++p_at;
  EXPECT_EQ(e_at, entity);
  EXPECT_EQ(p_at, ordinal);
  EXPECT_EQ(std::memcmp(again->colour, shooting.colour, sizeof shooting.colour), 0);
  KtNat32 now_at = 0;
  for (KtRadiosityEntity *e = s_->mesh.entity_list; e && e != s_->pending_entity; e = e->next) ++now_at;
  EXPECT_EQ(now_at, reached_at);
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_SECONDARY), 0u);
  const std::vector<KtFloat> resumed = Snapshot();
  ASSERT_EQ(resumed.size(), solved.size());
  EXPECT_EQ(std::memcmp(resumed.data(), solved.data(), solved.size() * sizeof(KtFloat)), 0);
  EXPECT_EQ(s_->percent_done, done);
}

// A light's shot cut part-way: restored, the light finishes its shot and
// is not shot a second time.
TEST_F(RadiositySave, ALightShotInProgressIsRestoredAndShotOnce) {
  list_ = KiPrimitiveReferenceAppend(list_, KiPrimitiveReferenceCreate(extra_));  // an entity left when one is cut
  ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_INITIAL_MESH), 0u);  // meshed whole, so that the cut falls in the shot
  void *const before = KiCallBackGet(KI_DRIVER_OP_CHECK_INTERRUPT);
  ASSERT_EQ(KiCallBackSet(KI_DRIVER_OP_CHECK_INTERRUPT, reinterpret_cast<void *>(&InterruptAtOnce)), 0u);
  s_->check_interrupt = KiCallBackGet(KI_DRIVER_OP_CHECK_INTERRUPT);
  s_->interrupt_interval = 1;
  g_checks = 0;
  const KtStatus cut = KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY);
  KiCallBackSet(KI_DRIVER_OP_CHECK_INTERRUPT, before);
  s_->check_interrupt = before;
  ASSERT_TRUE(cut & KI_STATUS_RADIOSITY_INTERRUPTED) << cut;
  ASSERT_NE(s_->sources.pending, nullptr);
  ASSERT_EQ(s_->sources.pending->kind, KtNat32(KI_RP_SOURCE_LIGHT));
  const std::vector<unsigned char> image = Save();
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
  const std::vector<KtFloat> solved = Snapshot();
  // A second shot by the same light would show here as a higher count, and in the vertices as
  // extra radiosity.
  const KtNat32 iterations = s_->iterations_done;
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
  Configure();
  ASSERT_EQ(Restore(image), 0u);
  ASSERT_NE(s_->sources.pending, nullptr);
  EXPECT_EQ(s_->sources.cursor, nullptr) << "the light being shot is behind the cursor";
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
  EXPECT_EQ(s_->iterations_done, iterations);
  const std::vector<KtFloat> resumed = Snapshot();
  ASSERT_EQ(resumed.size(), solved.size());
  EXPECT_EQ(std::memcmp(resumed.data(), solved.data(), solved.size() * sizeof(KtFloat)), 0);
}

// Hand-made state words of every older version, read as the present one.
TEST_F(RadiositySave, OlderStateWordsUpgradeByVersion) {
  // Version 1 words carry no usable values for 48 and 49; the upgrade fills them from these two
  // controls, so their current settings are the expected results.
  KtData keep{}, area{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_RADIOS_KEEP_EDGES, &keep), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_RADIOS_MAX_AREA, &area), 0u);
  for (KtInt32 version = 1; version <= 11; ++version) {
    std::vector<KtInt32> w(69);
    // Each word holds 1000 plus its index, so a value in the output tells which input word it came
    // from. Word 0 is then overwritten with the version.
    for (int i = 0; i < 69; ++i) w[i] = 1000 + i;
    w[0] = version;
    KtRadiositySaveState out{};
    const KtStatus st = rp_extract_vars(w.data(), 69, &out);
    if (version == 11) {
      EXPECT_EQ(st, 0x100u) << "a later version is not restored";
      continue;
    }
    ASSERT_EQ(st, 0u) << version;
    const auto &o = out.words;
    EXPECT_EQ(o[3], 1003);
    // From here on, a word reads as its input from a certain version upwards and as a default
    // below it. For version 5, word 9 is kept as 1009, while words 10, 46, 34 and 19 come out as
    // 0.
    EXPECT_EQ(o[9], version < 5 ? 5 : 1009) << version;
    EXPECT_EQ(o[10], version < 6 ? 0 : 1010) << version;
    EXPECT_EQ(o[46], version < 6 ? 0 : 1046) << version;
    EXPECT_EQ(o[34], version < 8 ? 0 : 1034) << version;
    EXPECT_EQ(o[19], version < 9 ? 0 : 1019) << version;
    EXPECT_EQ(o[48], version == 1 ? (keep.value.i32 ? 1 : 0) : 1048) << version;
    KtFloat f49;
    // Copied by bytes, since the word is stored as an integer but holds a float's bits in the
    // version 1 case.
    std::memcpy(&f49, &o[49], 4);
    if (version == 1) EXPECT_EQ(f49, area.value.f32);
    else EXPECT_EQ(o[49], 1049);
    EXPECT_EQ(o[50], version <= 2 ? 6 : 1050) << version;
    // The 1000 is a default, not a copied input: word 0 is the one place the fill would have put
    // 1000, and it holds the version.
    EXPECT_EQ(o[51], version <= 3 ? 1000 : 1051) << version;
    EXPECT_EQ(o[52], version >= 8 ? 1052 : 0) << version;
    EXPECT_EQ(o[53], version >= 9 ? 1053 : 0) << version;
    EXPECT_EQ(o[68], version >= 9 ? 1068 : 0) << version;
  }
  // All zeros means version 0, below the oldest one known; it is refused as a bad argument, unlike
  // version 11, which has a status of its own.
  std::vector<KtInt32> zero(69, 0);
  KtRadiositySaveState out{};
  EXPECT_EQ(rp_extract_vars(zero.data(), 69, &out), KI_STATUS_ERROR_BAD_ARGUMENT);
}

}  // namespace
