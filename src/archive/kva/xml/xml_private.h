/*
** Private interface of the archive's XML form: the writer, the event
** adapter of the reader and the schema export share these.
*/
#ifndef KV_LA_XML_PRIVATE_H
#define KV_LA_XML_PRIVATE_H

#include <string>

#include "ki/kva_xml.h"

// Diagnostics of module 150 raised by the XML form.
constexpr KtInt32 KV_LA_MSG_NO_XML_PARSER = 1338;  // error KI_STATUS_FAIL: no parser installed
constexpr KtInt32 KV_LA_MSG_XML_FATAL = 1339;      // error (message): the parser gave up
constexpr KtInt32 KV_LA_MSG_XML_WARNING = 1340;    // warning (message)

// The schema type name of a data-type code: array codes as their element
// type's name + "List" (la_xml_get_type_name).
const char *kv_la_xml_type_name(KtNat32 code) noexcept;

// A declared name as an XML name: a legal name unchanged, any other with
// each offending byte (and each '_' that would read as an escape) as
// "_xHH_", so that the document stays well-formed.
std::string kv_la_xml_name(const char *name);

// The inverse for a name that is not found as it stands: true and the
// decoded name when it holds escapes.
bool kv_la_xml_name_decode(const char *name, std::string *decoded);

#endif
