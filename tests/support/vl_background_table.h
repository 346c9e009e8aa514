// A shader table for background tests: the project's table with the
// environment background the session layer's backgrounds place (at its own
// numbers: the shader, its intensity and environment sub-shader), two
// environment interfaces carrying the primary and the alternative argument
// sets, and a background whose placement arguments (rotation in degrees,
// aspect mode, offsets) sit at the numbers the image background kind uses.
// The environments' numbers are taken in this copy from the entries that
// hold them in the project's table (the material interface and the
// angular map), which no background test uses. Prototypes for the four
// test shaders are registered before the start.
// Header only; call BackgroundTableStart(flags) after the engine started.
#ifndef VELUM_TEST_VL_BACKGROUND_TABLE_H
#define VELUM_TEST_VL_BACKGROUND_TABLE_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ki/control.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/shader_kit.h"
#include "support/shader_prototypes.h"
#include "support/shader_table_start.h"
#include "system/kit/cells.h"

namespace velum_test {

inline constexpr const char *kEnvironmentBackgroundName = "environment background";
inline constexpr const char *kPrimaryEnvironmentName = "test primary environment";
inline constexpr const char *kAlternativeEnvironmentName = "test alternative environment";
inline constexpr const char *kPlacedImageName = "test placed image";

namespace background_table_detail {

inline constexpr const char *kFragment = R"(# Test-only entries
7895 0 "environment kind" ENUM-DEF
2505 7895 fixed ENUM-VAL value=0x0
2506 7895 infinite ENUM-VAL value=0x1
2508 7895 hemisphere ENUM-VAL value=0x2
403 7 "environment background" SHADER
404 403 intensity FLOAT
1629 403 environment SH-ARG
7896 16 "test primary environment" SHADER
1687 7896 image POINTER
1688 7896 "file name" FILENAME
1689 7896 kind ENUM value=7895
1690 7896 centre POINT
1691 7896 size DOUBLE
5096 7896 "horizon position" DOUBLE
7897 16 "test alternative environment" SHADER
1606 7897 image POINTER
1607 7897 "file name" FILENAME
4431 7897 kind ENUM value=7895
4432 7897 centre POINT
4433 7897 size DOUBLE
5095 7897 "horizon position" DOUBLE
7898 0 "image rotation" ENUM-DEF
7899 7898 Enum-0 ENUM-VAL value=0
7900 7898 Enum-90 ENUM-VAL value=90
7901 7898 Enum-180 ENUM-VAL value=180
7902 7898 Enum-270 ENUM-VAL value=270
7903 0 "image aspect" ENUM-DEF
7904 7903 Enum-0 ENUM-VAL value=0
7905 7903 Enum-1 ENUM-VAL value=1
7906 7903 Enum-2 ENUM-VAL value=2
7907 7903 Enum-3 ENUM-VAL value=3
7908 7903 Enum-4 ENUM-VAL value=4
7909 7903 Enum-5 ENUM-VAL value=5
7910 7903 Enum-7 ENUM-VAL value=7
7911 7 "test placed image" SHADER
340 7911 rotation ENUM value=7898
341 7911 "aspect mode" ENUM value=7903
1447 7911 "x offset" FLOAT
1448 7911 "y offset" FLOAT
)";

// The numbers the fragment takes over: the material interface's and the angular map's.
inline bool Dropped(const std::string &line) {
  const long n = std::strtol(line.c_str(), nullptr, 10);
  return (n >= 1690 && n <= 1697) || (n >= 1605 && n <= 1607) || (n >= 5031 && n <= 5035);
}

inline std::string MakeFolder() {
  const std::string &source = shader_table_detail::Folder().path();
  if (source.empty()) return {};
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(source) / "backgrounds";
  std::error_code error;
  fs::remove_all(folder, error);
  fs::create_directory(folder, error);
  for (const auto &entry : fs::directory_iterator(source, error))
    if (entry.path().extension() == ".dat") fs::copy_file(entry.path(), folder / entry.path().filename(), error);
  if (error) return {};
  std::ifstream in(folder / "interfaces.dat");
  std::stringstream kept;
  for (std::string line; std::getline(in, line);)
    if (!Dropped(line)) kept << line << '\n';
  in.close();
  std::ofstream(folder / "interfaces.dat") << kept.str();
  std::ofstream(folder / "vl_backgrounds.dat") << kFragment;
  std::ofstream(folder / "shaders.dat", std::ios::app) << "include vl_backgrounds.dat\n";
  return folder.string();
}

// Inside the process's table copy, so removed with it.
inline const std::string &Folder() {
  static const std::string folder = MakeFolder();
  return folder;
}

}  // namespace background_table_detail

// Registers the four test shaders' prototypes (0 when all took) ...
inline KtStatus RegisterBackgroundPrototypes() {
  constexpr KtVersion v = 0x7000000u;
  const KtData shader = kv_cell_pointer(KI_TYPE_SHADER, nullptr), text = kv_cell_string("");
  const KtData image = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr), kind = kv_cell_enum(1);
  const KtData centre = kv_cell_triple(KI_TYPE_POINT, 0, 0, 0), one = kv_cell_double(1), half = kv_cell_double(0.5);
  PrototypeExtras background;
  background.capabilities = {ShaderClassOrdinal(KI_SHADER_CLASS_BACKGROUND)};
  KtStatus status = RegisterPrototype(KI_SHADER_CLASS_BACKGROUND, kEnvironmentBackgroundName, {v},
                                      {{"intensity", kv_cell_float(1)}, {"environment", shader}}, nullptr, background);
  PrototypeExtras interface;
  interface.capabilities = {ShaderClassOrdinal(KI_SHADER_CLASS_INTERFACE), 114};  // an environment interface
  for (const char *name : {kPrimaryEnvironmentName, kAlternativeEnvironmentName})
    status |= RegisterPrototype(KI_SHADER_CLASS_INTERFACE, name, {v},
                                {{"image", image}, {"file name", text}, {"kind", kind}, {"centre", centre},
                                 {"size", one}, {"horizon position", half}},
                                nullptr, interface);
  status |= RegisterPrototype(KI_SHADER_CLASS_BACKGROUND, kPlacedImageName, {v},
                              {{"rotation", kv_cell_enum(0)}, {"aspect mode", kv_cell_enum(0)},
                               {"x offset", kv_cell_float(0)}, {"y offset", kv_cell_float(0)}},
                              nullptr, background);
  return status;
}

// ... and points the next session-manager start at the extended table.
inline KtNat32 BackgroundTableStart(KtNat32 flags) {
  const std::string &folder = background_table_detail::Folder();
  if (folder.empty()) return flags;
  MessageFilesStart();
  std::error_code error;
  std::filesystem::remove(std::filesystem::path(folder) / "shaders.lob", error);
  const std::string file = folder + "/shaders.dat";
  KtData cell{};
  cell.type = KI_TYPE_STRING;
  cell.value.str = file.c_str();
  KiControlSet(KI_CONTROL_SESMAN_CUSTOM_SHADERS, &cell);
  return flags | 0x4u;
}

}  // namespace velum_test

#endif
