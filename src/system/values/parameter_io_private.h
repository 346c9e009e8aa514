/*
** Private interface of the archive elements of parameter definitions
** (parameter_io.cpp): the element tags of module 1, the records that travel
** between the element readers and writers, and the two entry points that
** module 1's update runs.
*/
#ifndef KV_SS_PARAMETER_IO_PRIVATE_H
#define KV_SS_PARAMETER_IO_PRIVATE_H

#include "system/values/params_private.h"

// Archive tag ids of module 1.
enum : KtNat32 {
  KV_SS_TAG_ARG_DEF = 0x10001u,
  KV_SS_TAG_CONSTRAINT_INT32 = 0x10002u,
  KV_SS_TAG_CONSTRAINT_NAT32 = 0x10003u,
  KV_SS_TAG_CONSTRAINT_NAT8 = 0x10004u,
  KV_SS_TAG_CONSTRAINT_FLOAT = 0x10005u,
  KV_SS_TAG_CONSTRAINT_DOUBLE = 0x10006u,
  KV_SS_TAG_CONSTRAINT_COLOUR = 0x10007u,
  KV_SS_TAG_CONSTRAINT_POINT = 0x10008u,
  KV_SS_TAG_CONSTRAINT_VECTOR = 0x10009u,
  KV_SS_TAG_CONSTRAINT_DOUBLE_POINT = 0x1000Au,
  KV_SS_TAG_CONSTRAINT_DOUBLE_VECTOR = 0x1000Bu,
  KV_SS_TAG_CONSTRAINT_ENUM = 0x1000Cu,
  KV_SS_TAG_CONSTRAINT_BITFIELD = 0x1000Du,
  KV_SS_TAG_CONSTRAINT_STRING = 0x1000Eu,
  KV_SS_TAG_CONSTRAINT_SHADER = 0x1000Fu,
  KV_SS_TAG_LOCALE_ARG_NAME = 0x10010u,
  KV_SS_TAG_LOCALE_NAMES = 0x10011u,
  KV_SS_TAG_CONSTRAINT_INTERFACE = 0x10012u,
  KV_SS_TAG_CONSTRAINT_BOOLEAN = 0x10013u,
  KV_SS_TAG_LOCALE_ARG_HELP = 0x10014u,
};

// Element version of "ArgDef".
#define KV_SS_ARG_DEF_VERSION 0x7050000u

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
