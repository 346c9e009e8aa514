// The Cg runtime's stand-in (see the header): records calls, keeps values,
// makes effects from descriptions. Handles are real objects freed when
// destroyed, so an engine that uses one afterwards shows under ASan.
#include "fake_cg_runtime.h"

#include <cstdio>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// C linkage exports the plain function names and default visibility keeps them in the dynamic
// symbol table, even in a build that hides symbols, so that a lookup by name finds them.
#define FAKE_CG_API extern "C" __attribute__((visibility("default")))

namespace {

// Base of the objects whose addresses go out as void pointers. The virtual destructor lets the
// live list free any kind through this type, and the virtual functions make dynamic_cast usable
// for telling the kinds apart. label() is the name a handle has in the call log.
struct Handle {
  virtual ~Handle() = default;
  virtual std::string label() const = 0;
};

struct Context final : Handle {
  int number = 0;
  std::string label() const override { return "context" + std::to_string(number); }
};

struct Program final : Handle {
  std::string entry, source, arguments, compiled;
  std::string label() const override { return entry; }
};

struct Annotation final : Handle {
  std::string name, text;
  int type = 0;
  std::string label() const override { return name; }
};

struct Parameter;
// The texture pointer does not own: it points at another parameter of the same effect, and both
// are freed with that effect.
struct StateAssignment final : Handle {
  Parameter *texture = nullptr;
  std::string label() const override { return "Texture"; }
};

// Serves program parameters and effect parameters alike. The owner is the program's entry or the
// word "effect", so labels read "main.tint" or "effect.tint"; those labels are also the keys of
// the kept values.
struct Parameter final : Handle {
  std::string owner, name, semantic, texture_name;
  int type = 0;
  std::list<Annotation> annotations;
  std::unique_ptr<StateAssignment> texture_state;
  std::string label() const override { return owner + "." + name; }
};

struct Technique;
// Points back at its technique, which must stay at one address; the effect keeps its techniques in
// a std::list for that.
struct Pass final : Handle {
  Technique *technique = nullptr;
  int index = 0;
  std::string label() const override;
};

struct Technique final : Handle {
  std::string name;
  bool valid = true;
  std::vector<std::unique_ptr<Pass>> passes;
  std::string label() const override { return name; }
};
// Defined down here because it needs Technique complete. The second pass of technique "main" is
// "main.1".
std::string Pass::label() const { return technique->name + "." + std::to_string(index); }

// Lists rather than vectors: pointers to techniques and parameters are handed out and stored while
// more are still being added, and a growing vector would move them.
struct Effect final : Handle {
  std::list<Technique> techniques;
  std::list<Parameter> parameters;
  std::string label() const override { return "effect"; }
};

// Everything the control functions read and the runtime functions write. Program parameters live
// here in a map, whose nodes do not move, so a handle stays good while others are looked up.
// Values, sources and arguments are keyed by text and not by handle, so they can still be read
// after the object is destroyed.
struct State {
  std::vector<std::string> calls;
  std::list<std::unique_ptr<Handle>> live;  // contexts, programs, effects
  std::map<std::string, Parameter> program_parameters;  // by "<entry>.<name>"
  std::map<std::string, std::vector<double>> values;
  std::map<std::string, std::string> sources, arguments;
  std::set<std::string> hidden;
  std::string fail_entry, listing;
  int latest_profile = 6151, error = 0, contexts = 0;
};

// One state for the whole process, built at first use. Nothing here locks, so calls must come from
// one thread at a time.
State &state() {
  static State s;
  return s;
}

// The cast from void straight to Handle holds because Handle is the first and sole base of the
// handle types; a new type must keep it so. A null handle reads "null", but a destroyed one must
// not be passed.
std::string label(const void *h) { return h ? static_cast<const Handle *>(h)->label() : "null"; }

// Six significant digits at most: 1 gives "1", 0.5 gives "0.5" and a third gives "0.333333". Only
// the log line is shortened; the kept values stay doubles.
std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// Logs a setter call and keeps its values for fake_cg_value. Two floats 1 and 0.5 set on
// "main.tint" through cgGLSetParameter2fv give the line "cgGLSetParameter2fv main.tint 1 0.5".
template <typename T>
void record(const char *function, const void *parameter, const T *values, int count) {
  std::string line = function;
  line.append(" ").append(label(parameter));
  std::vector<double> kept;
  // Null values end the loop at once, so the line then holds just the function and the label.
  for (int i = 0; values && i < count; ++i) line.append(" ").append(number(double(values[i]))), kept.push_back(double(values[i]));
  state().calls.push_back(line);
  // A later call replaces the values of an earlier one. A null parameter or null values leave the
  // kept values as they were, though the call is logged.
  if (parameter && values) state().values[label(parameter)] = kept;
}

void record_line(const std::string &line) { state().calls.push_back(line); }

// Gives ownership to the live list and returns the plain pointer as the handle. The pointer is
// taken first, since the move empties the unique_ptr.
template <typename T>
T *adopt(std::unique_ptr<T> h) {
  T *raw = h.get();
  state().live.push_back(std::move(h));
  return raw;
}

// The live list mixes contexts, programs and effects; dynamic_cast picks out those of type T.
template <typename T>
int count_live() {
  int n = 0;
  for (const auto &h : state().live) n += dynamic_cast<T *>(h.get()) != nullptr;
  return n;
}

// Frees the object if the live list holds it; null, or a handle that is not in the list, removes
// nothing. Techniques, passes and effect parameters are owned by their effect and go with it.
void destroy(void *h) {
  state().live.remove_if([h](const std::unique_ptr<Handle> &p) { return p.get() == h; });
}

// The argument array must end in a null pointer. {"-a", "-b", null} gives "-a -b"; a null array
// gives "".
std::string words(const char **args) {
  std::string out;
  for (int i = 0; args && args[i]; ++i) out.append(i ? " " : "").append(args[i]);
  return out;
}

// The effect description of the header; null (error 1) for "fail".
Effect *parse_effect(const std::string &text) {
  auto effect = std::make_unique<Effect>();
  // The text is read line by line, and the first word picks the case. Blank lines, lines starting
  // with '#' and unknown words are skipped.
  std::istringstream lines(text);
  std::string line;
  Parameter *last = nullptr;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string word;
    if (!(in >> word) || word[0] == '#') continue;
    // Gives up wherever the line stands in the text; the effect built so far is freed here and
    // never joins the live list.
    if (word == "fail") return nullptr;
    if (word == "technique") {
      Technique &t = effect->techniques.emplace_back();
      int passes = 0;
      in >> t.name >> passes;
      std::string flag;
      // "technique main 2 invalid" makes a technique with passes main.0 and main.1 that fails
      // validation. With no third word, or any other, it is valid.
      t.valid = !(in >> flag && flag == "invalid");
      for (int i = 0; i < passes; ++i) {
        auto p = std::make_unique<Pass>();
        p->technique = &t, p->index = i;
        t.passes.push_back(std::move(p));
      }
    } else if (word == "parameter") {
      Parameter &p = effect->parameters.emplace_back();
      p.owner = "effect";
      in >> p.name >> p.type;
      // The rest of the line is read as key and value pairs in any order; unknown keys are passed
      // over, and a key without a value ends the loop.
      for (std::string key, value; in >> key >> value;) {
        if (key == "semantic") p.semantic = value;
        else if (key == "texture") p.texture_name = value;
      }
      // Later annotation lines attach to this parameter until the next parameter line, even across
      // a technique line. An annotation before the first parameter is ignored.
      last = &p;
    } else if (word == "annotation" && last) {
      Annotation &a = last->annotations.emplace_back();
      std::string kind;
      in >> a.name >> kind;
      // Takes the rest of the line after leading spaces, so the text may hold spaces of its own.
      std::getline(in >> std::ws, a.text);
      // cgGetStringAnnotationValue compares with the same 1135 before it hands out the text, so
      // the two must change together.
      a.type = kind == "string" ? 1135 : 1093;
    }
  }
  // Links textures after all lines are read, so a sampler may name a parameter described further
  // down. A name that matches none leaves an assignment whose texture is null; a parameter without
  // a texture gets no assignment at all.
  for (Parameter &p : effect->parameters) {
    if (p.texture_name.empty()) continue;
    p.texture_state = std::make_unique<StateAssignment>();
    for (Parameter &q : effect->parameters)
      if (q.name == p.texture_name) p.texture_state->texture = &q;
  }
  return adopt(std::move(effect));
}

// The item after this one in the list of a live effect that holds it.
template <typename T>
void *next_in(std::list<T> Effect::*items, const void *item) {
  // An item does not know its effect, so every live effect is searched. The item is compared by
  // address and never read, so one whose effect is gone gives null, as does the last item of a
  // list or a program's parameter.
  for (const auto &h : state().live)
    if (auto *e = dynamic_cast<Effect *>(h.get()))
      for (auto it = (e->*items).begin(); it != (e->*items).end(); ++it)
        if (&*it == item) return ++it == (e->*items).end() ? nullptr : &*it;
  return nullptr;
}

// The error stays set until cgGetError reads it; a later success does not clear it.
void *made_effect(Effect *e) {
  if (!e) state().error = 1;
  return e;
}

}  // namespace

// ---- control ----

FAKE_CG_API void fake_cg_reset(void) {
  // Clearing the live list frees the remaining objects, and clearing the parameter map ends the
  // program parameters, so handles from before a reset must not be used after it. Context numbers
  // start again at 1.
  State &s = state();
  s.calls.clear(), s.live.clear(), s.program_parameters.clear(), s.values.clear();
  s.sources.clear(), s.arguments.clear(), s.hidden.clear();
  s.fail_entry.clear(), s.listing.clear();
  s.latest_profile = 6151, s.error = 0, s.contexts = 0;
}
// Holds one entry at a time; null turns the failure off.
FAKE_CG_API void fake_cg_fail_entry(const char *entry) { state().fail_entry = entry ? entry : ""; }
// Hidden by bare name, so the parameter vanishes from all programs. Names add up until the reset,
// and effect parameters are not affected.
FAKE_CG_API void fake_cg_hide_parameter(const char *name) {
  if (name) state().hidden.insert(name);
}
// Changes the answer of cgGLGetLatestProfile for kind 9 alone. cgGLIsProfileSupported keeps its
// own fixed numbers, so a profile outside them is latest yet unsupported.
FAKE_CG_API void fake_cg_set_latest_profile(int profile) { state().latest_profile = profile; }
FAKE_CG_API size_t fake_cg_call_count(void) { return state().calls.size(); }
// The pointer lasts until the next recorded call or reset, as the growing vector may move its
// strings; copy the text to keep it.
FAKE_CG_API const char *fake_cg_call(size_t i) {
  return i < state().calls.size() ? state().calls[i].c_str() : nullptr;
}
FAKE_CG_API size_t fake_cg_count_calls(const char *prefix) {
  size_t n = 0;
  // rfind from position 0 matches only at the start of a line. The prefix "cgGLSetParameter1f"
  // also counts cgGLSetParameter1fv; a trailing space tells them apart. A null prefix counts
  // nothing.
  for (const std::string &c : state().calls) n += prefix && c.rfind(prefix, 0) == 0;
  return n;
}
// The parameter is named by its label, such as "main.tint" or "effect.tint". Returns how many
// values were kept, 0 if none were set; the slots of out beyond that number are not written.
FAKE_CG_API int fake_cg_value(const char *parameter, double out[16]) {
  const auto it = parameter ? state().values.find(parameter) : state().values.end();
  if (it == state().values.end()) return 0;
  for (size_t i = 0; i < it->second.size() && i < 16; ++i) out[i] = it->second[i];
  return int(it->second.size());
}
// Finds the source of failed creations and destroyed programs too. Creating the same entry again
// replaces the text, which ends the use of an earlier pointer.
FAKE_CG_API const char *fake_cg_program_source(const char *entry) {
  const auto it = entry ? state().sources.find(entry) : state().sources.end();
  return it == state().sources.end() ? nullptr : it->second.c_str();
}
FAKE_CG_API const char *fake_cg_program_arguments(const char *entry) {
  const auto it = entry ? state().arguments.find(entry) : state().arguments.end();
  return it == state().arguments.end() ? nullptr : it->second.c_str();
}
FAKE_CG_API int fake_cg_live_programs(void) { return count_live<Program>(); }
FAKE_CG_API int fake_cg_live_effects(void) { return count_live<Effect>(); }
FAKE_CG_API int fake_cg_live_contexts(void) { return count_live<Context>(); }

// ---- contexts, profiles, errors ----

FAKE_CG_API void *cgCreateContext() {
  auto c = std::make_unique<Context>();
  // Numbers are not reused when a context is destroyed, so labels stay distinct until a reset.
  c->number = ++state().contexts;
  record_line("cgCreateContext " + c->label());
  return adopt(std::move(c));
}
FAKE_CG_API void cgDestroyContext(void *c) {
  // Logged before the object is freed, because the label is read from it; the other destroy
  // functions keep the same order.
  record_line("cgDestroyContext " + label(c));
  // Frees the context alone. Programs and effects made in it stay live, and counted, until they
  // are destroyed themselves.
  destroy(c);
}
FAKE_CG_API void cgGLEnableProfile(int profile) { record_line("cgGLEnableProfile " + std::to_string(profile)); }
FAKE_CG_API void cgGLDisableProfile(int profile) { record_line("cgGLDisableProfile " + std::to_string(profile)); }
FAKE_CG_API int cgGLIsProfileSupported(int profile) { return profile == 6150 || profile == 6149 || profile == 6151; }
FAKE_CG_API int cgGLGetLatestProfile(int kind) { return kind == 9 ? state().latest_profile : 6150; }
FAKE_CG_API int cgGetError() {
  // Reading clears the error: after one failure the first call gives 1 and the next gives 0.
  const int e = state().error;
  state().error = 0;
  return e;
}
FAKE_CG_API const char *cgGetErrorString(int error) { return error ? "fake compile error" : "no error"; }
// Ignores its context. A failed program sets the listing; a failed effect sets the error but
// leaves the listing as it was.
FAKE_CG_API const char *cgGetLastListing(void *) { return state().listing.c_str(); }
FAKE_CG_API void cgGLRegisterStates(void *c) { record_line("cgGLRegisterStates " + label(c)); }
FAKE_CG_API void cgGLSetManageTextureParameters(void *c, int on) {
  record_line("cgGLSetManageTextureParameters " + label(c) + " " + std::to_string(on));
}
FAKE_CG_API void cgGLSetDebugMode(int on) { record_line("cgGLSetDebugMode " + std::to_string(on)); }
FAKE_CG_API void cgSetParameterSettingMode(void *c, int mode) {
  record_line("cgSetParameterSettingMode " + label(c) + " " + std::to_string(mode));
}

// ---- programs ----

FAKE_CG_API void *cgCreateProgram(void *context, int kind, const char *source, int profile, const char *entry,
                                  const char **args) {
  State &s = state();
  const std::string e = entry ? entry : "", a = words(args);
  // Logged before the failure check, so a refused program shows as well. The source text is left
  // out to keep the line short to match, as in "cgCreateProgram context1 1 <source> 6151 main -",
  // where "-" means no arguments.
  record_line("cgCreateProgram " + label(context) + " " + std::to_string(kind) + " <source> " +
              std::to_string(profile) + " " + (e.empty() ? "null" : e) + " " + (a.empty() ? "-" : a));
  s.sources[e] = source ? source : "", s.arguments[e] = a;
  // The test for an empty fail_entry matters: without it a null entry, held as "", would match the
  // unset name and fail. A null source fails whatever the entry.
  if (!source || (!s.fail_entry.empty() && e == s.fail_entry)) {
    s.error = 1, s.listing = "listing of " + e;
    return nullptr;
  }
  auto p = std::make_unique<Program>();
  p->entry = e, p->source = source, p->arguments = a, p->compiled = "compiled " + e;
  return adopt(std::move(p));
}
// The text belongs to the program and lasts until it is destroyed. The second argument is ignored.
FAKE_CG_API const char *cgGetProgramString(void *p, int) {
  return p ? static_cast<Program *>(p)->compiled.c_str() : nullptr;
}
FAKE_CG_API void cgDestroyProgram(void *p) {
  record_line("cgDestroyProgram " + label(p));
  destroy(p);
}
FAKE_CG_API void cgGLLoadProgram(void *p) { record_line("cgGLLoadProgram " + label(p)); }
FAKE_CG_API void cgGLBindProgram(void *p) { record_line("cgGLBindProgram " + label(p)); }
FAKE_CG_API void *cgGetNamedParameter(void *program, const char *name) {
  State &s = state();
  // Without a program, a name or a visible parameter there is no handle, and no error is set. Any
  // other name is taken to exist.
  if (!program || !name || s.hidden.count(name)) return nullptr;
  const std::string key = label(program) + "." + name;
  // Made on the first request; later ones give the same handle. It belongs to the state and not to
  // the program, so it outlives the program, and two programs with one entry name share it.
  Parameter &p = s.program_parameters[key];
  p.owner = label(program), p.name = name;
  return &p;
}
// A program parameter reports 0, since nothing sets its type; an effect parameter reports the
// number from its description.
FAKE_CG_API int cgGetParameterType(void *p) { return p ? static_cast<Parameter *>(p)->type : 0; }

// ---- setting values ----

FAKE_CG_API void cgGLSetParameter1f(void *p, float v) { record("cgGLSetParameter1f", p, &v, 1); }
FAKE_CG_API void cgGLSetParameter1fv(void *p, const float *v) { record("cgGLSetParameter1fv", p, v, 1); }
FAKE_CG_API void cgGLSetParameter2fv(void *p, const float *v) { record("cgGLSetParameter2fv", p, v, 2); }
FAKE_CG_API void cgGLSetParameter3fv(void *p, const float *v) { record("cgGLSetParameter3fv", p, v, 3); }
FAKE_CG_API void cgGLSetParameter4fv(void *p, const float *v) { record("cgGLSetParameter4fv", p, v, 4); }
// The row and column forms keep the sixteen numbers in the order given, with no transposing; the
// function name in the log is what tells them apart.
FAKE_CG_API void cgGLSetMatrixParameterfr(void *p, const float *v) { record("cgGLSetMatrixParameterfr", p, v, 16); }
FAKE_CG_API void cgGLSetMatrixParameterfc(void *p, const float *v) { record("cgGLSetMatrixParameterfc", p, v, 16); }
FAKE_CG_API void cgGLSetMatrixParameterdr(void *p, const double *v) {
  record("cgGLSetMatrixParameterdr", p, v, 16);
}
FAKE_CG_API void cgGLSetMatrixParameterdc(void *p, const double *v) {
  record("cgGLSetMatrixParameterdc", p, v, 16);
}
// The texture number is kept as a value, so fake_cg_value can read it back; cgGLSetupSampler does
// the same.
FAKE_CG_API void cgGLSetTextureParameter(void *p, unsigned texture) {
  record("cgGLSetTextureParameter", p, &texture, 1);
}
FAKE_CG_API void cgGLEnableTextureParameter(void *p) { record_line("cgGLEnableTextureParameter " + label(p)); }
FAKE_CG_API void cgGLDisableTextureParameter(void *p) { record_line("cgGLDisableTextureParameter " + label(p)); }
FAKE_CG_API void cgGLSetupSampler(void *p, unsigned texture) { record("cgGLSetupSampler", p, &texture, 1); }
FAKE_CG_API void cgSetSamplerState(void *p) { record_line("cgSetSamplerState " + label(p)); }
// Logs the two numbers but computes no matrix, so no value is kept for the parameter.
FAKE_CG_API void cgGLSetStateMatrixParameter(void *p, int matrix, int transform) {
  record_line("cgGLSetStateMatrixParameter " + label(p) + " " + std::to_string(matrix) + " " +
              std::to_string(transform));
}

// ---- effects ----

FAKE_CG_API void *cgCreateEffect(void *context, const char *source, const char **args) {
  record_line("cgCreateEffect " + label(context) + " <source> " + (args && *args ? words(args) : "-"));
  // A null source and a "fail" line in the description end alike: a null effect and error 1.
  return made_effect(source ? parse_effect(source) : nullptr);
}
FAKE_CG_API void *cgCreateEffectFromFile(void *context, const char *path, const char **args) {
  record_line("cgCreateEffectFromFile " + label(context) + " " + (path ? path : "null") + " " +
              (args && *args ? words(args) : "-"));
  std::ifstream in(path ? path : "");
  // A file that cannot be opened fails in the same way as a null source.
  if (!in) return made_effect(nullptr);
  std::stringstream text;
  text << in.rdbuf();
  return made_effect(parse_effect(text.str()));
}
FAKE_CG_API void cgDestroyEffect(void *e) {
  record_line("cgDestroyEffect " + label(e));
  destroy(e);
}
FAKE_CG_API void *cgGetFirstTechnique(void *e) {
  auto *effect = static_cast<Effect *>(e);
  return effect && !effect->techniques.empty() ? &effect->techniques.front() : nullptr;
}
// Goes through the live effects to find its place, unlike cgGetNextPass, which follows the pass's
// own pointer.
FAKE_CG_API void *cgGetNextTechnique(void *t) { return next_in(&Effect::techniques, t); }
FAKE_CG_API int cgValidateTechnique(void *t) { return t && static_cast<Technique *>(t)->valid; }
FAKE_CG_API const char *cgGetTechniqueName(void *t) { return t ? static_cast<Technique *>(t)->name.c_str() : nullptr; }
FAKE_CG_API void *cgGetFirstPass(void *t) {
  auto *technique = static_cast<Technique *>(t);
  return technique && !technique->passes.empty() ? technique->passes.front().get() : nullptr;
}
FAKE_CG_API void *cgGetNextPass(void *p) {
  if (!p) return nullptr;
  auto *pass = static_cast<Pass *>(p);
  const auto &all = pass->technique->passes;
  // The index is the pass's place in the vector: in a technique of two passes, index 0 leads to 1,
  // and index 1 gives null. The pass is read here, so its effect must still be live.
  return size_t(pass->index + 1) < all.size() ? all[size_t(pass->index + 1)].get() : nullptr;
}
FAKE_CG_API void cgSetPassState(void *p) { record_line("cgSetPassState " + label(p)); }
FAKE_CG_API void cgResetPassState(void *p) { record_line("cgResetPassState " + label(p)); }
FAKE_CG_API void *cgGetFirstEffectParameter(void *e) {
  auto *effect = static_cast<Effect *>(e);
  return effect && !effect->parameters.empty() ? &effect->parameters.front() : nullptr;
}
FAKE_CG_API void *cgGetNextParameter(void *p) { return next_in(&Effect::parameters, p); }
FAKE_CG_API const char *cgGetParameterName(void *p) { return p ? static_cast<Parameter *>(p)->name.c_str() : nullptr; }
// A parameter described without a semantic gives an empty string; null is for a null handle.
FAKE_CG_API const char *cgGetParameterSemantic(void *p) {
  return p ? static_cast<Parameter *>(p)->semantic.c_str() : nullptr;
}
FAKE_CG_API void *cgGetNamedParameterAnnotation(void *p, const char *name) {
  if (!p || !name) return nullptr;
  for (Annotation &a : static_cast<Parameter *>(p)->annotations)
    if (a.name == name) return &a;
  return nullptr;
}
FAKE_CG_API int cgGetAnnotationType(void *a) { return a ? static_cast<Annotation *>(a)->type : 0; }
FAKE_CG_API const char *cgGetStringAnnotationValue(void *a) {
  // An annotation of another kind gives null, even though its text was stored.
  return a && static_cast<Annotation *>(a)->type == 1135 ? static_cast<Annotation *>(a)->text.c_str() : nullptr;
}
FAKE_CG_API void *cgGetNamedSamplerStateAssignment(void *p, const char *name) {
  // "Texture" is the one sampler state known here. For a parameter described without a texture the
  // result is null as well.
  if (!p || !name || std::string(name) != "Texture") return nullptr;
  return static_cast<Parameter *>(p)->texture_state.get();
}
// Null here can also mean that the assignment exists but names a texture parameter the effect does
// not have.
FAKE_CG_API void *cgGetTextureStateAssignmentValue(void *s) {
  return s ? static_cast<StateAssignment *>(s)->texture : nullptr;
}

// ---- the rest of the runtime, which the engine looks up but never calls ----

#define FAKE_CG_UNUSED(name) \
  FAKE_CG_API void name() {}
// These give a name lookup something to find. They take no arguments, log nothing and return
// nothing, so a function whose result is needed must leave this list and get a definition of its
// own above.
FAKE_CG_UNUSED(cgCreateProgramFromFile)
FAKE_CG_UNUSED(cgGetParameterBaseType)
FAKE_CG_UNUSED(cgGetParameterClass)
FAKE_CG_UNUSED(cgGetParameterValues)
FAKE_CG_UNUSED(cgSetParameterValuedr)
FAKE_CG_UNUSED(cgSetParameterValuedc)
FAKE_CG_UNUSED(cgSetParameterValuefr)
FAKE_CG_UNUSED(cgSetParameterValuefc)
FAKE_CG_UNUSED(cgSetParameterValueir)
FAKE_CG_UNUSED(cgSetParameterValueic)
FAKE_CG_UNUSED(cgGetParameterValuedr)
FAKE_CG_UNUSED(cgGetParameterValuedc)
FAKE_CG_UNUSED(cgGetParameterValuefr)
FAKE_CG_UNUSED(cgGetParameterValuefc)
FAKE_CG_UNUSED(cgGetParameterValueir)
FAKE_CG_UNUSED(cgGetParameterValueic)
FAKE_CG_UNUSED(cgGetStringParameterValue)
FAKE_CG_UNUSED(cgSetStringParameterValue)
FAKE_CG_UNUSED(cgGLSetParameter1d)
FAKE_CG_UNUSED(cgGLSetParameter1dv)
FAKE_CG_UNUSED(cgGLSetParameter2dv)
FAKE_CG_UNUSED(cgGLSetParameter3dv)
FAKE_CG_UNUSED(cgGLSetParameter4dv)
FAKE_CG_UNUSED(cgGLGetTextureParameter)
FAKE_CG_UNUSED(cgGLGetTextureEnum)
FAKE_CG_UNUSED(cgGetParameterVariability)
FAKE_CG_UNUSED(cgGetParameterResource)
FAKE_CG_UNUSED(cgGetEffectParameterBySemantic)
FAKE_CG_UNUSED(cgGetParameterBaseResource)
FAKE_CG_UNUSED(cgGetParameterResourceIndex)
FAKE_CG_UNUSED(cgGetResourceString)
FAKE_CG_UNUSED(cgGetFirstTechniqueAnnotation)
FAKE_CG_UNUSED(cgGetFirstPassAnnotation)
FAKE_CG_UNUSED(cgGetFirstParameterAnnotation)
FAKE_CG_UNUSED(cgGetFirstProgramAnnotation)
FAKE_CG_UNUSED(cgGetFirstEffectAnnotation)
FAKE_CG_UNUSED(cgGetNextAnnotation)
FAKE_CG_UNUSED(cgGetNamedTechniqueAnnotation)
FAKE_CG_UNUSED(cgGetNamedPassAnnotation)
FAKE_CG_UNUSED(cgGetNamedProgramAnnotation)
FAKE_CG_UNUSED(cgGetNamedEffectAnnotation)
FAKE_CG_UNUSED(cgIsAnnotation)
FAKE_CG_UNUSED(cgGetAnnotationName)
FAKE_CG_UNUSED(cgGetFloatAnnotationValues)
FAKE_CG_UNUSED(cgGetIntAnnotationValues)
FAKE_CG_UNUSED(cgGetStringAnnotationValues)
FAKE_CG_UNUSED(cgGetBoolAnnotationValues)
FAKE_CG_UNUSED(cgSetStringAnnotation)
FAKE_CG_UNUSED(cgGetTypeString)
FAKE_CG_UNUSED(cgGetFirstStateAssignment)
FAKE_CG_UNUSED(cgGetNamedStateAssignment)
FAKE_CG_UNUSED(cgGetNextStateAssignment)
FAKE_CG_UNUSED(cgGetSamplerStateAssignmentValue)
FAKE_CG_UNUSED(cgGetStateType)
FAKE_CG_UNUSED(cgGetStateName)
FAKE_CG_UNUSED(cgGetNamedState)
FAKE_CG_UNUSED(cgGetFirstState)
FAKE_CG_UNUSED(cgGetNextState)
FAKE_CG_UNUSED(cgGetStateAssignmentState)
FAKE_CG_UNUSED(cgGetSamplerStateAssignmentState)
FAKE_CG_UNUSED(cgGetFirstSamplerState)
FAKE_CG_UNUSED(cgGetFirstSamplerStateAssignment)
