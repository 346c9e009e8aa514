/* C++ only.
** The built-in shader classes under the names archives give them: the
** enumeration of the "class" attribute of the prototype elements and of
** the archive's "Shader" element. The shader database owns the table; the
** archive's shader elements include this header (the archive area may use
** the database, not the reverse). Constant data, any thread.
*/
#ifndef KV_DB_SHADER_CLASS_NAMES_H
#define KV_DB_SHADER_CLASS_NAMES_H

#include "ki/shading_ids.h"
#include "ki/version.h"

// In class order; ended by a null name.
inline constexpr KtEnumerationValue kv_db_shader_class_names[] = {
    {"KI_SHADER_CLASS_COLOUR", KI_SHADER_CLASS_COLOUR},
    {"KI_SHADER_CLASS_REFLECTANCE", KI_SHADER_CLASS_REFLECTANCE},
    {"KI_SHADER_CLASS_TRANSPARENCY", KI_SHADER_CLASS_TRANSPARENCY},
    {"KI_SHADER_CLASS_DISPLACEMENT", KI_SHADER_CLASS_DISPLACEMENT},
    {"KI_SHADER_CLASS_TEXTURE_SPACE", KI_SHADER_CLASS_TEXTURE_SPACE},
    {"KI_SHADER_CLASS_FOREGROUND", KI_SHADER_CLASS_FOREGROUND},
    {"KI_SHADER_CLASS_BACKGROUND", KI_SHADER_CLASS_BACKGROUND},
    {"KI_SHADER_CLASS_LIGHT", KI_SHADER_CLASS_LIGHT},
    {"KI_SHADER_CLASS_REFLECTANCE_USE", KI_SHADER_CLASS_REFLECTANCE_USE},
    {"KI_SHADER_CLASS_FILTER", KI_SHADER_CLASS_FILTER},
    {"KI_SHADER_CLASS_ALL", KI_SHADER_CLASS_ALL},
    {"KI_SHADER_CLASS_TONE", KI_SHADER_CLASS_TONE},
    {"KI_SHADER_CLASS_DICTIONARY", KI_SHADER_CLASS_DICTIONARY},
    {"KI_SHADER_CLASS_PIPELINE", KI_SHADER_CLASS_PIPELINE},
    {"KI_SHADER_CLASS_VERTEX", KI_SHADER_CLASS_VERTEX},
    {nullptr, 0},
};

#endif
