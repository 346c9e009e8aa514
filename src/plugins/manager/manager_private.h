// C++ only.
/*
** The plug-ins manager's (164) private model: the description, the list,
** string lists, the module context and the operations its topics share
** (module/, config/, descriptions/, scan/, install/). Included by those
** files only. Nothing locks: the manager runs on the application's main
** thread; render-thread copies of the context share the list, the
** suppliers and the free list.
*/
#ifndef KV_PN_MANAGER_PRIVATE_H
#define KV_PN_MANAGER_PRIVATE_H

#include <span>
#include <vector>

#include "ki/containers.h"
#include "ki/free_list.h"
#include "ki/plugins_manager.h"
#include "ki/status.h"
#include "system/kit/function_table.h"

// A list of owned strings in the order added, with a cached array.
struct _kt_pn_string_list {
  _gref *strings;   // ring of char *
  char **array;     // built by get-as-array; dropped on every change
  KtNat32 array_count;
};

// The trusted suppliers: a holder of one string list.
struct KvPnSuppliers {
  _kt_pn_string_list *list;
};

// One installed (or about to be) plug-in; fields in the order of the model.
struct _KtPlugInDesc {
  KtPlugIn plugin;          // owned
  KtEnum plugin_class;      // 0x400 by default (any class in searches)
  char *name;               // owned
  KtEnum type;              // 1 by default; KI_PLUGIN_TYPE_NATIVE, KI_PLUGIN_TYPE_ARCHIVE
  KtVersion version;
  KtVersion required_version;
  KtBitfield contents;
  KtNat32 supplier_made_up; // not saved
  char *supplier;           // owned
  char *file_name;          // owned, no folder part
  KtNat32 state;
  KtNat32 last_session_state;
  KtBoolean committed;
  KtNat32 load_mark;        // scratch of the load pass
};

struct _KtPlugInsList {
  _KtPlugInDescRef *descriptions;  // owned, in installation order
  _kt_pn_string_list *removal;     // full paths deleted at the next start
  _kt_pn_string_list *archiving;   // file names moved into the archived folder at the next start
};

// The context (context 164); fields in the order of the model.
struct KvPnContext {
  KtNat32 initialised;
  KtBoolean active;
  char *directory;
  KtNat32 operational;
  KtBoolean rescan;
  KtBoolean read_only;
  char *config_path;
  char *backup_path;
  char *archived_path;
  _KtPlugInsList *list;
  KtPlugInsPolicy policy;
  void *policy_data;
  KvPnSuppliers *suppliers;
  KtNat32 unnamed_counter;
  KtFreeList descriptions;
  KtNat32 elements_declared;
  KtNat32 bindings_registered;
  // What config.kpm holds, in the archive's text form, when this run read
  // or wrote it whole (malloc'd; null when unknown).
  char *stored_text;
  size_t stored_size;
};

KvPnContext *kv_pn_context() noexcept;

// ---- string lists and string helpers (descriptions/string_lists.cpp) ----
_kt_pn_string_list *kv_pn_string_list_create() noexcept;
void kv_pn_string_list_destroy(_kt_pn_string_list *list) noexcept;
void kv_pn_string_list_clear(_kt_pn_string_list *list) noexcept;
KtStatus kv_pn_string_list_add(_kt_pn_string_list *list, const char *s, bool duplicates) noexcept;
KtStatus kv_pn_string_list_remove(_kt_pn_string_list *list, const char *s) noexcept;
bool kv_pn_string_list_find(const _kt_pn_string_list *list, const char *s) noexcept;
bool kv_pn_string_list_is_empty(const _kt_pn_string_list *list) noexcept;
const char *kv_pn_string_list_get_first(const _kt_pn_string_list *list) noexcept;
KtNat32 kv_pn_string_list_count(const _kt_pn_string_list *list) noexcept;
KtStatus kv_pn_string_list_get_as_array(_kt_pn_string_list *list, KtNat32 *count, char ***array) noexcept;
void kv_pn_suppliers_destroy(KvPnSuppliers *holder) noexcept;

int kv_pn_safe_compare_strings(const char *a, const char *b) noexcept;
bool kv_pn_are_strings_the_same(const char *a, const char *b) noexcept;
bool kv_pn_is_prefix(const char *s, const char *prefix) noexcept;
KtStatus kv_pn_replace_string_with_string_copy(char **field, const char *s) noexcept;
bool kv_pn_file_name_has_this_extension(const char *path, const char *extension) noexcept;
bool kv_pn_file_exists(const char *path) noexcept;
char *kv_pn_build_full_file_path(const char *folder, const char *name) noexcept;
void kv_pn_sort_string_array(char **array, KtNat32 count) noexcept;

// ---- descriptions and the list (descriptions/) ----
KtPlugInDesc kv_pn_plugin_desc_create() noexcept;
KtStatus kv_pn_plugin_desc_destroy(KtPlugInDesc d) noexcept;
KtStatus kv_pn_plugin_desc_destroy_plugin_object(KtPlugInDesc d) noexcept;
// Destroys the description after letting go of its plug-in, which stays the caller's.
void kv_pn_plugin_desc_discard(KtPlugInDesc d) noexcept;
KtStatus kv_pn_desc_set_plugin_name(KtPlugInDesc d, const char *name) noexcept;
KtStatus kv_pn_desc_set_supplier_name(KtPlugInDesc d, const char *supplier) noexcept;
KtStatus kv_pn_desc_set_file_name(KtPlugInDesc d, const char *path) noexcept;
// The description's file at its folder; a fresh KiAllocate string or null.
char *kv_pn_desc_get_full_file_path(KtPlugInDesc d) noexcept;
KtStatus kv_pn_plugin_desc_build_for_plugin(KtPlugInDesc *out, KtPlugIn plugin, const char *source) noexcept;
bool kv_pn_plugin_desc_are_different_versions_of_the_same_plugin(KtPlugInDesc a, KtPlugInDesc b) noexcept;
bool kv_pn_plugin_desc_are_plugins_the_same(KtPlugInDesc a, KtPlugInDesc b) noexcept;

_KtPlugInsList *kv_pn_plugins_list_create() noexcept;
KtStatus kv_pn_plugins_list_create_if_necessary(_KtPlugInsList **holder) noexcept;
KtStatus kv_pn_plugins_list_destroy(_KtPlugInsList *list) noexcept;
KtPlugInDesc kv_pn_plugins_list_find_plugin(_KtPlugInsList *list, KtPlugIn plugin) noexcept;
bool kv_pn_plugins_list_find_plugin_desc(_KtPlugInsList *list, KtPlugInDesc d) noexcept;
KtPlugInDesc kv_pn_plugins_list_find_the_same_plugin(_KtPlugInsList *list, KtPlugInDesc d) noexcept;
bool kv_pn_plugins_list_is_new_plugin(_KtPlugInsList *list, KtPlugInDesc d) noexcept;
KtPlugInDesc kv_pn_plugins_list_find_placed_in_file(_KtPlugInsList *list, const char *path,
                                                    KtPlugInDesc excluded) noexcept;
KtInt32 kv_pn_plugins_list_generic_find(_KtPlugInsList *list, KtNat32 state_mask, const char *supplier,
                                        KtNat32 plugin_class, const char *name, KtVersion version,
                                        KtPlugInDescFilter filter, KtNat32 committed, KtNat32 last_session_mask,
                                        _KtPlugInDescRef **out) noexcept;
void kv_pn_plugins_list_commit_plugins(_KtPlugInsList *list) noexcept;
KtStatus kv_pn_glist_add_object(_KtPlugInsList *list, KtPlugInDesc d) noexcept;
// Takes the description out of the list (not destroyed); whether it was there.
bool kv_pn_plugins_list_detach(_KtPlugInsList *list, KtPlugInDesc d) noexcept;
KtStatus pn_install_plugin(_KtPlugInsList *list, KtPlugInDesc d, KtNat32 kind, KtNat32 *added) noexcept;
// The descriptions of the list in order (empty without one); may throw bad_alloc.
std::vector<KtPlugInDesc> kv_pn_plugins_list_array(_KtPlugInsList *list);

// ---- the policy and the configuration (module/, config/) ----
KtInt32 kv_pn_policy_call(KtNat32 event, KtPlugInDesc d, _KtPlugInDescRef *list, KtData *answer) noexcept;
KtStatus kv_pn_config_load() noexcept;
KtStatus kv_pn_config_save() noexcept;
void kv_pn_config_forget(KvPnContext *c) noexcept;
KtStatus kv_pn_declare_elements() noexcept;
void kv_pn_report(KtStatus severity, KtInt32 number, const char *text) noexcept;
// The plug-ins folder, or "." when none is set.
const char *kv_pn_directory() noexcept;

// ---- files and passes (scan/) ----
// A listing of the folder's entries of kind 1 ("bundle"), 2 ("kva") or 3
// ("kvp"); paths are fresh real paths for KiDeallocate.
void *kv_plgman_get_first_file(const char *directory, KtNat32 kind, char **path) noexcept;
char *kv_plgman_get_next_file(void *listing, const char *directory, KtNat32 kind) noexcept;
void kv_plgman_close_dir(void *listing) noexcept;
char *kv_plgman_get_file_name_from_path(const char *path) noexcept;
KtStatus kv_plgman_copy_file(const char *from, const char *to) noexcept;
KtStatus kv_plgman_remove_file(const char *path) noexcept;
KtStatus kv_plgman_create_dir(const char *path) noexcept;
// Moves the file of that bare name between the two folders (copy, then
// delete); refuses names that are no entry of the folder it leaves.
KtStatus kv_pn_move_file(const char *name, bool into_archive) noexcept;
// Deletes a path only when it is an entry of the plug-ins or archived folder.
KtStatus kv_pn_remove_confined(const char *path) noexcept;
// Moves a description's file from the plug-ins folder into the archived
// folder (restore: back) under the same file name, storing the new name.
KtStatus kv_pn_move_desc_file(KtPlugInDesc d, bool into_archive) noexcept;

KtStatus kv_pn_plugins_list_scan_plugins_dir(_KtPlugInsList *list, bool ask) noexcept;
KtStatus kv_pn_plugins_list_sweep_out_plugins_with_missing_files(_KtPlugInsList *list) noexcept;
KtStatus kv_pn_plugins_list_process_suspected_plugins(_KtPlugInsList *list) noexcept;
KtStatus kv_pn_plugins_list_process_pending_files(_KtPlugInsList *list) noexcept;
KtStatus kv_pn_plugin_desc_on_init_process(KtPlugInDesc d) noexcept;
KtStatus kv_pn_plugins_list_on_init_process(_KtPlugInsList *list) noexcept;
KtStatus kv_pn_plugin_desc_load_and_initialise(KtPlugInDesc d) noexcept;
KtStatus kv_pn_plugins_list_load_plugin(_KtPlugInsList *list, KtPlugInDesc d) noexcept;
KtStatus kv_pn_plugins_list_load_plugins(_KtPlugInsList *list) noexcept;

// ---- installing and managing (install/) ----
KtStatus kv_pn_plugins_list_install_plugin_from_file(_KtPlugInsList *list, KtPlugIn plugin, const char *source,
                                                     KtPlugInDesc *out) noexcept;
KtStatus kv_pn_plugins_list_install_archive_plugin(_KtPlugInsList *list, KtPlugIn plugin, KtPlugInDesc *out) noexcept;

// ---- bytecode (module/) ----
KtStatus kv_pn_register_vm_stubs(KvPnContext *c) noexcept;
// The module's one function table: its call-backs and its bindings.
std::span<const KvFunctionRow> kv_pn_functions() noexcept;

#endif
