// checks.gl_context: brings the engine up, begins an OpenGL image through
// the device module into a small in-memory image and prints the renderer
// that drew it. Exits 1 when no image could be begun or the renderer's
// name is empty, so a machine without headless OpenGL fails the checks.
#include <GL/gl.h>

#include <cstdio>

#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/image.h"
#include "ki/module.h"
#include "ki/opengl_device.h"
#include "ki/status.h"

int main() {
  if (KiSystemInitialise() != 0 || KvEngineInstallModules(0) != 0 || KI_FAILED(KiSystemStart())) {
    std::fprintf(stderr, "gl_context: the engine did not start\n");
    return 1;
  }
  KtImage *image = KiImageCreate();
  image->Width = image->Height = 4;
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR, cell.value.ptr = image;
  const char *renderer = nullptr;
  KtStatus s = KiDriverSet(KiDriverFindFromName("kidrvimg"));
  s |= KiControlSet(KI_CONTROL_DRIVER_IMAGE, &cell);
  const KtStatus begun = KiOGLDrvImageBegin();
  if (begun == KI_STATUS_OK) {
    renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
    std::printf("GL_RENDERER: %s\nGL_VERSION: %s\n", renderer ? renderer : "", glGetString(GL_VERSION));
    s |= KiOGLDrvImageEnd();
  } else {
    std::fprintf(stderr, "gl_context: image begin answered %u\n", unsigned(begun));
  }
  const bool ok = begun == KI_STATUS_OK && renderer && *renderer && s == KI_STATUS_OK;
  KiDriverSet(KiDriverFindFromName("kidrvnul"));
  KiImageDestroy(image);
  KiSystemTerminate();
  return ok ? 0 : 1;
}
