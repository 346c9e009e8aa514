/*
** The mesh module's record, shared by its entry (mesh_module.cpp) and the
** file reader and writer (mesh_file.cpp). It exists from the module's
** initialise to its terminate; without it saving and loading refuse.
*/
#ifndef KV_MI_MESH_PRIVATE_H
#define KV_MI_MESH_PRIVATE_H

#include <cstdio>

#include "ki/mesh.h"

constexpr size_t KV_MI_READ_BUFFER_SIZE = 1024;
constexpr size_t KV_MI_NAME_SIZE = 128;  // longest name 127 bytes
constexpr KtNat32 KV_MI_BARE_RECORDS = 65536;  // the allowance at start

struct KvMeshModule {
  FILE *file;                  // carrier of the default reader and writer
  KtMeshWriteFunc writer;
  KtMeshReadFunc reader;
  void *load;                  // call-backs KI_CALL_BACK_MESH_LOAD and _SAVE
  void *save;
  KtEnum format;               // current: 1 binary, 2 text
  KtEnum format_control;
  bool swap;                   // numbers read must be byte-swapped
  unsigned char *read_buffer;  // KV_MI_READ_BUFFER_SIZE bytes, made on first use
  size_t read_position;        // invariant: read_position + read_left <= buffer size
  size_t read_left;
  char name[KV_MI_NAME_SIZE];
  KtNat32 radiosity_id;        // of the file being read, 0 when none
  KtNat32 radiosity_size;
  KtContents base_contents;    // what every loaded mesh starts from
  KtNat32 bare_records;        // control KI_CONTROL_MESH_BARE_RECORDS
  KtNat32 numbered_property;   // control KI_CONTROL_MESH_NUMBERED_PROPERTY
  KtNat32 file_ordinals;       // control KI_CONTROL_MESH_FILE_ORDINALS
  KtNat32 bindings_registered;
};

// The one way to the module's state: null outside initialise .. terminate.
KvMeshModule *kv_mi_module() noexcept;

// Built-in byte call-backs over the module's file.
KtStatus kv_mi_default_write(KtNat32 count, const void *bytes) noexcept;
KtStatus kv_mi_default_read(KtNat32 *count, void *destination) noexcept;

// Contents of the loader's base properties; null until the geometry module is started.
KtContents kv_mi_base_contents() noexcept;

#endif
