/*
** The Velum shared library: the engine's areas are folded in whole from
** their static libraries. This file holds what belongs to no one area: the
** engine's module install order, the one list of it (ki/engine_modules.h).
*/
#include "ki/amber_shaders.h"
#include "ki/analytic.h"
#include "ki/bmp_driver.h"
#include "ki/colour.h"
#include "ki/crypto.h"
#include "ki/display_driver.h"
#include "ki/npr.h"
#include "ki/sketch.h"
#include "ki/dummy_driver.h"
#include "ki/emission_set.h"
#include "ki/full_tracer.h"
#include "ki/engine_modules.h"
#include "ki/faceter.h"
#include "ki/filter.h"
#include "ki/geometry.h"
#include "ki/geometry_output.h"
#include "ki/geomops.h"
#include "ki/hidden_line.h"
#include "ki/ids.h"
#include "ki/image.h"
#include "ki/importance.h"
#include "ki/interfaces.h"
#include "ki/io_manager.h"
#include "ki/iir.h"
#include "ki/irradiance.h"
#include "ki/point_storage.h"
#include "ki/jpeg_driver.h"
#include "ki/kismifac.h"
#include "ki/kva_module.h"
#include "ki/patches.h"
#include "ki/texgen.h"
#include "ki/kvi_driver.h"
#include "ki/memory.h"
#include "ki/mesh.h"
#include "ki/multi_thread.h"
#include "ki/object_stream.h"
#include "ki/opengl.h"
#include "ki/opengl_overlay.h"
#include "ki/photo.h"
#include "ki/pipe.h"
#include "ki/postprocess.h"
#include "ki/progressive.h"
#include "ki/plugin.h"
#include "ki/exr_driver.h"
#include "ki/hdr_driver.h"
#include "ki/png_driver.h"
#include "ki/qtvr.h"
#include "ki/ps_driver.h"
#include "ki/plugins_manager.h"
#include "ki/quartz_shaders.h"
#include "ki/slate_shaders.h"
#include "ki/tga_driver.h"
#include "ki/tiff_driver.h"
#include "ki/epx_driver.h"
#include "ki/ray_core.h"
#include "ki/ray_shaders.h"
#include "ki/ray_shadows.h"
#include "ki/rpc.h"
#include "ki/advanced_renderer.h"
#include "ki/output_renderer.h"
#include "ki/standard_renderer.h"
#include "ki/wireframe.h"
#include "ki/screen_buffer.h"
#include "ki/radiosity.h"
#include "ki/select.h"
#include "ki/sesman.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/simple_tree.h"
#include "ki/status.h"
#include "ki/surfaces.h"
#include "ki/traversable.h"
#include "ki/view.h"
#include "ki/vrml.h"
#include "ki/vm.h"

namespace {

// Builds one row from a module id and its entry function, in the member order id, name, function.
// The # operator turns the argument's spelling into the name, so a row's text can't drift from the
// function it calls: KV_ENGINE_MODULE(KI_MODULE_VM, KiEntryVirtualMachine) gives the id, the
// string "KiEntryVirtualMachine" and the function itself. Pass the bare function name; a cast or a
// qualified name would end up in the string as written.
#define KV_ENGINE_MODULE(id, entry) KtEngineModule{id, #entry, entry}

// Install order of the engine's start-up: the memory module, the image
// drivers and the display driver, then the rest. A module's initialise
// calls only modules above it; what needs a later one waits for its update.
constexpr KtEngineModule kEngineModules[] = {
    // The start installs these three itself, in its own steps.
    KV_ENGINE_MODULE(KI_MODULE_MEMORY, KiEntryMemory),
    KV_ENGINE_MODULE(KI_MODULE_DRIVER, KiEntryDriver),
    KV_ENGINE_MODULE(KI_MODULE_DISPLAY, KiEntryDriverMacCocoa),
    // Then the rest, as one pass of installs.
    KV_ENGINE_MODULE(KI_MODULE_MULTI_THREAD, KiEntryMultiThread),
    KV_ENGINE_MODULE(KI_MODULE_KVAIO, KiEntryKVAIO),
    KV_ENGINE_MODULE(KI_MODULE_VM, KiEntryVirtualMachine),
    KV_ENGINE_MODULE(KI_MODULE_SHADERDB, KiEntryShaderDatabase),
    KV_ENGINE_MODULE(KI_MODULE_PLUGIN, KiEntryPlugIn),
    KV_ENGINE_MODULE(KI_MODULE_PLGMAN, KiEntryPlugInsManager),
    KV_ENGINE_MODULE(KI_MODULE_VIEW, KiEntryView),
    KV_ENGINE_MODULE(KI_MODULE_GEOMETRY, KiEntryGeometry),
    KV_ENGINE_MODULE(KI_MODULE_TRANSFORM, KiEntryTransforms),
    KV_ENGINE_MODULE(KI_MODULE_POLYGONS, KiEntryPolygons),
    KV_ENGINE_MODULE(KI_MODULE_SHADING, KiEntryShader),
    // registers the built-in shaders, before the shader libraries start
    KV_ENGINE_MODULE(KI_MODULE_INTERFACES, KiEntryInterfaces),
    KV_ENGINE_MODULE(KI_MODULE_RAY_CORE, KiEntryRayTraceCore),
    KV_ENGINE_MODULE(KI_MODULE_RAY_SHADOWS, KiEntryRayTraceShadows),
    KV_ENGINE_MODULE(KI_MODULE_FULL_TRACER, KiEntryRayTraceFull),
    KV_ENGINE_MODULE(KI_MODULE_WIREFRAME, KiEntryWireframe),
    KV_ENGINE_MODULE(KI_MODULE_QUARTZ, KiEntryQuartzShaders),
    KV_ENGINE_MODULE(KI_MODULE_SLATE, KiEntrySlateShaders),
    KV_ENGINE_MODULE(KI_MODULE_AMBER, KiEntryAmberShaders),
    KV_ENGINE_MODULE(KI_MODULE_RAY_SHADERS, KiEntryRayTraceShaders),
    KV_ENGINE_MODULE(KI_MODULE_COBALT, KiEntryCobaltShaders),
    KV_ENGINE_MODULE(KI_MODULE_STANDARD_RENDERER, KiEntryStandardRenderer),
    KV_ENGINE_MODULE(KI_MODULE_ADVANCED_RENDERER, KiEntryAdvancedRenderer),
    KV_ENGINE_MODULE(KI_MODULE_GEOMOPS, KiEntryGeometryOperators),
    KV_ENGINE_MODULE(KI_MODULE_VECTOR, KiEntryHiddenLine),
    // The file drivers: a reader list newest first probes PNG before JPEG
    // before TIFF.
    KV_ENGINE_MODULE(KI_MODULE_OPENEXR, KiEntryDriverExr),
    KV_ENGINE_MODULE(KI_MODULE_KVI, KiEntryDriverKvi),
    KV_ENGINE_MODULE(KI_MODULE_BMP, KiEntryDriverBmp),
    KV_ENGINE_MODULE(KI_MODULE_TGA, KiEntryDriverTga),
    KV_ENGINE_MODULE(KI_MODULE_TIFF, KiEntryDriverTif),
    KV_ENGINE_MODULE(KI_MODULE_PS, KiEntryDriverPS),
    KV_ENGINE_MODULE(KI_MODULE_DRIVER_DUMMY, KiEntryDriverDummy),
    KV_ENGINE_MODULE(KI_MODULE_JPEG, KiEntryDriverJPG),
    KV_ENGINE_MODULE(KI_MODULE_PNG, KiEntryDriverPNG),
    KV_ENGINE_MODULE(KI_MODULE_HDR, KiEntryDriverHdr),
    // before the faceter and patches that stand on it
    KV_ENGINE_MODULE(KI_MODULE_SURFACES, KiEntrySurfaces),
    KV_ENGINE_MODULE(KI_MODULE_FACETER, KiEntryFaceter),
    KV_ENGINE_MODULE(KI_MODULE_IMPLICIT, KiEntryImplicitGeometry),
    KV_ENGINE_MODULE(KI_MODULE_PATCH, KiEntryPatchGeometry),
    KV_ENGINE_MODULE(KI_MODULE_RADIOSITY, KiEntryRadiosity),
    KV_ENGINE_MODULE(KI_MODULE_SELECT, KiEntryGeometrySelection),
    KV_ENGINE_MODULE(KI_MODULE_SIMPLE_TREE, KiEntryTree),
    KV_ENGINE_MODULE(KI_MODULE_GEOMETRY_OUTPUT, KiEntryGeometryOutput),
    KV_ENGINE_MODULE(KI_MODULE_VRML, KiEntryVRMLOutput),
    KV_ENGINE_MODULE(KI_MODULE_PHOTO, KiEntryPhotometry),
    KV_ENGINE_MODULE(KI_MODULE_SCREEN_BUFFER, KiEntryScreenBuffer),
    KV_ENGINE_MODULE(KI_MODULE_POSTPROCESS, KiEntryPostprocess),
    KV_ENGINE_MODULE(KI_MODULE_COLOUR, KiEntryColourUtilities),
    KV_ENGINE_MODULE(KI_MODULE_PIPE, KiEntryPipe),
    KV_ENGINE_MODULE(KI_MODULE_PANORAMA, KiEntryQuickTimeVR),
    KV_ENGINE_MODULE(KI_MODULE_MESHIO, KiEntryMeshIO),
    KV_ENGINE_MODULE(KI_MODULE_FILTER, KiEntryFilter),
    KV_ENGINE_MODULE(KI_MODULE_TEXGEN, KiEntryTexGen),
    KV_ENGINE_MODULE(KI_MODULE_INCREMENTAL, KiEntryIIR),
    KV_ENGINE_MODULE(KI_MODULE_INTERACTIVE, KiEntryOGLDrv),
    KV_ENGINE_MODULE(KI_MODULE_REALTIME, KiEntryOpenGL),
    KV_ENGINE_MODULE(KI_MODULE_OVERLAY, KiEntryGLUtil),
    // after the OpenGL layers: it hooks into the renderer at start
    KV_ENGINE_MODULE(KI_MODULE_SCENE_GRAPH, KiEntryRTPlus),
    KV_ENGINE_MODULE(KI_MODULE_SKETCH, KiEntrySketch),
    KV_ENGINE_MODULE(KI_MODULE_NPR, KiEntryNPR),
    KV_ENGINE_MODULE(KI_MODULE_OBJECT, KiEntryObject),
    KV_ENGINE_MODULE(KI_MODULE_IOMGR, KiEntryIOManager),
    KV_ENGINE_MODULE(KI_MODULE_RPC, KiEntryRPC),
    KV_ENGINE_MODULE(KI_MODULE_OUTPUT_RENDERER, KiEntryOutputRenderer),
    KV_ENGINE_MODULE(KI_MODULE_EPX, KiEntryDriverEpx),
    KV_ENGINE_MODULE(KI_MODULE_CRYPTO, KiEntryCrypto),
    KV_ENGINE_MODULE(KI_MODULE_PLGDB, KiEntryPlugInDataBase),
    KV_ENGINE_MODULE(KI_MODULE_POINT_STORAGE, KiEntryPtStor),
    KV_ENGINE_MODULE(KI_MODULE_FINAL_GATHER, KiEntryIrad),
    KV_ENGINE_MODULE(KI_MODULE_SYSUTIL, KiEntrySystemUtilities),
    KV_ENGINE_MODULE(KI_MODULE_PROGRESSIVE, KiEntryProgressive),
    KV_ENGINE_MODULE(KI_MODULE_SESMAN, KiEntrySessionManager),
    // last: its shaders need the session manager
    KV_ENGINE_MODULE(KI_MODULE_KISMIFAC, KiEntrySesmanInterfaces),
};
// Derived from the array, so a row added or removed needs no second edit: the bytes of the table
// over the bytes of its first row, 76 with the rows above. This holds while kEngineModules is a
// true array; on a pointer the division would give a wrong number.
constexpr KtNat32 kEngineModuleCount = sizeof kEngineModules / sizeof kEngineModules[0];

}  // namespace

// Lends out the table itself, in install order. The rows are constants with static storage, so the
// pointer stays valid for as long as the library is loaded and the caller must not free it. No end
// marker closes the table: a caller that walks it has to take the count as its limit.
const KtEngineModule *KvEngineModules(KtNat32 *count) noexcept {
  // The count is optional; a caller that wants just the first rows may pass null.
  if (count) *count = kEngineModuleCount;
  return kEngineModules;
}

// Installs the rows from the top down to the one whose id is last, that one included; 0 asks for
// the whole table. For KI_MODULE_DRIVER it installs the memory module, then the driver module, and
// stops. The walk starts at the very first row, so the three modules that the start has steps of
// its own for go through KiInstallModule here as well.
KtStatus KvEngineInstallModules(KtNat32 last) noexcept {
  // Starts out true for 0, which stands for no particular module and so needs no matching row.
  bool known = last == 0;
  for (const KtEngineModule &m : kEngineModules) known = known || m.id == last;
  // The id is checked before the first install because the loop below stops at a match: an id that
  // is not in the table would otherwise run through to the end and install everything. Refused
  // here, it leaves the engine untouched.
  if (!known) return KI_STATUS_BAD_ARGUMENT;
  for (const KtEngineModule &m : kEngineModules) {
    // Rows go in strictly by position, since a module's initialise may call the modules above it.
    const KtStatus status = KiInstallModule(m.entry);
    // The first failure ends the pass, as later modules may depend on this one. The modules
    // installed before it stay installed; nothing is rolled back here, so a caller that gives up
    // has to do its own shutdown.
    if (KI_FAILED(status)) return status;
    // Tested after the install, which is what makes last inclusive. When last is 0 the pass runs
    // to the end because no row is meant to carry id 0; a row that did would cut it short there.
    if (m.id == last) break;
  }
  // A status from an install that is neither OK nor a failure is not passed on: the caller sees
  // plain success.
  return KI_STATUS_OK;
}
