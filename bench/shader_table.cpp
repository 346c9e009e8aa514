// The session manager's shader table against peers doing the same work:
//   compiling a generated table text of 500, 5,000 and 50,000 entries
//   (x1, x10, x100: indices stay below 65,536; the check against
//   registered prototypes skipped, compile flag 1), which parses the text
//   and writes the compiled file,
//   against a hand parser of the same text: each line split into its
//   index, parent, name, kind and options, the entries kept in a map;
//   target: within 4 times (ratio >= 0.25);
//   the compiled file's write on its own: a compile less the same compile
//   refused at its write (the compiled file is there already, and a
//   compile never overwrites), against the hand parser writing its entries
//   as records to a file;
//   loading its compiled form against compiling it; target: at least 5
//   times faster (ratio >= 5);
//   index queries (an entry's words and name) over tables of 1,000, 10,000
//   and 50,000 entries (x1, x10, x50) against std::unordered_map lookups of
//   the same indices; target: the per-query cost flat in the table's size.
// The tables are one class of shaders with 19 arguments each, written to a
// private folder that is removed at the end.
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_support.h"
#include "ki/notify.h"
#include "ki/shader_table.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr int kArguments = 19;
constexpr size_t kQueries = 1000;

// The table's diagnostics are kept quiet; a failed step prints its own line.
KtNat32 Quiet(void *, KtNat32 kind, KtNat32, const char *, KtData *, va_list args) {
  if (kind == 3 && std::getenv("VELUM_BENCH_VERBOSE")) {
    va_list copy;
    va_copy(copy, args);
    const char *text = va_arg(copy, const char *);
    va_end(copy);
    std::fprintf(stderr, "%s", text ? text : "");
  }
  return KI_NOTIFY_NOTED;
}

const std::string &Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/velum_bench_table_XXXXXX";
    return std::string(mkdtemp(pattern) ? pattern : "/tmp");
  }();
  return folder;
}

// A table text of about entries entries, written once, and its compiled form.
struct Table {
  double work = 0;
  std::string text, compiled;
  std::vector<KtNat32> indices;  // the indices queried, in a scattered order
  explicit Table(int entries) {
    const std::string stem = Folder() + "/t" + std::to_string(entries);
    text = stem + ".dat", compiled = stem + ".lob";
    std::ofstream out(text);
    out << "IDENT bench\n10 0 colour CLASS value=1\n";
    std::vector<KtNat32> all{10};
    for (int s = 0; int(all.size()) < entries; ++s) {
      const KtNat32 shader = 100 + KtNat32(s) * (kArguments + 1);
      out << shader << " 10 shader" << s << " SHADER\n";
      all.push_back(shader);
      for (KtNat32 a = 1; a <= kArguments; ++a) {
        out << shader + a << ' ' << shader << " [argument " << a << "] FLOAT level(" << a % 4 << ") group(" << s % 7
            << ")\n";
        all.push_back(shader + a);
      }
    }
    out.close();
    for (size_t i = 0; i < kQueries; ++i) indices.push_back(all[(i * 7919) % all.size()]);
    std::filesystem::remove(compiled);
    if (Compile() != 0) std::fprintf(stderr, "compiling %s failed\n", text.c_str());
    work = double(all.size());
  }
  // A compile never overwrites: fresh removes the compiled file first.
  KtStatus Compile(bool fresh = true) const {
    if (fresh) std::filesystem::remove(compiled);
    kv_sn_shade_set_shader_file(text.c_str());
    return kv_sn_shade_load_tables(1);
  }
  KtStatus Load() const {
    kv_sn_shade_set_shader_file(compiled.c_str());
    return kv_sn_shade_load_tables(0);
  }
};

// The same table's queries as a peer would keep them.
struct Queried : Table {
  std::unordered_map<KtNat32, std::pair<KvShaderTableEntryInfo, std::string>> peer;
  explicit Queried(int scale) : Table(scale * 1000) {
    work = double(kQueries);
    Load();
    KtNat32 slots = 0;
    kv_sn_shade_get_table_info(nullptr, nullptr, nullptr, &slots, nullptr, nullptr);
    for (KtNat32 i = 1; i < slots; ++i) {
      KvShaderTableEntryInfo info{};
      if (kv_sn_shade_get_entry_info(i, &info) == 0) peer[i] = {info, kv_sn_shade_get_name(i)};
    }
  }
};

// Tables of 500 x scale entries.
struct Compiled : Table {
  explicit Compiled(int scale) : Table(500 * scale) {}
};

void VelumCompile(benchmark::State &state, Compiled &t) {
  for (auto _ : state)
    if (t.Compile() != 0) return state.SkipWithError("the compile failed");
}

// One entry as the hand parser keeps it.
struct PeerEntry {
  unsigned long parent;
  std::string name, kind, options;
};
using PeerEntries = std::unordered_map<unsigned long, PeerEntry>;

PeerEntries PeerParse(const std::string &path) {
  std::ifstream in(path);
  PeerEntries entries;
  for (std::string line; std::getline(in, line);) {
    const char *p = line.c_str();
    char *end = nullptr;
    const unsigned long index = std::strtoul(p, &end, 10);
    if (end == p) continue;  // the header
    p = end;
    const unsigned long parent = std::strtoul(p, &end, 10);
    p = end;
    while (*p == ' ') ++p;
    const char *name_end = *p == '[' ? std::strchr(p, ']') + 1 : std::strchr(p, ' ');
    if (!name_end) continue;
    PeerEntry e{parent, std::string(p, name_end), {}, {}};
    p = name_end;
    while (*p == ' ') ++p;
    const char *kind_end = std::strchr(p, ' ');
    e.kind.assign(p, kind_end ? kind_end : p + std::strlen(p));
    if (kind_end) e.options.assign(kind_end + 1);
    entries.emplace(index, std::move(e));
  }
  return entries;
}

bool PeerWrite(const PeerEntries &entries) {
  FILE *out = std::fopen((Folder() + "/peer.bin").c_str(), "wb");
  if (!out) return false;
  for (const auto &[index, e] : entries) {
    const uint32_t words[4] = {uint32_t(index), uint32_t(e.parent), uint32_t(e.name.size()), uint32_t(e.kind.size())};
    std::fwrite(words, sizeof words, 1, out);
    std::fwrite(e.name.data(), 1, e.name.size(), out);
    std::fwrite(e.kind.data(), 1, e.kind.size(), out);
  }
  return std::fclose(out) == 0;
}

void PeerParseText(benchmark::State &state, Compiled &t) {
  for (auto _ : state) benchmark::DoNotOptimize(PeerParse(t.text).size());
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

// Per iteration: a compile, then the same compile refused at its write
// (its compiled file left in place); the write's time is the difference.
void VelumWriteCompiled(benchmark::State &state, Compiled &t) {
  for (auto _ : state) {
    std::filesystem::remove(t.compiled);
    const Clock::time_point start = Clock::now();
    const KtStatus written = t.Compile(false);
    const Clock::time_point middle = Clock::now();
    const KtStatus refused = t.Compile(false);
    const Clock::time_point end = Clock::now();
    if (written != 0 || refused == 0) return state.SkipWithError("the compile did not write once and refuse once");
    state.SetIterationTime(std::max(Seconds(start, middle) - Seconds(middle, end), 1e-9));
  }
}

void PeerWriteRecords(benchmark::State &state, Compiled &t) {
  const PeerEntries entries = PeerParse(t.text);
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const bool ok = PeerWrite(entries);
    state.SetIterationTime(Seconds(start, Clock::now()));
    if (!ok) return state.SkipWithError("the peer's file could not be made");
  }
}

void VelumLoad(benchmark::State &state, Compiled &t) {
  if (t.Compile() != 0) return state.SkipWithError("the compile failed");  // the compiled file is fresh
  for (auto _ : state)
    if (t.Load() != 0) return state.SkipWithError("the load failed");
}

void PeerCompile(benchmark::State &state, Compiled &t) { VelumCompile(state, t); }

void VelumQuery(benchmark::State &state, Queried &t) {
  if (t.Load() != 0) return state.SkipWithError("the load failed");  // this size's table
  for (auto _ : state)
    for (KtNat32 i : t.indices) {
      KvShaderTableEntryInfo info{};
      kv_sn_shade_get_entry_info(i, &info);
      benchmark::DoNotOptimize(kv_sn_shade_get_name(i));
      benchmark::DoNotOptimize(info.parent);
    }
}

void PeerQuery(benchmark::State &state, Queried &t) {
  for (auto _ : state)
    for (KtNat32 i : t.indices) {
      auto found = t.peer.find(i);
      benchmark::DoNotOptimize(found == t.peer.end() ? nullptr : found->second.second.c_str());
      benchmark::DoNotOptimize(found == t.peer.end() ? 0 : found->second.first.parent);
    }
}

}  // namespace

int main(int argc, char **argv) {
  int status = 1;
  {
    velum_bench::Engine engine(0);  // every module: the object layer writes the compiled file
    if (!engine.ok()) return 1;
    KvSesmanShaderCompSetFlags(1);
    kv_sn_notify_set_handler(nullptr, &Quiet);
    const Measure compile{"shader_table.compile", Unit::kItems, "entry", ">= 0.25 (within 4x of a hand parse)"};
    const Measure write{"shader_table.compile.write", Unit::kItems, "entry", nullptr, 1, true};
    const Measure load{"shader_table.load_vs_compile.self", Unit::kItems, "entry", ">= 5"};
    for (int scale : velum_bench::kScales) {
      auto table = MakeData<Compiled>(scale);
      Compare(compile, table, scale, VelumCompile, PeerParseText);
      Compare(write, table, scale, VelumWriteCompiled, PeerWriteRecords);
      Compare(load, table, scale, VelumLoad, PeerCompile);
    }
    const Measure query{"shader_table.index_query", Unit::kItems, "query", "per query flat in size"};
    for (int scale : {1, 10, 50}) Compare(query, MakeData<Queried>(scale), scale, VelumQuery, PeerQuery);
    status = velum_bench::Run(argc, argv, "shader table");
  }
  std::filesystem::remove_all(Folder());
  return status;
}
