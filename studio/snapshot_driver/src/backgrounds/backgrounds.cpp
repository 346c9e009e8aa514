/*
** Backgrounds and foregrounds of a snapshot: a node names a pack item by
** kind ("subcat") and reference name, looked up through the content
** manager, and either pushes its own values into the pack item before the
** view takes it, or (an empty node with a record target) pulls the pack
** item's values into the target so the current snapshot holds them. One
** table lists the kinds, their look-ups and what is reconciled.
*/
#include "driver_text.h"
#include "ki/status.h"
#include "snapshot_driver/vl_driver.h"
#include "tessera/manager.h"
#include "velum/vl_application.h"
#include "velum/vl_background.h"
#include "velum/vl_content_manager.h"
#include "velum/vl_foreground.h"
#include "velum/vl_session.h"

namespace tessera {

using namespace driver;
using CM = velum::ContentManager;

namespace {

// Picks the branch of Reconcile for a kind. It is kept apart from the look-up because several
// kinds share one set of values: Image, Image3D and Reflection all use kImage. With kNone the pack
// item goes on exactly as it was found.
enum class Values { kNone, kPlain, kGraduated, kHorizon, kImage };

// A new kind is a new row of this type, plus a value and a case in Reconcile when its values need
// other calls.
struct BackgroundKind {
  const char *subcat;  // null: any other kind
  // Gives the item as the common base class, so Reconcile has to cast back to the concrete one.
  // The lambdas in the table capture nothing, which is what lets them convert to this plain
  // function pointer.
  velum::Background *(*find)(CM *packs, void *name);
  Values values;
};

// Rows are tried from the top and the first match wins. The null row matches any subcat, so it has
// to stay last: a row below it would never be reached.
const BackgroundKind kKinds[] = {
    {"Plain", [](CM *p, void *n) -> velum::Background * { return p->GetPlainBackground(nullptr, n); }, Values::kPlain},
    {"Graduated", [](CM *p, void *n) -> velum::Background * { return p->GetGraduatedBackground(nullptr, n); },
     Values::kGraduated},
    {"Horizon", [](CM *p, void *n) -> velum::Background * { return p->GetHorizonBackground(nullptr, n); },
     Values::kHorizon},
    {"Image", [](CM *p, void *n) -> velum::Background * { return p->GetImageBackground(nullptr, n); }, Values::kImage},
    {"Image3D", [](CM *p, void *n) -> velum::Background * { return p->GetImage3DBackground(nullptr, n); },
     Values::kImage},
    {"Reflection", [](CM *p, void *n) -> velum::Background * { return p->GetImageReflection(nullptr, n); },
     Values::kImage},
    {"Graduated Three Colour",
     [](CM *p, void *n) -> velum::Background * { return p->GetThreeGraduatedBackground(nullptr, n); }, Values::kNone},
    {nullptr, [](CM *p, void *n) -> velum::Background * { return p->GetBackground(nullptr, n); }, Values::kNone},
};

// The comparison is exact and case-sensitive: "Horizon" gives the Horizon row, while "horizon" or
// an empty text falls through to the null row and the general GetBackground look-up.
const BackgroundKind &KindOf(const QString &subcat) {
  for (const BackgroundKind &k : kKinds)
    if (!k.subcat || subcat == QLatin1String(k.subcat)) return k;
  return kKinds[std::size(kKinds) - 1];
}

// Null when there is no content manager or the look-up gives nothing. The result is not kept here:
// ApplyBackground passes it to Install, GetBackground to its own caller.
velum::Background *Find(tessera::Background *node, const BackgroundKind &kind) {
  CM *packs = Packs();
  if (!packs) return nullptr;
  // A named array, because Text only points into it and the bytes must outlive the look-up.
  QByteArray name = Utf8(node->GetRefName());
  return kind.find(packs, Text(name));
}

// The view takes the object unless it answers VL_INVALID.
void Install(velum::SessionView *view, velum::Background *background) {
  if (view->AddBackground(background) == VL_INVALID) delete background;
}

// The three image kinds share the image calls but no base class.
template <class Image>
bool ReconcileImage(velum::Background *pack, tessera::Background *node, tessera::Background *target) {
  // The cast is the test for the image class. False means "another class", not a failed call, and
  // lets the caller try the next one.
  auto *image = dynamic_cast<Image *>(pack);
  if (!image) return false;
  if (target) {
    target->SetImageBackground(FromEngine(image->GetImageName()));
  } else {
    QByteArray file = Utf8(node->GetImageBackground());
    image->SetImage(Text(file));
  }
  return true;
}

// target set: pull into it; else push the node's values.
void Reconcile(Values values, velum::Background *pack, tessera::Background *node, tessera::Background *target) {
  // Scratch for both directions. A getter's status is tested before its array is passed on, and &&
  // stops at the first value that can't be read.
  float a[3], b[3], c[3], d[3];
  switch (values) {
    case Values::kPlain:
      if (auto *plain = dynamic_cast<velum::PlainBackground *>(pack)) {
        // The session layer's getters report success as 0, the node's as kTsrOk. The tests on
        // target make the two directions exclude each other.
        if (target && plain->GetColour(a) == 0) target->SetPlainColour(a);
        if (!target && node->GetPlainColour(a) == kTsrOk) plain->SetColour(a);
      }
      break;
    case Values::kGraduated:
      if (auto *graduated = dynamic_cast<velum::GraduatedBackground *>(pack)) {
        if (target && graduated->GetColours(a, b) == 0) target->SetPrimaryColour(a), target->SetSecondaryColour(b);
        // SetColours takes the pair, so a node with only a primary colour changes nothing and the
        // pack item keeps both of its own.
        if (!target && node->GetPrimaryColour(a) == kTsrOk && node->GetSecondaryColour(b) == kTsrOk)
          graduated->SetColours(a, b);
      }
      break;
    case Values::kHorizon:
      if (auto *horizon = dynamic_cast<velum::HorizonBackground *>(pack)) {
        if (target && horizon->GetColours(a, b, c, d) == 0) {
          target->SetSkyColour(a);
          target->SetHorizonSkyColour(b);
          target->SetHorizonGroundColour(c);
          target->SetGroundColour(d);
        }
        // All four or none, for the same reason. The order a to d is sky, horizon sky, horizon
        // ground, ground, as in the pull above.
        if (!target && node->GetSkyColour(a) == kTsrOk && node->GetHorizonSkyColour(b) == kTsrOk &&
            node->GetHorizonGroundColour(c) == kTsrOk && node->GetGroundColour(d) == kTsrOk)
          horizon->SetColours(a, b, c, d);
      }
      break;
    case Values::kImage:
      // The || chain is control flow: it stops at the first class that matches, and the final
      // result is dropped.
      ReconcileImage<velum::ImageBackground>(pack, node, target) ||
          ReconcileImage<velum::Image3DBackground>(pack, node, target) ||
          ReconcileImage<velum::ImageReflection>(pack, node, target);
      break;
    case Values::kNone:
      break;
  }
}

// Only direct children named "param" count, and one is enough, whatever it holds.
bool HasParams(TesseraNode *node) {
  return !node->GetDomNode().toElement().firstChildElement(QStringLiteral("param")).isNull();
}

}  // namespace

// Returns 0 on every path, so the result does not tell whether a background was installed.
int TesseraDriver::ApplyBackground(tessera::Background *node, velum::SessionView *view, tessera::Background *target) {
  if (!node || !view) return 0;
  const BackgroundKind &kind = KindOf(node->GetSubCat());
  velum::Background *pack = Find(node, kind);
  if (!pack) return 0;
  // A target alone is not enough. A Horizon node without params fills the target with four
  // colours; with a single param it is treated as a push, and the target is not written.
  const bool pull = target && !HasParams(node);
  if (pull) target->PopulateParams();
  Reconcile(kind.values, pack, node, pull ? target : nullptr);
  // Last, because Install may delete the item; pack must not be used after this.
  Install(view, pack);
  return 0;
}

// The item comes back as the look-up gave it: the node's own values are not pushed and no view
// takes it.
velum::Background *TesseraDriver::GetBackground(tessera::Background *node) {
  return node ? Find(node, KindOf(node->GetSubCat())) : nullptr;
}

// Unlike ApplyBackground, a null node is not ignored: it sets a null foreground on the view, as
// does a missing content manager.
int TesseraDriver::ApplyForeground(TesseraNode *node, velum::SessionView *view) {
  if (!view) return 0;
  CM *packs = Packs();
  if (!node || !packs) {
    view->AddForeground(nullptr);
    return 0;
  }
  QByteArray name = Utf8(node->GetRefName());
  velum::Foreground *found = nullptr;
  if (node->GetSubCat() == QLatin1String("Depth Cue")) {
    velum::DepthCueForeground *cue = packs->GetDepthCueForeground(nullptr, Text(name));
    if (cue) {
      ParamHelper &p = node->GetParamHelper();
      float nearDistance = 0, farDistance = 0, colour[3];
      // SetClipping takes both distances, so one alone is skipped. The colour below is applied
      // independently of them.
      if (p.GetValFloat(QStringLiteral("Near"), &nearDistance) == kTsrOk &&
          p.GetValFloat(QStringLiteral("Far"), &farDistance) == kTsrOk)
        cue->SetClipping(nearDistance, farDistance);
      if (p.GetValColour(QStringLiteral("Background Colour"), colour) == kTsrOk) cue->SetBackgroundColour(colour);
    }
    found = cue;
  } else {
    found = packs->GetForeground(nullptr, Text(name));
  }
  // Without a pack item the view is left without a foreground.
  if (view->AddForeground(found) == VL_INVALID) delete found;
  return 0;
}

int TesseraDriver::GetDefaultBackplate(TesseraManager *manager, velum::SessionView *view) {
  if (!manager || !view) return 0;
  // A view that already has a background keeps it; the named horizon only fills an empty one.
  if (!view->GetBackground()) {
    CM *packs = Packs();
    QByteArray name = Utf8(QStringLiteral("Custom Horizon"));
    if (velum::Background *horizon = packs ? packs->GetHorizonBackground(nullptr, Text(name)) : nullptr)
      Install(view, horizon);
  }
  // Asked of the view again, since Install may have deleted the new item and a background already
  // there may be of another class. In that case the cast gives null and nothing is copied.
  auto *horizon = dynamic_cast<velum::HorizonBackground *>(view->GetBackground());
  tessera::Background *original = horizon ? manager->GetOriginalBackground() : nullptr;
  if (!original) return 0;
  float sky[3] = {}, horizonSky[3] = {}, horizonGround[3] = {}, ground[3] = {};
  horizon->GetColours(sky, horizonSky, horizonGround, ground);
  original->SetSkyColour(sky);
  original->SetHorizonSkyColour(horizonSky);
  original->SetHorizonGroundColour(horizonGround);
  return original->SetGroundColour(ground);
}

}  // namespace tessera
