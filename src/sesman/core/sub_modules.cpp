/*
** The session manager's sub-modules as one table, in start order. Purge
** runs in the same order, update runs the rows that have an update in
** that order, and terminate runs them in reverse except that the render
** queue stops first (no session view may render while the tree goes) and
** the file manifest last. A row without functions has nothing to do yet.
*/
#include "sesman/core/application/appl_private.h"
#include "sesman/core/archives/archive_private.h"
#include "sesman/core/masks/masks.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/manifests/manifests.h"
#include "sesman/core/sesman_private.h"
#include "sesman/core/userdata/user_data.h"
#include "sesman/views/exec/execute.h"

// Pairs the name of each sub-module with the functions that initialise, purge, terminate and,
// where there is one, update it, and works out the order for termination. The place of a row
// decides when it starts, while its stop value decides which of three passes in
// kv_sn_terminate_order picks it up. That function only gathers pointers to rows and calls none of
// their functions, so running them is left to the caller. The constant table is the only state
// used here.
constexpr KvSnStop kFirst = KvSnStop::first;
// A row marked with this is held back for the final pass, after the first and the reverse rows.
constexpr KvSnStop kLast = KvSnStop::last;

// Fields go by position: name, initialise, purge, terminate, update, stop. A null update means
// there is nothing to call, so whoever walks the table has to test it. Rows that leave out the
// stop value get the member's default. Moving a row changes its start and its termination
// together. The array has a fixed size: one row too many does not compile, but one too few leaves
// an element with a null name and null functions at the end.
const KiSesmanSubModule kv_sn_sub_modules[KV_SN_SUB_MODULE_COUNT] = {
    {"thred", kv_sn_thred_initialise, kv_sn_thred_purge, kv_sn_thred_terminate, nullptr},
    {"queue", kv_sn_queue_initialise, kv_sn_queue_purge, kv_sn_queue_terminate, nullptr, kFirst},
    {"notfy", kv_sn_notfy_initialise, kv_sn_notfy_purge, kv_sn_notfy_terminate, kv_sn_notfy_update},
    {"strng", kv_sn_strng_initialise, kv_sn_strng_purge, kv_sn_strng_terminate, kv_sn_strng_update},
    {"journ", kv_sn_journ_initialise, kv_sn_journ_purge, kv_sn_journ_terminate, nullptr},
    {"geom", kv_sn_geom_initialise, kv_sn_geom_purge, kv_sn_geom_terminate, nullptr},
    {"udata", kv_sn_udata_initialise, kv_sn_udata_purge, kv_sn_udata_terminate, nullptr},
    {"msgs", kv_sn_msgs_initialise, kv_sn_msgs_purge, kv_sn_msgs_terminate, kv_sn_msgs_update},
    {"plist", kv_sn_plist_initialise, kv_sn_plist_purge, kv_sn_plist_terminate, kv_sn_plist_update},
    {"shade", kv_sn_shade_initialise, kv_sn_shade_purge, kv_sn_shade_terminate, kv_sn_shade_update},
    {"defio", kv_sn_defio_initialise, kv_sn_defio_purge, kv_sn_defio_terminate, nullptr},
    {"exefw", kv_sn_exefw_initialise, kv_sn_exefw_purge, kv_sn_exefw_terminate, kv_sn_exefw_update},
    {"utils", kv_sn_utils_initialise, kv_sn_utils_purge, kv_sn_utils_terminate, kv_sn_utils_update},
    {"appl", kv_sn_appl_initialise, kv_sn_appl_purge, kv_sn_appl_terminate, nullptr},
    {"orien", kv_sn_orien_initialise, kv_sn_orien_purge, kv_sn_orien_terminate, nullptr},
    {"mask", kv_sn_mask_initialise, kv_sn_mask_purge, kv_sn_mask_terminate, nullptr},
    {"tree", kv_sn_tree_initialise, kv_sn_tree_purge, kv_sn_tree_terminate, kv_sn_tree_update},
    {"shdes", kv_sn_shdes_initialise, kv_sn_shdes_purge, kv_sn_shdes_terminate, nullptr},
    {"lprim", kv_sn_lprim_initialise, kv_sn_lprim_purge, kv_sn_lprim_terminate, nullptr},
    {"dir", kv_sn_dir_initialise, kv_sn_dir_purge, kv_sn_dir_terminate, nullptr},
    {"prim", kv_sn_prim_initialise, kv_sn_prim_purge, kv_sn_prim_terminate, kv_sn_prim_update},
    {"ref", kv_sn_ref_initialise, kv_sn_ref_purge, kv_sn_ref_terminate, nullptr},
    {"sess", kv_sn_sess_initialise, kv_sn_sess_purge, kv_sn_sess_terminate, kv_sn_sess_update},
    {"schem", kv_sn_schem_initialise, kv_sn_schem_purge, kv_sn_schem_terminate, nullptr},
    {"view", kv_sn_view_initialise, kv_sn_view_purge, kv_sn_view_terminate, nullptr},
    {"sview", kv_sn_sview_initialise, kv_sn_sview_purge, kv_sn_sview_terminate, kv_sn_sview_update},
    {"mouse", kv_sn_mouse_initialise, kv_sn_mouse_purge, kv_sn_mouse_terminate, kv_sn_mouse_update},
    {"arciv", kv_sn_arciv_initialise, kv_sn_arciv_purge, kv_sn_arciv_terminate, nullptr},
    {"mat", kv_sn_mat_initialise, kv_sn_mat_purge, kv_sn_mat_terminate, kv_sn_mat_update},
    {"light", kv_sn_light_initialise, kv_sn_light_purge, kv_sn_light_terminate, kv_sn_light_update},
    {"fgbg", kv_sn_fgbg_initialise, kv_sn_fgbg_purge, kv_sn_fgbg_terminate, nullptr},
    {"scene", kv_sn_scene_initialise, kv_sn_scene_purge, kv_sn_scene_terminate, kv_sn_scene_update},
    {"texsp", kv_sn_texsp_initialise, kv_sn_texsp_purge, kv_sn_texsp_terminate, nullptr},
    {"envmp", kv_sn_envmp_initialise, kv_sn_envmp_purge, kv_sn_envmp_terminate, nullptr},
    {"style", kv_sn_style_initialise, kv_sn_style_purge, kv_sn_style_terminate, nullptr},
    {"radrc", kv_sn_radrc_initialise, kv_sn_radrc_purge, kv_sn_radrc_terminate, kv_sn_radrc_update},
    {"radio", kv_sn_radio_initialise, kv_sn_radio_purge, kv_sn_radio_terminate, kv_sn_radio_update},
    {"decal", kv_sn_decal_initialise, kv_sn_decal_purge, kv_sn_decal_terminate, nullptr},
    {"thumb", kv_sn_thumb_initialise, kv_sn_thumb_purge, kv_sn_thumb_terminate, nullptr},
    {"unknw", kv_sn_unknw_initialise, kv_sn_unknw_purge, kv_sn_unknw_terminate, nullptr},
    {"rpcnt", kv_sn_rpcnt_initialise, kv_sn_rpcnt_purge, kv_sn_rpcnt_terminate, kv_sn_rpcnt_update},
    {"vwcfg", kv_sn_vwcfg_initialise, kv_sn_vwcfg_purge, kv_sn_vwcfg_terminate, nullptr},
    {"plug", kv_sn_plug_initialise, kv_sn_plug_purge, kv_sn_plug_terminate, nullptr},
    {"pgeom", kv_sn_pgeom_initialise, kv_sn_pgeom_purge, kv_sn_pgeom_terminate, kv_sn_pgeom_update},
    {"post", kv_sn_post_initialise, kv_sn_post_purge, kv_sn_post_terminate, nullptr},
    {"tone", kv_sn_tone_initialise, kv_sn_tone_purge, kv_sn_tone_terminate, nullptr},
    {"control_if", kv_sn_control_if_initialise, kv_sn_control_if_purge, kv_sn_control_if_terminate, nullptr},
    {"manif", kv_sn_manif_initialise, kv_sn_manif_purge, kv_sn_manif_terminate, nullptr, kLast},
};

// Fills order with pointers into the constant table, so they need no freeing and stay valid. With
// the present rows "queue" comes first, then the reverse rows from "control_if" and "tone" back to
// "notfy" and "thred", and "manif" closes the list.
size_t kv_sn_terminate_order(const KiSesmanSubModule *order[KV_SN_SUB_MODULE_COUNT]) noexcept {
  // Counts across all three passes, so each pass continues where the one before it ended. A row
  // has one stop value and is taken at most once, which keeps n within the array.
  size_t n = 0;
  for (const KiSesmanSubModule &s : kv_sn_sub_modules)
    if (s.stop == kFirst) order[n++] = &s;
  // The index is unsigned, so it is tested before it is lowered: the body sees the last row first
  // and row 0 last, and the loop ends without using a wrapped index.
  for (size_t i = KV_SN_SUB_MODULE_COUNT; i-- > 0;)
    if (kv_sn_sub_modules[i].stop == KvSnStop::reverse) order[n++] = &kv_sn_sub_modules[i];
  // Several rows marked last would keep their table order among themselves, as would several
  // marked first.
  for (const KiSesmanSubModule &s : kv_sn_sub_modules)
    if (s.stop == kLast) order[n++] = &s;
  // The number of entries filled in; the caller should read no further than this.
  return n;
}
