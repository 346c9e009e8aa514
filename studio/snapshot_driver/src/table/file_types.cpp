/*
** The studio's file-type words and the session layer's output kinds they
** stand for, compared exactly (with case). A word outside the list names
** no output kind and is refused.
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
};
const FileType kSetupTypes[] = {{"bmp", velum::SessionView::kBMP},   {"tif", velum::SessionView::kTIFF},
                                {"png", velum::SessionView::kPNG},   {"tga", velum::SessionView::kTarga},
                                {"jpg", velum::SessionView::kJPEG},  {"display", velum::SessionView::kWindow}};

const FileType *Find(const QString &word) {
  for (const FileType &t : kSetupTypes)
    if (word == QLatin1String(t.word)) return &t;
  return nullptr;
}

}  // namespace

KtStatus TesseraDriver::SViewSetupDevice(velum::SessionView *view, QString type, void *device) {
  const FileType *t = Find(type);
  if (!view || !t) return VL_INVALID;
  return view->SetupDevice(t->kind, device);
}

}  // namespace tessera
