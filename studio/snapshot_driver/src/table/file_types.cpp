/*
** The studio's file-type words and the session layer's output kinds they
** stand for, compared exactly (with case); the window is an output to set
** up, not one to export a last render in. A word outside the list names no
** output kind and is refused.
*/
#include "driver_text.h"
#include "ki/status.h"
#include "snapshot_driver/vl_driver.h"

namespace tessera {

namespace {

using Kind = velum::SessionView::FileExportType;

struct FileType {
  const char *word;
  Kind kind;
  bool exports;  // a last render can be written in it
};
const FileType kTypes[] = {{"bmp", velum::SessionView::kBMP, true},   {"tif", velum::SessionView::kTIFF, true},
                           {"png", velum::SessionView::kPNG, true},   {"tga", velum::SessionView::kTarga, true},
                           {"jpg", velum::SessionView::kJPEG, true},  {"display", velum::SessionView::kWindow, false}};

const FileType *Find(const QString &word, bool exporting) {
  for (const FileType &t : kTypes)
    if (word == QLatin1String(t.word)) return exporting && !t.exports ? nullptr : &t;
  return nullptr;
}

}  // namespace

KtStatus TesseraDriver::SViewSetupDevice(velum::SessionView *view, QString type, void *device) {
  const FileType *t = Find(type, false);
  if (!view || !t) return VL_INVALID;
  return view->SetupDevice(t->kind, device);
}

KtStatus TesseraDriver::SViewExportLastRender(velum::SessionView *view, QString type, void *file,
                                              int checkExistenceOnly) {
  const FileType *t = Find(type, true);
  if (!view || !t) return VL_INVALID;
  return view->ExportLastRender(t->kind, file, checkExistenceOnly);
}

}  // namespace tessera
