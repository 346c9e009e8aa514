// C++ only.
/*
** The standard-parameter dictionary's body: fills data dictionary 1 of the
** shader database with the 77 standard definitions every later shader takes
** by uid. It registers no shader. The built-in list runs it first of all;
** exported so tests fill the dictionary as the start-up does.
**
** Main thread, start-up, with the shader database installed.
*/
#ifndef KV_QZ_SHADER_ARGUMENTS_DICTIONARY_H
#define KV_QZ_SHADER_ARGUMENTS_DICTIONARY_H

#include "ki/api.h"
#include "ki/types.h"

// Fills the dictionary; a second run answers KI_STATUS_NOT_SUPPORTED and
// keeps the first contents. Any failed definition leaves the dictionary empty.
KI_API KtStatus kvs_shader_arguments_dictionary() noexcept;

#endif
