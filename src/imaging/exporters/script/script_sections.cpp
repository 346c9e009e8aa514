/*
** The script writer's sections: shaders with the arguments that differ
** from their 8.3 defaults, typed data lines that fill the script's `adv`
** cell, shader lists, materials and their bindings, lights with the
** primitives area lights hold, light groups, the background, foreground
** and view, and analytic surface primitives through the implicit-surface
** query. Texts from scenes go out quoted and escaped (export_text.h): a
** text with a control character is refused, never written raw.
*/
#include <cmath>
#include <cstring>

#include "imaging/exporters/script/script_private.h"
#include "imaging/exporters/text/export_text.h"
#include "ki/analytic_ids.h"
#include "ki/collection.h"
#include "ki/data.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_environment.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_material.h"
#include "ki/shading_pixels.h"
#include "ki/surfaces_ids.h"
#include "ki/view.h"

namespace {

// Writes the parts of the script that follow the geometry, and the creation lines for analytic
// surfaces. Objects go by the names kv_ge_ptr_to_str gives, so a creation line and a later use
// agree. Shaders and materials are entered in the run's tables when first met, which keeps shared
// ones to a single definition. Shader arguments pass through the script's one adv variable: a data
// line fills it and the following line uses it, so nothing may refill it in between. The functions
// called from outside turn exceptions, such as those from string building, into a no-memory
// status.
constexpr KtNat32 kParameterListVersion = 0x8030000u;

// The names end in a blank so that the quoted shader name can follow directly. A class not listed
// gives null, which output_shader answers with KI_STATUS_INVALID.
const char *class_constant(KtNat32 id) noexcept {
  switch (id) {
    case KI_SHADER_CLASS_COLOUR: return "KI_SHADER_CLASS_COLOUR ";
    case KI_SHADER_CLASS_REFLECTANCE: return "KI_SHADER_CLASS_REFLECTANCE ";
    case KI_SHADER_CLASS_TRANSPARENCY: return "KI_SHADER_CLASS_TRANSPARENCY ";
    case KI_SHADER_CLASS_DISPLACEMENT: return "KI_SHADER_CLASS_DISPLACEMENT ";
    case KI_SHADER_CLASS_TEXTURE_SPACE: return "KI_SHADER_CLASS_TEXTURE_SPACE ";
    case KI_SHADER_CLASS_FOREGROUND: return "KI_SHADER_CLASS_FOREGROUND ";
    case KI_SHADER_CLASS_BACKGROUND: return "KI_SHADER_CLASS_BACKGROUND ";
    case KI_SHADER_CLASS_LIGHT: return "KI_SHADER_CLASS_LIGHT ";
    case KI_SHADER_CLASS_REFLECTANCE_USE: return "KI_SHADER_CLASS_REFLECTANCE_USE ";
    case KI_SHADER_CLASS_FILTER: return "KI_SHADER_CLASS_FILTER ";
    case KI_SHADER_CLASS_TONE: return "KI_SHADER_CLASS_TONE ";
    case KI_SHADER_CLASS_DICTIONARY: return "KI_SHADER_CLASS_DICTIONARY ";
    case KI_SHADER_CLASS_PIPELINE: return "KI_SHADER_CLASS_PIPELINE ";
    case KI_SHADER_CLASS_VERTEX: return "KI_SHADER_CLASS_VERTEX ";
    case KI_SHADER_CLASS_POSTPROCESS: return "KI_SHADER_CLASS_POSTPROCESS ";
    default: return nullptr;
  }
}

std::string nm(const void *p) { return kv_ge_ptr_to_str(p); }

KtStatus output_shader(KtShader shader);

// kv_ge_output_data: the line that fills `adv` with the cell's value.
KtStatus output_data(const KtData *cell) {
  if (!cell) return kv_ge_out("\n");
  std::string line;
  if (cell->type == KI_TYPE_STRING) {
    line = "KiDataSetString adv ";
    // The line is assembled in memory before any of it is sent, so a refused string leaves no
    // half-written line in the script.
    const KtStatus s = kv_ex_append_quoted(line, cell->value.str, KI_MODULE_GEOMETRY_OUTPUT,
                                           KI_GEOMETRY_OUTPUT_MSG_BAD_TEXT);
    if (s) return s;
    return kv_ge_out(line + "\n");
  }
  KtStatus status = KI_STATUS_OK;
  std::string value;
  switch (cell->type) {
    case KI_TYPE_INT32: case KI_TYPE_NAT32: case KI_TYPE_ENUM: case KI_TYPE_BITFIELD:
      kv_ex_append(value, "%d", cell->value.i32);
      break;
    case KI_TYPE_FLOAT: kv_ex_append(value, "%f", double(cell->value.f32)); break;
    case KI_TYPE_DOUBLE: kv_ex_append(value, "%lf", cell->value.f64); break;
    case KI_TYPE_BOOLEAN: value = cell->value.boolean ? "TRUE" : "FALSE"; break;
    case KI_TYPE_COLOUR: case KI_TYPE_VECTOR: case KI_TYPE_POINT:
      kv_ex_append(value, "[%f, %f, %f]", double(cell->value.f[0]), double(cell->value.f[1]), double(cell->value.f[2]));
      break;
    case KI_TYPE_GENERIC_PTR: value = nm(cell->value.ptr); break;
    case KI_TYPE_SHADER:
      // The nested shader goes out before this cell's own line for two reasons: the line refers to
      // it by name, and its arguments refill adv, which must end up holding this cell's value.
      status = output_shader(static_cast<KtShader>(cell->value.ptr));
      value = nm(cell->value.ptr);
      break;
    default: value = "# unsuported data type"; break;
  }
  line = "KiDataSet";
  if (!KI_FAILED(status)) {
    const char *type = KiDataGetTypeName(cell);
    // The setter's name is built from the type name without its first two characters. The length
    // test keeps type + 2 inside the string.
    if (type && std::strlen(type) > 2) line += type + 2;
  }
  line += " adv ";
  line += value;
  return status | kv_ge_out(line + "\n");
}

// Writes the creation line, then a pair of lines for an argument that needs setting: one fills
// adv, the next hands adv to the shader. A null shader, one already in the table or one without a
// prototype writes nothing and returns OK.
KtStatus output_shader(KtShader shader) {
  if (!shader) return KI_STATUS_OK;
  if (kv_ge_in(kGeShaders, shader)) return KI_STATUS_OK;
  // Entered before its arguments are visited, so a shader that can be reached through its own
  // arguments is found in the table the second time and the recursion ends.
  kv_ge_store(kGeShaders, shader);
  KtShaderPrototype proto = KiShaderGetShaderPrototype(shader);
  if (!proto) return KI_STATUS_OK;
  KtData class_cell{}, name_cell{}, params{}, version{};
  version.type = KI_TYPE_ENUM;
  version.value.n32 = kParameterListVersion;
  KtStatus status = KiShaderPrototypeEnquire(proto, KI_SHADER_PROTO_CLASS, nullptr, &class_cell);
  status |= KiShaderPrototypeEnquire(proto, KI_SHADER_PROTO_NAME, nullptr, &name_cell);
  if (KI_FAILED(status)) return status;
  if (!name_cell.value.str) return KI_STATUS_INVALID;
  // This query takes the version cell as its input, so version has to be filled beforehand.
  status = KiShaderPrototypeEnquire(proto, KI_SHADER_PROTO_PARAMETERS, &version, &params);
  if (KI_FAILED(status)) return status;
  const std::string name = nm(shader);
  const char *constant = class_constant(class_cell.value.n32);
  std::string line = name + " = KiShaderCreate ";
  if (constant) line += constant;
  if (KtStatus s = kv_ex_append_quoted(line, name_cell.value.str, KI_MODULE_GEOMETRY_OUTPUT,
                                       KI_GEOMETRY_OUTPUT_MSG_BAD_TEXT))
    return s;
  status = kv_ge_out(line + "\n");
  if (!constant) return status | KI_STATUS_INVALID;
  auto list = static_cast<KtCollection>(params.value.ptr);
  KtNat32 count = 0;
  // Without a parameter list or a count the creation line stands alone, and the failed count is
  // not reported.
  if (!list || KI_FAILED(KiCollectionGetCount(list, 2, &count))) return status;
  // Any non-zero status ends the loop, not just one that KI_FAILED would call a failure.
  for (KtNat32 i = 0; i < count && !status; ++i) {
    void *element = nullptr;
    status = KiCollectionGetElement(list, 2, i, &element);
    if (status || !element) break;
    auto def = static_cast<KtParameterDef>(element);
    KtData flags{}, pname{}, deflt{}, arg{};
    status = KiParameterEnquire(def, KI_PARAM_ITEM_FLAGS, &flags);
    status |= KiParameterEnquire(def, KI_PARAM_ITEM_NAME, &pname);
    status |= KiParameterEnquire(def, KI_PARAM_ITEM_DEFAULT, &deflt);
    if (status) break;
    // An argument without a name, or one the shader cannot supply, is passed over and the loop
    // goes on.
    if (!pname.value.str || KI_FAILED(KiShaderGetArg(shader, pname.value.str, &arg))) continue;
    // Starts as true, so a comparison that leaves it untouched counts as equal and no lines are
    // written for the argument.
    KtBoolean equal = KI_TRUE;
    KiDataCompare(&arg, &deflt, &equal);
    if (equal || (flags.value.n32 & KI_PARAM_TYPE_PREDEF)) continue;
    status = output_data(&arg);
    if (status) break;
    line = "KiShaderSetArg " + name + " ";
    if ((status = kv_ex_append_quoted(line, pname.value.str, KI_MODULE_GEOMETRY_OUTPUT,
                                      KI_GEOMETRY_OUTPUT_MSG_BAD_TEXT)))
      break;
    status = kv_ge_out(line + " adv\n");
  }
  return status;
}

// kv_ge_output_sref: the list's shaders, then its line.
KtStatus output_sref(KtShaderRef list) {
  if (!list) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  KtInt32 count = 0;
  for (KtShaderRef r = list; r;) {
    status |= output_shader(r->shader);
    // Nodes without a shader count too, and the second loop writes them as "P0x0 ". Three nodes
    // with an empty middle one give a count of 3 and three names, so the two agree.
    ++count;
    r = r->next;
    // Ends the walk on a ring as well as on a list that ends in null.
    if (r == list) break;
  }
  std::string line = "\n";
  line += nm(list);
  kv_ex_append(line, " = KiShaderListCreate %d [\\\n   ", count);
  for (KtShaderRef r = list; r;) {
    line += nm(r->shader) + " ";
    r = r->next;
    if (r == list) break;
  }
  return status | kv_ge_out(line + "]\n\n");
}

KtStatus output_material(KtMaterial material) {
  if (!material) return KI_STATUS_OK;
  if (kv_ge_in(kGeMaterials, material)) return KI_STATUS_OK;
  kv_ge_store(kGeMaterials, material);
  // The default material is entered in the table but gets no lines. bind_materials skips it in the
  // same way, so no binding refers to a material the script has not created.
  if (material == kv_ge_vars()->default_material) return KI_STATUS_OK;
  const std::string name = nm(material);
  KtStatus status = kv_ge_out(name + " = KiMaterialCreate\n");
  for (KtNat32 cls : {KI_SHADER_CLASS_COLOUR, KI_SHADER_CLASS_DISPLACEMENT, KI_SHADER_CLASS_TEXTURE_SPACE,
                      KI_SHADER_CLASS_TRANSPARENCY, KI_SHADER_CLASS_REFLECTANCE}) {
    KtShader s = KiMaterialGetShader(material, cls);
    if (!s) continue;
    // The shader's own lines come first because the next line attaches it by name. If an earlier
    // material or shader already wrote it, just the attaching line is added.
    status |= output_shader(s);
    status |= kv_ge_out("KiMaterialSetShader " + name + " " + nm(s) + "\n");
  }
  return status | kv_ge_out("\n");
}

// Calls f on the primitive of every node, for a ring or a null-ended list. The next pointer is
// read after f returns, so f must not free or unlink the node. The primitive itself may be null,
// which both callers test.
template <class F>
void each_prim(KtPrimRef list, F f) {
  for (KtPrimRef r = list; r;) {
    f(r->primitive);
    r = r->next;
    if (r == list) break;
  }
}

// Goes down into member lists first, so the materials of a group's members are written before the
// group's own. Texture-space shaders are written here too, ready for bind_materials to refer to
// them.
KtStatus create_materials(KtPrimRef list) {
  KtStatus status = KI_STATUS_OK;
  each_prim(list, [&](KtPrim p) {
    if (!p) return;
    KtMaterial m = KiPrimitiveGetMaterial(p);
    KtShader ts = KiPrimitiveGetTextureSpace(p);
    if (KtPrimRef members = kv_ge_member_list(p, nullptr)) status |= create_materials(members);
    if (m) status |= output_material(m);
    if (ts) status |= output_shader(ts);
  });
  return status;
}

// Second walk over the same tree, run after create_materials so that the materials and texture
// spaces it refers to have been written.
KtStatus bind_materials(KtPrimRef list) {
  KtStatus status = KI_STATUS_OK;
  each_prim(list, [&](KtPrim p) {
    if (!p) return;
    KtMaterial m = KiPrimitiveGetMaterial(p);
    // Decided before the descent into the members and recorded at once, so a primitive that
    // appears in several places gets one material line. A null material is recorded too but writes
    // no line.
    const bool bind = m != kv_ge_vars()->default_material && !kv_ge_in(kGeBindings, p);
    if (bind) kv_ge_store(kGeBindings, p);
    KtShader ts = KiPrimitiveGetTextureSpace(p);
    if (KtPrimRef members = kv_ge_member_list(p, nullptr)) status |= bind_materials(members);
    if (bind && m) status |= kv_ge_out("KiPrimitiveSetMaterial " + nm(p) + " " + nm(m) + "\n");
    if (ts) status |= kv_ge_out("KiPrimitiveSetTextureSpace " + nm(p) + " " + nm(ts) + "\n");
  });
  return status;
}

// Null stands for a missing shader, a missing prototype or a failed query. The string is not
// copied here; the lights section makes its own copy straight away.
const char *prototype_name(KtShader s) noexcept {
  KtShaderPrototype proto = s ? KiShaderGetShaderPrototype(s) : nullptr;
  KtData cell{};
  if (!proto || KI_FAILED(KiShaderPrototypeEnquire(proto, KI_SHADER_PROTO_NAME, nullptr, &cell))) return nullptr;
  return cell.value.str;
}

// Reads the shader's "primitive" argument. Null covers both a failed read and an argument that
// holds no primitive.
KtPrim shader_primitive(KtShader s) noexcept {
  KtData cell{};
  if (!s || KI_FAILED(KiShaderGetArg(s, "primitive", &cell))) return nullptr;
  return static_cast<KtPrim>(cell.value.ptr);
}

// With no current view the settings are written against NULL, and neither KiViewCreate nor
// KiViewSet appears. The general settings and the resolution are both read before any setting line
// goes out, so a failed read leaves at most the creation line.
KtStatus output_view(KtView view) {
  std::string name = view ? nm(view) : "NULL";
  KtStatus status = KI_STATUS_OK;
  if (view && (status = kv_ge_out(name + " = KiViewCreate\n"))) return status;
  KtDoublePoint from, to;
  KtDoubleVector up, vpn, vpr;
  KtEnum projection = 0;
  KtDouble dimension = 0, aspect = 0;
  KtNat32 width = 0, height = 0;
  if ((status = KiViewGetGeneral(view, from, to, up, &projection, &dimension, vpn, vpr))) return status;
  if ((status = KiViewGetResolution(view, &width, &height, &aspect))) return status;
  std::string t = "KiViewSetGeneral " + name + "\\\n   ";
  for (const KtDouble *p : {from, to, up}) kv_ex_append(t, "[ %lf %lf %lf ]\\\n   ", p[0], p[1], p[2]);
  kv_ex_append(t, "%d\\\n   %lf\\\n   ", KtInt32(projection), dimension);
  kv_ex_append(t, "[ %lf %lf %lf ]\\\n   [ %lf %lf %lf ]\n", vpn[0], vpn[1], vpn[2], vpr[0], vpr[1], vpr[2]);
  kv_ex_append(t, "KiViewSetResolution %s %d %d %lf\n\n", name.c_str(), KtInt32(width), KtInt32(height), aspect);
  if (view) kv_ex_append(t, "KiViewSet %s\n\n", name.c_str());
  return kv_ge_out(t);
}

// Does not test the pointer: callers must first make sure surface_query is set, as
// kv_ge_surface_output does.
KtStatus query(KtPrim p, KtInt32 q, KtData *cell) noexcept { return kv_ge_vars()->surface_query(p, q, cell); }

// Property 280: u start, u end, v start, v end.
KtStatus surface_range(KtPrim p, KtDouble range[4]) noexcept {
  KtData cell{};
  const KtStatus s = KiPrimitiveGetProperty(p, KI_PROP_PRIM_SURF_UV_BOUND, &cell);
  // A call that succeeds but returns no pointer becomes KI_STATUS_FAIL, so the caller cannot go on
  // with a range that was not filled.
  if (KI_FAILED(s) || !cell.value.ptr) return s ? s : KI_STATUS_FAIL;
  std::memcpy(range, cell.value.ptr, 4 * sizeof(KtDouble));
  return KI_STATUS_OK;
}

}  // namespace

// Asks the query for the surface type, then for the values that type needs, and writes one
// creation line, followed by a section line if a cylinder or sphere is cut. Without the query it
// reports unsupported and writes nothing. The stream argument is ignored; text goes to the
// record's stream.
KtStatus kv_ge_surface_output(KtPrim p, FILE *) noexcept {
  if (!p) return KI_STATUS_OK;
  if (!kv_ge_vars()->surface_query) return KI_STATUS_GEOMETRY_OUTPUT_UNSUPPORTED;
  try {
    KtData kind{};
    KtStatus status = query(p, KI_IMP_QUERY_TYPE, &kind);
    if (status) return status;
    status = kv_ge_out("\n");
    const std::string name = nm(p);
    KtData a{}, b{}, c{}, d{};
    // The full range in u and v. Cylinders and spheres overwrite it with their own; the torus and
    // disk branch does not read it.
    KtDouble range[4] = {0, 1, 0, 1};
    std::string t;
    switch (kind.value.n32) {
      case KI_IMP_SURF_CYLINDER: {
        // All four reads must succeed before any text is built, so a failure here leaves just the
        // blank line already sent.
        KtStatus s = query(p, 4, &a) | query(p, 5, &b) | query(p, 10, &c) | surface_range(p, range);
        if (s) return status | s;
        t = name;
        kv_ex_append(t, " = KiPrimitiveCreateCylinder [ %lf %lf %lf ] \\\n", a.value.d[0], a.value.d[1], a.value.d[2]);
        kv_ex_append(t, "  [ %lf %lf %lf ] \\\n   %lf\n\n", b.value.d[0], b.value.d[1], b.value.d[2], c.value.f64);
        s = kv_ge_out(t);
        status |= s;
        if (!s && range[1] < 1) {
          // Cells a and b are reused, which works because the creation line that needed their
          // first values has already been sent.
          if ((s = query(p, 1, &a) | query(p, 0, &b))) return status | s;
          t = "KiPrimitiveSectionCylinder " + name;
          kv_ex_append(t, "\\\n   [%lf %lf %lf]\\\n", b.value.d[0] + a.value.d[0], b.value.d[1] + a.value.d[1],
                       b.value.d[2] + a.value.d[2]);
          // The end of u is a fraction of a full turn: 0.25 gives 90 degrees.
          kv_ex_append(t, "   %lf\n\n", 360 * range[1]);
          status |= kv_ge_out(t);
        }
        return status;
      }
      case KI_IMP_SURF_SPHERE: {
        KtStatus s = query(p, 0, &a) | query(p, 10, &b) | surface_range(p, range);
        if (s) return status | s;
        const KtDouble r = b.value.f64;
        t = name;
        kv_ex_append(t, " = KiPrimitiveCreateSphere [ %lf %lf %lf ] %lf\n\n", a.value.d[0], a.value.d[1], a.value.d[2], r);
        s = kv_ge_out(t);
        status |= s;
        if (s) return status;
        // These two values are needed for the section line alone, so their status is kept apart in
        // q. When q is non-zero just the whole sphere is written.
        const KtStatus q = query(p, 1, &c) | query(p, 3, &d);
        const KtDouble angle = range[1] < 1 ? 360 * range[1] : 360;
        const bool banded = range[2] > 0 || range[3] < 1;
        // Turns the v range into heights from -r to r. With r = 2 and v from 0.25 to 0.75, the
        // cosines of 45 and 135 degrees give about -1.414 and 1.414. A sphere cut in u alone keeps
        // the full height, -2 to 2.
        const KtDouble h1 = banded ? -r * std::cos(M_PI * range[2]) : -r;
        const KtDouble h2 = banded ? -r * std::cos(M_PI * range[3]) : r;
        if ((range[1] < 1 || banded) && !q) {
          t = "KiPrimitiveSectionSphere " + name;
          kv_ex_append(t, " [%lf %lf %lf] \\\n   %lf %lf\\\n", d.value.d[0], d.value.d[1], d.value.d[2], h1, h2);
          kv_ex_append(t, " [%lf %lf %lf] \\\n   %lf\n\n", a.value.d[0] + c.value.d[0], a.value.d[1] + c.value.d[1],
                       a.value.d[2] + c.value.d[2], angle);
          status |= kv_ge_out(t);
        }
        return status;
      }
      case KI_IMP_SURF_TORUS: case KI_IMP_SURF_DISK: {
        // Torus and disk need the same four values and differ in the creation text alone, so they
        // share this branch.
        const KtStatus s = query(p, 0, &a) | query(p, 7, &b) | query(p, 8, &c) | query(p, 9, &d);
        if (s) return status | s;
        const bool torus = kind.value.n32 == KI_IMP_SURF_TORUS;
        t = name;
        kv_ex_append(t, torus ? " = KiPrimitiveCreateTorus [ %lf %lf %lf ] \\\n" : " = KiPrimitiveCreateDisk [ %lf %lf %lf ]\\\n",
                     a.value.d[0], a.value.d[1], a.value.d[2]);
        kv_ex_append(t, "   [ %lf %lf %lf ]\\\n   %lf %lf\n\n", b.value.d[0], b.value.d[1], b.value.d[2], c.value.f64,
                     d.value.f64);
        return status | kv_ge_out(t);
      }
      default: return status | KI_STATUS_GEOMETRY_OUTPUT_UNSUPPORTED;
    }
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
}

// Two passes over the scene list: the first creates materials, the second attaches them to
// primitives. An empty scene writes nothing, not even the headings.
KtStatus kv_ge_materials_section() noexcept {
  try {
    KtPrimRef list = KiPrimitiveListGet();
    if (!list) return KI_STATUS_OK;
    KtStatus status = kv_ge_out("\n\n#\n# Create Materials\n#\n\n\n");
    status |= create_materials(list);
    status |= kv_ge_out("\n\n#\n# Connect materials to geometry.\n#\n\n\n");
    return status | bind_materials(list);
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
}

// Writes primitives held by area-type lights, then the light list, then the light groups. The
// primitives go first because a generic-pointer argument is written as a bare name, so the object
// behind it has to exist in the script already.
KtStatus kv_ge_lights_section() noexcept {
  try {
    KtStatus status = KI_STATUS_OK;
    KtShaderRef lights = KiLightListGet();
    KtLightGroupRef groups = KiLightGroupListGet();
    if (lights) {
      bool heading = false;
      for (KtShaderRef r = lights; r;) {
        const char *proto = prototype_name(r->shader);
        if (proto) {
          const std::string n = proto;
          // The first set of prototypes carries the primitive in its own "primitive" argument; the
          // second refers through "area shader" to another shader that carries it.
          const bool own = n == "area" || n == "portal" || n == "line goniometric";
          const bool held = n == "area goniometric" || n == "area sky";
          // The heading is held back until the first light of either kind, so a scene without such
          // lights does not get an empty part.
          if ((own || held) && !heading) {
            status |= kv_ge_out("\n\n#\n# Create light geometry \n#\n\n\n");
            heading = true;
          }
          KtShader holder = r->shader;
          if (held) {
            KtData cell{};
            // A failed read gives a null holder, for which shader_primitive returns null, and the
            // light is passed over here.
            holder = KI_FAILED(KiShaderGetArg(r->shader, "area shader", &cell)) ? nullptr
                                                                               : static_cast<KtShader>(cell.value.ptr);
          }
          if (own || held)
            if (KtPrim p = shader_primitive(holder)) status |= kv_ge_output_prim(p);
        }
        r = r->next;
        if (r == lights) break;
      }
      status |= kv_ge_out("\n\n#\n# Create lights \n#\n\n\n");
      status |= output_sref(lights);
      // Uses the name that output_sref has just assigned to the list.
      status |= kv_ge_out("KiLightListSet " + nm(lights) + "\n");
    }
    if (groups) {
      status |= kv_ge_out("\n\n#\n# Create light groups \n#\n\n\n");
      KtInt32 count = 0;
      for (KtLightGroupRef g = groups; g;) {
        KtShaderRef copy = KiLightGroupGetLights(g->group);
        // Lights already written with the light list are found in the shader table, so the group
        // adds the list line and any shaders not yet met.
        if (copy) status |= output_sref(copy);
        const std::string name = nm(g->group);
        std::string t = name + " = KiLightGroupCreate\n";
        t += "KiLightGroupSetLights " + name + " " + nm(copy) + "\n";
        // The list returned for the group is released here, after its name has gone into t. Names
        // are keyed by address, so a later list at the same address shares the name; the script
        // then assigns that name again before using it.
        if (copy) KiShaderReferenceDestroy(copy, 0);
        KtData intensity{}, colour{};
        KiLightGroupGetArg(g->group, KI_LIGHT_GROUP_ARG_INTENSITY, &intensity);
        KiLightGroupGetArg(g->group, KI_LIGHT_GROUP_ARG_COLOUR, &colour);
        kv_ex_append(t, "KiDataSetFloat adv %f\n", double(intensity.value.f[0]));
        t += "KiLightGroupSetArg " + name + " KI_LIGHT_GROUP_ARG_INTENSITY adv\n";
        kv_ex_append(t, "KiDataSetColour adv [%f %f %f]\n", double(colour.value.f[0]), double(colour.value.f[1]),
                     double(colour.value.f[2]));
        t += "KiLightGroupSetArg " + name + " KI_LIGHT_GROUP_ARG_COLOUR adv\n";
        status |= kv_ge_out(t);
        ++count;
        g = g->next;
        if (g == groups) break;
      }
      // The list line comes after the loop because it refers to the groups by name and needs their
      // count.
      std::string t = "\n" + nm(groups);
      kv_ex_append(t, " = KiLightGroupListCreate %d [\\\n   ", count);
      for (KtLightGroupRef g = groups; g;) {
        t += nm(g->group) + " ";
        g = g->next;
        if (g == groups) break;
      }
      t += "]\n\nKiLightGroupListSet " + nm(groups) + "\n\n";
      status |= kv_ge_out(t);
    }
    return status;
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
}

// The heading depends on a background, foreground or environment being set, but the view is
// written in any case. An environment leaves just a remark in the script.
KtStatus kv_ge_scene_section() noexcept {
  try {
    KtShader background = KiBackgroundGet(), foreground = KiForegroundGet();
    KtEnvironment environment = KiEnvironmentGet();
    KtStatus status = KI_STATUS_OK;
    if (background || foreground || environment) status |= kv_ge_out("\n\n#\n# Create Scene\n#\n\n\n");
    if (background) status |= output_shader(background) | kv_ge_out("KiBackgroundSet " + nm(background) + "\n\n");
    if (foreground) status |= output_shader(foreground) | kv_ge_out("KiForegroundSet " + nm(foreground) + "\n\n");
    if (environment) status |= kv_ge_out("#\n# environments not yet supported\n#\n");
    return status | output_view(KiViewGet());
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
}
