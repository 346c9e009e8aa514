/*
** Material descriptions onto session-layer materials: a pack reference
** replaces the whole material; otherwise colour, finish, transparency and
** bump are applied in that order, each taken from the base material when
** the entry lacks it. Missing nodes, values and pack items are skipped
** without a report: a description says only what it holds.
*/
#include "materials/material_kinds.h"

#include "driver_text.h"
#include "snapshot_driver/vl_driver.h"
#include "tessera/snapshot.h"
#include "velum/vl_application.h"
#include "velum/vl_material.h"
#include "velum/vl_session.h"

namespace tessera {

using namespace driver;
using CM = velum::ContentManager;

namespace {

// The map's placement, each part only when the map holds it.
void ApplyPlacement(ShaderMap *map, velum::Material *material, int *mappingSet) {
  // The parts are independent, and any one of them sets the flag. It is never cleared here, so a
  // caller can pass in a flag that is already set.
  int s = 0, t = 0;
  float x = 0, y = 0, angle = 0;
  if (map->GetMapping(&s, &t) == kTsrOk) material->SetTextureMapping(s, t), *mappingSet = 1;
  if (map->GetOffset(&x, &y) == kTsrOk) material->SetTextureOffset(x, y), *mappingSet = 1;
  if (map->GetRotation(&angle) == kTsrOk) material->SetTextureRotation(angle), *mappingSet = 1;
}

// A map's size and alpha flag; sized only when both sizes read.
struct SizedMap {
  float width = 0, height = 0;
  int alpha = 0;
  bool sized = false;
};
// A failed width skips the height, and width and height count only when sized is true. An
// unreadable alpha flag becomes 0 and does not affect sized.
SizedMap ReadSized(ShaderMap *map) {
  SizedMap m;
  m.sized = map->GetWidth(&m.width) == kTsrOk && map->GetHeight(&m.height) == kTsrOk;
  if (map->GetUseAlpha(&m.alpha) != kTsrOk) m.alpha = 0;
  return m;
}

// A null map, a disabled one and one with an empty texture name all count as no map. The null test
// has to come first.
bool NamesFile(ShaderMap *map) { return map && map->IsEnabled() && !map->GetTexture().isEmpty(); }

}  // namespace

namespace driver {

// A fresh standard material from the pack, on which GetBump and GetFinish set a single property.
// Null without a content manager.
velum::Material *NewPlain() {
  QByteArray plain = Utf8(QStringLiteral("Plain"));
  velum::ContentManager *packs = Packs();
  return packs ? packs->GetMaterial(nullptr, Text(plain), CM::kMaterialStandard) : nullptr;
}

// Exact match; any other subcat, the empty one included, is looked up as standard.
CM::ContentLocatorType MaterialKind(const QString &subcat) {
  if (subcat == QLatin1String("Advanced")) return CM::kMaterialAdvanced;
  if (subcat == QLatin1String("Environment")) return CM::kMaterialEnvironment;
  return CM::kMaterialStandard;
}

CM::ContentLocatorType FinishKind(const QString &subcat) {
  if (subcat == QLatin1String("Advanced")) return CM::kFinishAdvanced;
  if (subcat == QLatin1String("Environment")) return CM::kFinishEnvironment;
  return CM::kFinishStandard;
}

}  // namespace driver

// Walks the session's materials by index up to the first null and finds the entry for each by
// name. When both current and source are given, current wins and source is not read.
int TesseraDriver::ApplyMaterialRepository(MaterialRepository *repository, SnapShot *current, SnapShot *source,
                                           velum::Session *session, velum::SessionView *) {
  if (!repository || !session) return 0;
  for (unsigned i = 0;; ++i) {
    velum::Material *material = session->GetMaterial(i);
    if (!material) break;
    const QString name = FromEngine(material->GetName());
    tessera::Material *entry = repository->GetMaterial(name);
    // A material the repository does not name keeps its present look.
    if (!entry) continue;
    if (current) {
      // The mirror gets an entry of its own first: without one the
      // repository would store nothing and the material go unapplied.
      MaterialRepository *mirror = current->GetMaterialRepository();
      if (!mirror->GetMaterial(name)) {
        tessera::Material *made = mirror->CreateMaterial();
        made->SetLinkName(name);
        mirror->AddMaterial(made);
      }
      // Starts at 0, so the material is applied unless the mirror reports the entry as unchanged.
      // What gets applied is the mirror's stored entry, not the repository's.
      int unchanged = 0;
      tessera::Material *stored = mirror->ApplyMaterial(entry, name, &unchanged);
      if (!unchanged) ApplyMaterial(stored, material);
    } else if (source) {
      tessera::Material *held = source->GetMaterialRepository()->GetMaterial(name);
      // Base first, entry on top. If the base holds a colour and the entry only a bump, the colour
      // is set here and the bump by the next call; the other order would let the base overwrite
      // the entry.
      if (held && held->GetBaseMaterial()) ApplyMaterial(held->GetBaseMaterial(), material);
      ApplyMaterial(entry, material);
    } else {
      ApplyMaterial(entry, material);
    }
  }
  session->UpdateSelectionTransparency(nullptr);
  return 0;
}

int TesseraDriver::ApplyMaterial(tessera::Material *node, velum::Material *material) {
  if (!node || !material) return 0;
  // A reference name settles the matter: even when the pack has no such item, the node's own
  // colour, finish and other parts are not applied.
  if (!node->GetRefName().isEmpty()) {
    if (velum::Material *pack = GetMaterial(node)) {
      material->ReplaceMaterial(pack);
      // ReplaceMaterial does not take the pack item over, so it is released here.
      delete pack;
    }
    return 0;
  }
  // The fallback works part by part and one level deep. A node with only a finish takes colour,
  // transparency and bump from its base, but the base's own base is not asked.
  tessera::Material *base = node->GetBaseMaterial();
  Colour *colour = node->GetColour(0);
  Finish *finish = node->GetFinish();
  Transparency *transparency = node->GetTransparency(0);
  Bump *bump = node->GetBump(0);
  if (base) {
    if (!colour) colour = base->GetColour(0);
    if (!finish) finish = base->GetFinish();
    if (!transparency) transparency = base->GetTransparency(0);
    if (!bump) bump = base->GetBump(0);
  }
  // Carries one fact from colour to bump: whether the colour map placed the texture. If that map
  // held only a rotation, the flag is 1 and ApplyBump leaves the bump map's placement out, so
  // colour must run before bump.
  int mappingSet = 0;
  ApplyColour(colour, material, &mappingSet);
  ApplyFinish(finish, material);
  ApplyTransparency(transparency, material);
  ApplyBump(bump, material, mappingSet);
  return 0;
}

int TesseraDriver::ApplyColour(Colour *node, velum::Material *material, int *mappingSet) {
  int ignored = 0;
  // Callers without interest in the flag may pass null; the local stands in, and the code below
  // needs no test.
  if (!mappingSet) mappingSet = &ignored;
  ShaderDiffuse *diffuse = node && material ? node->GetDiffuse() : nullptr;
  ShaderColour *shader = diffuse ? diffuse->GetColour() : nullptr;
  if (!shader) return 0;
  ShaderPlainColour *plain = shader->GetPlainColour(0);
  ShaderMap *map = shader->GetMap(0);
  if (NamesFile(map)) {
    // White unless an enabled plain colour gives the filter. A size that can't be read is passed
    // as 0 here, and the texture is still set.
    float filter[3] = {1, 1, 1};
    if (plain && plain->IsEnabled()) plain->GetColour(filter);
    float width = 0, height = 0;
    map->GetWidth(&width);
    map->GetHeight(&height);
    QByteArray file = Utf8(map->GetTexture());
    material->SetTexture(Text(file), width, height, 0.0f, filter);
    ApplyPlacement(map, material, mappingSet);
  }
  float colour[3];
  // Runs after a texture too, so an enabled plain colour next to a map serves twice: as the filter
  // above and as the plain colour here.
  if (plain && plain->IsEnabled() && plain->GetColour(colour) == kTsrOk) material->SetPlainColour(colour);
  return 0;
}

int TesseraDriver::ApplyFinish(Finish *node, velum::Material *material) {
  if (!node || !material) return 0;
  if (node->GetShaderClass() == QLatin1String("lit appearance")) {
    ParamHelper &p = node->GetParamHelper();
    // Zeroed, so a factor the node lacks goes in as 0 and a missing colour as black. The names
    // table holds the factor names first and the colour's name right after them, at index
    // kLitFactors. The call below spells out nine factors, so a change to that count must be made
    // there as well.
    float v[driver::kLitFactors] = {}, colour[3] = {};
    for (int i = 0; i < driver::kLitFactors; ++i) p.GetValFloat(QString::fromLatin1(driver::kLitAppearance[i]), &v[i]);
    p.GetValColour(QString::fromLatin1(driver::kLitAppearance[driver::kLitFactors]), colour);
    return static_cast<int>(material->SetFinishLight(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], colour));
  }
  QByteArray name = Utf8(node->GetRefName());
  return static_cast<int>(material->SetFinish(Text(name), driver::FinishKind(node->GetSubCat())));
}

int TesseraDriver::ApplyTransparency(Transparency *node, velum::Material *material) {
  if (!node || !material || !node->GetRefName().isEmpty()) return 0;
  int invert = 0;
  if (node->GetInvertMask(&invert) != kTsrOk) invert = 0;
  ShaderColour *shader = node->GetColour();
  if (!shader) return 0;
  // A plain colour takes precedence: once present, the map is not looked at, even if the colour
  // can't be read. Only the first component counts, so (0.4, 0.9, 0.9) sets 0.4.
  if (ShaderPlainColour *plain = shader->GetPlainColour(0)) {
    float colour[3];
    if (plain->GetColour(colour) == kTsrOk) material->SetTransparency(colour[0]);
    return 0;
  }
  ShaderMap *map = shader->GetMap(0);
  if (!NamesFile(map)) return 0;
  const SizedMap m = ReadSized(map);
  // Both sizes are needed here, unlike for the colour texture; with one missing the transparency
  // stays as it was.
  if (!m.sized) return 0;
  QByteArray file = Utf8(map->GetTexture());
  material->SetTransparencyTexture(Text(file), m.width, m.height, m.alpha, invert);
  return 0;
}

// Three sources in order, and the first that applies ends the call: a pack name, the diffuse
// colour, then the node's own map.
int TesseraDriver::ApplyBump(Bump *node, velum::Material *material, int mappingSet) {
  if (!node || !material) return 0;
  float height = 0;
  if (!node->GetRefName().isEmpty()) {
    QByteArray name = Utf8(node->GetRefName());
    material->SetBump(Text(name));
    // The height is optional for a named bump, but the two other sources do nothing without it.
    if (node->GetHeight(&height) == kTsrOk) material->SetBumpiness(height);
    return 0;
  }
  int useDiffuse = 0;
  if (node->GetUseDiffuse(&useDiffuse) == kTsrOk && useDiffuse) {
    // Tested before SetBump, so a missing height leaves the material's bump untouched. The map is
    // not tried instead.
    if (node->GetHeight(&height) != kTsrOk) return 0;
    QByteArray medium = Utf8(QStringLiteral("From Colour Medium"));
    material->SetBump(Text(medium));
    material->SetBumpiness(height);
    return 0;
  }
  ShaderColour *shader = node->GetColour();
  if (!shader || node->GetHeight(&height) != kTsrOk) return 0;
  ShaderMap *map = shader->GetMap(0);
  if (!NamesFile(map)) return 0;
  const SizedMap m = ReadSized(map);
  if (m.sized) {
    QByteArray file = Utf8(map->GetTexture());
    material->SetBumpTexture(Text(file), m.width, m.height, height, m.alpha);
  }
  // Only when the colour map placed nothing. The flag is a by-value copy, so setting it here does
  // not reach the caller.
  if (!mappingSet) ApplyPlacement(map, material, &mappingSet);
  return 0;
}

// The caller has to delete the result, as ApplyMaterial does. A node without a reference name
// gives null.
velum::Material *TesseraDriver::GetMaterial(tessera::Material *node) {
  velum::ContentManager *packs = Packs();
  if (!node || !packs || node->GetRefName().isEmpty()) return nullptr;
  QByteArray name = Utf8(node->GetRefName());
  return packs->GetMaterial(nullptr, Text(name), driver::MaterialKind(node->GetSubCat()));
}

// The named bump comes back on a plain material that carries it. It is not released here, so it
// passes to the caller.
velum::Material *TesseraDriver::GetBump(Bump *node) {
  if (!node) return nullptr;
  velum::Material *plain = driver::NewPlain();
  if (!plain) return nullptr;
  QByteArray name = Utf8(node->GetRefName());
  plain->SetBump(Text(name));
  return plain;
}

// Works like GetBump, except that the subcat also chooses the kind of finish to look up.
velum::Material *TesseraDriver::GetFinish(Finish *node) {
  if (!node) return nullptr;
  velum::Material *plain = driver::NewPlain();
  if (!plain) return nullptr;
  QByteArray name = Utf8(node->GetRefName());
  plain->SetFinish(Text(name), driver::FinishKind(node->GetSubCat()));
  return plain;
}

velum::Material *TesseraDriver::SessGetMaterial(velum::Session *session, QString name) {
  if (!session) return nullptr;
  for (unsigned i = 0;; ++i) {
    velum::Material *material = session->GetMaterial(i);
    // One return serves both ends: the first material with the name, or null when the list runs
    // out. An empty name matches a material whose own name is null, since FromEngine turns that
    // into empty text.
    if (!material || FromEngine(material->GetName()) == name) return material;
  }
}

}  // namespace tessera
