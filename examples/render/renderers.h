// The renderers velum_render offers, by the names its users type: one row
// each, offered when its module is built in this engine. The engine names
// its render styles in no list of its own, so the names are the command's;
// a sketch style's name is "sketch-" and its interface shader's own name.
// Main thread only (the command's).
#ifndef VELUM_EXAMPLES_RENDER_RENDERERS_H
#define VELUM_EXAMPLES_RENDER_RENDERERS_H

#include <string>
#include <vector>

#include "ki/types.h"

namespace velum_render {

// What a renderer hands the file driver.
enum class Feed {
  kScans,   // scan lines of colour (and the layers a layered driver asks for)
  kImage,   // one whole image at the end: lines drawn into it first, or GL's pixels read back
  kVectors  // lines and arcs, for the drivers that draw vectors
};

struct Renderer {
  std::string name;
  KtNat32 module;       // offered when this module is built
  KtNat32 execute;      // the render method's execute id (the stand-in styles run it)
  std::string style;    // the render style's interface shader, or empty: the method's own
  Feed feed;
  std::string what;     // one line for --list-renderers
  bool programs = false;      // the style's "programmable shading" on
  bool final_gather = false;  // the view's final-gather phase on, the controller's defaults
  bool radiosity = false;     // the view's scene solved first, the solution rendered by the execute
  std::string unavailable;    // why it cannot run in this engine yet, or empty
};

// Every renderer whose module is built, in the order --list-renderers prints them.
std::vector<Renderer> BuiltRenderers();

// The built renderer of that name (available or not), or null.
const Renderer *FindRenderer(const std::vector<Renderer> &built, const std::string &name);

// The built renderer whose method runs that execute id (no style, no phase), or null.
const Renderer *RendererOf(const std::vector<Renderer> &built, KtNat32 execute);

// Whether it can render a radiosity solution (--then): a method's own
// renderer of scan lines.
bool RendersSolutions(const Renderer &r);

// How a sketch style's picture is its marks on paper, where it is nothing
// else: the colour arguments its marks take (empty: the style paints more
// than marks), and the boolean argument that, holding `unless_value`,
// colours them otherwise or gives them a paper of their own (the paper is
// otherwise the scene's background).
struct Marks {
  const char *colours[2] = {nullptr, nullptr};
  const char *unless = nullptr;
  bool unless_value = true;
};

// The marks of a sketch style's renderer (all empty for other renderers).
Marks MarksOf(const Renderer &r);

// The available ones' names, ", " between; those a feed test accepts only.
std::string RendererNames(const std::vector<Renderer> &built, bool (*accept)(const Renderer &) = nullptr);

}  // namespace velum_render

#endif
