/*
** Private interface of the archive's XML form: the writer, the event
** adapter of the reader and the schema export share these.
*/
#ifndef KV_LA_XML_PRIVATE_H
#define KV_LA_XML_PRIVATE_H

#include "ki/kva_xml.h"

// Diagnostics of module 150 raised by the XML form.
constexpr KtInt32 KV_LA_MSG_NO_XML_PARSER = 1338;  // error status 2: no parser installed
constexpr KtInt32 KV_LA_MSG_XML_FATAL = 1339;      // error (message): the parser gave up
constexpr KtInt32 KV_LA_MSG_XML_WARNING = 1340;    // warning (message)

// The schema type name of a data-type code: array codes as their element
// type's name + "List" (la_xml_get_type_name).
const char *kv_la_xml_type_name(KtNat32 code) noexcept;

#endif
