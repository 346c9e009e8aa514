// Scenes for comparisons with POV-Ray 3.7: see povray_scene.h.
#include "support/povray_scene.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <istream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/full_tracer_ids.h"
#include "ki/image.h"
#include "ki/multi_thread_ids.h"
#include "ki/poly.h"
#include "ki/screen_buffer.h"
#include "ki/screen_buffer_ids.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_material.h"
#include "ki/view.h"
#include "system/kit/cells.h"

namespace velum_test::povray {

// Reshapes the view that is current rather than making one, and leaves it so afterwards. On
// failure the or with BAD_ARGUMENT keeps the result nonzero; a status that KI_FAILED does not
// count as failure is dropped and the render goes on.
KtStatus RenderFullTracer(const Camera &c, KtInt32 threads, Picture *out) {
  KtView view = KiViewGet();
  const KtVector up = {0, 1, 0};
  KtStatus status = KiViewSetPinhole(view, c.eye, c.to, up, KI_VIEW_PROJECTION_PERSPECTIVE, c.field_of_view);
  status |= KiViewSetResolution(view, c.width, c.height, 1.0);
  if (KI_FAILED(status)) return status | KI_STATUS_ERROR_BAD_ARGUMENT;
  return RenderFullTracer(c.width, c.height, threads, out);
}

// Statuses pile up through |= during the set-up, so one bad step is enough to skip both the render
// and the copy, while the image is still destroyed on the way out. *out is written only after a
// render that returned OK.
KtStatus RenderFullTracer(unsigned width, unsigned height, KtInt32 threads, Picture *out) {
  KtStatus status = KI_STATUS_OK;
  KtImage *image = KiImageCreate();
  KtDriver memory = KiDriverFindFromName("kidrvimg");
  if (!image || !memory) {
    if (image) KiImageDestroy(image);
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  }
  image->Width = width, image->Height = height;
  // 24 bits are the three bytes a pixel that the copy below counts on. Size and depth have to be
  // set before the data is allocated.
  status |= KiImageSetDepth(image, 24);
  status |= KiImageAllocateData(image);
  status |= KiDriverSet(memory);
  KtData cells[3] = {kv_cell_pointer(KI_TYPE_GENERIC_PTR, image), kv_cell_int32(threads), kv_cell_float(1e30f)};
  const KtNat32 ids[3] = {KI_CONTROL_DRIVER_IMAGE, KI_CONTROL_MULTI_THREAD_THREADS, KI_CONTROL_FULL_TRACER_THRESHOLD};
  for (int i = 0; i < 3; ++i) status |= KiControlSet(ids[i], &cells[i]);
  if (status == KI_STATUS_OK) status = KiExecute(KI_EXECUTE_FULL_TRACER);
  if (status == KI_STATUS_OK) {
    *out = Picture{width, height, std::vector<unsigned char>(size_t(width) * height * 3)};
    // The image's rows lie RowOffset bytes apart, which need not equal width * 3, while the
    // picture is packed. At width 5 the picture's rows start at bytes 0, 15 and 30, so the copy
    // goes row by row.
    for (unsigned y = 0; y < height; ++y)
      std::copy_n(static_cast<const unsigned char *>(image->Data) + size_t(y) * image->RowOffset, width * 3,
                  out->rgb.begin() + ptrdiff_t(size_t(y) * width * 3));
  }
  KiImageDestroy(image);
  return status;
}

// Makes (rings + 1) * (around + 1) vertices. The last column repeats the first one's positions and
// each pole is repeated around + 1 times, so a face index never has to wrap. Both counts are
// divisors and must be at least 1. With around 4 and rings 2 there are 15 vertices and 8
// triangles.
Mesh Sphere(float cx, float cy, float cz, float radius, unsigned around, unsigned rings) {
  Mesh m;
  const double pi = std::acos(-1.0);
  for (unsigned j = 0; j <= rings; ++j) {
    const double polar = pi * j / rings;
    for (unsigned i = 0; i <= around; ++i) {
      const double azimuth = 2 * pi * i / around;
      // A unit vector, so it serves as the normal and, scaled by the radius, as the offset from
      // the centre. Ring 0 is the pole at +y, and azimuth 0 points to +z.
      const std::array<float, 3> n = {float(std::sin(polar) * std::sin(azimuth)), float(std::cos(polar)),
                                      float(std::sin(polar) * std::cos(azimuth))};
      m.normal.push_back(n);
      m.point.push_back({cx + radius * n[0], cy + radius * n[1], cz + radius * n[2]});
    }
  }
  for (unsigned j = 0; j < rings; ++j)
    for (unsigned i = 0; i < around; ++i) {
      // a and b lie on ring j, c and d below them on ring j + 1. With around 4, cell j = 1, i = 2
      // gives a = 7, b = 8, c = 12, d = 13.
      const unsigned a = j * (around + 1) + i, b = a + 1, c = a + around + 1, d = c + 1;
      // On the first ring a and b are the same point, and on the last c and d are, so the triangle
      // left out in each case would have no area.
      if (j > 0) m.face.push_back({a, c, b});  // the poles' cells are single triangles
      if (j + 1 < rings) m.face.push_back({b, c, d});
    }
  return m;
}

// Shares vertices between tiles: (tiles + 1) squared points and two triangles a tile. tiles is a
// divisor and must be at least 1.
Mesh Ground(float half, unsigned tiles) {
  Mesh m;
  for (unsigned j = 0; j <= tiles; ++j)
    for (unsigned i = 0; i <= tiles; ++i) {
      // With half 2 and tiles 4 the steps fall at -2, -1, 0, 1 and 2.
      m.point.push_back({-half + 2 * half * i / tiles, 0, -half + 2 * half * j / tiles});
      m.normal.push_back({0, 1, 0});
    }
  for (unsigned j = 0; j < tiles; ++j)
    for (unsigned i = 0; i < tiles; ++i) {
      const unsigned a = j * (tiles + 1) + i, b = a + 1, c = a + tiles + 1, d = c + 1;
      // Both triangles share the diagonal from a to d. Going towards +z before +x makes the cross
      // product of their edges point to +y, like the normals.
      m.face.push_back({a, c, d});
      m.face.push_back({a, d, b});
    }
  return m;
}

// Makes 24 vertices, not 8, because a corner belongs to three faces and needs a different normal
// in each. Both sides of an axis use the same corner order, so the low side's triangles wind
// against their normals until Oriented turns them.
Mesh Box(const float lo[3], const float hi[3]) {
  Mesh m;
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side) {
      // The other two axes in cyclic order, so that u cross v points along +axis: for axis 1, u is
      // 2 and v is 0.
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      const unsigned first = unsigned(m.point.size());
      for (int k = 0; k < 4; ++k) {
        std::array<float, 3> p{}, n{};
        p[axis] = side ? hi[axis] : lo[axis];
        // k walks round the face as (lo, lo), (hi, lo), (hi, hi), (lo, hi) in u and v. The two
        // triangles fanned from the first corner rely on this order.
        p[u] = (k == 1 || k == 2) ? hi[u] : lo[u];
        p[v] = (k >= 2) ? hi[v] : lo[v];
        n[axis] = side ? 1.0f : -1.0f;
        m.point.push_back(p);
        m.normal.push_back(n);
      }
      m.face.push_back({first, first + 1, first + 2});
      m.face.push_back({first, first + 2, first + 3});
    }
  return m;
}

// Works on its own copy of the mesh. The normals must be turned before the faces are tested, since
// the winding follows them. A face (0,0,0), (1,0,0), (0,1,0) has cross product (0,0,1); against a
// normal (0,0,-1) the dot product is -1, so its last two corners are swapped. A product of zero
// leaves the face alone.
Mesh Oriented(Mesh m, bool inward) {
  if (inward)
    for (auto &n : m.normal)
      for (float &x : n) x = -x;
  for (auto &f : m.face) {
    const auto &a = m.point[f[0]], &b = m.point[f[1]], &c = m.point[f[2]];
    const float e[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, g[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const float n[3] = {e[1] * g[2] - e[2] * g[1], e[2] * g[0] - e[0] * g[2], e[0] * g[1] - e[1] * g[0]};
    const auto &v = m.normal[f[0]];
    if (n[0] * v[0] + n[1] * v[1] + n[2] * v[2] < 0) std::swap(f[1], f[2]);
  }
  return m;
}

// Hands over the mesh's own arrays, with every polygon of size 3. The face list is read as one
// flat run of indices, which the assertion on the element size backs. There must be as many
// normals as points, as one index picks both.
KtPrim MeshPrimitive(const Mesh &mesh) {
  std::vector<KtNat32> sizes(mesh.face.size(), 3);
  const KtNat32 ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL};
  KtData cells[2]{};
  cells[0].type = cells[1].type = KI_TYPE_FLOAT_PTR;
  cells[0].value.ptr = const_cast<std::array<float, 3> *>(mesh.point.data());
  cells[1].value.ptr = const_cast<std::array<float, 3> *>(mesh.normal.data());
  static_assert(sizeof(std::array<unsigned, 3>) == 3 * sizeof(KtNat32));
  return KiPrimitiveCreateMesh(KtNat32(sizes.size()), nullptr, sizes.data(),
                               reinterpret_cast<const KtNat32 *>(mesh.face.data()), 2, ids, cells);
}

void WriteCamera(std::ostream &out, const Camera &c) {
  const double pi = std::acos(-1.0), half = c.field_of_view / 2 * pi / 180;
  const double aspect = double(c.width) / c.height, across = 2 * std::atan(std::tan(half) * aspect) * 180 / pi;
  out << "camera { perspective location <" << c.eye[0] << "," << c.eye[1] << "," << c.eye[2] << "> look_at <"
      << c.to[0] << "," << c.to[1] << "," << c.to[2] << "> right -x*" << aspect << " up y angle " << across << " }\n";
}

bool RenderPov(const std::string &program, const std::string &scene, unsigned width, unsigned height, Picture *out,
               std::string *why) {
  const char *tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/velum_povray_XXXXXX";
  // mkdtemp replaces the X's within dir itself, so from here on dir is the real folder's name.
  if (!mkdtemp(dir.data())) return *why = "no scratch folder in " + dir, false;
  std::ofstream(dir + "/scene.pov") << scene;
  const std::string options =
      "+W" + std::to_string(width) + " +H" + std::to_string(height) + " -A +WT1 -D File_Gamma=1.0";
  const bool ran = !RunPovray(program, dir + "/scene.pov", dir + "/scene.ppm", options, dir + "/povray.log").empty();
  const bool read = ran && ReadPpm(dir + "/scene.ppm", out);
  // The log has to be read here, before the clean-up below removes it.
  if (!read) {
    std::ifstream log(dir + "/povray.log");
    *why = program + (ran ? ": no picture" : ": failed") + "\n" +
           std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
  }
  // rmdir takes only an empty folder, so a further scratch file would need its name in this list.
  for (const char *name : {"/scene.pov", "/scene.ppm", "/povray.log"}) std::remove((dir + name).c_str());
  rmdir(dir.c_str());
  return read && out->width == width && out->height == height;
}

// Each list is its count followed by items that bring their own leading comma. No normal_indices
// are written: POV-Ray then uses the face indices for the normals too, which needs equal numbers
// of points and normals.
void WriteMesh(std::ostream &out, const Mesh &m, const std::string &pigment, const std::string &finish) {
  out << "mesh2 {\n vertex_vectors { " << m.point.size();
  for (const auto &v : m.point) out << ", <" << v[0] << "," << v[1] << "," << v[2] << ">";
  out << " }\n normal_vectors { " << m.normal.size();
  for (const auto &v : m.normal) out << ", <" << v[0] << "," << v[1] << "," << v[2] << ">";
  out << " }\n face_indices { " << m.face.size();
  for (const auto &f : m.face) out << ", <" << f[0] << "," << f[1] << "," << f[2] << ">";
  out << " }\n " << pigment << "\n " << finish << "\n}\n";
}

void WriteMesh(std::ostream &out, const Mesh &m, const float colour[3], const std::string &finish) {
  std::ostringstream pigment;
  pigment << "pigment { rgb <" << colour[0] << "," << colour[1] << "," << colour[2] << "> }";
  WriteMesh(out, m, pigment.str(), finish);
}

namespace {

// Skips white space and # comments of a PPM header.
bool PpmNumber(std::istream &in, unsigned *v) {
  // Loops because several comment lines may follow one another. peek leaves the number's first
  // digit in the stream; at the end of the file the loop stops and the extraction fails.
  for (;;) {
    in >> std::ws;
    if (in.peek() != '#') break;
    std::string line;
    std::getline(in, line);
  }
  return bool(in >> *v);
}

}  // namespace

// Fills *out as it goes, so after false its size may already have changed. The sides are capped at
// 32768 before the buffer is sized from them.
bool ReadPpm(const std::string &path, Picture *out) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  unsigned maxval = 0;
  if (!(in >> magic) || magic != "P6" || !PpmNumber(in, &out->width) || !PpmNumber(in, &out->height) ||
      !PpmNumber(in, &maxval) || maxval != 255 || out->width > 1u << 15 || out->height > 1u << 15)
    return false;
  // Just one white-space byte parts the header from the pixels. Skipping more would swallow pixel
  // bytes that happen to be 10 or 32.
  in.get();
  out->rgb.resize(size_t(out->width) * out->height * 3);
  return bool(in.read(reinterpret_cast<char *>(out->rgb.data()), std::streamsize(out->rgb.size())));
}

// Expects rgb to hold width * height * 3 bytes; it writes what is there without comparing. A file
// that could not be opened gives false.
bool WritePpm(const std::string &path, const Picture &p) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << p.width << " " << p.height << "\n255\n";
  out.write(reinterpret_cast<const char *>(p.rgb.data()), std::streamsize(p.rgb.size()));
  return bool(out);
}

// A later matching line replaces an earlier one. The number is taken after the line's last
// parenthesis: "Trace Time: 0 minutes 2 seconds (2.345 seconds)" gives 2.345, as atof stops at the
// space.
double ReportSeconds(const std::string &report, const char *name) {
  const std::string key = std::string(name) + " Time:";
  double seconds = 0;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(key), open = line.rfind('(');
    if (at != std::string::npos && open != std::string::npos) seconds = std::atof(line.c_str() + open + 1);
  }
  return seconds;
}

double RenderSeconds(const std::string &report) {
  return ReportSeconds(report, "Parse") + ReportSeconds(report, "Bounding") + ReportSeconds(report, "Trace");
}

// The parts are joined unquoted into one shell command, so options may hold several words but the
// paths must hold no spaces. +FP asks for PPM, the form ReadPpm takes. Both output streams go to
// the log, which is read back once the program has ended.
std::string RunPovray(const std::string &program, const std::string &scene, const std::string &image,
                      const std::string &options, const std::string &log) {
  const std::string command = program + " +I" + scene + " +O" + image + " +FP " + options + " > " + log + " 2>&1";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "povray failed: %s (see %s)\n", command.c_str(), log.c_str());
    return "";
  }
  std::ifstream in(log);
  std::stringstream report;
  report << in.rdbuf();
  return report.str();
}

KtStatus MatteScene::Add(const Mesh &mesh, const float colour[3]) {
  return AddPart(mesh, colour, nullptr, {}, nullptr);
}

// White is only a filler for the recorded part: the shader paints in the engine and the pigment in
// POV-Ray, provided the pigment is not empty. A null colour is refused before anything is made.
KtStatus MatteScene::Add(const Mesh &mesh, KtShader colour, const std::string &pigment, KtShader space) {
  const float white[3] = {1, 1, 1};
  return colour ? AddPart(mesh, white, colour, pigment, space) : KI_STATUS_BAD_ARGUMENT;
}

KtStatus MatteScene::AddPart(const Mesh &mesh, const float colour[3], KtShader shader, const std::string &pigment,
                             KtShader space) {
  KtPrim prim = MeshPrimitive(mesh);
  KtMaterial m = prim ? KiMaterialCreate() : nullptr;
  // Without a material the primitive is not yet in list_, so Release would not reach it and it is
  // destroyed here.
  if (!m) return prim ? (KiPrimitiveDestroy(prim), KI_STATUS_NO_MEMORY) : KI_STATUS_NO_MEMORY;
  KtStatus s = KI_STATUS_OK;
  if (shader) {
    s |= KiMaterialSetShader(m, shader);
  } else {
    s |= KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain");
    s |= KiMaterialSetColour(m, colour);
  }
  if (space) s |= KiMaterialSetShader(m, space);
  s |= reflectance_ ? KiMaterialSetShader(m, reflectance_)
                    : KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte");
  if (displacement_) s |= KiMaterialSetShader(m, displacement_);
  s |= KiPrimitiveSetMaterial(prim, m);
  KiMaterialDestroy(m);
  // The part is listed and recorded even when s already holds a failure, so that Release can take
  // the primitive down. list_ starts as null and takes the list that the append returns.
  list_ = KiPrimitiveReferenceAppend(list_, KiPrimitiveReferenceCreate(prim));
  parts_.push_back({mesh, {colour[0], colour[1], colour[2]}, pigment});
  return s;
}

// Call it after the meshes are added, as it makes list_ current as it stands, and once before a
// Release, since lights_ and sky_ are overwritten. Position and intensity are kept for WritePov.
KtStatus MatteScene::Light(const float at[3], float intensity, KtNat32 components, const float low[3],
                           const float high[3]) {
  std::copy_n(at, 3, light_);
  intensity_ = intensity;
  KtStatus s = KiPrimitiveListSet(list_);
  // The bounds go in pairs by axis: low (-1,-2,-3) and high (1,2,3) become -1, 1, -2, 2, -3, 3.
  const KtFloat bounds[6] = {low[0], high[0], low[1], high[1], low[2], high[2]};
  s |= KiBoundsSet(bounds);
  KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
  if (!light) return s | KI_STATUS_NO_MEMORY;
  KtData cell{};
  cell.type = KI_TYPE_POINT;
  std::copy_n(at, 3, cell.value.f);
  s |= KiShaderSetArg(light, "location", &cell);
  cell = KtData{};
  cell.type = KI_TYPE_FLOAT;
  cell.value.f32 = intensity;
  s |= KiShaderSetArg(light, "intensity", &cell);
  cell = KtData{};
  cell.type = KI_TYPE_BITFIELD;
  cell.value.n32 = components;
  s |= KiShaderSetArg(light, "lighting components", &cell);
  lights_ = KiShaderListCreate(1, &light);
  s |= KiLightListSet(lights_);
  sky_ = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
  if (!sky_) return s | KI_STATUS_NO_MEMORY;
  cell = KtData{};
  // The cleared cell is itself the value, three zeros for black, to match the background that
  // WritePov writes.
  cell.type = KI_TYPE_COLOUR;
  s |= KiShaderSetArg(sky_, "colour", &cell);
  return s | KiBackgroundSet(sky_);
}

// Keeps the camera, from which Pixels takes its size and WritePov its view. Call it once before a
// Release, since view_ and buffer_ are overwritten.
KtStatus MatteScene::View(const Camera &c, bool float_colour) {
  camera_ = c;
  view_ = KiViewCreate();
  if (!view_) return KI_STATUS_NO_MEMORY;
  const KtVector up = {0, 1, 0};
  KtStatus s = KiViewSetPinhole(view_, c.eye, c.to, up, KI_VIEW_PROJECTION_PERSPECTIVE, c.field_of_view);
  s |= KiViewSetResolution(view_, c.width, c.height, 1.0);
  s |= KiViewSetClipping(view_, 1e-3, 1e3);
  s |= KiViewSet(view_);
  buffer_ = KiScreenBufferCreate();
  if (!buffer_) return s | KI_STATUS_NO_MEMORY;
  KtNat32 size[2] = {c.width, c.height};
  KtData cell{};
  cell.type = KI_TYPE_NAT32_PTR;
  cell.value.ptr = size;
  // Size and precision have to be settled before the colour data is allocated.
  s |= KiScreenBufferSetControl(buffer_, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell);
  if (float_colour) s |= KiScreenBufferSetPrecision(buffer_, KI_SCREEN_BUFFER_RGB, KI_SCREEN_BUFFER_FLOAT);
  s |= KiScreenBufferAllocateData(buffer_, KI_SCREEN_BUFFER_RGB);
  return s | KiScreenBufferSet(buffer_);
}

// A pixel that cannot be read stays black. In a buffer 4 wide, pixel x = 1, y = 2 starts at float
// 3 * (2 * 4 + 1) = 27.
std::vector<float> MatteScene::Pixels() const {
  std::vector<float> out(size_t(camera_.width) * camera_.height * 3, 0);
  for (unsigned y = 0; y < camera_.height; ++y)
    for (unsigned x = 0; x < camera_.width; ++x) {
      KtData c{};
      if (KiScreenBufferGetPixel(buffer_, KI_SCREEN_BUFFER_RGB, x, y, &c) == KI_STATUS_OK)
        std::copy_n(c.value.f, 3, out.begin() + std::ptrdiff_t(3 * (size_t(y) * camera_.width + x)));
    }
  return out;
}

// Call it after Light and View, whose values it writes. Ambient 0 leaves the light source as the
// meshes' only light unless the caller's finish adds some.
void MatteScene::WritePov(std::ostream &out, const std::string &global, const std::string &finish) const {
  out << "#version 3.7;\nglobal_settings { assumed_gamma 1.0 " << global << " }\n";
  WriteCamera(out, camera_);
  out << "light_source { <" << light_[0] << "," << light_[1] << "," << light_[2] << "> color rgb " << intensity_
      << " }\nbackground { rgb 0 }\n";
  for (const Part &p : parts_) {
    const std::string f = "finish { ambient 0 diffuse 1 " + finish + " }";
    if (p.pigment.empty()) WriteMesh(out, p.mesh, p.colour, f);
    else WriteMesh(out, p.mesh, p.pigment, f);
  }
}

// Takes each object out of use in the engine before destroying it. The current settings are
// cleared even if this scene made none, so a caller with its own must set them again. The caller's
// reflectance and displacement are left alone.
void MatteScene::Release() {
  KiScreenBufferSet(nullptr);
  if (buffer_) KiScreenBufferDestroy(buffer_);
  KiViewSet(nullptr);
  if (view_) KiViewDestroy(view_);
  KiPrimitiveListSet(nullptr);
  if (list_) KiPrimitiveReferenceDestroy(list_, 1);
  KiLightListSet(nullptr);
  if (lights_) KiShaderReferenceDestroy(lights_, 1);
  KiBackgroundSet(nullptr);
  if (sky_) KiShaderDestroy(sky_);
  // With the handles null, the destructor after an explicit Release destroys nothing twice.
  buffer_ = nullptr, view_ = nullptr, list_ = nullptr, lights_ = nullptr, sky_ = nullptr;
  parts_.clear();
}

}  // namespace velum_test::povray
