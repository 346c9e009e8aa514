// The whole engine with a scene built from flat arrays, and the text an
// exporter writes into a stream read back as a string.
#ifndef VELUM_TEST_EXPORTERS_FIXTURE_H
#define VELUM_TEST_EXPORTERS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/poly.h"
#include "ki/shader_kit.h"
#include "support/engine_fixture.h"

namespace velum_test {

// A mesh of the given polygons (corner indices) over positions.
inline KtPrim MakeMesh(const std::vector<std::vector<KtNat32>> &polys, const std::vector<KtFloat> &xyz,
                       const std::vector<KtFloat> *normals = nullptr, const std::vector<KtFloat> *st = nullptr) {
  std::vector<KtNat32> corners, indices;
  for (const auto &p : polys) {
    corners.push_back(KtNat32(p.size()));
    indices.insert(indices.end(), p.begin(), p.end());
  }
  std::vector<KtNat32> ids = {KI_PROP_VERT_WORLD};
  std::vector<KtData> values(1);
  values[0].type = KI_TYPE_GENERIC_PTR;
  values[0].value.ptr = const_cast<KtFloat *>(xyz.data());
  auto add = [&](KtNat32 id, const std::vector<KtFloat> *v) {
    if (!v) return;
    KtData d{};
    d.type = KI_TYPE_GENERIC_PTR;
    d.value.ptr = const_cast<KtFloat *>(v->data());
    ids.push_back(id);
    values.push_back(d);
  };
  add(KI_PROP_VERT_NORMAL, normals);
  add(KI_PROP_VERT_TEXTURE, st);
  return KiPrimitiveCreateMesh(KtNat32(polys.size()), nullptr, corners.data(), indices.data(), KtNat32(ids.size()),
                               ids.data(), values.data());
}

// The unit cube [0,1]^3 as six outward quads.
inline KtPrim MakeCube() {
  static const std::vector<KtFloat> xyz = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
  return MakeMesh({{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}}, xyz);
}

// A list of the primitives, in order, as the scene.
inline KtPrimRef SetScene(std::initializer_list<KtPrim> prims) {
  KtPrimRef list = nullptr;
  for (KtPrim p : prims) list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(p));
  KiPrimitiveListSet(list);
  return list;
}

// Takes the scene down with its primitives (and their uses of materials).
inline void ClearScene() {
  KtPrimRef list = KiPrimitiveListGet();
  KiPrimitiveListSet(nullptr);
  if (list) KiPrimitiveReferenceDestroy(list, 1);
}

// Runs an execute id with the module's stream control pointing at a
// memory stream; the text written and the status.
struct Written {
  std::string text;
  KtStatus status = 0;
};
inline Written RunExporter(KtNat32 file_control, KtNat32 execute) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&buffer, &size);
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = stream;
  KiControlSet(file_control, &cell);
  Written w;
  w.status = KiExecute(execute);
  cell.value.ptr = nullptr;
  KiControlSet(file_control, &cell);
  std::fclose(stream);
  w.text.assign(buffer, size);
  std::free(buffer);
  return w;
}

inline std::string WriteTemp(const std::string &text, const char *suffix) {
  char name[] = "/tmp/velum_export_XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return {};
  FILE *f = fdopen(fd, "w");
  std::fputs(text.c_str(), f);
  std::fclose(f);
  std::string path = std::string(name) + suffix;
  std::rename(name, path.c_str());
  return path;
}

inline std::string Run(const std::string &command) {
  std::string out;
  if (FILE *p = popen(command.c_str(), "r")) {
    char b[4096];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, p)) > 0) out.append(b, n);
    pclose(p);
  }
  return out;
}

// A colour shader "wrapped image" with a "file name" and a "scale", as the
// texture libraries make them.
inline KtStatus WrappedImageShade(KtShaderPrototype, void *, KtShaderData *, void *) noexcept { return KI_STATUS_OK; }
constexpr ParamSpec kWrappedImageParams[] = {
    Local(1, "file name", Text(""), 0x8030000u, 9001),
    Local(1, "scale", Float(1.0), 0x8030000u, 9002),
};
constexpr ShaderSpec kWrappedImage{
    .user_name = "wrapped image",
    .class_id = KI_SHADER_CLASS_COLOUR,
    .version = 0x8030000u,
    .params = kWrappedImageParams,
    .entries = {.preview = WrappedImageShade, .full = WrappedImageShade},
};

class ExporterTest : public WholeEngineTest {};

}  // namespace velum_test

#endif
