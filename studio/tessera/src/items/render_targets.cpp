// Render targets (size, aspect ratio, quality, output) and the snapshot
// settings. The one computation is the fitting of an aspect ratio into a
// width and height, in float with the rounding half added in double.
#include "items/item_params.h"
#include "tessera/items.h"
#include "tessera/schema.h"

namespace tessera {

// Gives render targets and snapshot settings their default parameters, wraps stored targets in a
// chain and fits an aspect ratio into a size. Targets arrive by two paths: Populate wraps existing
// elements and reads their parameters, while CreateRenderTarget makes a new element and fills in
// the default rows. The settings methods that handle several parameters at once fold the outcomes
// into one status, so a success does not prove that each part succeeded.
#define TSR_CLASS RenderTarget
TSR_DEFINE_ACCESSORS(TSR_RENDER_TARGET_ROWS)
#undef TSR_CLASS
#define TSR_CLASS SnapShotSettings
TSR_DEFINE_ACCESSORS(TSR_SETTINGS_ROWS)
#undef TSR_CLASS

RenderTarget::RenderTarget() = default;
RenderTarget::RenderTarget(TesseraNode *source) : TesseraNode(source) { SetSubCat(QStringLiteral("Image")); }
RenderTarget::RenderTarget(const QDomNode &element) {
  SetDomNode(element);
  SetSubCat(QStringLiteral("Image"));
}
RenderTarget::~RenderTarget() = default;
RenderTargets::~RenderTargets() = default;
SnapShotSettings::~SnapShotSettings() = default;

// Does nothing on a target that already has a parameter, so stored values are kept.
void RenderTarget::PopulateParams() {
  static const items::Row rows[] = TSR_ROWS_TABLE(TSR_RENDER_TARGET_ROWS);
  items::PopulateRows(this, rows, static_cast<int>(std::size(rows)));
}

int RenderTarget::GetWidthHeightUsingAspectRatio(int *width, int *height) {
  float a = 0.0f;
  int w = 0, h = 0, use = 0;
  // Joined with | and not ||, so that all four reads run. The result is meant for comparison with
  // kTsrOk; after several failures it may be a mix of codes.
  int status = GetAspectRatio(&a) | GetWidth(&w) | GetHeight(&h) | GetUseAspectRatio(&use);
  // On a failed read, or with the ratio switched off, the plain width and height go out, with 0
  // for one that gave no value.
  if (status != kTsrOk || use == 0 || width == nullptr || height == nullptr) {
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = h;
    return status;
  }
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const float across = fw / a;  // the height the width asks for
  const float down = fh * a;    // the width the height asks for
  // With 1920 by 1080 and ratio 1.5 the width asks for height 1280, which is over 1080, so the
  // height stays and the width becomes 1620. With ratio 2 it asks for 960, so the width stays.
  // With 600 by 800 and ratio 1 the height asks for width 800, over 600, so the result is 600 by
  // 600.
  bool heightLimits = w > h ? across > fh : down <= fw;
  // The side that limits is kept exactly and the other is rounded to the nearest whole number:
  // 1000 by 1000 with ratio 1.5 gives height 666.67, stored as 667.
  if (heightLimits) {
    *height = h;
    *width = static_cast<int>(static_cast<double>(down) + 0.5);
  } else {
    *width = w;
    *height = static_cast<int>(static_cast<double>(across) + 0.5);
  }
  return status;
}

void RenderTargets::Populate() {
  if (PeekChild() != nullptr) return;
  TesseraNode *last = nullptr;
  for (QDomNode dom = GetDomNode().firstChild(); !dom.isNull(); dom = dom.nextSibling()) {
    RenderTarget *target = new RenderTarget(dom);
    // Fills the target's parameters from its element; the default rows are not added to a stored
    // target.
    target->GetParamHelper().Populate();
    if (last == nullptr)
      AddNode(target, false);
    else
      last->SetNext(target), target->SetParent(this);
    last = target;
  }
}

RenderTarget *RenderTargets::GetFirstRenderTarget() { return dynamic_cast<RenderTarget *>(PeekChild()); }

void RenderTargets::Clear() {
  while (RenderTarget *first = GetFirstRenderTarget()) DeleteNode(first);
}

RenderTarget *RenderTargets::CreateRenderTarget(RenderTarget *source) {
  // A target made from a source does not get the default rows. In both cases the result is not
  // linked into this chain.
  if (source != nullptr) return new RenderTarget(static_cast<TesseraNode *>(source));
  RenderTarget *target = new RenderTarget(GetDomNode().ownerDocument().createElement(QStringLiteral("renderTarget")));
  target->PopulateParams();
  return target;
}

void SnapShotSettings::PopulateParams() {
  static const items::Row rows[] = TSR_ROWS_TABLE(TSR_SETTINGS_ROWS);
  items::PopulateRows(this, rows, static_cast<int>(std::size(rows)));
}

// A missing path gives an empty string, and a missing intensity leaves *intensity as the caller
// set it; no status is returned for either.
QString SnapShotSettings::GetBackgroundReflected(float *intensity) {
  items::ReadFloat(this, QStringLiteral("Reflected Env Intensity"), intensity);
  return items::Access<items::Type::String>::Get(this, QStringLiteral("Reflected Env Path"), items::Keep, 0);
}

int SnapShotSettings::SetBackgroundReflected(const QString &path, float intensity) {
  int status = items::Access<items::Type::Float>::Set(this, QStringLiteral("Reflected Env Intensity"), items::Adding,
                                                       false, intensity);
  int written = items::Access<items::Type::String>::Set(this, QStringLiteral("Reflected Env Path"), items::Adding,
                                                         false, path);
  // The path's status wins once its parameter exists, so a failure to write the intensity shows
  // only when the path could not be added.
  return GetParamHelper().GetParam(QStringLiteral("Reflected Env Path")) != nullptr ? written : status;
}

namespace {

// The order must match the values array in EachOrientation, which pairs name and vector by index.
const char *const kOrientation[] = {"Orientation Up", "Orientation North", "Orientation Front Face"};

// Each vector whose parameter exists, read or written: the last status, or
// 2 when none exists.
template <class Op>
int EachOrientation(SnapShotSettings *settings, float *up, float *north, float *front, Op op) {
  float *values[] = {up, north, front};
  // Each existing parameter overwrites the status of the one before. A null vector whose parameter
  // exists gives kTsrMissing, so a null front can hide a successful up.
  int status = kTsrMissing;
  for (int i = 0; i < 3; ++i)
    if (Param *p = settings->GetParamHelper().GetParam(QString::fromLatin1(kOrientation[i])))
      status = values[i] != nullptr ? op(p, values[i]) : kTsrMissing;
  return status;
}

}  // namespace

int SnapShotSettings::GetOrientationInfo(float *up, float *north, float *frontFace) {
  return EachOrientation(this, up, north, frontFace, [](Param *p, float *v) { return p->GetValVector(v); });
}

// Writes only parameters that exist and adds none, unlike SetBackgroundReflected, so
// PopulateParams or stored data must have supplied them.
int SnapShotSettings::SetOrientationInfo(float *up, float *north, float *frontFace) {
  return EachOrientation(this, up, north, frontFace, [](Param *p, float *v) { return p->SetValVector(v); });
}

}  // namespace tessera
