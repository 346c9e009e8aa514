/*
** Private interface of the archive elements of parameter definitions
** (parameter_io.cpp): the records that travel
** between the element readers and writers, and the two entry points that
** module 1's update runs.
*/
#ifndef KV_SS_PARAMETER_IO_PRIVATE_H
#define KV_SS_PARAMETER_IO_PRIVATE_H

#include "ki/system_ids.h"
#include "system/values/params_private.h"

// Element version of "ArgDef".
#define KV_SS_ARG_DEF_VERSION KI_VERSION_KERO75_DEV

// What a constraint element writes: the constraint and its role
// (KI_PARAM_QUERY_RANGE or KI_PARAM_QUERY_HINT).
struct KvParamConstraintRole {
  KtParamConstraint constraint;
  KtNat32 role;
};

// Declares the elements of parameter definitions once the archive module
// runs; 0 and nothing done while it is absent or after the first time.
KtStatus kv_ss_parameters_io_update() noexcept;
// Attaches the schema enumerations to the attributes of those elements.
KtStatus kv_ss_define_xml_schema() noexcept;

#endif
