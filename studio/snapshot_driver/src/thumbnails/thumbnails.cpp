/*
** Thumbnails and file renders: a session view prepared (a snapshot, a
** background or a material applied), its output pointed at a JPEG file and
** rendered synchronously. Thumbnail paths are built from document-supplied
** "cat" and "path" texts, so they are walked below the caller's folder
** without following links and refused (2) when they would leave it; the
** image replaces an earlier one only once it is whole, and a file render
** is written the same way. The view never keeps a file after its render.
*/
#include <cmath>
#include <cstdio>
#include <memory>

#include "driver_text.h"
#include "ki/entity.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/status.h"
#include "materials/material_kinds.h"
#include "snapshot_driver/vl_driver.h"
#include "tessera/items.h"
#include "tessera/schema.h"
#include "tessera/snapshot.h"
#include "tessera/xml_utils.h"
#include "thumbnails/thumb_file.h"
#include "velum/vl_content_manager.h"
#include "velum/vl_material.h"
#include "velum/vl_render_helper.h"
#include "velum/vl_scheme.h"
#include "velum/vl_session.h"

namespace tessera {

using namespace driver;

namespace {

constexpr int kThumbSide = 128;

// The image path of a node under folder plus its image name and ".jpg", as
// steps below folder; refused for an absolute "cat" or "path".
bool ImageSteps(TesseraNode *node, QStringList *steps) {
  bool refused = false;
  *steps = PathSteps(VLTHUMBS_PATH.mid(1), &refused);
  for (const QString &part : {node->GetCat(), node->GetPath()}) {
    const QStringList more = PathSteps(part, &refused);
    if (refused) return false;
    *steps += more;
  }
  *steps += XMLUtils::GetImageName(node) + QStringLiteral(".jpg");
  return true;
}

// The thumbnail's file; not Allowed when it would leave its folder.
std::unique_ptr<ThumbFile> TargetOf(TesseraNode *node, SnapShot *snapshot, const QString &folder,
                                    int useImagePath) {
  if (snapshot && !useImagePath) {
    // The folder is the snapshot's own; only the file name comes from the
    // document, escaped.
    const QString file = snapshot->GetThumbFilename();
    const qsizetype cut = file.lastIndexOf(QLatin1Char('/'));
    if (cut < 0) return std::make_unique<ThumbFile>(QString(), QStringList(), false);
    return std::make_unique<ThumbFile>(file.left(cut), QStringList{file.mid(cut + 1)}, false);
  }
  QStringList steps;
  if (!ImageSteps(node, &steps)) return std::make_unique<ThumbFile>(QString(), QStringList(), false);
  return std::make_unique<ThumbFile>(folder, steps, true);
}

// 128 on the longer side of the first render target, the other side from
// its aspect ratio; 128 by 128 without one.
void ThumbSize(SnapShot *snapshot, unsigned *width, unsigned *height) {
  *width = *height = kThumbSide;
  RenderTargets *targets = snapshot ? snapshot->GetRenderTargets() : nullptr;
  RenderTarget *target = targets ? targets->GetFirstRenderTarget() : nullptr;
  if (!target) return;
  int w = 0, h = 0;
  float a = NAN;
  target->GetWidth(&w);
  target->GetHeight(&h);
  target->GetAspectRatio(&a);
  const auto other = static_cast<unsigned>(a >= 1.0f || std::isnan(a) ? kThumbSide / a : a * kThumbSide);
  if (w > h)
    *height = other;
  else
    *width = other;
}

// Points the view's output at the file, renders in the style named and
// waits; whether the render ended without a failure.
// The view lets go of the file afterwards: the caller closes it next.
bool RenderInto(velum::SessionView *view, FILE *file, unsigned width, unsigned height, const char *style) {
  KtStatus status = view->SetupDevice(velum::SessionView::kJPEG, file);
  status |= view->SetupDeviceSize(width, height, 0, 0, 0, 0, nullptr, 1);
  QByteArray name = Utf8(QString::fromLatin1(style));
  status |= view->PhotoRender(Text(name));
  status |= velum::RenderHelper::WaitForRender();
  KtData none{};
  none.type = KI_TYPE_GENERIC_PTR;
  none.value.ptr = nullptr;
  KiEntitySetVariable(view->GetEntity(), KI_SESSION_VIEW_VAR_DEVICE, &none);
  return !KI_FAILED(status);
}

}  // namespace

int TesseraDriver::SessCreateNodeThumb(velum::Session *session, TesseraNode *node, QString folder,
                                       velum::SessionView *view, SnapShot *restore, SnapShot *source,
                                       int useImagePath) {
  if (!view && session) view = session->GetSessionView(0);
  if (!view || !node) return 2;
  SnapShot *snapshot = TesseraSchema::isNodeSnapShot(node);
  Background *background = TesseraSchema::isNodeBackground(node);
  if (!snapshot && !background && !TesseraSchema::isNodeCamera(node) && !TesseraSchema::isNodeScheme(node))
    return 2;
  std::unique_ptr<ThumbFile> target = TargetOf(node, snapshot, folder, useImagePath);
  if (!target->Allowed()) return 2;
  if (background) ApplyBackground(background, view, nullptr);
  if (snapshot) ApplySnapShot(snapshot, nullptr, source, session, view, 1, 0, 0);
  if (FILE *file = target->Open()) {
    unsigned width = 0, height = 0;
    ThumbSize(snapshot, &width, &height);
    target->Close(RenderInto(view, file, width, height, snapshot ? "Low" : "High"));
  }
  if (snapshot) ApplySnapShot(restore, nullptr, nullptr, session, view, 1, 0, 0);
  return 0;
}

int TesseraDriver::SessCreateMaterialThumb(velum::Session *session, Material *node, QString folder) {
  velum::SessionView *view = session ? session->GetSessionView(0) : nullptr;
  if (!view || !node) return 2;
  QStringList steps;
  if (!ImageSteps(node, &steps)) return 2;
  ThumbFile target(folder, steps, true);
  if (!target.Allowed()) return 2;
  if (velum::Material *prepared = NewPlain()) {
    ApplyMaterial(node, prepared);
    if (velum::Material *shown = SessGetMaterial(session, QStringLiteral("vlmaterial")))
      shown->ReplaceMaterial(prepared);
    delete prepared;
  }
  if (FILE *file = target.Open()) {
    view->SetMaterialQuality(50);
    target.Close(RenderInto(view, file, kThumbSide, kThumbSide, "High"));
  }
  return 0;
}

int TesseraDriver::SessRenderToFile(velum::Session *session, velum::SessionView *view, void *path, int width,
                                    int height) {
  if (!view && session) view = session->GetSessionView(0);
  if (!view) return 2;
  if (!path) return 0;
  // Written as a thumbnail is: a fresh file beside the target renamed over
  // it when whole, so a link planted at the path is replaced, not followed.
  const QString target = QString::fromUtf8(static_cast<const char *>(path));
  const qsizetype cut = target.lastIndexOf(QLatin1Char('/'));
  ThumbFile file(cut < 0 ? QStringLiteral(".") : cut == 0 ? QStringLiteral("/") : target.left(cut),
                 QStringList{target.mid(cut + 1)}, false);
  FILE *stream = file.Open();
  if (!stream) return 0;
  view->SetLightingQuality(100);
  view->SetMaterialQuality(100);
  file.Close(RenderInto(view, stream, static_cast<unsigned>(width), static_cast<unsigned>(height), "High"));
  return 0;
}

int TesseraDriver::SessAddMaterialScheme(velum::Session *session) {
  velum::SessionView *view = session ? session->GetSessionView(0) : nullptr;
  velum::ContentManager *packs = Packs();
  if (!view || !packs) return 0;
  QByteArray name = Utf8(QStringLiteral("Fast Light Studio - 4"));
  if (velum::Scheme *scheme = packs->GetScheme(Text(name), velum::ContentManager::kSchemeProduct))
    if (view->AddScheme(scheme, 0, 0, 0, 1, 0) == VL_INVALID) delete scheme;
  view->SetEnvironmentTwist(45.0f);
  return 0;
}

}  // namespace tessera
