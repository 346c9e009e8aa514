/*
** The entries of the "colour space" interface shader: four chromaticity
** arguments and "interface data", which holds the ColourSpace its load
** entry makes. Setting a chromaticity argument changes the space at once;
** until one is set the space holds the defaults whatever the arguments
** say. The colour utilities install one instance's space as the working
** space. The built-in list registers the shader with these entries.
**
** Entries: the thread that creates, changes or destroys the instance; no
** lock.
*/
#include "imaging/colour/colour_space.h"
#include "imaging/colour/colour_space_shader.h"
#include "ki/colour.h"
#include "ki/status.h"

namespace {

using Arg = KvClSpaceArg;

ColourSpace *space_of(const KtShaderData *d) noexcept {
  const KtNat32 cell = KtNat32(Arg::interface_data);
  return d && cell < d->arg_count ? static_cast<ColourSpace *>(d->args[cell].value.ptr) : nullptr;
}

// Which chromaticity KvColourSpaceSetArg takes: blue is 2, green 3.
template <Arg A, KtNat32 Which>
KtStatus on_set(KtShaderData *d) noexcept {
  ColourSpace *space = space_of(d);
  if (!space) return KI_STATUS_OK;
  KtData cell = d->args[KtNat32(A)];
  cell.type = KI_TYPE_VECTOR;
  return KvColourSpaceSetArg(space, Which, &cell);
}

}  // namespace

KtStatus kv_cl_space_load(KtShaderData *d) noexcept {
  const KtNat32 cell = KtNat32(Arg::interface_data);
  if (!d || cell >= d->arg_count) return KI_STATUS_OK;
  d->args[cell].value.ptr = KvColourSpaceCreate();  // the defaults, whatever the arguments hold
  return KI_STATUS_OK;
}

KtStatus kv_cl_space_unload(KtShaderData *d) noexcept {
  ColourSpace *space = space_of(d);
  if (!space) return KI_STATUS_OK;
  d->args[KtNat32(Arg::interface_data)].value.ptr = nullptr;
  KvColourSpaceDestroy(space);
  return KI_STATUS_OK;
}

KtStatus ki_on_set_red(KtShaderData *d) noexcept { return on_set<Arg::red, 1>(d); }
KtStatus ki_on_set_blue(KtShaderData *d) noexcept { return on_set<Arg::blue, 2>(d); }
KtStatus ki_on_set_green(KtShaderData *d) noexcept { return on_set<Arg::green, 3>(d); }
KtStatus ki_on_set_white(KtShaderData *d) noexcept { return on_set<Arg::white, 4>(d); }

