// The work of velum_render [options] [SESSION] (main.cpp calls it; the
// benchmark runs it in-process beside the command): renders a session file's current view
// (or the view -v names) with any built renderer (renderers.cpp), radiosity
// solved first or the post-processes after, into an image file, the format
// chosen by the output's extension among the engine's file drivers.
//
// The order of the work is what a user relies on: the options are read
// strictly (a usage error, exit 2, names the offending word; so does a
// renderer, operator or option the renderer cannot take); the output's
// format, path and folder, and whether the renderer can feed that format,
// are checked before the engine reads the session or renders (the folder
// by creating the temporary file the picture is first written to); the
// picture reaches the output's name by a rename only when it is whole, and
// a driver that wrote nothing is a failure. Every failure prints one line
// "velum_render: <what>: <reason>" and exits 1; a picture that cannot show
// the scene (a sketch style's marks of its paper's colour, a picture of one
// colour all over) is such a failure. An image or photometric file the
// session names and the engine cannot read, and the scene's lights a GL
// path does not draw, are told in warnings after the render, which goes
// on without them. SIGINT, SIGTERM and SIGHUP
// ask the engine to stop through the session manager's interrupt answer;
// nothing is written and the exit is 128 and the signal. Progress comes
// from the engine's own reports (the session manager turns them into
// progress notifications), drawn on standard error.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine_data.h"
#include "example_start.h"
#include "view_controllers.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/driver_ids.h"
#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "ki/image.h"
#include "ki/interfaces.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/standard_renderer_ids.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/multi_thread_ids.h"
#include "ki/opengl_device_ids.h"
#include "ki/opengl.h"
#include "ki/opengl_ids.h"
#include "ki/opengl_programs.h"
#include "ki/notify.h"
#include "ki/postprocess.h"
#include "ki/postprocess_ids.h"
#include "ki/progressive_ids.h"
#include "ki/ps_ids.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_ids.h"
#include "ki/full_tracer_ids.h"
#include "ki/radiosity.h"
#include "ki/ray_core_ids.h"
#include "ki/radiosity_ids.h"
#include "ki/shading.h"
#include "ki/shading_material.h"
#include "ki/session.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_kga.h"
#include "ki/sesman_session_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/system_ids.h"
#include "ki/version.h"
#include "render_command.h"
#include "render_options.h"
#include "renderers.h"

namespace {

using velum_render::Feed;
using velum_render::Options;
using velum_render::Renderer;
using velum_render::RendererNames;
constexpr const char *kProgram = "velum_render";

// ---- failures ----

// Prints "velum_render: what: reason" and answers 1.
int Fail(const std::string &what, const std::string &reason) {
  std::fprintf(stderr, "%s: %s: %s\n", kProgram, what.c_str(), reason.c_str());
  return 1;
}

// The last error or warning the engine told of, for the reason of a failure.
thread_local std::string t_last_error;

std::string StatusNumber(KtStatus status) {
  char word[32];
  std::snprintf(word, sizeof word, "status 0x%08" PRIx32, status);
  return word;
}

// The status's reason in words (its severity bits aside).
const char *StatusWords(KtStatus status) {
  constexpr std::pair<KtStatus, const char *> kReasons[] = {
      {KI_STATUS_UNKNOWN_ID, "an unknown id or a refused setting"},
      {KI_STATUS_NO_MEMORY & 0xFFFFu, "out of memory"},
      {KI_STATUS_MEMORY_EXHAUSTED & 0xFFFFu, "the memory limit was reached"},
      {KI_STATUS_NOT_READY, "a part of the engine was not ready"},
      {KI_STATUS_NOT_SUPPORTED & 0xFFFFu, "not supported"},
      {KI_STATUS_ACCESS_DENIED & 0xFFFFu, "access denied"},
      {KI_STATUS_INVALID & 0xFFFFu, "settings that leave nothing to work with"},
      {KI_STATUS_DEGENERATE & 0xFFFFu, "degenerate geometry"},
  };
  for (auto [reason, text] : kReasons)
    if ((status & 0xFFFFu) == reason) return text;
  return "failed";
}

// The engine's last error in its own words, else the status's. A text the
// catalogue lacks ("Unknown message id") says nothing, so the status speaks.
std::string Reason(KtStatus status) {
  const bool told = !t_last_error.empty() && t_last_error.find("Unknown message id") == std::string::npos;
  return (told ? t_last_error : std::string(StatusWords(status))) + " (" + StatusNumber(status) + ")";
}

// ---- interrupt and progress ----

volatile std::sig_atomic_t g_interrupted = 0;  // the signal that stopped the render, or 0
extern "C" void OnInterrupt(int signal) { g_interrupted = signal; }
// The exit code of an interrupted run: 128 and the signal, as a shell gives it.
int Interrupted() { return 128 + int(g_interrupted); }

// The engine reports progress as nested brackets, each with its own
// percentages. The bar follows the render's own bracket; the brackets of
// the shadow-map phase before it are shown under their own label, on a
// terminal only, so that the plain lines rise once, to 100.
struct Progress {
  bool quiet = false, terminal = false;
  std::chrono::steady_clock::time_point start;
  std::string renderer;     // the command's name of the renderer
  int last_percent = -1;    // the last percent drawn
  int last_line = -100;     // the last percent printed as a plain line
  int shadow_depth = 0;     // brackets open inside the shadow-map phase
  int shadow_percent = -1;  // the last shadow-map percent drawn
};
Progress g_progress;
std::mutex g_progress_lock;  // farm workers may report too

void DrawShadows(double done) {
  Progress &p = g_progress;
  const int percent = int(done + 1e-9);
  if (p.quiet || !p.terminal || g_interrupted || percent == p.shadow_percent || percent < 0 || percent > 100) return;
  p.shadow_percent = percent;
  std::fprintf(stderr, "\rshadow maps %3d%%%-40s", percent, "");
  std::fflush(stderr);
}

// Draws the bar at done percent (the engine reports percentages); the
// render's percentages only rise.
void Draw(double done) {
  Progress &p = g_progress;
  const int percent = int(done + 1e-9);
  const double fraction = done / 100;
  if (p.quiet || g_interrupted || percent <= p.last_percent || percent < 0 || percent > 100) return;
  p.last_percent = percent;
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - p.start).count();
  const double left = fraction > 0.05 ? elapsed * (1 - fraction) / fraction : -1;  // too early to tell
  char remaining[32] = "? left";
  if (left >= 0) std::snprintf(remaining, sizeof remaining, "%.1fs left", left);
  if (p.terminal) {
    constexpr int kWidth = 30;
    const int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%  %.1fs elapsed, %-12s", p.renderer.c_str(), filled,
                 "==============================", kWidth - filled, "", percent, elapsed, remaining);
    if (percent == 100) std::fputc('\n', stderr);
  } else if (percent - p.last_line >= 25 || percent == 100) {
    p.last_line = percent;
    std::fprintf(stderr, "%s: %s %d%% (%.1fs elapsed, %s)\n", kProgram, p.renderer.c_str(), percent, elapsed,
                 remaining);
  }
  std::fflush(stderr);
}

constexpr KtNat32 kProgressBegun = 600;    // (key, depth, flags)
constexpr KtNat32 kProgressEnded = 601;    // (key)
constexpr KtNat32 kProgressPercent = 602;  // (key, percent done)

// The session manager's notifications: progress drawn, the last error or
// warning kept for a failure's reason, the rest quiet. Answers the interrupt
// when Ctrl-C was pressed.
KtNat32 OnNotify(void *, KtNat32 notification_class, KtNat32 message, const char *text, KtData *, va_list args) {
  const KtNat32 kind = notification_class & 0xFFu;
  if (kind == KI_NOTIFY_PROGRESS) {
    va_list copy;
    va_copy(copy, args);
    const std::lock_guard<std::mutex> hold(g_progress_lock);
    const KtNat32 key = message == kProgressBegun || message == kProgressEnded || message == kProgressPercent
                            ? va_arg(copy, KtNat32)
                            : 0;
    Progress &p = g_progress;
    if (message == kProgressBegun && (p.shadow_depth || key == KI_PROGRESS_SESMAN_SHADOWS)) {
      ++p.shadow_depth;
      p.shadow_percent = -1;
    } else if (message == kProgressEnded && p.shadow_depth) {
      if (--p.shadow_depth == 0 && p.terminal && !p.quiet) std::fputc('\r', stderr);
    } else if (message == kProgressPercent) {
      const double done = va_arg(copy, double);
      p.shadow_depth ? DrawShadows(done) : Draw(done);
    }
    va_end(copy);
  } else if ((kind == KI_NOTIFY_ERROR || kind == KI_NOTIFY_WARNING) && text && *text) {
    t_last_error = text;
    while (!t_last_error.empty() && (t_last_error.back() == '\n' || t_last_error.back() == ' ')) t_last_error.pop_back();
  }
  if (g_interrupted && (kind == KI_NOTIFY_PROGRESS || kind == KI_NOTIFY_INTERRUPT_POLL)) return KI_NOTIFY_INTERRUPT;
  return KI_NOTIFY_NOTED;
}

// ---- the session's image files ----

// The image reader's diagnostic for a name found nowhere on the search
// path (its one argument the name): the session renders without that file.
constexpr KtInt32 kImageNotFound = 517;
// The goniometric light's warning that its distribution did not load (its
// one argument the light's shader, whose "file name" names the file): the
// light shines the same every way.
constexpr KtInt32 kPhotometryNotLoaded = 1018;

// Every diagnostic passes through on its way to the handler before it; the
// image and photometric files a render could not read are kept, each name
// once, and told as warnings after the render. Render threads may report too.
class MissingImages {
 public:
  MissingImages() {
    saved_ = reinterpret_cast<KtDiagnosticHandler>(KiCallBackGet(KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER));
    KiCallBackSet(KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER, reinterpret_cast<void *>(&OnDiagnostic));
    current_ = this;
  }
  ~MissingImages() {
    KiCallBackSet(KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER, reinterpret_cast<void *>(saved_));
    current_ = nullptr;
  }
  // One warning line for each file, naming the folder it was looked for in.
  void Tell(const std::string &session_path) const {
    const std::lock_guard<std::mutex> hold(lock_);
    const size_t slash = session_path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : session_path.substr(0, slash ? slash : 1);
    for (const std::string &name : names_)
      std::fprintf(stderr, "%s: %s: warning: the image file \"%s\" is missing (not in %s): rendered without it\n",
                   kProgram, session_path.c_str(), name.c_str(), folder.c_str());
    for (const std::string &name : photometric_) {
      const bool there = name[0] == '/' ? access(name.c_str(), F_OK) == 0 : access((folder + "/" + name).c_str(), F_OK) == 0;
      std::fprintf(stderr, "%s: %s: warning: the photometric file \"%s\" %s: its goniometric light shines the same "
                   "every way\n", kProgram, session_path.c_str(), name.c_str(),
                   there ? "cannot be read as a photometric file" : ("is missing (not in " + folder + ")").c_str());
    }
  }

 private:
  static void OnDiagnostic(KtStatus status, KtInt32 number, KtNat32 module, KtInt32 count, const KtData *cells) {
    MissingImages *m = current_;
    if (m && module == KI_MODULE_DRIVER && number == kImageNotFound && count >= 1 && cells &&
        cells[0].type == KI_TYPE_STRING && cells[0].value.str) {
      const std::lock_guard<std::mutex> hold(m->lock_);
      if (std::find(m->names_.begin(), m->names_.end(), cells[0].value.str) == m->names_.end())
        m->names_.emplace_back(cells[0].value.str);
    }
    KtData file{};
    if (m && module == KI_MODULE_COBALT && number == kPhotometryNotLoaded && count >= 1 && cells &&
        cells[0].type == KI_TYPE_GENERIC_PTR && cells[0].value.ptr &&
        KiShaderGetArg(static_cast<KtShader>(cells[0].value.ptr), "file name", &file) == KI_STATUS_OK &&
        file.type == KI_TYPE_STRING && file.value.str && *file.value.str) {
      const std::lock_guard<std::mutex> hold(m->lock_);
      if (std::find(m->photometric_.begin(), m->photometric_.end(), file.value.str) == m->photometric_.end())
        m->photometric_.emplace_back(file.value.str);
    }
    if (m && m->saved_) m->saved_(status, number, module, count, cells);
  }
  static inline MissingImages *current_ = nullptr;
  KtDiagnosticHandler saved_ = nullptr;
  mutable std::mutex lock_;
  std::vector<std::string> names_, photometric_;
};

// ---- the engine's parts ----

KtData Cell(KtNat32 type) {
  KtData c{};
  c.type = type;
  return c;
}

// The file drivers by their suffixes: (driver, suffix, the driver's first
// suffix) for each suffix a driver lists (its suffix control may hold
// several as users type them, ".tif;.tiff", split by any of " ,;|").
struct FileDriver {
  KtDriver driver;
  std::string suffix, format;
};
std::vector<FileDriver> FileDrivers() {
  std::vector<FileDriver> out;
  const char **names = nullptr;
  KtNat32 count = 0;
  if (KiDriverGetList(&names, &count) != KI_STATUS_OK || !names) return out;
  for (KtNat32 i = 0; i < count; ++i) {
    KtDriver d = KiDriverFindFromName(names[i]);
    KtData suffix{};
    if (!d || KiDriverGetControl(d, KI_CONTROL_DRIVER_FILE_SUFFIX, &suffix) != KI_STATUS_OK || !suffix.value.str)
      continue;
    std::string_view all = suffix.value.str;
    std::string format;
    while (!all.empty()) {
      const size_t cut = all.find_first_of(" ,;|");
      std::string_view one = all.substr(0, cut);
      while (!one.empty() && one.front() == '.') one.remove_prefix(1);
      if (!one.empty()) {
        if (format.empty()) format = one;
        out.push_back({d, std::string(one), format});
      }
      all = cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);
    }
  }
  KiDeallocate(names);
  return out;
}

std::string Lower(std::string s) {
  for (char &c : s) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

bool FeedsScans(const Renderer &r) { return r.feed == Feed::kScans; }
// The layered .epx is the output renderer's, which renders its colour,
// depth and material layers with the A-buffer renderer whatever the view's
// method: the A-buffer alone is honestly its renderer.
bool FeedsLayers(const Renderer &r) {
  return r.execute == KI_EXECUTE_ADVANCED_FULL && r.style.empty() && !r.final_gather && !r.radiosity;
}

// 0, or the exit code after its message: whether the renderer can feed the
// output's driver (vectors go to the vector formats only; the layered .epx
// takes scan lines, not a finished image).
int CheckFeed(const std::vector<Renderer> &built, const Renderer &r, const std::string &path,
              const std::string &extension, const std::string &format) {
  const std::string suffix = Lower(format);
  const bool vector_format = suffix == "ps" || suffix == "kvi";
  if (r.feed == Feed::kVectors && !vector_format)
    return Fail(path, r.name + " draws vectors: write .eps, .ps or .kvi, not ." + extension);
  if (suffix == "epx" && !FeedsLayers(r))
    return Fail(path, "the .epx layers are rendered by the A-buffer renderer, not by " + r.name +
                          " (the renderers that feed it: " + RendererNames(built, FeedsLayers) + ")");
  return 0;
}

// The reason a render wrote nothing.
std::string NothingWritten(const Renderer &r, KtEntity view) {
  KtData width{}, height{};
  KiEntityGetVariable(view, KI_SESSION_VIEW_VAR_WIDTH, &width);
  KiEntityGetVariable(view, KI_SESSION_VIEW_VAR_HEIGHT, &height);
  constexpr KtNat32 kUsualGlLimit = 4096;
  std::string reason = r.name + " wrote no picture";
  if (r.execute == KI_EXECUTE_OPENGL_RENDER && (width.value.n32 > kUsualGlLimit || height.value.n32 > kUsualGlLimit))
    return reason + ": the GL makes no off-screen buffer of " + std::to_string(width.value.n32) + " x " +
           std::to_string(height.value.n32) + " (its size limit, commonly 4096 a side): render smaller, or in tiles";
  return t_last_error.empty() ? reason : reason + ": " + t_last_error;
}

// Why a picture of one colour all over is no picture of the scene, for the
// renderers that can draw one where the ray tracer's is lit; empty for the
// others (a view of nothing but sky is a plain picture) and when no driver
// reads the file back.
std::string BlankBecause(const Renderer &r, const std::string &path, const std::string &left_out) {
  const bool fixed_path = r.execute == KI_EXECUTE_OPENGL_RENDER && !r.programs;
  const bool sketch = r.name.rfind("sketch-", 0) == 0;
  if (!fixed_path && !sketch) return "";
  FILE *in = std::fopen(path.c_str(), "rb");
  KtImage *image = in ? KiImageReadFromFile(in, path.c_str()) : nullptr;
  if (in) std::fclose(in);
  if (!image) return "";
  const KtInt32 w = KtInt32(KiImageGetWidth(image)), h = KtInt32(KiImageGetHeight(image));
  const KtNat32 first = KiImageGetPixel(image, 0, 0);
  bool one = w > 0 && h > 0;
  for (KtInt32 y = 0; y < h && one; ++y)
    for (KtInt32 x = 0; x < w && one; ++x) one = KiImageGetPixel(image, x, y) == first;
  KiImageDestroy(image);
  if (!one) return "";
  if (fixed_path)
    return r.name + " drew a blank picture: the fixed path lights only by ambient, eye, distant, point, spot, sun "
                    "and projector lights, at the vertices; the scene's other lights (" +
           (left_out.empty() ? std::string("area, sky, goniometric") : left_out) +
           ") light the ray tracers (goniometric and environment lights -r realtime-programs too)";
  return r.name + " drew a blank picture: the style's strokes lie on a background of their own colour (the scene's "
                  "background as the style renders it)";
}

// ---- what the scene holds ----

// The scene the view renders: the session's current one.
KtEntity SceneOf(KtEntity session) {
  KtData cell{};
  if (KiEntityGetVariable(session, KI_SESSION_VAR_CURRENT + KI_ENTITY_TYPE_SCENE, &cell) != KI_STATUS_OK) return nullptr;
  return static_cast<KtEntity>(cell.value.ptr);
}

struct SceneShader {
  std::string name;  // the entity's
  KtShader shader;
};

// The entities of that type at or below entity (a scene's background, its
// studios' lights), depth first, with their working shaders.
void SceneShaders(KtEntity entity, KtNat32 type, int depth, std::vector<SceneShader> &out) {
  if (!entity) return;
  if (KiEntityIsType(entity, type)) {
    KtData shader{}, text{};
    if (KiEntityGetVariable(entity, KI_ENTITY_VAR_WORKING_SHADER, &shader) == KI_STATUS_OK && shader.value.ptr) {
      KiEntityGetVariable(entity, KI_ENTITY_VARIABLE_NAME, &text);
      out.push_back({text.value.str ? text.value.str : "", static_cast<KtShader>(shader.value.ptr)});
    }
    KiDeallocate(const_cast<char *>(text.value.str));  // the answer is a copy
    return;
  }
  KtEntityRef children = nullptr;
  if (depth == 0 || KiEntityGetChildren(entity, nullptr, 0, &children) <= 0) return;
  for (KtEntityRef r = children; r; r = r->next) SceneShaders(r->entity, type, depth - 1, out);
  KiEntityRefDestroy(children);
}

std::string PrototypeName(KtShader shader) {
  KtNat32 class_id = 0, count = 0;
  const char *name = nullptr;
  const char *const *names = nullptr;
  return KiShaderEnquire(shader, &class_id, &name, &count, &names) == KI_STATUS_OK && name ? name : "";
}

std::string Rgb(const KtFloat *c) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2g, %.2g, %.2g", double(c[0]), double(c[1]), double(c[2]));
  return text;
}

// Why a sketch style's marks cannot show: every colour they take is that
// of the paper they lie on (the scene's background as the style lays it
// under them), so its picture would hold nothing of the scene. Empty when
// they can show, or when the colours cannot be read.
std::string MarksHidden(const Renderer &r, KtShader style, KtEntity scene) {
  const velum_render::Marks marks = velum_render::MarksOf(r);
  if (!marks.colours[0] || !style) return "";
  if (marks.unless) {
    KtData on{};
    if (KiShaderGetArg(style, marks.unless, &on) != KI_STATUS_OK || bool(on.value.boolean) == marks.unless_value)
      return "";
  }
  std::vector<SceneShader> backgrounds;
  SceneShaders(scene, KI_ENTITY_TYPE_BACKGROUND, 3, backgrounds);
  if (backgrounds.empty()) return "";  // its paper found nowhere the scene says
  // A plain background is its colour; others as the engine averages them
  // (the shaders it can evaluate away from a render).
  const KtShader background = backgrounds.front().shader;
  const std::string kind = PrototypeName(background);
  KtFloat paper[3];
  KtData colour{};
  if (kind == "plain" && KiShaderGetArg(background, "colour", &colour) == KI_STATUS_OK)
    std::copy_n(colour.value.f, 3, paper);
  else if (KiShaderGetAverageBackground(background, paper) != KI_STATUS_OK)
    return "";
  const std::string whose = "the scene's background \"" + backgrounds.front().name + "\" (" + kind +
                            (kind == "plain" ? " " : ", on average ") + Rgb(paper) + ")";
  constexpr KtFloat kSeen = 0.02f;  // about five levels of 255: a mark this close to its paper is not seen
  std::string named;
  for (const char *argument : marks.colours) {
    if (!argument) continue;
    KtData c{};
    if (KiShaderGetArg(style, argument, &c) != KI_STATUS_OK) return "";
    for (int k = 0; k < 3; ++k)
      if (std::abs(c.value.f[k] - paper[k]) > kSeen) return "";
    named += (named.empty() ? "its \"" : " and \"") + std::string(argument) + "\" (" + Rgb(c.value.f) + ")";
  }
  return r.name + " would draw a blank picture: it draws the scene as marks on paper, " + named + " on " + whose +
         ": marks of the paper's colour show nothing of the scene (a background of another colour shows them)";
}

// The scene's lights that the GL path asked for leaves out, as its light
// tables give them ("name" (kind) each, ", " between): the fixed path draws
// ambient, eye, distant, point, spot, sun and projector lights, the GPU
// programs those and goniometric and environment lights.
std::string LightsLeftOut(const Renderer &r, KtEntity scene) {
  if (r.execute != KI_EXECUTE_OPENGL_RENDER) return "";
  std::vector<SceneShader> lights;
  SceneShaders(scene, KI_ENTITY_TYPE_LIGHT, 4, lights);
  std::string out;
  for (const SceneShader &l : lights) {
    const std::string kind = PrototypeName(l.shader);
    const bool drawn = r.programs ? kv_gl_prog_light_supported(l.shader) >= 0 : kv_gl_get_light_type(kind.c_str()) != 7;
    if (!drawn) out += (out.empty() ? "\"" : ", \"") + l.name + "\" (" + kind + ")";
  }
  return out;
}

// ---- post-processing ----

// The tone-mapping operators the engine registers: its tone shaders, by
// their own names.
std::vector<std::string> ToneOperators() {
  std::vector<std::string> names;
  KtNat32 count = 0;
  const char *const *all = nullptr;
  if (KiShaderGetPrototypes(KI_SHADER_CLASS_TONE, &count, &all) != KI_STATUS_OK || !all) return names;
  for (KtNat32 i = 0; i < count; ++i)
    if (all[i] && std::string_view(all[i]) != "unknown") names.emplace_back(all[i]);  // not the placeholder
  return names;
}

// The post-process shaders the options ask for, in the order the view's
// post-process phase runs them: depth of field (after the depth render it
// asks for) over the picture as rendered, flares (after the lights'
// render) added to it, tone mapping last, from the picture's values to the
// display's.
class PostProcessList {
 public:
  ~PostProcessList() {
    if (list_) KiPostprocessListSet(nullptr), KiShaderReferenceDestroy(list_, 0);
    for (KtShader s : shaders_) KiShaderDestroy(s);
    if (tones_) KiShaderReferenceDestroy(tones_, 0);
    if (tone_) KiShaderDestroy(tone_);
  }
  bool empty() const { return shaders_.empty(); }
  // 0, or the exit code after its message.
  int Build(const Options &o) {
    if (o.f_number > 0) {
      KtShader dof = Add("depth of field", "--depth-of-field");
      if (!dof) return 1;
      KtData f = Cell(KI_TYPE_FLOAT);
      f.value.f32 = KtFloat(o.f_number);
      KtStatus s = KiShaderSetArg(dof, "aperture", &f);
      f.value.f32 = KtFloat(o.focus);
      s |= KiShaderSetArg(dof, "focus plane", &f);
      if (KI_FAILED(s)) return Fail("--depth-of-field", Reason(s));
    }
    if (o.flare && !Add("lens flares", "--flare")) return 1;
    effects_ = shaders_.size();
    if (!o.tone_map.empty()) {
      std::string name = o.tone_map;
      for (char &c : name) c = c == '-' ? ' ' : c;
      const std::vector<std::string> operators = ToneOperators();
      if (std::find(operators.begin(), operators.end(), name) == operators.end()) {
        std::string known;
        for (const std::string &t : operators) known += (known.empty() ? "\"" : ", \"") + t + "\"";
        Fail(o.tone_map, known.empty() ? std::string("no tone-mapping operator is in this engine yet (its tone shaders "
                                                     "are library shaders still to come)")
                                       : "no such tone-mapping operator (the engine's: " + known + ")");
        return 2;
      }
      // The "tone" post-process maps every pixel through its tone list.
      tone_ = KiShaderCreate(KI_SHADER_CLASS_TONE, name.c_str());
      tones_ = tone_ ? KiShaderReferenceCreate(tone_) : nullptr;
      KtShader mapper = tones_ ? Add("tone", "--tone-map") : nullptr;
      KtData list = Cell(KI_TYPE_GENERIC_PTR);
      list.value.ptr = tones_;
      if (!mapper) return 1;
      if (const KtStatus s = KiShaderSetArg(mapper, "tone list", &list); KI_FAILED(s)) return Fail("--tone-map", Reason(s));
    }
    return 0;
  }
  // The effects go to the view's post-process controller, whose phase runs
  // each after the depth or light render it asks for; the tone mapping to
  // the engine's list, which that phase runs after them.
  KtStatus Install(velum_example::ViewControllers &controllers) {
    KtStatus status = KI_STATUS_OK;
    if (effects_ == 1) status |= controllers.PostProcess({shaders_[0]});
    if (effects_ == 2) status |= controllers.PostProcess({shaders_[0], shaders_[1]});
    for (size_t i = effects_; i < shaders_.size(); ++i)
      list_ = KiShaderReferenceAppend(list_, KiShaderReferenceCreate(shaders_[i]));
    return list_ ? status | KiPostprocessListSet(list_) : status;
  }

 private:
  KtShader Add(const char *shader, const char *option) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, shader);
    if (!s) Fail(option, std::string("the post-process \"") + shader + "\" is not in this engine");
    else shaders_.push_back(s);
    return s;
  }
  std::vector<KtShader> shaders_;
  size_t effects_ = 0;  // the first ones are the controller's effects
  KtShaderRef list_ = nullptr, tones_ = nullptr;
  KtShader tone_ = nullptr;
};

// Post-processing needs a picture rendered into the screen buffer, which
// lines, vectors and the GL's own pixels are not, nor the progressive
// ray tracer's passes; the view's post-process phase passes over the
// scan-line renderer's "simple shaded" renders.
bool FeedsPostProcess(const Renderer &r) {
  switch (r.execute) {
    case KI_EXECUTE_OPENGL_RENDER:
    case KI_EXECUTE_PROGRESSIVE_RAY_TRACED:
    case KI_EXECUTE_STANDARD_RENDERER_FLAT:
    case KI_EXECUTE_STANDARD_RENDERER_GOURAUD:
    case KI_EXECUTE_STANDARD_RENDERER_PHONG: return false;
    default: return FeedsScans(r);
  }
}

// Whether the view's post-process phase passes over that render style's
// renders: the interface capabilities it skips (real time, vector output,
// simple shaded), as a style's shader answers them.
bool PassedOver(KtEntity style) {
  constexpr KtNat32 kPassedOver[] = {212, 216, 217};
  KtData shader{};
  if (KiEntityGetVariable(style, KI_ENTITY_VAR_WORKING_SHADER, &shader) != KI_STATUS_OK || !shader.value.ptr)
    return false;
  for (KtNat32 capability : kPassedOver) {
    KtBoolean has = 0;
    if (KiShaderHasCapability(static_cast<KtShader>(shader.value.ptr), capability, &has) == KI_STATUS_OK && has)
      return true;
  }
  return false;
}

// 0, or the exit code after its message: whether the renderer can take the
// post-processes and --ffaa asked for; feature-following anti-aliasing is
// the ray tracer's.
int CheckPostProcess(const Options &o, const std::vector<Renderer> &built, const Renderer &r) {
  if ((o.f_number > 0 || o.flare || !o.tone_map.empty()) && !FeedsPostProcess(r)) {
    Fail(r.name, "cannot feed post-processing (--tone-map, --flare, --depth-of-field): it renders no picture into "
                 "the screen buffer (those that can: " + RendererNames(built, FeedsPostProcess) + ")");
    return 2;
  }
  if (o.ffaa && (r.execute != KI_EXECUTE_FULL_TRACER || r.final_gather || r.radiosity)) {
    Fail(r.name, "cannot take --ffaa: feature-following anti-aliasing refines the ray tracer's edges (-r raytrace)");
    return 2;
  }
  return 0;
}

// ---- radiosity ----

std::string g_solution_renderer;  // the --then renderer's name, for the progress
KtShader g_solution_style = nullptr;  // the style that renders the solution
KtNat32 g_convergence = 0;        // per cent of the light shot where the solve stops

// Inside the view's render, with its lists current: the scene solved to
// the convergence asked for (its progress drawn as "radiosity"), its
// convergence told, then the solution alone (no light on the list: the
// solution holds the light) rendered through the solution renderer's
// style; the scene's lists come back and the solution goes.
KtStatus SolveThenRender(KtNat32) {
  {
    const std::lock_guard<std::mutex> hold(g_progress_lock);
    g_progress.renderer = "radiosity";
  }
  KtData target = Cell(KI_TYPE_FLOAT);
  target.value.f32 = KtFloat(g_convergence);
  KtStatus status = KiControlSet(KI_CONTROL_RADIOS_CONVERGENCE_TARGET, &target);
  if (!KI_FAILED(status)) status |= KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY);
  if (!KI_FAILED(status)) status |= KiExecute(KI_EXECUTE_RADIOSITY_SECONDARY);
  if (KI_FAILED(status) || g_interrupted) {
    KiExecute(KI_EXECUTE_RADIOSITY_RESET);
    return status;
  }
  KtData done{};
  KiControlGet(KI_CONTROL_RADIOS_PERCENT_DONE, &done);
  KiControlGet(KI_CONTROL_RADIOS_CONVERGENCE_TARGET, &target);
  {
    const std::lock_guard<std::mutex> hold(g_progress_lock);
    if (g_progress.last_percent != 100) Draw(100);
    if (!g_progress.quiet)
      std::fprintf(stderr, "%s: radiosity: converged to %.1f%% of the light (unshot %.1f%%, target %.1f%%)\n", kProgram,
                   double(done.value.f32), 100.0 - double(done.value.f32), double(target.value.f32));
    g_progress.renderer = g_solution_renderer;
    g_progress.last_percent = -1, g_progress.last_line = -100;
    g_progress.start = std::chrono::steady_clock::now();
  }
  KtPrimRef scene = KiPrimitiveListGet();
  KtShaderRef lights = KiLightListGet();
  status = KiPrimitiveListSet(KiRadiosityGetSolution());
  status |= KiLightListSet(nullptr);
  if (!KI_FAILED(status)) status |= KiRenderStyleExecute(g_solution_style);
  KiPrimitiveListSet(scene);
  KiLightListSet(lights);
  KiExecute(KI_EXECUTE_RADIOSITY_RESET);
  return status;
}

// ---- the renderers' styles ----

// The engine's render style that runs a renderer of the table, with the
// arguments that make the style choose it (null: the renderer has none):
// the ray tracer through "ray traced" (anti-aliased, on the threads asked,
// the feature-following render with --ffaa), the A-buffer modes through
// "photorealistic" on one thread (more would choose the ray tracer), the
// scan-line modes through "simple shaded".
KtShader QuartzStyle(const Renderer &r, const Options &o, const char **named = nullptr) {
  struct Arg {
    const char *name;
    KtNat32 type, value;
  };
  const char *style = nullptr;
  std::vector<Arg> args;
  switch (r.execute) {
    case KI_EXECUTE_FULL_TRACER:
      style = "ray traced";
      // The analytic anti-aliasing keeps the per-pixel primitive queries
      // on, which the post-processes read.
      args = {{"anti aliasing", KI_TYPE_BOOLEAN, 1}, {"analytic anti aliasing", KI_TYPE_BOOLEAN, 1},
              {"multi threading", KI_TYPE_BOOLEAN, 1},
              {"number of threads", KI_TYPE_NAT32, o.threads}};  // 0: one per processor
      if (o.ffaa) args.push_back({"feature following anti aliasing", KI_TYPE_BOOLEAN, 1});
      break;
    case KI_EXECUTE_ADVANCED_FULL:
      style = "photorealistic";
      args = {{"anti aliasing", KI_TYPE_BOOLEAN, 1}, {"anti alias edges", KI_TYPE_BOOLEAN, 1},
              {"texture quality", KI_TYPE_ENUM, 1}, {"number of threads", KI_TYPE_NAT32, 1}};
      break;
    case KI_EXECUTE_ADVANCED_PREVIEW:
      style = "photorealistic";
      args = {{"transparency", KI_TYPE_BOOLEAN, 0}, {"number of threads", KI_TYPE_NAT32, 1}};
      break;
    case KI_EXECUTE_STANDARD_RENDERER_FLAT:
    case KI_EXECUTE_STANDARD_RENDERER_GOURAUD:
    case KI_EXECUTE_STANDARD_RENDERER_PHONG:
      style = "simple shaded";
      args = {{"use smoothing", KI_TYPE_BOOLEAN, r.execute != KI_EXECUTE_STANDARD_RENDERER_FLAT},
              {"smoothing effect", KI_TYPE_ENUM, r.execute == KI_EXECUTE_STANDARD_RENDERER_PHONG}};
      break;
    default: return nullptr;
  }
  KtShader shader = KiInterfaceCreate(style);
  if (named) *named = style;
  for (const Arg &a : args) {
    KtData cell = Cell(a.type);
    cell.value.n32 = a.value;
    if (shader && KI_FAILED(KiShaderSetArg(shader, a.name, &cell))) {
      KiShaderDestroy(shader);
      return nullptr;
    }
  }
  return shader;
}

// The renderer the view's render style chose in its last render: the
// execute id among the working shader's slots (0: no style, or one that
// keeps none, as "simple shaded", whose choice is its arguments').
KtNat32 StyleChoice(KtEntity view) {
  KtData style{}, shader{}, slot{};
  if (KiEntityGetVariable(view, KI_SESSION_VIEW_VAR_STD_STYLE, &style) != KI_STATUS_OK || !style.value.ptr ||
      KiEntityGetVariable(static_cast<KtEntity>(style.value.ptr), KI_ENTITY_VAR_WORKING_SHADER, &shader) !=
          KI_STATUS_OK)
    return 0;
  const auto working = static_cast<KtShader>(shader.value.ptr);
  for (KtNat32 i = 0; working && KvShaderGetUniformDataById(working, i, &slot) == KI_STATUS_OK; ++i)
    if (slot.type == KI_TYPE_EXECUTE) return slot.value.n32;
  return 0;
}

// Whether that renderer renders on one thread whatever the threads asked:
// the A-buffer's modes and the scan-line renderer.
bool OneThread(KtNat32 execute) {
  switch (execute) {
    case KI_EXECUTE_ADVANCED_FULL:
    case KI_EXECUTE_ADVANCED_PREVIEW:
    case KI_EXECUTE_ADVANCED_INTERMEDIATE:
    case KI_EXECUTE_STANDARD_RENDERER_FLAT:
    case KI_EXECUTE_STANDARD_RENDERER_GOURAUD:
    case KI_EXECUTE_STANDARD_RENDERER_PHONG: return true;
    default: return false;
  }
}

// The command's name of a renderer a style may choose.
std::string ChoiceName(const std::vector<Renderer> &built, KtNat32 execute) {
  if (const Renderer *r = velum_render::RendererOf(built, execute)) return r->name;
  switch (execute) {
    case KI_EXECUTE_POSTPROCESS_RAY_TRACED: return "the feature-following render";
    case KI_EXECUTE_ADVANCED_INTERMEDIATE: return "the A-buffer renderer's intermediate render (as its preview)";
    case KI_EXECUTE_RAY_CORE_PREVIEW: return "the ray tracer's preview";
    default: break;
  }
  char id[32];
  std::snprintf(id, sizeof id, "the renderer 0x%08" PRIx32, execute);
  return id;
}

// ---- the output ----

// The temporary file beside the output that the picture is written to
// first: made before the render (so an unwritable folder fails at once),
// renamed over the output when the picture is whole, removed otherwise.
class Output {
 public:
  ~Output() { Discard(); }
  // 0, or the exit code after its message.
  int Open(const std::string &path) {
    path_ = path;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // The rename at the end would fail over a folder: found now, not after the render.
    struct stat there {};
    if (stat(path.c_str(), &there) == 0 && S_ISDIR(there.st_mode)) return Fail(path, std::strerror(EISDIR));
    temp_ = folder + "/.velum_render-XXXXXX";
    const int fd = mkstemp(temp_.data());
    if (fd < 0) {
      const int e = errno;
      temp_.clear();
      // A folder that exists yet answers "no such file" (/proc, /sys) takes no new files.
      if (e == ENOENT && stat(folder.c_str(), &there) == 0 && S_ISDIR(there.st_mode))
        return Fail(path, "the folder " + folder + " takes no new files");
      return Fail(folder, std::strerror(e));
    }
    // mkstemp makes the file private; the picture gets the mode a plain
    // create would give it (0666 less the umask).
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0) {
      const int e = errno;
      close(fd);
      Discard();
      return Fail(path, std::strerror(e));
    }
    file_ = fdopen(fd, "wb");
    if (!file_) {
      const int e = errno;
      close(fd);
      Discard();
      return Fail(path, std::strerror(e));
    }
    return 0;
  }
  FILE *file() const { return file_; }
  const std::string &temporary() const { return temp_; }
  // The bytes written so far (the driver writes through the stream).
  long Size() const {
    if (!file_ || std::fflush(file_) != 0) return -1;
    struct stat written {};
    return fstat(fileno(file_), &written) == 0 ? long(written.st_size) : -1;
  }
  // 0, or the exit code after its message.
  int Commit() {
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0) {
      const int e = errno;
      Discard();
      return Fail(path_, std::strerror(e));
    }
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
      const int e = errno;
      Discard();
      return Fail(path_, std::strerror(e));
    }
    temp_.clear();
    return 0;
  }
  void Discard() {
    if (file_) std::fclose(file_), file_ = nullptr;
    if (!temp_.empty()) unlink(temp_.c_str()), temp_.clear();
  }

 private:
  std::string path_, temp_;
  FILE *file_ = nullptr;
};

// The first view of that name at or below entity, depth first.
KtEntity ViewNamed(KtEntity entity, const std::string &name, int depth) {
  if (KiEntityIsType(entity, KI_ENTITY_TYPE_VIEW)) {
    KtData text{};
    const bool named = KiEntityGetVariable(entity, KI_ENTITY_VARIABLE_NAME, &text) == KI_STATUS_OK && text.value.str &&
                       name == text.value.str;
    KiDeallocate(const_cast<char *>(text.value.str));  // the answer is a copy
    if (named) return entity;
  }
  KtEntityRef children = nullptr;
  if (depth == 0 || KiEntityGetChildren(entity, nullptr, 0, &children) <= 0) return nullptr;
  KtEntity found = nullptr;
  for (KtEntityRef r = children; r && !found; r = r->next) found = ViewNamed(r->entity, name, depth - 1);
  KiEntityRefDestroy(children);
  return found;
}

// The names of the views at or below entity, depth first, each once.
void ViewNames(KtEntity entity, int depth, std::vector<std::string> &names) {
  if (KiEntityIsType(entity, KI_ENTITY_TYPE_VIEW)) {
    KtData text{};
    if (KiEntityGetVariable(entity, KI_ENTITY_VARIABLE_NAME, &text) == KI_STATUS_OK && text.value.str && *text.value.str &&
        std::find(names.begin(), names.end(), text.value.str) == names.end())
      names.emplace_back(text.value.str);
    KiDeallocate(const_cast<char *>(text.value.str));  // the answer is a copy
  }
  KtEntityRef children = nullptr;
  if (depth == 0 || KiEntityGetChildren(entity, nullptr, 0, &children) <= 0) return;
  for (KtEntityRef r = children; r; r = r->next) ViewNames(r->entity, depth - 1, names);
  KiEntityRefDestroy(children);
}

// The view of that name in the session, or its current view for an empty name.
KtEntity FindView(KtEntity session, const std::string &name) {
  if (name.empty()) {
    KtData cell{};
    if (KiEntityGetVariable(session, KI_SESSION_VAR_CURRENT + KI_ENTITY_TYPE_VIEW, &cell) != KI_STATUS_OK) return nullptr;
    return static_cast<KtEntity>(cell.value.ptr);
  }
  return ViewNamed(session, name, 8);
}

// The session file: the path as given, or a relative one that is not there
// from the current folder looked for in the engine's folder (the one that
// holds its data folder), where the build installs its scenes.
std::string SessionPath(const std::string &given) {
  if (given.empty() || given[0] == '/' || access(given.c_str(), F_OK) == 0) return given;
  const std::string data = velum_example::DataFolder();
  const size_t slash = data.rfind('/');
  const std::string beside = (slash == std::string::npos ? std::string(".") : data.substr(0, slash)) + "/" + given;
  return access(beside.c_str(), F_OK) == 0 ? beside : given;
}

// A scene's image files are looked for beside it: its folder becomes the
// texture search path. The names a scene gives stay inside that folder
// (the texture reader refuses absolute names and names that climb out).
int TexturesBeside(const std::string &session_path) {
  char *real = realpath(session_path.c_str(), nullptr);
  if (!real) return Fail(session_path, std::strerror(errno));
  std::string folder = real;
  std::free(real);
  folder.resize(std::max<size_t>(folder.rfind('/'), 1));  // "/" for a scene in the root
  KtData path{};
  path.type = KI_TYPE_STRING;
  path.value.str = folder.data();
  const KtStatus s = KiControlSet(KI_CONTROL_SHADING_TEXTURE_PATH, &path);
  return KI_FAILED(s) ? Fail(session_path, "the texture search path cannot be set: " + Reason(s)) : 0;
}

// -j N for the renders whose threads no argument of ours sets (the view's
// own method and style, a post-processed render): the engine's "one per
// processor" counts the processors this process may use, so the render is
// held to N of them, and the set comes back afterwards (the benchmark runs
// the command in-process).
class ProcessorLimit {
 public:
  explicit ProcessorLimit(uint32_t threads) {
    if (!threads || sched_getaffinity(0, sizeof saved_, &saved_) != 0 || uint32_t(CPU_COUNT(&saved_)) <= threads) return;
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && uint32_t(kept) < threads; ++cpu)
      if (CPU_ISSET(cpu, &saved_)) CPU_SET(cpu, &fewer), ++kept;
    limited_ = sched_setaffinity(0, sizeof fewer, &fewer) == 0;
  }
  ~ProcessorLimit() {
    if (limited_) sched_setaffinity(0, sizeof saved_, &saved_);
  }

 private:
  cpu_set_t saved_{};
  bool limited_ = false;
};

int ProcessorsAvailable() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? int(n) : 1;
}

// The engine started and the session manager in service; stopped on the way out.
class Engine {
 public:
  ~Engine() {
    if (sessions_) VLTerminateSessionManager();
    else if (started_) VLTerminatePassive();
  }
  // 0, or the exit code after its message.
  int Start() {
    // Errors only: a warning is no failure, and the engine's are for developers.
    if (const int failed = velum_example::Start(kProgram, KI_SEVERITY_ERROR)) return failed;
    started_ = true;
    // After the start, whose null driver takes the signal for itself: Ctrl-C
    // is answered through the session manager's interrupt poll instead.
    struct sigaction on {};
    on.sa_handler = &OnInterrupt;
    sigemptyset(&on.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &on, nullptr);
    return 0;
  }
  int StartSessions() {
    KtStatus status = velum_example::SetNotifyHandler(&OnNotify);
    if (!KI_FAILED(status)) status = velum_example::StartSessionManager(velum_example::DataFolder(), false);
    if (KI_FAILED(status)) return Fail("starting the session manager in " + velum_example::DataFolder(), Reason(status));
    sessions_ = true;
    return 0;
  }

 private:
  bool started_ = false, sessions_ = false;
};

void PrintHelp() {
  std::printf("%s", velum_render::kUsage);
}

int Render(const Options &o) {
  Engine engine;
  if (const int failed = engine.Start()) return failed;
  if (o.version) {
    KtData tag{}, time{};
    KiEntrySystem(KI_QUERY_BUILD_TAG, &tag);
    KiEntrySystem(KI_QUERY_BUILD_TIME, &time);
    const KtNat32 word = KiModuleGetVersion(0);
    std::printf("%s: engine version %s (0x%08" PRIx32 "), build %s, %" PRIu32 "\n", kProgram, KiVersionString(word), word,
                tag.value.str ? tag.value.str : "?", time.value.n32);
    std::printf("%s: session layer version %s\n", kProgram, VLGetVersion(1));
    return 0;
  }
  const std::vector<Renderer> built = velum_render::BuiltRenderers();
  if (o.list_renderers) {
    for (const Renderer &r : built)
      if (r.unavailable.empty()) std::printf("%-30s %s\n", r.name.c_str(), r.what.c_str());
      else std::printf("%-30s unavailable: %s\n", r.name.c_str(), r.unavailable.c_str());
    return 0;
  }
  // What the user asked for, checked before anything is read or rendered.
  const Renderer *renderer = nullptr;
  const bool asked = !o.renderer.empty();
  if (!o.renderer.empty()) {
    renderer = velum_render::FindRenderer(built, o.renderer);
    if (!renderer || !renderer->unavailable.empty()) {  // a usage error
      Fail(o.renderer, renderer ? "unavailable: " + renderer->unavailable
                                : "no such renderer (the built ones: " + RendererNames(built) + ")");
      return 2;
    }
  }
  const Renderer *then = nullptr;  // the renderer of a radiosity solution
  if (!o.then.empty()) {
    then = velum_render::FindRenderer(built, o.then);
    if (!renderer || !renderer->radiosity) {
      Fail("--then", "names the renderer of a radiosity solution: it goes with -r radiosity");
      return 2;
    }
    if (!then || !velum_render::RendersSolutions(*then)) {
      Fail(o.then, "cannot render a radiosity solution (those that can: " +
                       RendererNames(built, velum_render::RendersSolutions) + ")");
      return 2;
    }
  }
  if (renderer && renderer->radiosity && !then) then = velum_render::FindRenderer(built, "raytrace");
  const std::string output_path =
      !o.output.empty() ? o.output : renderer && renderer->feed == Feed::kVectors ? "render.eps" : "render.png";
  const size_t dot = output_path.rfind('.'), slash = output_path.rfind('/');
  const std::string extension =
      dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : Lower(output_path.substr(dot + 1));
  KtDriver driver = nullptr;
  std::string known, format;
  for (const FileDriver &d : FileDrivers()) {
    if (!driver && Lower(d.suffix) == extension) driver = d.driver, format = d.format;
    if (known.find("." + d.suffix + ",") == std::string::npos && known.find("." + d.suffix + ")") == std::string::npos)
      known += (known.empty() ? "" : ", ") + ("." + d.suffix);
  }
  if (!driver)
    return Fail(output_path, (extension.empty() ? std::string("no extension") : "no image driver writes ." + extension) +
                                 " (the drivers write " + (known.empty() ? "no files" : known) + ")");
  if (renderer) {
    if (const int failed = CheckPostProcess(o, built, *renderer)) return failed;
    if (const int failed = CheckFeed(built, *renderer, output_path, extension, format)) return failed;
  }
  PostProcessList post;
  if (const int failed = post.Build(o)) return failed;
  const std::string session_path = SessionPath(o.session);
  if (FILE *f = std::fopen(session_path.c_str(), "rb")) std::fclose(f);
  else return Fail(o.session, std::strerror(errno));
  struct stat session_file {};
  if (stat(session_path.c_str(), &session_file) == 0 && S_ISDIR(session_file.st_mode))
    return Fail(o.session, "is a folder, not a session file (.kga)");
  Output output;
  if (const int failed = output.Open(output_path)) return failed;

  // The session and its view.
  g_progress.quiet = o.quiet;
  g_progress.terminal = isatty(STDERR_FILENO);
  if (const int failed = engine.StartSessions()) return failed;
  if (g_interrupted) return Interrupted();
  t_last_error.clear();  // the start's warnings are not the session's
  if (const int failed = TexturesBeside(session_path)) return failed;
  MissingImages missing;
  KtEntity session = KiSessionCreateFromKGA(session_path.c_str(), 0);
  if (!session) return Fail(o.session, "not a session file, or a damaged one: " + Reason(KI_STATUS_FAIL));
  struct Release {  // the session goes before the engine stops
    KtEntity session;
    ~Release() { KiEntityDestroy(session); }
  } release{session};
  if (g_interrupted) return Interrupted();
  KtEntity view = FindView(session, o.view);
  if (!view && o.view.empty()) return Fail(o.session, "the session has no current view");
  if (!view) {  // a usage error
    std::vector<std::string> names;
    ViewNames(session, 8, names);
    std::string listed;
    for (const std::string &n : names) listed += (listed.empty() ? "\"" : ", \"") + n + "\"";
    Fail(o.view, "the session " + o.session + " has no view of that name (" +
                     (listed.empty() ? std::string("it has no named view") : "its views: " + listed) + ")");
    return 2;
  }
  for (auto [variable, value] : {std::pair{KI_SESSION_VIEW_VAR_WIDTH, o.width}, {KI_SESSION_VIEW_VAR_HEIGHT, o.height}}) {
    if (!value) continue;
    KtData n = Cell(KI_TYPE_NAT32);
    n.value.n32 = value;
    if (const KtStatus s = KiEntitySetVariable(view, variable, &n); KI_FAILED(s)) return Fail("the size", Reason(s));
  }
  // The view's renderer, or the one asked for.
  KtData execute{};
  if (const KtStatus s = KiEntityGetVariable(view, KI_SESSION_VIEW_VAR_STD_EXECUTE, &execute); KI_FAILED(s))
    return Fail("the view's renderer", Reason(s));
  // A view whose method is a render style of its own renders through it.
  KtData own{};
  const bool own_style = !renderer && execute.value.n32 == 0 &&
                         KiEntityGetVariable(view, KI_SESSION_VIEW_VAR_STD_STYLE, &own) == KI_STATUS_OK && own.value.ptr;
  const Renderer view_style{"the view's render style", 0, 0, "", Feed::kScans, "", false, false, false, ""};
  if (own_style) {
    renderer = &view_style;
    if (const int failed = CheckPostProcess(o, built, *renderer)) return failed;  // --ffaa is the ray tracer's
    if ((o.f_number > 0 || o.flare || !o.tone_map.empty()) && PassedOver(static_cast<KtEntity>(own.value.ptr))) {
      Fail(renderer->name, "cannot feed post-processing (--tone-map, --flare, --depth-of-field): the post-process "
                           "phase passes over its simple shaded, vector or real-time renders (with -r, those that "
                           "can: " + RendererNames(built, FeedsPostProcess) + ")");
      return 2;
    }
  }
  if (!renderer) {
    renderer = velum_render::RendererOf(built, execute.value.n32);
    if (!renderer) {
      char id[16];
      std::snprintf(id, sizeof id, "0x%08" PRIx32, execute.value.n32);
      return Fail(o.session, std::string("the view's renderer ") + id + " is not built (the built ones: " +
                                 RendererNames(built) + ")");
    }
    if (const int failed = CheckPostProcess(o, built, *renderer)) return failed;
    if (Lower(format) != "epx")
      if (const int failed = CheckFeed(built, *renderer, output_path, extension, format)) return failed;
  }
  // Unasked, a layered file is the A-buffer's render, whatever the view's own.
  if (!asked && Lower(format) == "epx" && !FeedsLayers(*renderer) && !o.quiet)
    std::fprintf(stderr, "%s: %s: the layers are the A-buffer renderer's, not %s's\n", kProgram, output_path.c_str(),
                 renderer->name.c_str());
  // A radiosity render runs its solution renderer's method, solving first.
  const KtNat32 method_execute = renderer->radiosity && then ? then->execute : renderer->execute;
  velum_example::SetStyleExecute(method_execute);
  velum_example::SetStyleRun(renderer->radiosity ? &SolveThenRender : nullptr);
  // The renderer's own style, made here with the arguments that choose it;
  // a radiosity render runs it inside the application's solve.
  struct Held {
    KtShader shader = nullptr;
    ~Held() { KiShaderDestroy(shader); }
  } solution;
  KtShader quartz = nullptr;
  const char *quartz_name = "";
  // The view's own renderer renders through its method as the file has it,
  // and final gather is the view's phase over its method: the session
  // manager makes the engine's style from the method's execute id.
  const bool through_style = (asked || o.ffaa) && renderer->style.empty() && !renderer->final_gather;
  if (through_style) {
    const Renderer &runs = renderer->radiosity && then ? *then : *renderer;
    Options args = o;
    if (renderer->radiosity) args.ffaa = false;
    quartz = QuartzStyle(runs, args, &quartz_name);  // null: the method's own (the wireframe and hidden-line renderers)
    if (renderer->radiosity) {
      if (!quartz) return Fail(runs.name, "its render style cannot be made");
      solution.shader = g_solution_style = quartz;
      quartz = KiInterfaceCreate(velum_example::kSolveThenRender);
      if (!quartz) return Fail(renderer->name, "its render style cannot be made");
    }
  }
  if (o.threads > 1 && !o.quiet && !own_style) {
    if (renderer->radiosity)
      std::fprintf(stderr, "%s: radiosity solves on one thread (-j %" PRIu32 " reaches %s, which renders the solution)\n",
                   kProgram, o.threads, then ? then->name.c_str() : "its renderer");
    else if (OneThread(renderer->execute) && renderer->style.empty())
      std::fprintf(stderr, "%s: %s renders on one thread (-j %" PRIu32 " is not used)\n", kProgram,
                   renderer->name.c_str(), o.threads);
  }
  g_solution_renderer = then ? then->name : "";
  g_convergence = o.convergence;
  if (renderer->execute == KI_EXECUTE_OPENGL_RENDER) {  // a file has no window: the device renders into an image
    KtData on = Cell(KI_TYPE_BOOLEAN);
    on.value.boolean = 1;
    if (const KtStatus s = KiControlSet(KI_CONTROL_OGLDRV_SOFTWARE_RENDERER, &on); KI_FAILED(s))
      return Fail(renderer->name, Reason(s));
  }
  // The view's controllers first: a rendering controller attached to the
  // view takes over its methods' styles, so a style set before it would
  // be dropped (and the render find no method).
  // (The view's own style goes too: a copy of it comes back after them.)
  struct Copy {  // destroyed unless the view takes it
    KtEntity entity;
    ~Copy() {
      if (entity) KiEntityDestroy(entity);
    }
  } own_copy{own_style && !post.empty() ? KiEntityCopy(static_cast<KtEntity>(own.value.ptr), "the view's render style")
                                        : nullptr};
  velum_example::ViewControllers controllers(view);
  if (renderer->final_gather)
    if (const KtStatus s = controllers.FinalGather(); KI_FAILED(s))
      return Fail(renderer->name, "the view's final-gather phase: " + Reason(s));
  if (const KtStatus s = post.Install(controllers); KI_FAILED(s)) return Fail("the post-process list", Reason(s));
  KtData held{};
  if (own_copy.entity &&
      !(KiEntityGetVariable(view, KI_SESSION_VIEW_VAR_STD_STYLE, &held) == KI_STATUS_OK && held.value.ptr)) {
    KtData cell = Cell(KI_TYPE_GENERIC_PTR);
    cell.value.ptr = own_copy.entity;
    if (const KtStatus s = KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_STD_STYLE, &cell); KI_FAILED(s))
      return Fail("the view's render style", "it cannot render with the post-processes: " + Reason(s));
    own_copy.entity = nullptr;  // the view's now
  }
  if (!renderer->style.empty() || quartz) {
    KtShader shader = quartz ? quartz : KiInterfaceCreate(renderer->style.c_str());
    if (const std::string hidden = MarksHidden(*renderer, shader, SceneOf(session)); !hidden.empty()) {
      if (!quartz) KiShaderDestroy(shader);
      return Fail("rendering " + o.session, hidden);
    }
    if (shader && renderer->programs) {
      KtData on = Cell(KI_TYPE_BOOLEAN);
      on.value.boolean = 1;
      if (const KtStatus s = KiShaderSetArg(shader, "programmable shading", &on); KI_FAILED(s))
        return Fail(renderer->name, Reason(s));
    }
    if (shader && renderer->execute == KI_EXECUTE_OPENGL_RENDER) {
      // The lights' shadows as the ray tracer shows them: the GL draws them
      // from shadow maps (2), which the style leaves off by default.
      KtData maps = Cell(KI_TYPE_ENUM);
      maps.value.n32 = 2;
      if (const KtStatus s = KiShaderSetArg(shader, "shadows", &maps); KI_FAILED(s))
        return Fail(renderer->name, Reason(s));
    }
    KtEntity style = shader ? KiEntityCreateRenderStyle(renderer->name.c_str(), shader) : nullptr;
    if (!style) return Fail(renderer->name, "its render style cannot be made");
    KtData cell = Cell(KI_TYPE_GENERIC_PTR);
    cell.value.ptr = style;
    if (const KtStatus s = KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_STD_STYLE, &cell); KI_FAILED(s))
      return Fail(renderer->name, Reason(s));
  } else if (!own_style) {
    // The view's own style would render over the method asked for: it goes
    // first (a method without its style starts afresh), then the method.
    KtData held{};
    if (KiEntityGetVariable(view, KI_SESSION_VIEW_VAR_STD_STYLE, &held) == KI_STATUS_OK && held.value.ptr) {
      KtData none = Cell(KI_TYPE_GENERIC_PTR);
      if (const KtStatus set = KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_STD_STYLE, &none); KI_FAILED(set))
        return Fail(renderer->name, "the view's own render style cannot be replaced: " + Reason(set));
    }
    execute.value.n32 = method_execute;
    if (const KtStatus set = KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_STD_EXECUTE, &execute); KI_FAILED(set))
      return Fail(renderer->name, Reason(set));
  }
  g_progress.renderer = renderer->name;
  KtData threads = Cell(KI_TYPE_INT32);
  threads.value.i32 = o.threads ? KtInt32(o.threads) : ProcessorsAvailable();
  const ProcessorLimit limit(o.threads);
  if (const KtStatus s = KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &threads); KI_FAILED(s))
    return Fail("threads", Reason(s));
  // Samples are filtered unclamped whatever the format: the 8-bit files then
  // hold the numbers the float ones do, each pixel clamped once as written.
  KtData unclamped = Cell(KI_TYPE_BOOLEAN);
  unclamped.value.boolean = KI_FALSE;
  if (const KtStatus s = KiControlSet(KI_CONTROL_SHADING_CLAMP_VERTEX_SHADE, &unclamped); KI_FAILED(s))
    return Fail("the shading clamp", Reason(s));

  // The view renders through the file driver into the temporary file.
  KtData cell = Cell(KI_TYPE_GENERIC_PTR);
  cell.value.ptr = driver;
  KtStatus s = KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_DRIVER, &cell);
  cell.value.ptr = output.file();
  if (!KI_FAILED(s)) s = KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_DEVICE, &cell);
  // A view that renders into an image first (the wireframe renderer's
  // lines) hands it to the driver without giving it the view's file: the
  // driver holds the file itself too.
  if (!KI_FAILED(s)) s = KiDriverSetControl(driver, KI_CONTROL_DRIVER_FILE, &cell);
  if (!KI_FAILED(s) && format == "ps") {  // .eps the encapsulated form, .ps the page
    KtData encapsulated = Cell(KI_TYPE_BOOLEAN);
    encapsulated.value.boolean = extension == "eps";
    s = KiDriverSetControl(driver, KI_CONTROL_PS_ENCAPSULATED, &encapsulated);
  }
  if (KI_FAILED(s)) return Fail("the image driver", Reason(s));

  g_progress.start = std::chrono::steady_clock::now();
  const KtStatus rendered = KiEntityAction(view, KI_SESSION_VIEW_ACTION_RENDER, KtNat32{0});
  if (g_interrupted || (rendered & KI_DRIVER_INTERRUPTED)) {
    if (!o.quiet) std::fprintf(stderr, "%s%s: interrupted: nothing written\n", g_progress.terminal ? "\n" : "", kProgram);
    return g_interrupted ? Interrupted() : 130;
  }
  // A driver that wrote nothing made no picture, whatever the render answered:
  // the reason says why where it can (the GL's size limit).
  if (output.Size() == 0) return Fail("rendering " + o.session, NothingWritten(*renderer, view));
  if (KI_FAILED(rendered)) return Fail("rendering " + o.session, Reason(rendered));
  if (output.Size() > 0)
    if (const std::string blank = BlankBecause(*renderer, output.temporary(), LightsLeftOut(*renderer, SceneOf(session)));
        !blank.empty())
      return Fail("rendering " + o.session, blank);
  if (g_progress.last_percent != 100) {
    const std::lock_guard<std::mutex> hold(g_progress_lock);
    Draw(100);
  }
  if (const int failed = output.Commit()) return failed;
  // A style's choice table may pick another renderer than the one asked for
  // (a radiosity render's solve is a style around its renderer's).
  if (const KtNat32 ran = o.quiet || renderer->radiosity ? 0 : StyleChoice(view); ran && ran != renderer->execute) {
    if (own_style)
      std::fprintf(stderr, "%s: the view's render style ran %s%s\n", kProgram, ChoiceName(built, ran).c_str(),
                   o.threads > 1 && OneThread(ran) ? ", which renders on one thread" : "");
    else
      std::fprintf(stderr, "%s: %s: the \"%s\" render style ran %s\n", kProgram, renderer->name.c_str(),
                   *quartz_name ? quartz_name : renderer->style.c_str(), ChoiceName(built, ran).c_str());
  }
  if (!o.quiet) {
    if (const std::string left_out = LightsLeftOut(*renderer, SceneOf(session)); !left_out.empty())
      std::fprintf(stderr, "%s: %s: %s does not draw the scene's lights %s: the picture lacks their light (the ray "
                   "tracers draw it)\n", kProgram, renderer->name.c_str(),
                   renderer->programs ? "the GPU programs' path" : "the fixed GL path", left_out.c_str());
    missing.Tell(session_path);
    std::fprintf(stderr, "%s: wrote %s\n", kProgram, output_path.c_str());
  }
  return 0;
}

}  // namespace

int velum_render::Run(int argc, char **argv) {
  g_interrupted = 0;
  g_progress = Progress{};
  t_last_error.clear();
  Options o;
  const std::string usage = velum_render::Parse(argc, argv, o);
  if (!usage.empty()) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, usage.c_str(), kProgram);
    return 2;
  }
  if (o.help) {
    PrintHelp();
    return 0;
  }
  if (o.session.empty()) o.session = velum_example::DataFolder() + "/scenes/first-image.kga";
  return Render(o);
}
