/*
** The session manager's sub-modules as one table, in start order. Purge
** runs in the same order, update runs the rows that have an update in
** that order, and terminate runs them in reverse except that the render
** queue stops first (no session view may render while the tree goes) and
** the file manifest last. A row without functions has nothing to do yet.
*/
#include "sesman/core/sesman_private.h"

constexpr KvSnStop kFirst = KvSnStop::first;
constexpr KvSnStop kLast = KvSnStop::last;

const KiSesmanSubModule kv_sn_sub_modules[KV_SN_SUB_MODULE_COUNT] = {
    {"thred", kv_sn_thred_initialise, kv_sn_thred_purge, kv_sn_thred_terminate, nullptr},
    {"queue", nullptr, nullptr, nullptr, nullptr, kFirst},
    {"notfy", kv_sn_notfy_initialise, kv_sn_notfy_purge, kv_sn_notfy_terminate, kv_sn_notfy_update},
    {"strng", kv_sn_strng_initialise, kv_sn_strng_purge, kv_sn_strng_terminate, kv_sn_strng_update},
    {"journ", nullptr, nullptr, nullptr, nullptr},
    {"geom", nullptr, nullptr, nullptr, nullptr},
    {"udata", nullptr, nullptr, nullptr, nullptr},
    {"msgs", kv_sn_msgs_initialise, kv_sn_msgs_purge, kv_sn_msgs_terminate, kv_sn_msgs_update},
    {"plist", nullptr, nullptr, nullptr, nullptr},
    {"shade", nullptr, nullptr, nullptr, nullptr},
    {"defio", nullptr, nullptr, nullptr, nullptr},
    {"exefw", nullptr, nullptr, nullptr, nullptr},
    {"utils", kv_sn_utils_initialise, kv_sn_utils_purge, kv_sn_utils_terminate, kv_sn_utils_update},
    {"appl", nullptr, nullptr, nullptr, nullptr},
    {"orien", nullptr, nullptr, nullptr, nullptr},
    {"mask", nullptr, nullptr, nullptr, nullptr},
    {"tree", nullptr, nullptr, nullptr, nullptr},
    {"shdes", nullptr, nullptr, nullptr, nullptr},
    {"lprim", nullptr, nullptr, nullptr, nullptr},
    {"dir", nullptr, nullptr, nullptr, nullptr},
    {"prim", nullptr, nullptr, nullptr, nullptr},
    {"ref", nullptr, nullptr, nullptr, nullptr},
    {"sess", nullptr, nullptr, nullptr, nullptr},
    {"schem", nullptr, nullptr, nullptr, nullptr},
    {"view", nullptr, nullptr, nullptr, nullptr},
    {"sview", nullptr, nullptr, nullptr, nullptr},
    {"mouse", nullptr, nullptr, nullptr, nullptr},
    {"arciv", nullptr, nullptr, nullptr, nullptr},
    {"mat", nullptr, nullptr, nullptr, nullptr},
    {"light", nullptr, nullptr, nullptr, nullptr},
    {"fgbg", nullptr, nullptr, nullptr, nullptr},
    {"scene", nullptr, nullptr, nullptr, nullptr},
    {"texsp", nullptr, nullptr, nullptr, nullptr},
    {"envmp", nullptr, nullptr, nullptr, nullptr},
    {"style", nullptr, nullptr, nullptr, nullptr},
    {"radrc", nullptr, nullptr, nullptr, nullptr},
    {"radio", nullptr, nullptr, nullptr, nullptr},
    {"decal", nullptr, nullptr, nullptr, nullptr},
    {"thumb", nullptr, nullptr, nullptr, nullptr},
    {"unknw", nullptr, nullptr, nullptr, nullptr},
    {"rpcnt", nullptr, nullptr, nullptr, nullptr},
    {"vwcfg", nullptr, nullptr, nullptr, nullptr},
    {"plug", nullptr, nullptr, nullptr, nullptr},
    {"pgeom", nullptr, nullptr, nullptr, nullptr},
    {"post", nullptr, nullptr, nullptr, nullptr},
    {"tone", nullptr, nullptr, nullptr, nullptr},
    {"control_if", nullptr, nullptr, nullptr, nullptr},
    {"manif", nullptr, nullptr, nullptr, nullptr, kLast},
};

size_t kv_sn_terminate_order(const KiSesmanSubModule *order[KV_SN_SUB_MODULE_COUNT]) noexcept {
  size_t n = 0;
  for (const KiSesmanSubModule &s : kv_sn_sub_modules)
    if (s.stop == kFirst) order[n++] = &s;
  for (size_t i = KV_SN_SUB_MODULE_COUNT; i-- > 0;)
    if (kv_sn_sub_modules[i].stop == KvSnStop::reverse) order[n++] = &kv_sn_sub_modules[i];
  for (const KiSesmanSubModule &s : kv_sn_sub_modules)
    if (s.stop == kLast) order[n++] = &s;
  return n;
}
