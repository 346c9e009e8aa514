/*
** The XML schema declarations of entity archives, made once at the end of
** the session manager's start. C++ only; included by the module's start.
*/
#ifndef KV_SN_XML_SCHEMA_H
#define KV_SN_XML_SCHEMA_H

#include "ki/status.h"

// Declares the allowed children and the enumeration names; the combined
// statuses (KI_STATUS_BAD_ARGUMENT for elements not declared yet).
KtStatus kv_sn_define_xml_schema() noexcept;

#endif
