/*
** Recording a session material into the current snapshot: the entry named
** after the material gets a new base material describing colour,
** transparency, bump and finish, each part applied back so that material
** and record agree. Pack bumps and finishes are copies of the manager's
** "bumps" and "finishes" archive nodes; a name the archives lack renames
** their "Smooth" or "Matte" node in place, as the studio has always done.
** The material's text getters share one buffer, so each text is copied
** out before the next getter runs.
*/
#include "driver_nodes.h"
#include "driver_text.h"
#include "materials/material_kinds.h"
#include "snapshot_driver/vl_driver.h"
#include "tessera/manager.h"
#include "velum/vl_material.h"

namespace tessera {

using namespace driver;

namespace {

TesseraNode *FindIn(TesseraManager *manager, const char *type, const QString &refName) {
  return manager->FindTesseraNodeFromType(QString::fromLatin1(type), QString(), refName);
}

void RecordColour(tessera::Material *base, velum::Material *material) {
  Colour *colour = base->GetColour(1);
  if (!colour) return;
  ShaderDiffuse *diffuse = colour->GetDiffuse();
  ShaderColour *shader = diffuse ? diffuse->GetColour() : nullptr;
  if (shader) {
    float width = 0, height = 0;
    const QString file = FromEngine(material->GetTextureFileName(&width, &height));
    ShaderPlainColour *plain = nullptr;
    float value[3] = {1, 1, 1};
    if (!file.isEmpty()) {
      ShaderMap *map = shader->GetMap(1);
      int s = 0, t = 0;
      float x = 0, y = 0, angle = 0;
      material->GetTextureMapping(&s, &t);
      material->GetTextureOffset(&x, &y);
      material->GetTextureRotation(&angle);
      map->SetTexture(file);
      map->SetWidth(width);
      map->SetHeight(height);
      map->SetMapping(s, t);
      map->SetOffset(x, y);
      map->SetRotation(angle);
      map->SetEnabled(1);
      if (material->GetTextureFilterColour(value) != 0) value[0] = value[1] = value[2] = 1;
    } else if (material->GetPlainColour(value) != 0) {
      value[0] = value[1] = value[2] = 1;
    }
    plain = shader->GetPlainColour(1);
    plain->SetColour(value);
    plain->SetEnabled(1);
  }
  TesseraDriver::ApplyColour(colour, material, nullptr);
}

void RecordTransparency(tessera::Material *base, velum::Material *material) {
  Transparency *transparency = base->GetTransparency(1);
  if (!transparency) return;
  if (ShaderColour *shader = transparency->GetColour()) {
    float value = 0, width = 0, height = 0;
    int alpha = 0, invert = 0;
    if (material->GetTransparency(&value) == 0) {
      const float grey[3] = {value, value, value};
      shader->GetPlainColour(1)->SetColour(grey);
      transparency->SetInvertMask(0);
    } else if (const QString file =
                   FromEngine(material->GetTransparencyTextureFileName(&width, &height, &alpha, &invert));
               !file.isEmpty()) {
      ShaderMap *map = shader->GetMap(1);
      map->SetTexture(file);
      map->SetWidth(width);
      map->SetHeight(height);
      map->SetUseAlpha(alpha);
      transparency->SetInvertMask(invert);
    } else {
      const float white[3] = {1, 1, 1};
      shader->GetPlainColour(1)->SetColour(white);
      transparency->SetInvertMask(0);
    }
  }
  TesseraDriver::ApplyTransparency(transparency, material);
}

void RecordBump(TesseraManager *manager, tessera::Material *base, velum::Material *material) {
  float width = 0, height = 0, amplitude = 0;
  int alpha = 0;
  const QString texture = FromEngine(material->GetBumpTextureFileName(&width, &height, &amplitude, &alpha));
  if (!texture.isEmpty()) {
    Bump *bump = base->GetBump(1);
    ShaderColour *shader = bump->GetColour();
    if (ShaderMap *map = shader ? shader->GetMap(1) : nullptr) {
      map->SetTexture(texture);
      map->SetWidth(width);
      map->SetHeight(height);
      map->SetUseAlpha(alpha);
    }
    bump->SetHeight(amplitude);
    return;
  }
  const QString name = FromEngine(material->GetBump());
  if (!name.isEmpty()) {
    if (TesseraNode *found = FindIn(manager, "bumps", name)) {
      Bump *copy = ImportCopy<Bump>(base, found);
      base->SetBump(copy);
      float bumpiness = 0;
      if (material->GetBumpiness(&bumpiness) == 0) copy->SetHeight(bumpiness);
      return;
    }
  }
  TesseraNode *smooth = FindIn(manager, "bumps", QStringLiteral("Smooth"));
  if (!smooth) return;
  if (!name.isEmpty()) {
    smooth->SetName(name);
    smooth->SetRefName(QStringLiteral("Smooth"));
  }
  Bump *copy = ImportCopy<Bump>(base, smooth);
  base->SetBump(copy);
  TesseraDriver::ApplyBump(copy, material, 0);
}

void RecordFinish(TesseraManager *manager, tessera::Material *base, velum::Material *material) {
  const QString name = FromEngine(material->GetFinish());
  const QString matte = QStringLiteral("Matte");
  float v[driver::kLitFactors] = {}, colour[3] = {};
  const bool light = material->IsLight() != 0;
  if (light && material->GetFinishLight(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], colour) == 0) {
    TesseraNode *found = FindIn(manager, "finishes", matte);
    if (!found) return;
    found->SetName(QStringLiteral("lit appearance"));
    found->SetRefName(matte);
    Finish *copy = ImportCopy<Finish>(base, found);
    copy->SetAndPopulateShaderClass(QStringLiteral("lit appearance"));
    ParamHelper &p = copy->GetParamHelper();
    for (int i = 0; i < driver::kLitFactors; ++i)
      if (Param *param = p.GetParam(QString::fromLatin1(driver::kLitAppearance[i]))) param->SetValFloat(v[i]);
    if (Param *param = p.GetParam(QString::fromLatin1(driver::kLitAppearance[driver::kLitFactors])))
      param->SetValColour(colour);
    base->SetFinish(copy);
    TesseraDriver::ApplyFinish(copy, material);
    return;
  }
  if (light || name.isEmpty()) {
    if (TesseraNode *found = FindIn(manager, "finishes", matte)) {
      Finish *copy = ImportCopy<Finish>(base, found);
      base->SetFinish(copy);
      TesseraDriver::ApplyFinish(copy, material);
    }
    return;
  }
  if (TesseraNode *found = FindIn(manager, "finishes", name)) {
    base->SetFinish(ImportCopy<Finish>(base, found));
    return;
  }
  if (TesseraNode *found = FindIn(manager, "finishes", matte)) {
    found->SetName(name);
    found->SetRefName(matte);
    Finish *copy = ImportCopy<Finish>(base, found);
    base->SetFinish(copy);
    TesseraDriver::ApplyFinish(copy, material);
  }
}

}  // namespace

void TesseraDriver::AddUpdateMaterialFromVLMaterial(TesseraManager *manager, velum::Material *material) {
  SnapShot *current = manager && material ? manager->GetCurrentSnapShot() : nullptr;
  MaterialRepository *repository = current ? current->GetMaterialRepository() : nullptr;
  if (!repository) return;
  const QString name = FromEngine(material->GetName());
  tessera::Material *entry = repository->GetMaterial(name);
  if (!entry) {
    entry = repository->CreateMaterial();
    if (!entry) return;
    entry->SetLinkName(name);
    repository->AddMaterial(entry);
  }
  entry->SetBaseMaterial(nullptr);
  tessera::Material *base = repository->CreateMaterial();
  if (!base) return;
  entry->SetBaseMaterial(base);
  RecordColour(base, material);
  RecordTransparency(base, material);
  RecordBump(manager, base, material);
  RecordFinish(manager, base, material);
}

}  // namespace tessera
