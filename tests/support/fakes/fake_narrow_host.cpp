// The bring-up built for a host of 4-byte alignment, in place of the
// engine's own: on this host every start must refuse to run.
#define KI_ALIGNMENT 4
#include "vl/core/bringup.cpp"
