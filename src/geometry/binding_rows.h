// C++ only.
/*
** The rows of the polygons, pipes and trees modules' function lists
** (function_list.inc beside each module's table) as table rows. A row is
** KV_GEOMETRY_ROW(call-back id or 0, function, binding), the binding one of
**   BIND     the adapter generated from the signature, refused while a
**            pointer to numbers reaches further than the kit's extents say;
**   SHELL    through the function of that name in KV_GEOMETRY_SHELLS, which
**            checks what the arguments reach in guest memory itself;
**   REFUSED  bound by name, but a call stops the program (the life cycle);
**   NONE     a call-back only, not offered to bytecode.
** Included by the module files that build a table, after
** system/kit/function_table.h.
*/
#ifndef KV_GEOMETRY_BINDING_ROWS_H
#define KV_GEOMETRY_BINDING_ROWS_H

#define KV_GEOMETRY_TABLE_ROW(id, f, binding) KV_GEOMETRY_TABLE_##binding(id, f)
#define KV_GEOMETRY_TABLE_BIND(id, f) KV_FUNCTION_AS(id, f, kChecked),
#define KV_GEOMETRY_TABLE_SHELL(id, f) KV_FUNCTION_THROUGH(id, f, KV_GEOMETRY_SHELLS::f, kCall),
#define KV_GEOMETRY_TABLE_REFUSED(id, f) KV_FUNCTION_REFUSED(id, f),
#define KV_GEOMETRY_TABLE_NONE(id, f) KV_CALL_BACK_ONLY(id, f),

#endif
