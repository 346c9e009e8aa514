// The renderer table of velum_render (renderers.h). The progressive ray
// tracer, the real-time renderers and the sketch styles are reached through
// their own render styles (an interface shader of that name, held by a
// render-style entity); the others through their methods' own interface
// shaders, the engine's render styles ("vector" for the line renderers). Final gather
// is the ray tracer with the view's final-gather phase on; radiosity solves
// the view's scene inside its render and hands the solution to another. (The plain
// progressive style only sequences other styles' passes for a window.)
#include "renderers.h"

#include <iterator>

#include "ki/advanced_renderer_ids.h"
#include "ki/full_tracer_ids.h"
#include "ki/ids.h"
#include "ki/module.h"
#include "ki/opengl_ids.h"
#include "ki/progressive_ids.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/sketch_ids.h"
#include "ki/standard_renderer_ids.h"
#include "ki/status.h"
#include "ki/vector_ids.h"
#include "ki/wireframe_ids.h"

namespace velum_render {
namespace {

// A row; the options after the line of text.
Renderer Row(const char *name, KtNat32 module, KtNat32 execute, const char *style, Feed feed, const char *what,
             bool programs = false, bool final_gather = false, bool radiosity = false) {
  return {name, module, execute, style, feed, what, programs, final_gather, radiosity, ""};
}

// Built when asked: no table of strings made before main.
std::vector<Renderer> Rows() {
  return {
      Row("raytrace", KI_EXECUTE_FULL_TRACER >> 16, KI_EXECUTE_FULL_TRACER, "", Feed::kScans,
          "the full ray tracer: shadows, reflections, anti-aliasing"),
      Row("final-gather", KI_MODULE_FINAL_GATHER, KI_EXECUTE_FULL_TRACER, "", Feed::kScans,
          "the ray tracer with one bounce of indirect light from the irradiance cache (final gather)", false, true),
      Row("radiosity", KI_MODULE_RADIOSITY, KI_EXECUTE_FULL_TRACER, "", Feed::kScans,
          "the view's scene solved for radiosity, the solution rendered by the ray tracer (--then another)", false,
          false, true),
      Row("progressive-raytrace", KI_EXECUTE_PROGRESSIVE_RAY_TRACED >> 16, KI_EXECUTE_PROGRESSIVE_RAY_TRACED,
          "progressive ray traced", Feed::kScans, "the progressive ray tracer"),
      Row("abuffer", KI_EXECUTE_ADVANCED_FULL >> 16, KI_EXECUTE_ADVANCED_FULL, "", Feed::kScans,
          "the anti-aliased A-buffer scan-line renderer"),
      Row("abuffer-preview", KI_EXECUTE_ADVANCED_PREVIEW >> 16, KI_EXECUTE_ADVANCED_PREVIEW, "", Feed::kScans,
          "the A-buffer renderer's preview: the nearest surface at each pixel centre"),
      Row("scanline-phong", KI_EXECUTE_STANDARD_RENDERER_PHONG >> 16, KI_EXECUTE_STANDARD_RENDERER_PHONG, "",
          Feed::kScans, "the scan-line renderer, Phong shading"),
      Row("scanline-gouraud", KI_EXECUTE_STANDARD_RENDERER_GOURAUD >> 16, KI_EXECUTE_STANDARD_RENDERER_GOURAUD, "",
          Feed::kScans, "the scan-line renderer, Gouraud shading"),
      Row("scanline-flat", KI_EXECUTE_STANDARD_RENDERER_FLAT >> 16, KI_EXECUTE_STANDARD_RENDERER_FLAT, "", Feed::kScans,
          "the scan-line renderer, flat shading"),
      Row("wireframe", KI_EXECUTE_WIREFRAME >> 16, KI_EXECUTE_WIREFRAME, "", Feed::kImage,
          "the wireframe renderer: every edge"),
      Row("hidden-line", KI_MODULE_VECTOR, KI_EXECUTE_VECTOR, "", Feed::kVectors,
          "the hidden-line renderer: the visible edges as vectors (.eps, .ps or .kvi)"),
      Row("realtime", KI_EXECUTE_OPENGL_RENDER >> 16, KI_EXECUTE_OPENGL_RENDER, "real time shaded", Feed::kImage,
          "the real-time OpenGL renderer, off-screen"),
      Row("realtime-programs", KI_EXECUTE_OPENGL_RENDER >> 16, KI_EXECUTE_OPENGL_RENDER, "real time shaded",
          Feed::kImage, "the real-time OpenGL renderer with materials drawn by GPU programs, off-screen", true),
  };
}

// The sketch module's styles, each an interface shader of that name, in
// the module's registration order, with the library shader a style draws
// with where it needs one that not every engine registers.
// Its marks as the style's Part draws them over the scene's background:
// edge strokes (hand drawn, soft and rough pencil), dots and hatches
// unless in the objects' colours, lines and shadows unless the lit areas
// take the fill colour, and the ink print's flat objects, whose gaps are
// the background.
struct SketchStyle {
  const char *name;
  KtNat32 needs_class = 0;
  const char *needs = nullptr;
  Marks marks = {};
};
constexpr SketchStyle kSketchStyles[] = {
    {"hand drawn", 0, nullptr, {{"line colour"}}},
    {"stipple", 0, nullptr, {{"dot colour"}, "object colours", true}},
    {"hatch", 0, nullptr, {{"line colour"}, "object colours", true}},
    {"rough pencil", 0, nullptr, {{"line colour"}}},
    {"oil painting"},
    {"lines and shadow", 0, nullptr, {{"line colour", "shadow colour"}, "use background", false}},
    {"contour"},
    {"soft pencil", KI_SHADER_CLASS_TRANSPARENCY, "eroded", {{"line colour"}}},
    {"ink print", 0, nullptr, {{"ink colour"}}},
    {"cartoon"},
    {"mosaic"},
    {"colour wash", KI_SHADER_CLASS_COLOUR, "solid clouds"},
    {"lines and colour fill"},
};

bool Initialised(KtNat32 module) { return KiModuleIsInitialised(module, 0) == KI_STATUS_OK; }

}  // namespace

std::vector<Renderer> BuiltRenderers() {
  std::vector<Renderer> built;
  for (const Renderer &r : Rows())
    if (Initialised(r.module)) built.push_back(r);
  if (Initialised(KI_MODULE_SKETCH))
    for (const SketchStyle &style : kSketchStyles) {
      std::string name = std::string("sketch-") + style.name;
      for (char &c : name) c = c == ' ' ? '-' : c;
      built.push_back(Row(name.c_str(), KI_MODULE_SKETCH, KI_EXECUTE_SKETCH_FULL, style.name, Feed::kScans,
                          (std::string("the sketch style \"") + style.name + "\"").c_str()));
      if (style.needs && !KiShaderPrototypeFindFromName(style.needs_class, style.needs))
        built.back().unavailable = std::string("it draws with the library shader \"") + style.needs +
                                   "\", which this engine does not register yet";
    }
  // A style whose shader this engine does not register yet is listed, not offered.
  for (Renderer &r : built)
    if (r.unavailable.empty() && !r.style.empty() &&
        !KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, r.style.c_str()))
      r.unavailable = "its style's shader \"" + r.style + "\" is not in this engine yet";
  return built;
}

const Renderer *FindRenderer(const std::vector<Renderer> &built, const std::string &name) {
  for (const Renderer &r : built)
    if (r.name == name) return &r;
  return nullptr;
}

bool RendersSolutions(const Renderer &r) {
  return r.feed == Feed::kScans && r.style.empty() && !r.final_gather && !r.radiosity && r.unavailable.empty();
}

const Renderer *RendererOf(const std::vector<Renderer> &built, KtNat32 execute) {
  for (const Renderer &r : built)
    if (r.execute == execute && r.style.empty() && !r.final_gather && !r.radiosity) return &r;
  return nullptr;
}

Marks MarksOf(const Renderer &r) {
  if (r.module == KI_MODULE_SKETCH)
    for (const SketchStyle &style : kSketchStyles)
      if (r.style == style.name) return style.marks;
  return {};
}

std::string RendererNames(const std::vector<Renderer> &built, bool (*accept)(const Renderer &)) {
  std::string names;
  for (const Renderer &r : built)
    if (r.unavailable.empty() && (!accept || accept(r))) names += (names.empty() ? "" : ", ") + r.name;
  return names;
}

}  // namespace velum_render
