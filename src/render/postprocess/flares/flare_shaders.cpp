/*
** The flare post-process shaders: "lens flares" (glow, halo, rays and
** ghosts around bright pixels or around the lights a light render placed),
** "flares 3d" (the visible lights drawn by one "lens flares" instance, the
** hidden and off-screen ones by another, each pass a nested list run after
** its own light render) and "render lights" (the light render alone).
**
** "lens flares" keeps its model in a state its "shader private data"
** argument names by an opaque handle into module 68's table; a forged or
** stale value resolves to nothing and draws no flare, and the value is never
** archived (read back as null, a fresh load makes a new one). Entries run
** on the thread executing the post-process list.
*/
#include <array>
#include <cstring>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/module.h"
#include "ki/postprocess.h"
#include "ki/shader_kit.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading.h"
#include "ki/shading_utilities.h"
#include "render/postprocess/flares/flare_private.h"
#include "render/postprocess/shaders/postprocess_shader.h"
#include "system/kit/cells.h"

namespace {

constexpr KtVersion k56 = KI_VERSION_KERO56, k60 = KI_VERSION_KERO60, k70 = KI_VERSION_KERO70,
                    k75 = KI_VERSION_KERO75, k76 = KI_VERSION_KERO76, k83 = KI_VERSION_KERO83;
// The type bits for an argument that is both local and predefined. "shader private data" uses
// them, and kv_sp_flare_instance_state later looks that argument up through the
// predefined-argument query.
constexpr KtNat32 kPredefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
// Set by the load entries of "lens flares" and "flares 3d". "render lights" has no load entry and
// does not set it.
constexpr KtNat32 kLightsFlag = 0x200u;  // flag word 3: wants the "render lights" companion
constexpr KtNat32 kFlagWord = 3;

// ---- "lens flares" ----


constexpr KtNat32 kLensValues[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 101};
// Parallel to kLensValues, so a name and its value share an index: "custom" is the tenth name and
// stands for 101, not 9. Keep both in step with kLensMap, which repeats the same pairs for the old
// text argument.
constexpr const char *kLensNames[] = {"standard",  "lens35", "lens50", "lens105", "polygon",
                                      "polygon35", "polygon50", "star4", "spark",  "custom"};
// Parallel to kShapeNames, and the same pairs as kShapeMap.
constexpr KtNat32 kShapeValues[] = {0, 1, 2, 3};
constexpr const char *kShapeNames[] = {"none", "circle", "polygon", "arc polygon"};
constexpr KtNat32 kRaysValues[] = {0, 1, 2, 3, 4};
constexpr const char *kRaysNames[] = {"none", "random", "regular", "mixed", "semi-regular"};

// The range has a floor of 0 and no ceiling, so colours brighter than 1 are legal. The 0 to 1 hint
// below does not narrow that.
constexpr LimitSpec kColourRange = Limits3(0, kUnbounded, true, false);
constexpr LimitSpec kColourHint = Limits3(0, 1);
// A floor with no ceiling: the lower end is enforced, the upper one is not.
constexpr LimitSpec AtLeast(double lo) { return Limits(lo, kUnbounded, true, false); }

constexpr ParamSpec F(const char *n, double v, KtVersion ver, KtNat32 uid, LimitSpec range = {}) {
  return Local(1, n, Float(v), ver, uid).with_range(range);
}
// The default of 1 is "circle", the same value kShapeMap falls back to for an unknown name.
constexpr ParamSpec Shape(const char *n, KtNat32 uid) {
  return Local(1, n, Enum(1), k76, uid).with_enum({kShapeValues, kShapeNames});
}
constexpr ParamSpec C(const char *n, double r, double g, double b, KtNat32 uid) {
  return Local(1, n, Colour(r, g, b), k60, uid).with_range(kColourRange).with_hint(kColourHint);
}

// The order matters. The first 34 entries, up to but not including "lights only", are the flare
// record in its own order, since record_of and write_record walk them by index. A name declared
// twice is one argument in two forms: the enum or ranged colour in current use, and near the end
// the k56 form it replaced.
constexpr ParamSpec kParams[] = {
    Local(1, "lens", Enum(0), k76, 58).with_enum({kLensValues, kLensNames}),
    F("fov", 50, k56, 59, Limits(1, 179)),
    F("size range", 5, k56, 60, AtLeast(1)),
    F("intensity", 1, k56, 61),
    F("rotation", 0, k56, 62, Limits(0, 360)),
    F("glow radius", 8, k56, 63, Limits(1, 179)),
    Shape("glow shape", 64),
    C("glow colour", 1, 0.4, 0.6, 65),
    F("glow focus", 1, k56, 66, Limits(0, 1)),
    F("glow factor", 1, k56, 67, Limits(0, 10)),
    Local(1, "iris blades", Nat(6), k56, 68).with_range(Limits(3, 30)),
    F("iris blade shape", 1, k56, 69, Limits(1, 1000000)),
    Shape("halo shape", 70),
    F("halo radius", 9, k56, 71, Limits(1, 179)),
    F("halo width", 2, k56, 72, Limits(0.1, 179)),
    C("halo colour", 1, 0.5, 0.5, 73),
    F("halo factor", 0.3, k56, 74, Limits(0, 10)),
    Local(1, "rays type", Enum(1), k76, 75).with_enum({kRaysValues, kRaysNames}),
    Shape("rays shape", 76),
    Local(1, "rays count", Nat(4), k56, 77).with_range(Limits(1, 100)),
    C("rays colour", 1, 1, 1, 78),
    F("rays factor", 0.5, k56, 79, Limits(0, 10)),
    F("rays contrast", 0, k56, 80, Limits(0, 1)),
    F("rays range", 0.7, k56, 81, Limits(0, 10)),
    F("rays rotation", 0, k56, 82, Limits(0, 360)),
    Local(1, "ghosts", Nat(1), k56, 83).with_range(Limits(0, 100)),
    Shape("ghosts shape", 84),
    F("ghosts factor", 1, k56, 85, Limits(0, 10)),
    F("ghosts min radius", 1, k56, 86, Limits(0.1, 179)),
    F("ghosts max radius", 7, k56, 87, Limits(0.1, 179)),
    F("min intensity", 10, k56, 88, Limits(1, 1000000)),
    F("max intensity", 1000, k56, 89, Limits(1, 1000000)),
    Local(1, "check depth", Bool(false), k56, 90),
    Local(1, "clamp colour", Bool(true), k56, 91),
    Local(1, "lights only", Bool(false), k83, 92),
    Local(kPredefined, "shader private data", Null(KI_TYPE_GENERIC_PTR), k56, 10),
    Local(1, "lens", Text("standard"), k56, 93),
    Local(1, "glow shape", Text("circle"), k56, 94),
    Local(1, "glow colour", Colour(1, 0.4, 0.6), k56, 95),
    Local(1, "halo shape", Text("circle"), k56, 96),
    Local(1, "halo colour", Colour(1, 0.5, 0.5), k56, 97),
    Local(1, "rays type", Text("random"), k56, 98),
    Local(1, "rays shape", Text("circle"), k56, 99),
    Local(1, "rays colour", Colour(1, 1, 1), k56, 100),
    Local(1, "ghosts shape", Text("circle"), k56, 101),
};
// Looks an argument up by name at compile time. The second number picks a later declaration of the
// same name: kArg("lens") is 0, the enum, while kArg("lens", 1) is 36, the old text.
constexpr ParamIndices kArg{kParams};

// A variable template, so that each old and new index pair gets an array of its own for kHistories
// to name inline.
template <KtNat32 Old, KtNat32 New>
constexpr KtNat32 kPair[] = {Old, New};  // oldest first
constexpr HistorySpec kHistories[] = {
    {kPair<kArg("lens", 1), kArg("lens")>},          {kPair<kArg("glow shape", 1), kArg("glow shape")>},
    {kPair<kArg("glow colour", 1), kArg("glow colour")>}, {kPair<kArg("halo shape", 1), kArg("halo shape")>},
    {kPair<kArg("halo colour", 1), kArg("halo colour")>}, {kPair<kArg("rays type", 1), kArg("rays type")>},
    {kPair<kArg("rays shape", 1), kArg("rays shape")>}, {kPair<kArg("rays colour", 1), kArg("rays colour")>},
    {kPair<kArg("ghosts shape", 1), kArg("ghosts shape")>},
};
constexpr const char *kBuffers[] = {"Bi", "Bo"};

// The kinds of the arguments the record holds, in record order: those
// before "lights only", by their defaults' types.
enum class Kind : KtNat8 { kEnum, kNat, kFloat, kColour, kBool };
// Used only to build kKinds at compile time, where reaching the throw is a compile error. Placing
// a text or pointer argument before "lights only" therefore stops the build instead of corrupting
// the record.
constexpr Kind KindOf(const ParamSpec &p) {
  switch (p.fallback.type) {
    case KI_TYPE_ENUM: return Kind::kEnum;
    case KI_TYPE_NAT32: return Kind::kNat;
    case KI_TYPE_FLOAT: return Kind::kFloat;
    case KI_TYPE_COLOUR: return Kind::kColour;
    case KI_TYPE_BOOLEAN: return Kind::kBool;
    default: throw "the flare record holds no argument of this type";
  }
}
// One kind per record argument. Its length is the index of "lights only", 34, so moving that
// argument changes what the record covers.
constexpr auto kKinds = [] {
  std::array<Kind, kArg("lights only")> k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = KindOf(kParams[i]);
  return k;
}();

// Packs the argument cells into the record as consecutive 32-bit words. Of the 34 arguments 31
// take one word and the three colours take three each, 31 + 9 = 40, which is the size of the
// array. An argument added before "lights only" needs more words here, in write_record and in
// KtFlareParams.
KtFlareParams record_of(const KtShaderData &d) noexcept {
  KtNat32 words[40] = {};
  KtNat32 w = 0;
  for (KtNat32 i = 0; i < std::size(kKinds); ++i) {
    const KtData &cell = d.args[i];
    if (kKinds[i] == Kind::kColour) {
      KtFloat c[3] = {cell.value.f[0], cell.value.f[1], cell.value.f[2]};
      // Colours enter the record with the global gamma applied. write_record applies the inverse,
      // so the cells stay in the user's terms.
      KiShadeApplyGlobalGamma(c);
      std::memcpy(&words[w], c, sizeof c);
      w += 3;
    } else if (kKinds[i] == Kind::kBool) {
      // Booleans are widened to a whole word holding exactly 0 or 1, because each record field is
      // one word.
      words[w++] = cell.value.boolean ? 1 : 0;
    } else {
      // Enum, natural and float cells share this path, since the union's 32 bits are copied
      // without conversion.
      words[w++] = cell.value.n32;  // floats by their bits
    }
  }
  KtFlareParams p;
  std::memcpy(&p, words, sizeof p);
  return p;
}

// The reverse of record_of, used when the flare code has changed the parameters. It walks the same
// kinds in the same order and rebuilds each cell with its type tag. This copy is sized by the word
// array and the one in record_of by the struct, so the record must be exactly 160 bytes.
void write_record(KtShaderData &d, const KtFlareParams &p) noexcept {
  KtNat32 words[40];
  std::memcpy(words, &p, sizeof words);
  KtNat32 w = 0;
  for (KtNat32 i = 0; i < std::size(kKinds); ++i) {
    KtData &cell = d.args[i];
    switch (kKinds[i]) {
      case Kind::kColour: {
        KtFloat c[3];
        std::memcpy(c, &words[w], sizeof c);
        // Undoes the gamma record_of applied. Without it, each write back would shift the colours,
        // and the next uniforms call would apply the gamma again on top.
        KvShadeApplyGlobalInverseGamma(c);
        cell = kv_cell_triple(KI_TYPE_COLOUR, c[0], c[1], c[2]);
        w += 3;
        break;
      }
      case Kind::kBool: cell = kv_cell_boolean(words[w++] ? 1 : 0); break;
      case Kind::kEnum: cell = kv_cell_enum(words[w++]); break;
      case Kind::kNat: cell = kv_cell_nat32(words[w++]); break;
      case Kind::kFloat: {
        KtFloat f;
        std::memcpy(&f, &words[w++], sizeof f);
        cell = kv_cell_float(f);
        break;
      }
    }
  }
}

// The argument holds a handle, not the state's address, so it must go through the lookup every
// time and never be cast. Null means there is no state.
KtFlareState *state_of(const KtShaderData &d) noexcept {
  return kv_sp_flare_state(d.args[kArg("shader private data")].value.ptr);
}

// Stores the handle even when the load fails. It starts as null, and flares_uniforms reads a null
// handle as a load that ran out of memory.
KtStatus flares_load(KtShaderData &d) noexcept {
  void *handle = nullptr;
  const KtStatus s = kv_sp_flare_load(&handle);
  ArgCell(d, kArg("shader private data")) = kv_cell_pointer(KI_TYPE_GENERIC_PTR, handle);
  // Or-ed in, so that other bits of the flag word survive.
  d.flags[kFlagWord] |= kLightsFlag;
  return s;
}

KtStatus flares_unload(KtShaderData &d) noexcept {
  const KtStatus s = kv_sp_flare_unload(d.args[kArg("shader private data")].value.ptr);
  // Clears the handle whatever the unload returned, so that a later lookup cannot use the old
  // value.
  ArgCell(d, kArg("shader private data")) = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  return s;
}

// Hands the arguments over to the state before rendering: the full and preview entries receive
// only the state and never read the arguments themselves. A null state skips the flare code and
// becomes an error status. The status is both recorded for the execution and returned.
KtStatus flares_uniforms(KtShaderData &d) noexcept {
  KiShaderGetGlobals();
  KtFlareParams p = record_of(d);
  KtBoolean write_back = 0;
  KtFlareState *state = state_of(d);
  // No state at all: the load ran out of memory, and the instance cannot render.
  const KtStatus missing = d.args[kArg("shader private data")].value.ptr ? KtStatus(KI_STATUS_BAD_ARGUMENT)
                                                                          : KtStatus(KI_STATUS_NO_MEMORY);
  // "lights only" travels beside the record because it lies just past the record's last argument.
  const KtStatus s = state ? kv_sp_flare_uniforms(&p, ArgBool(d, kArg("lights only")), state, &write_back) : missing;
  // Only a successful call that asked for it changes the user's arguments; otherwise p is dropped.
  if (s == KI_STATUS_OK && write_back) write_record(d, p);
  kv_sp_set_exec_status(s);
  return s;
}

// Returns OK whatever happens. The real result travels through the execution status, as in
// flares_preview.
KtStatus flares_full(ShadeContext &c) noexcept {
  kv_sp_set_exec_status(kv_sp_flare_full(state_of(c.data)));
  return KI_STATUS_OK;
}
KtStatus flares_preview(ShadeContext &c) noexcept {
  kv_sp_set_exec_status(kv_sp_flare_preview(state_of(c.data)));
  return KI_STATUS_OK;
}

struct Mapping {
  const char *name;  // null closes the table
  KtNat32 value;
};
// The closing entry carries the value for unknown names: 0, "standard", for lenses, and 1,
// "circle" or "random", in the two tables below.
constexpr Mapping kLensMap[] = {{"standard", 0}, {"lens35", 1},    {"lens50", 2}, {"lens105", 3},
                                {"polygon", 4},  {"polygon35", 5}, {"polygon50", 6}, {"star4", 7},
                                {"spark", 8},    {"custom", 101},  {nullptr, 0}};
constexpr Mapping kShapeMap[] = {{"none", 0}, {"circle", 1}, {"polygon", 2}, {"arc polygon", 3}, {nullptr, 1}};
constexpr Mapping kRaysMap[] = {{"none", 0},  {"random", 1},       {"regular", 2},
                                {"mixed", 3}, {"semi-regular", 4}, {nullptr, 1}};

// The value of the first entry named as the string, else the closing entry's.
KtNat32 sp_lens_flares_get_mapping(const Mapping *table, const char *name) noexcept {
  // The match is exact and case-sensitive. A null name matches nothing and runs on to the closing
  // entry. With kRaysMap "mixed" gives 3, while "Mixed" or null gives 1.
  for (; table->name; ++table)
    if (name && std::strcmp(table->name, name) == 0) return table->value;
  return table->value;
}

// Translates the six k56 text arguments into their enum successors, so an old "star4" becomes 7.
// The three colour arguments are absent because their old and new forms have the same type and
// need no translation.
KtStatus flares_adaptor(KtShaderData &d) noexcept {
  const struct {
    KtNat32 to, from;
    const Mapping *table;
  } maps[] = {{kArg("lens"), kArg("lens", 1), kLensMap},
              {kArg("glow shape"), kArg("glow shape", 1), kShapeMap},
              {kArg("halo shape"), kArg("halo shape", 1), kShapeMap},
              {kArg("rays shape"), kArg("rays shape", 1), kShapeMap},
              {kArg("ghosts shape"), kArg("ghosts shape", 1), kShapeMap},
              {kArg("rays type"), kArg("rays type", 1), kRaysMap}};
  for (const auto &m : maps)
    ArgCell(d, m.to) = kv_cell_enum(sp_lens_flares_get_mapping(m.table, ArgCell(d, m.from).value.str));
  return KI_STATUS_OK;
}

constexpr KtNat32 kFlareFeatures[] = {254, 224};
KtStatus ki_adaptor_function_lens_flares_postprocess_56r(KtShaderData *d) noexcept { return DataEntry<flares_adaptor>(d); }
// Registered for k56, the version whose text arguments the adaptor reads.
constexpr AdaptorSpec kFlareAdaptors[] = {{ki_adaptor_function_lens_flares_postprocess_56r, k56}};
const ShaderSpec kLensFlares = PostprocessShader(
    {.name = "lens flares", .version = k56, .params = kParams, .histories = kHistories, .globals = kBuffers,
     .mode = 19, .preview = ShadeEntry<flares_preview>, .full = ShadeEntry<flares_full>,
     .uniforms_entry = DataEntry<flares_uniforms>, .load = DataEntry<flares_load>,
     .unload = DataEntry<flares_unload>, .adaptors = kFlareAdaptors, .features = kFlareFeatures});

// ---- controls saved and put back ----

struct SavedFlareControls {
  // Holds the flare constant and the light selection while a shader runs the light render with its
  // own values. Construction takes the snapshot, so it must come before the first set_constant or
  // set_mask. There is no destructor to put things back: each user calls restore() itself.
  KtData constant{}, mask{};
  KtStatus read = KI_STATUS_OK;
  SavedFlareControls() noexcept {
    read |= KiControlGet(KI_CONTROL_POSTPROCESS_FLARE_CONSTANT, &constant);
    read |= KiControlGet(KI_CONTROL_POSTPROCESS_LIGHT_SELECTION, &mask);
  }
  KtStatus restore() noexcept {
    // If either read failed, its cell is still empty, so neither control is written. That still
    // counts as OK, since the failure is not one of putting back.
    if (read) return KI_STATUS_OK;
    return KiControlSet(KI_CONTROL_POSTPROCESS_FLARE_CONSTANT, &constant) |
           KiControlSet(KI_CONTROL_POSTPROCESS_LIGHT_SELECTION, &mask);
  }
};

// The light render drops a light whose colour channels are all below 1 / constant, and multiplies
// the rest by the constant. With 1000, a channel of 0.001 just passes and is stored as 1.
KtStatus set_constant(KtFloat v) noexcept {
  KtData cell = kv_cell_float(v);
  return KiControlSet(KI_CONTROL_POSTPROCESS_FLARE_CONSTANT, &cell);
}
// Selects which classes of light the next light render stores. A light is kept when its class
// shares a bit with the mask.
KtStatus set_mask(KtNat32 v) noexcept {
  KtData cell = kv_cell_word(KI_TYPE_BITFIELD, v);
  return KiControlSet(KI_CONTROL_POSTPROCESS_LIGHT_SELECTION, &cell);
}

// ---- "flares 3d" ----

constexpr KtNat32 kFlareCaps[] = {15, 224};
constexpr KtNat32 kPostCaps[] = {15};
// The flare arguments come in three generations and the constant in two. The current constant has
// a floor of 0.000001, which keeps the light render's 1 / constant finite.
constexpr ParamSpec kParams3[] = {
    Local(1, "visible flare", Null(KI_TYPE_SHADER), k75, 58, KI_TYPE_SHADER).with_enum({kFlareCaps, {}}),
    Local(1, "hidden flare", Null(KI_TYPE_SHADER), k75, 59, KI_TYPE_SHADER).with_enum({kFlareCaps, {}}),
    Local(1, "flare const", Float(1000), k60, 60).with_range(AtLeast(0.000001)).with_hint(Limits(10, 10000)),
    Local(1, "flare const", Float(1000), k56, 65),
    Local(1, "visible flare", Null(KI_TYPE_SHADER), k60, 61, KI_TYPE_SHADER).with_enum({kPostCaps, {}}),
    Local(1, "hidden flare", Null(KI_TYPE_SHADER), k60, 62, KI_TYPE_SHADER).with_enum({kPostCaps, {}}),
    Local(1, "visible flare", Null(KI_TYPE_SHADER), k56, 63, KI_TYPE_SHADER),
    Local(1, "hidden flare", Null(KI_TYPE_SHADER), k56, 64, KI_TYPE_SHADER),
};
constexpr ParamIndices kArg3{kParams3};
// Oldest first: the k56 argument at index 6, the k60 one at 4, then the current one at 0.
constexpr KtNat32 kVisibleHistory[] = {kArg3("visible flare", 2), kArg3("visible flare", 1), kArg3("visible flare")};
constexpr KtNat32 kHiddenHistory[] = {kArg3("hidden flare", 2), kArg3("hidden flare", 1), kArg3("hidden flare")};
constexpr KtNat32 kConstHistory[] = {kArg3("flare const", 1), kArg3("flare const")};
const HistorySpec kHistories3[] = {{kVisibleHistory}, {kHiddenHistory}, {kConstHistory}};

KtStatus flares3d_load(KtShaderData &d) noexcept {
  d.flags[kFlagWord] |= kLightsFlag;
  return KI_STATUS_OK;
}

// Checks both flares before giving up, so a user who set neither gets both messages at once. The
// entry still returns OK; the failure is left in the execution status, and flares3d then does
// nothing.
KtStatus flares3d_uniforms(KtShaderData &d) noexcept {
  KiShaderGetGlobals();
  KtStatus s = KI_STATUS_OK;
  if (!ArgPointer<void>(d, kArg3("visible flare")))
    s |= kv_sp_report(KI_STATUS_BAD_ARGUMENT, KV_SP_MSG_NO_VISIBLE_FLARE);
  if (!ArgPointer<void>(d, kArg3("hidden flare"))) s |= kv_sp_report(KI_STATUS_BAD_ARGUMENT, KV_SP_MSG_NO_HIDDEN_FLARE);
  if (s) kv_sp_set_exec_status(KI_STATUS_BAD_ARGUMENT);
  return KI_STATUS_OK;
}

// Visible lights by one flare, hidden and off-screen ones by the other, each
// pass a nested list run; the list and both controls come back.
KtStatus actual_shader_function(KtShader visible, KtShader hidden, KtNat32 run_id, KtFloat constant) noexcept {
  SavedFlareControls saved;
  // Both passes replace the current list, which is the caller's, so it is kept here and set again
  // at the end.
  KtShaderRef previous = KiPostprocessListGet();
  const KtStatus s1 = set_constant(constant);
  KtStatus s2 = set_mask(KV_SP_LIGHT_VISIBLE);
  // The lights must be rendered before the list runs, since this fills the pixel buffer the flare
  // shader draws from.
  s2 |= KiExecute(KI_EXECUTE_POSTPROCESS_LIGHTS);
  KtShaderRef one = KiShaderReferenceCreate(visible);
  // Starting at NO_MEMORY covers a failed reference creation: the block below is skipped and this
  // status is what the caller gets.
  KtStatus s3 = KI_STATUS_NO_MEMORY, s4 = KI_STATUS_OK, s5 = KI_STATUS_OK;
  if (one) {
    s3 = KiPostprocessListSet(one);
    // Run with the caller's own execute id, so a preview stays a preview in the nested list.
    if (!s3) s3 = KiExecute(run_id);
    // Hidden and off screen together complement the first mask. The light render never combines
    // visible with either of them, so no light is drawn in both passes. A light both off screen
    // and blocked carries both bits and is still stored once.
    s4 = set_mask(KV_SP_LIGHT_HIDDEN | KV_SP_LIGHT_OFF_SCREEN);
    // The same reference is reused for the second pass, with just its shader swapped.
    one->shader = hidden;
    // Each light render destroys the previous pixel buffer and installs a new one, so the first
    // flare must have finished drawing by now.
    s4 |= KiExecute(KI_EXECUTE_POSTPROCESS_LIGHTS);
    s5 = KiPostprocessListSet(one);
    if (!s5) s5 = KiExecute(run_id);
  }
  // The caller's list goes back before the temporary reference is destroyed; the other order would
  // leave the current list pointing at a dead node.
  KiPostprocessListSet(previous);
  if (one) KiShaderReferenceDestroy(one, 0);
  saved.restore();
  // Status values are bit sets, so or-ing them keeps every failure. An error in the first pass
  // does not stop the second.
  return s1 | s2 | s3 | s4 | s5;
}

// Shared by full and preview, which differ only in the execute id they hand down.
KtStatus flares3d(KtShaderData &d, KtNat32 run) noexcept {
  auto *visible = ArgPointer<_KtShader>(d, kArg3("visible flare"));
  auto *hidden = ArgPointer<_KtShader>(d, kArg3("hidden flare"));
  if (!visible || !hidden) return KI_STATUS_OK;  // the uniforms reported it
  kv_sp_set_exec_status(actual_shader_function(visible, hidden, run, ArgFloat(d, kArg3("flare const"))));
  return KI_STATUS_OK;
}
KtStatus flares3d_full(ShadeContext &c) noexcept { return flares3d(c.data, KI_EXECUTE_POSTPROCESS_FULL); }
KtStatus flares3d_preview(ShadeContext &c) noexcept { return flares3d(c.data, KI_EXECUTE_POSTPROCESS); }

constexpr KtNat32 kFlares3dFeatures[] = {254};
const ShaderSpec kFlares3d = PostprocessShader(
    {.name = "flares 3d", .version = k56, .params = kParams3, .histories = kHistories3, .flag_word_4 = 16,
     .mode = 19, .preview = ShadeEntry<flares3d_preview>, .full = ShadeEntry<flares3d_full>,
     .uniforms_entry = DataEntry<flares3d_uniforms>, .load = DataEntry<flares3d_load>, .unload = NothingToDo,
     .features = kFlares3dFeatures});

// ---- "render lights" ----

enum class UniL { mask, count };
constexpr KtNat32 kSelectValues[] = {0, 1};
constexpr ParamSpec kParamsL[] = {
    Local(1, "lights select", Enum(0), k70, 58).with_enum({kSelectValues, {}}),
    Local(1, "flare constant", Float(1000), k56, 60).with_range(AtLeast(0)),
    Local(1, "visible", Text("visible"), k56, 59),
};
constexpr ParamIndices kArgL{kParamsL};
// The old text argument at index 2, then the enum at index 0 that replaced it.
constexpr KtNat32 kSelectHistory[] = {kArgL("visible"), kArgL("lights select")};
const HistorySpec kHistoriesL[] = {{kSelectHistory}};
// Starts at 1, the visible class, until lights_uniforms computes the mask.
const UniformSpec kUniformsL[] = {Internal(KI_TYPE_INT32, Int(1))};
// Each UniL name before count needs a row in kUniformsL at the same position; this catches a
// missing one.
static_assert(ArgCount<UniL>() == std::size(kUniformsL));

// Turns the selection into the mask render_lights uses: 0 gives visible, 1 gives hidden with off
// screen. A larger value leaves the mask as it was, and is reported along with the old text
// argument if that holds a string.
KtStatus lights_uniforms(KtShaderData &d) noexcept {
  KiShaderGetGlobals();
  const KtNat32 select = ArgNat(d, kArgL("lights select"));
  if (select <= 1) {
    UniformCell(d, UniL::mask) = kv_cell_int32(select == 0 ? KtInt32(KV_SP_LIGHT_VISIBLE)
                                                           : KtInt32(KV_SP_LIGHT_HIDDEN | KV_SP_LIGHT_OFF_SCREEN));
    kv_sp_set_exec_status(KI_STATUS_OK);
  } else if (const char *old = ArgCell(d, kArgL("visible")).value.str) {
    kv_sp_set_exec_status(kv_sp_report(KI_STATUS_BAD_ARGUMENT, KV_SP_MSG_LIGHTS_SELECT, old));
  } else {
    kv_sp_set_exec_status(KI_STATUS_OK);
  }
  return KI_STATUS_OK;
}

// Runs the light render alone, with no nested list. The flare sources it stores stay in the
// post-process context after the controls are put back, ready for a flare shader later in the
// list.
KtStatus render_lights(ShadeContext &c) noexcept {
  SavedFlareControls saved;
  set_constant(ArgFloat(c.data, kArgL("flare constant")));
  set_mask(KtNat32(UniformCell(c.data, UniL::mask).value.i32));
  KiExecute(KI_EXECUTE_POSTPROCESS_LIGHTS);  // it reports its own failures
  saved.restore();
  return KI_STATUS_OK;
}

KtStatus lights_adaptor(KtShaderData &d) noexcept {
  const char *v = ArgCell(d, kArgL("visible")).value.str;
  // Only the exact text "visible" selects 0. Anything else, null included, selects the hidden and
  // off-screen lights.
  ArgCell(d, kArgL("lights select")) = kv_cell_enum(v && std::strcmp(v, "visible") == 0 ? 0 : 1);
  return KI_STATUS_OK;
}

constexpr KtNat32 kLightsFeatures[] = {252};
KtStatus ki_adaptor_function_render_lights_postprocess_56r(KtShaderData *d) noexcept { return DataEntry<lights_adaptor>(d); }
constexpr AdaptorSpec kLightsAdaptors[] = {{ki_adaptor_function_render_lights_postprocess_56r, k56}};
const ShaderSpec kRenderLights = PostprocessShader(
    {.name = "render lights", .version = k56, .params = kParamsL, .histories = kHistoriesL,
     .uniforms = kUniformsL, .mode = 19, .shade = ShadeEntry<render_lights>,
     .uniforms_entry = DataEntry<lights_uniforms>, .adaptors = kLightsAdaptors, .features = kLightsFeatures});

}  // namespace

// Finds the state behind a "lens flares" instance for code that holds just the shader. Null comes
// back for a null shader, another class or name, an absent argument, or a handle that no longer
// resolves. The state belongs to the instance and goes away with its unload, so callers should not
// keep the pointer.
const KtFlareState *kv_sp_flare_instance_state(KtShader shader) noexcept {
  KtNat32 cls = 0, count = 0;
  const char *name = nullptr;
  const char *const *args = nullptr;
  if (!shader || KiShaderEnquire(shader, &cls, &name, &count, &args) != KI_STATUS_OK ||
      cls != KI_SHADER_CLASS_POSTPROCESS || !name || std::strcmp(name, "lens flares") != 0)
    return nullptr;
  KtData value{};
  KtBoolean found = 0;
  // The enquiry above had to return exactly OK, whereas here a mere warning is tolerated. The
  // found flag is tested separately because a call can succeed without finding the argument.
  if (KI_FAILED(KiShaderGetPredefinedArg(shader, "shader private data", &value, &found)) || !found) return nullptr;
  return kv_sp_flare_state(value.value.ptr);
}

KV_SHADER_ENTRIES(lens_flares_postprocess, kLensFlares)
KV_SHADER_ENTRIES(flares_3d_postprocess, kFlares3d)
KV_SHADER_ENTRIES(render_lights_postprocess, kRenderLights)
KtStatus kvs_lens_flares_postprocess() noexcept { return RegisterShader(KV_SHADER(lens_flares_postprocess)); }
KtStatus kvs_flares_3d_postprocess() noexcept { return RegisterShader(KV_SHADER(flares_3d_postprocess)); }
KtStatus kvs_render_lights_postprocess() noexcept { return RegisterShader(KV_SHADER(render_lights_postprocess)); }
