// C++ only. Triangle scenes that the engine and POV-Ray 3.7 render alike,
// for the tests and benchmarks that compare the two: meshes with a normal
// per vertex, loaded as engine primitives and written to POV-Ray as mesh2
// with the same vertices and normals, a camera in both forms, and the PPM
// pictures POV-Ray writes. POV-Ray's left-handed frame is mirrored by a
// negative right vector, so the same coordinates give the same picture.
// A matte scene under one point light is kept in both forms (MatteScene),
// and POV-Ray's report gives its times (ReportSeconds).
// Main thread only; needs a started engine for MeshPrimitive and MatteScene.
#ifndef VELUM_TEST_POVRAY_SCENE_H
#define VELUM_TEST_POVRAY_SCENE_H

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "ki/geometry.h"

namespace velum_test::povray {

// A triangle mesh with a normal per vertex.
struct Mesh {
  std::vector<std::array<float, 3>> point, normal;
  std::vector<std::array<unsigned, 3>> face;
};

// Latitude-longitude sphere, every cell cut into two triangles facing out.
Mesh Sphere(float cx, float cy, float cz, float radius, unsigned around, unsigned rings);
// The plane y = 0 from -half to half on x and z, in tiles of two triangles facing up.
Mesh Ground(float half, unsigned tiles);
// The axis-aligned box between two corners: six faces, each two triangles with the face's normal.
Mesh Box(const float low[3], const float high[3]);

// The mesh with each face wound to agree with its first vertex's normal,
// the normals first turned in when inward (a mesh seen from inside).
Mesh Oriented(Mesh mesh, bool inward);

// A pinhole camera; the field of view runs from the image's bottom to its top.
struct Camera {
  float eye[3], to[3];
  double field_of_view;  // degrees
  unsigned width, height;
};

// The mesh as an engine primitive with world positions and normals; null without memory.
KtPrim MeshPrimitive(const Mesh &mesh);
// POV-Ray's camera statement for the same view (its angle runs across the width).
void WriteCamera(std::ostream &out, const Camera &camera);
// A mesh2 object of one pigment; finish is POV-Ray's finish block, braces included.
void WriteMesh(std::ostream &out, const Mesh &mesh, const float colour[3], const std::string &finish);
// The same with a pigment block of POV-Ray's language, braces included.
void WriteMesh(std::ostream &out, const Mesh &mesh, const std::string &pigment, const std::string &finish);

// RGB bytes, row by row from the top.
struct Picture {
  unsigned width = 0, height = 0;
  std::vector<unsigned char> rgb;
};
// A binary PPM (P6, maxval 255); false when the file is not one.
bool ReadPpm(const std::string &path, Picture *out);
bool WritePpm(const std::string &path, const Picture &picture);

// POV-Ray's picture of a scene text at that size, rendered by the program
// without anti-aliasing, on one thread and with a linear file gamma, in a
// folder of its own (below TMPDIR) that goes after; false with the reason
// (the program's log) when it cannot be had.
bool RenderPov(const std::string &program, const std::string &scene, unsigned width, unsigned height, Picture *out,
               std::string *why);

// The current scene seen through the camera by the full ray tracer into an
// image in memory, on that many workers (-2: on this thread alone), corner
// rays only; the first refusal's status (0: *out holds the picture).
KtStatus RenderFullTracer(const Camera &camera, KtInt32 threads, Picture *out);
// The same through the current view, of that resolution; the driver's image
// control is left naming the image it made (gone after): set it back.
KtStatus RenderFullTracer(unsigned width, unsigned height, KtInt32 threads, Picture *out);

// Seconds of the last "NAME Time: ... (S seconds)" line of POV-Ray's report, or 0.
double ReportSeconds(const std::string &report, const char *name);
// The seconds a render took by the report: its parse, bounding and trace.
double RenderSeconds(const std::string &report);
// Runs POV-Ray (program) on the scene file into the PPM image with the
// further options (size, threads, anti-aliasing), its report into log;
// the report, or empty when the run failed (said on stderr).
std::string RunPovray(const std::string &program, const std::string &scene, const std::string &image,
                      const std::string &options, const std::string &log);

// Meshes of "plain" colour and "matte" reflectance (or another the caller
// gives) under one "point" light
// over a black "plain" background, seen through a pinhole into an RGB
// screen buffer: current in the engine, and written to POV-Ray alike.
// The destructor (or Release) takes down all it made, in reverse.
class MatteScene {
 public:
  MatteScene() = default;
  MatteScene(const MatteScene &) = delete;
  MatteScene &operator=(const MatteScene &) = delete;
  ~MatteScene() { Release(); }
  KtStatus Add(const Mesh &mesh, const float colour[3]);
  // A mesh whose colour is a shader of the caller's (in place of "plain";
  // the caller keeps its instance past the scene), written to POV-Ray with
  // the pigment block that paints the same; a texture space of the caller's
  // places the colour's s and t when given.
  KtStatus Add(const Mesh &mesh, KtShader colour, const std::string &pigment, KtShader space = nullptr);
  // The reflectance of the meshes added after, in place of "matte" (the
  // caller keeps its instance past the scene; its POV-Ray finish is the
  // caller's, through WritePov).
  void Reflectance(KtShader reflectance) { reflectance_ = reflectance; }
  // A displacement for the meshes added after (the caller keeps it; POV-Ray gets none).
  void Displacement(KtShader displacement) { displacement_ = displacement; }
  // The meshes current with these bounds, the light with its lighting components.
  KtStatus Light(const float at[3], float intensity, KtNat32 components, const float low[3], const float high[3]);
  // The view (clipping 1e-3 to 1e3: the eye may be inside) and a buffer of
  // its size, both current; colours in bytes, or in floats (no quantisation).
  KtStatus View(const Camera &camera, bool float_colour = false);
  // The buffer's colours, rows from the top.
  std::vector<float> Pixels() const;
  // The scene in POV-Ray's language; global and finish go into its global_settings and each finish.
  void WritePov(std::ostream &out, const std::string &global, const std::string &finish) const;
  void Release();
  KtScreenBuffer buffer() const { return buffer_; }
  const Camera &camera() const { return camera_; }

 private:
  struct Part {
    Mesh mesh;
    float colour[3];
    std::string pigment;  // when set, in place of the colour
  };
  KtStatus AddPart(const Mesh &mesh, const float colour[3], KtShader shader, const std::string &pigment,
                   KtShader space);
  std::vector<Part> parts_;
  Camera camera_{};
  float light_[3] = {}, intensity_ = 0;
  KtPrimRef list_ = nullptr;
  KtShaderRef lights_ = nullptr;
  KtShader sky_ = nullptr, reflectance_ = nullptr, displacement_ = nullptr;
  KtView view_ = nullptr;
  KtScreenBuffer buffer_ = nullptr;
};

}  // namespace velum_test::povray

#endif
