// Scenes for comparisons with POV-Ray 3.7: see povray_scene.h.
#include "support/povray_scene.h"

#include <cmath>
#include <fstream>
#include <istream>

#include "ki/poly.h"

namespace velum_test::povray {

Mesh Sphere(float cx, float cy, float cz, float radius, unsigned around, unsigned rings) {
  Mesh m;
  const double pi = std::acos(-1.0);
  for (unsigned j = 0; j <= rings; ++j) {
    const double polar = pi * j / rings;
    for (unsigned i = 0; i <= around; ++i) {
      const double azimuth = 2 * pi * i / around;
      const std::array<float, 3> n = {float(std::sin(polar) * std::sin(azimuth)), float(std::cos(polar)),
                                      float(std::sin(polar) * std::cos(azimuth))};
      m.normal.push_back(n);
      m.point.push_back({cx + radius * n[0], cy + radius * n[1], cz + radius * n[2]});
    }
  }
  for (unsigned j = 0; j < rings; ++j)
    for (unsigned i = 0; i < around; ++i) {
      const unsigned a = j * (around + 1) + i, b = a + 1, c = a + around + 1, d = c + 1;
      if (j > 0) m.face.push_back({a, c, b});  // the poles' cells are single triangles
      if (j + 1 < rings) m.face.push_back({b, c, d});
    }
  return m;
}

Mesh Ground(float half, unsigned tiles) {
  Mesh m;
  for (unsigned j = 0; j <= tiles; ++j)
    for (unsigned i = 0; i <= tiles; ++i) {
      m.point.push_back({-half + 2 * half * i / tiles, 0, -half + 2 * half * j / tiles});
      m.normal.push_back({0, 1, 0});
    }
  for (unsigned j = 0; j < tiles; ++j)
    for (unsigned i = 0; i < tiles; ++i) {
      const unsigned a = j * (tiles + 1) + i, b = a + 1, c = a + tiles + 1, d = c + 1;
      m.face.push_back({a, c, d});
      m.face.push_back({a, d, b});
    }
  return m;
}

Mesh Box(const float lo[3], const float hi[3]) {
  Mesh m;
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side) {
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      const unsigned first = unsigned(m.point.size());
      for (int k = 0; k < 4; ++k) {
        std::array<float, 3> p{}, n{};
        p[axis] = side ? hi[axis] : lo[axis];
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

void WriteMesh(std::ostream &out, const Mesh &m, const float colour[3], const std::string &finish) {
  out << "mesh2 {\n vertex_vectors { " << m.point.size();
  for (const auto &v : m.point) out << ", <" << v[0] << "," << v[1] << "," << v[2] << ">";
  out << " }\n normal_vectors { " << m.normal.size();
  for (const auto &v : m.normal) out << ", <" << v[0] << "," << v[1] << "," << v[2] << ">";
  out << " }\n face_indices { " << m.face.size();
  for (const auto &f : m.face) out << ", <" << f[0] << "," << f[1] << "," << f[2] << ">";
  out << " }\n pigment { rgb <" << colour[0] << "," << colour[1] << "," << colour[2] << "> }\n " << finish << "\n}\n";
}

namespace {

// Skips white space and # comments of a PPM header.
bool PpmNumber(std::istream &in, unsigned *v) {
  for (;;) {
    in >> std::ws;
    if (in.peek() != '#') break;
    std::string line;
    std::getline(in, line);
  }
  return bool(in >> *v);
}

}  // namespace

bool ReadPpm(const std::string &path, Picture *out) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  unsigned maxval = 0;
  if (!(in >> magic) || magic != "P6" || !PpmNumber(in, &out->width) || !PpmNumber(in, &out->height) ||
      !PpmNumber(in, &maxval) || maxval != 255 || out->width > 1u << 15 || out->height > 1u << 15)
    return false;
  in.get();
  out->rgb.resize(size_t(out->width) * out->height * 3);
  return bool(in.read(reinterpret_cast<char *>(out->rgb.data()), std::streamsize(out->rgb.size())));
}

bool WritePpm(const std::string &path, const Picture &p) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << p.width << " " << p.height << "\n255\n";
  out.write(reinterpret_cast<const char *>(p.rgb.data()), std::streamsize(p.rgb.size()));
  return bool(out);
}

}  // namespace velum_test::povray
