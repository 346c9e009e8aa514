/*
** The module's own properties of the four kinds, declared at start in
** this order (primitive, polygon, edge, vertex) under "kigeom:<name>:<id>".
** Mandatory properties join every contents. The call-backs that compute
** or own their values come with the parts that use them; until then they
** have the built-in ones.
*/
#include "geometry/model/model_private.h"

namespace {

// A row of the tables below. declare() turns the id and name into "kigeom:name:id", and
// kv_pg_declared_name reads the number back out of that text, so the row, not its position,
// settles the id.
struct Standard {
  KtNat32 id;
  const char *name;
  KtNat32 type;
  // Number of elements, not bytes: bounds has six float elements of 4 bytes. A count of 0, as for
  // contents and flags, means no storage in the record, and such a property gets no create or
  // destroy call.
  KtNat32 count;
  bool mandatory;
};

constexpr KtNat32 kFloat = KI_TYPE_FLOAT, kNat = KI_TYPE_NAT32, kBits = KI_TYPE_BITFIELD, kPtr = KI_TYPE_GENERIC_PTR;

// Fixed ids must be unique and stay below the kind's first automatic index. Here the highest is
// 336 and automatic ids start at 0x164 = 356.
constexpr Standard kPrimitive[] = {
    {267, "bounds", kFloat, 6, false},   {268, "edges", kPtr, 1, false},    {257, "contents", kPtr, 0, true},
    {258, "flags", kBits, 0, true},      {260, "id", kPtr, 1, false},       {261, "next", kPtr, 1, true},
    {265, "npolys", kNat, 1, false},     {270, "nedges", kNat, 1, false},   {269, "nverts", kNat, 1, false},
    {262, "polys", kPtr, 1, false},      {266, "verts", kPtr, 1, false},    {292, "prefs", kPtr, 1, false},
    {324, "ancestors", kPtr, 1, false},  {325, "tag", kNat, 1, true},       {293, "nprefs", kNat, 1, false},
    {295, "procclass", kPtr, 1, false},  {296, "procdata", kPtr, 1, false}, {297, "retained", kPtr, 1, false},
    {263, "parent", kPtr, 1, false},     {299, "line_width", kNat, 1, false},
    {335, "internal_flags", kBits, 1, false}, {336, "owned", kPtr, 1, false},
    {303, "surf_contents", kPtr, 1, false},
};

// Highest fixed id 534; automatic ids of this kind start at 0x21E = 542, which leaves 535 to 541
// for new rows at the top.
constexpr Standard kPolygon[] = {
    {516, "next", kPtr, 1, false},      {520, "prev", kPtr, 1, false},          {514, "vrefs", kPtr, 1, true},
    {515, "vrefsclip", kPtr, 1, false}, {521, "area", kFloat, 1, false},        {533, "sqrtarea", kFloat, 1, false},
    {534, "angle", kFloat, 1, false},   {522, "centre", kFloat, 3, false},      {523, "flags", kBits, 1, false},
    {517, "nverts", kNat, 1, false},    {518, "plane", kFloat, 4, false},
    {519, "planeptr", KI_TYPE_FLOAT_PTR, 1, false},                              {513, "prim", kPtr, 1, false},
    {529, "edges", kPtr, 1, false},
};

// Highest fixed id 776; automatic ids start at 0x314 = 788. polys and edges hold two pointers
// each.
constexpr Standard kEdge[] = {
    {770, "flags", kBits, 1, true},   {769, "next", kPtr, 1, true},    {771, "vrefs", kPtr, 1, true},
    {776, "vrefsclip", kPtr, 1, true}, {774, "centre", kFloat, 3, false}, {773, "length", kFloat, 1, false},
    {772, "polys", kPtr, 2, false},   {775, "edges", kPtr, 2, false},
};

// Highest fixed id 1048; automatic ids start at 0x41E = 1054. Rows need not be in id order.
constexpr Standard kVertex[] = {
    {1027, "screen", kFloat, 4, false},           {1028, "colour", kFloat, 3, false},
    {1035, "transparency", kFloat, 3, false},     {1036, "flags", kBits, 1, false},
    {1029, "covert", kPtr, 1, false},             {1030, "normal", kFloat, 3, false},
    {1025, "world", kFloat, 3, true},             {1026, "next", kPtr, 1, true},
    {1032, "parametricchange", kFloat, 2, false}, {1031, "parametriccoords", kFloat, 2, false},
    {1033, "parametricderivs", kFloat, 6, false}, {1043, "parametricderivs2", kFloat, 9, false},
    {1044, "gaussian_curvature", kFloat, 1, false}, {1045, "mean_curvature", kFloat, 1, false},
    {1046, "absolute_curvature", kFloat, 1, false}, {1047, "minimum_curvature", kFloat, 1, false},
    {1048, "maximum_curvature", kFloat, 1, false},  {1034, "texcoords", kFloat, 2, false},
};

template <size_t N>
KtStatus declare(KtNat32 kind, const Standard (&rows)[N]) noexcept {
  for (const Standard &s : rows) {
    // The mark must be set before the declaration, because kv_pg_derive_property passes it on to
    // kv_pg_declare.
    if (s.mandatory) kv_pg_property_is_mandatory();
    // The name lives in the table's one buffer and lasts until the next row is formatted. Any id
    // but the requested one, including the 0 of a failed declaration, ends the loop; earlier rows
    // stay declared.
    if (kv_pg_derive_property(kind, kv_pg_prop_name(s.name, s.id), s.type, s.count) != s.id) return KI_STATUS_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

}  // namespace

// kv_pg_props_start must have run: without the property table kv_pg_derive_property returns 0 and
// this reports KI_STATUS_NO_MEMORY. A failing kind stops the ones after it.
KtStatus kv_pg_declare_standard_properties() noexcept {
  KtStatus status = declare(KI_PROP_KIND_PRIMITIVE, kPrimitive);
  if (status == KI_STATUS_OK) status = declare(KI_PROP_KIND_POLYGON, kPolygon);
  if (status == KI_STATUS_OK) status = declare(KI_PROP_KIND_EDGE, kEdge);
  if (status == KI_STATUS_OK) status = declare(KI_PROP_KIND_VERTEX, kVertex);
  return status;
}
