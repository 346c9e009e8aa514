// Photometric files read from bytes written here after the published
// layouts (IES LM-63-1995/-2002, CIE 102-1993, CIBSE TM14, EULUMDAT's line
// table, KOITO), never by our writers; the writers checked against the
// same layouts; goniometric lights loaded from them against closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ki/cobalt_gonio.h"
#include "ki/control.h"
#include "ki/emission_set.h"
#include "ki/image.h"
#include "ki/photo.h"
#include "ki/shading_ids.h"
#include "shaders/cobalt/support/photometry/photometry_private.h"
#include "support/engine_fixture.h"
#include "support/temp_folder.h"
#include "system/kit/cells.h"

namespace photometric_files_test {

constexpr double kPi = 3.14159265358979323846;
// Files and light rotations hold angles in degrees, while the intensity lookup and the
// point-to-angle function work in radians, so tests multiply by this at those calls.
constexpr double kDeg = kPi / 180.0;

// Lists the angles from one end to the other, both included: numbers(0, 90, 45) gives "0 45 90".
// The 1e-9 slack keeps the last angle when repeated additions of a fractional step land slightly
// past it.
std::string numbers(double from, double to, double step, const std::string &sep = " ") {
  std::ostringstream out;
  for (double a = from; a <= to + 1e-9; a += step) out << (a == from ? "" : sep) << a;
  return out.str();
}

// "\n" in the text replaced by the line end given.
std::string with_ends(const std::string &text, const std::string &end) {
  std::string out;
  for (char c : text) out += c == '\n' ? end : std::string(1, c);
  return out;
}

// The numbers after TILT are one lamp, -1 lumens, multiplier 1, three vertical angles, one plane
// and photometric type 1 (type C). With 1000 at 0, 90 and 180 the light is the same in all
// directions, so its integral is exactly 4 pi x 1000, the closed form the light tests compare
// with.
const std::string kIsotropic =
    "IESNA:LM-63-1995\n[TEST] isotropic\n[MANUFAC] none\nTILT=NONE\n"
    "1 -1 1 3 1 1 2 0 0 0\n1 1 0\n0 90 180\n0\n1000 1000 1000\n";

// Gives each test a folder of its own for files and owns the sets and lights made through Read and
// Light. Tests that call the reader directly push the set into sets_ themselves; a set destroyed
// by the test must stay out of it.
class PhotometricFileTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    folder_ = velum_test::TempFolder();
    KtData path = kv_cell_string(folder_.c_str());
    // Makes the folder the search path, which is why tests write with the folder's full path but
    // read by bare name.
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TEXTURE_PATH, &path), 0u);
  }
  void TearDown() override {
    // Sets and lights go before the base tear-down, while the engine they came from is still up.
    for (KtEmissionSet s : sets_) KiEmissionSetDestroy(s);
    for (KtGonioLight *l : lights_) EXPECT_EQ(KiGonioLightFree(l), 0u);
    WholeEngineTest::TearDown();
  }
  void Write(const std::string &name, const std::string &bytes) {
    // Binary mode keeps the carriage returns the line-end test writes. The temporary stream closes
    // at the end of the statement, so the bytes are in the file before a reader opens it, and a
    // second write under the same name replaces the first.
    std::ofstream(folder_ + "/" + name, std::ios::binary) << bytes;
  }
  std::string Slurp(const std::string &name) {
    std::ifstream in(folder_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The set read from the bytes, or null with *status.
  KtEmissionSet Read(const std::string &name, const std::string &bytes, KtStatus *status = nullptr) {
    Write(name, bytes);
    KtEmissionSet set = nullptr;
    const KtStatus s = KiEmissionSetRead(name.c_str(), &set);
    if (status) *status = s;
    // The set is recorded before the status is looked at, so one handed out along with a failure
    // would still be released in TearDown although the caller gets null.
    if (set) sets_.push_back(set);
    return s ? nullptr : set;
  }
  KtGonioLight *Light() {
    KtGonioLight *l = KiGonioLightCreate();
    EXPECT_NE(l, nullptr);
    lights_.push_back(l);
    return l;
  }
  std::string folder_;
  std::vector<KtEmissionSet> sets_;
  std::vector<KtGonioLight *> lights_;
};

// Copies the values out, so the result can be compared after the set is resampled or its file name
// is used again.
std::vector<KtFloat> values_of(KtEmissionSet s) { return {s->values, s->values + s->count}; }

TEST_F(PhotometricFileTest, LineEndsAndLongLinesReadTheSame) {
  KtEmissionSet plain = Read("plain.ies", kIsotropic);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->h_count, 1u);
  EXPECT_EQ(plain->v_count, 3u);
  EXPECT_EQ(plain->flags, KI_EMISSION_TYPE_C);
  EXPECT_EQ(plain->power, -1.0f);  // relative photometry: lamps x lumens
  // Each text is the same file with another line end: the two-character pairs in both orders, then
  // a carriage return alone.
  for (const char *end : {"\r\n", "\n\r", "\r"}) {
    KtEmissionSet s = Read("ends.ies", with_ends(kIsotropic, end));
    ASSERT_NE(s, nullptr) << int(end[0]);
    EXPECT_EQ(values_of(s), values_of(plain));
  }
  std::string last = kIsotropic;
  last.pop_back();  // no line end after the last value
  ASSERT_NE(Read("last.ies", last), nullptr);

  // 181 vertical angles on one line of about 600 characters: the reader
  // cuts it at blanks and no number is split.
  std::string values;
  // Each value encodes its own index, 1000 + k, so a number lost, split or read twice shifts the
  // rest and shows in the loop below. These values break after every tenth; the angles are what
  // make the long line.
  for (int k = 0; k <= 180; ++k) values += std::to_string(1000 + k) + (k % 10 == 9 ? "\n" : " ");
  const std::string head = "IESNA:LM-63-1995\nTILT=NONE\n1 -1 1 181 1 1 2 0 0 0\n1 1 0\n";
  KtEmissionSet wide = Read("wide.ies", head + numbers(0, 180, 1) + "\n0\n" + values + "\n");
  ASSERT_NE(wide, nullptr);
  ASSERT_EQ(wide->v_count, 181u);
  for (int k = 0; k <= 180; ++k) {
    EXPECT_EQ(wide->v_angles[k], KtFloat(k));
    EXPECT_EQ(wide->values[k], KtFloat(1000 + k));
  }
}

TEST_F(PhotometricFileTest, IesVariants) {
  // For a case with a non-zero status the planes and type are not compared, so failing rows leave
  // them 0.
  struct Case {
    const char *what, *bytes;
    KtStatus status;
    KtNat32 planes;
    KtBitfield type;
  };
  // In the line "1 1000 1 3 2 1 ..." the fields are lamps, lumens, multiplier, vertical angles,
  // planes and type, where type 1 is C, 2 is B and 3 is A. The first row lists plane 0 twice with
  // equal values and must come out as one plane. Type 4 has a status of its own, 258, apart from
  // those for unreadable text, an excessive count and unsorted angles.
  const Case cases[] = {
      {"IESNA91 and two equal planes", "IESNA91\nTILT=NONE\n1 1000 1 3 2 1 2 0 0 0\n1 1 0\n0 45 90\n0 0\n3 2 1\n3 2 1\n",
       0, 1, KI_EMISSION_TYPE_C},
      // LM-63-2002 and headerless files reach the reader that skips to TILT=.
      {"LM-63-2002", "IESNA:LM-63-2002\n[TEST] x\nTILT=NONE\n1 1000 1 3 2 1 2 0 0 0\n1 1 0\n0 45 90\n0 90\n3 2 1\n6 5 4\n",
       0, 2, KI_EMISSION_TYPE_C},
      {"no version line", "[TEST] x\nTILT=NONE\n1 1000 1 3 1 3 2 0 0 0\n1 1 0\n-90 0 90\n0\n0 5 0\n", 0, 1,
       KI_EMISSION_TYPE_A},
      {"tilt on four lines", "IESNA:LM-63-1995\nTILT=INCLUDE\n1\n3\n0 45 90\n1 0.9 0.8\n1 1000 1 3 1 2 2 0 0 0\n1 1 0\n-90 0 90\n0\n0 5 0\n",
       0, 1, KI_EMISSION_TYPE_B},
      {"tilt on seven lines", "IESNA:LM-63-1995\nTILT=INCLUDE\n1\n3\n0\n45\n90\n1 0.9\n0.8\n1 1000 1 3 1 1 2 0 0 0\n1 1 0\n0 45 90\n0\n3 2 1\n",
       0, 1, KI_EMISSION_TYPE_C},
      {"headerless tilt", "TILT=INCLUDE\n1\n3\n0 45 90\n1 0.9 0.8\n1 1000 1 3 1 1 2 0 0 0\n1 1 0\n0 45 90\n0\n3 2 1\n",
       0, 1, KI_EMISSION_TYPE_C},
      {"type 4", "IESNA:LM-63-1995\nTILT=NONE\n1 1000 1 3 1 4 2 0 0 0\n1 1 0\n0 45 90\n0\n3 2 1\n", 258, 0, 0},
      {"text for a number", "IESNA:LM-63-1995\nTILT=NONE\n1 1000 1 3 1 1 2 0 0 0\n1 1 0\n0 forty 90\n0\n3 2 1\n",
       0x40000002, 0, 0},
      {"NaN", "IESNA:LM-63-1995\nTILT=NONE\n1 1000 1 3 1 1 2 0 0 0\n1 1 0\n0 45 90\n0\n3 nan 1\n", 0x40000002, 0, 0},
      {"huge count", "IESNA:LM-63-1995\nTILT=NONE\n1 1000 1 3 900000000 1 2 0 0 0\n1 1 0\n0 45 90\n0\n3 2 1\n",
       0x40000006, 0, 0},
      {"negative count", "IESNA:LM-63-1995\nTILT=NONE\n1 1000 1 -1 1 1 2 0 0 0\n1 1 0\n0 45 90\n0\n3 2 1\n", 0x40000002,
       0, 0},
      {"angles not increasing", "IESNA:LM-63-1995\nTILT=NONE\n1 1000 1 3 1 1 2 0 0 0\n1 1 0\n0 90 45\n0\n3 2 1\n",
       0x40000022, 0, 0},
  };
  for (const Case &c : cases) {
    KtStatus status = 1;
    KtEmissionSet s = Read("case.ies", c.bytes, &status);
    EXPECT_EQ(status, c.status) << c.what;
    if (c.status) {
      EXPECT_EQ(s, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(s, nullptr) << c.what;
    EXPECT_EQ(s->h_count, c.planes) << c.what;
    EXPECT_EQ(s->flags, c.type) << c.what;
    // One lamp times 1000 lumens; valid rows must keep those two fields if they are to pass here.
    EXPECT_EQ(s->power, 1000.0f) << c.what;
  }
}

// A small valid file of each format.
std::vector<std::pair<std::string, std::string>> Fixtures();

// Every prefix of a valid file (cut at each line) fails with a status and
// no set; so does every number replaced by text or NaN, unless the reader
// does not read it (then the set is the same). -1 and a huge value in
// place of any number never crash and never give a status with a set.
TEST_F(PhotometricFileTest, DamagedFilesFailCleanly) {
  for (const auto &[name, text] : Fixtures()) {
    KtEmissionSet whole = Read(name, text);
    ASSERT_NE(whole, nullptr) << name;
    // Taken from the undamaged file as the reference for the replacements below, which reuse the
    // same file name.
    const std::vector<KtFloat> expected = values_of(whole);
    // Stops before the final line end, so the whole file is never among the cuts. Fixtures must
    // end with a line end: without one, find gives npos, npos + 1 wraps to 0 and the loop would
    // not stop.
    for (size_t at = text.find('\n'); at + 1 < text.size(); at = text.find('\n', at + 1)) {
      KtStatus status = 0;
      EXPECT_EQ(Read(name, text.substr(0, at + 1), &status), nullptr) << name << " cut after byte " << at;
      EXPECT_NE(status, 0u) << name << " cut after byte " << at;
    }
    for (size_t at = 0; at < text.size();) {
      const size_t begin = text.find_first_of("-0123456789", at);
      if (begin == std::string::npos) break;
      const size_t end = text.find_first_not_of("-+.0123456789eE", begin);
      // A number counts when it follows white space or '='. In "IESNA:LM-63-1995" the match is
      // "-63-1995" after an 'M', and the end search takes in the inner '-', so the whole piece is
      // skipped at once.
      if (begin > 0 && !std::isspace(static_cast<unsigned char>(text[begin - 1])) && text[begin - 1] != '=') {
        at = end;  // part of a word, not a number
        continue;
      }
      // "x" and "nan" can never be valid numbers, whereas -1 and 900000000 may be legal in some
      // fields. That is why an accepted file is compared with the original values for the first
      // two alone.
      for (const char *instead : {"x", "nan", "-1", "900000000"}) {
        const std::string damaged = text.substr(0, begin) + instead + text.substr(end);
        KtStatus status = 0;
        KtEmissionSet s = Read(name, damaged, &status);
        if (status) {
          EXPECT_EQ(s, nullptr);
        }
        // Success here means the reader passed over the damaged field, for example a number in a
        // header line it does not use, so the distribution must be unchanged.
        if (!status && (instead[0] == 'x' || instead[0] == 'n')) {
          ASSERT_NE(s, nullptr);
          EXPECT_EQ(values_of(s), expected) << name << ": \"" << instead << "\" at byte " << begin << " was read";
        }
      }
      // Goes on after the original number; each replacement was made on a fresh copy, so positions
      // in text stay valid.
      at = end;
    }
  }
}

TEST_F(PhotometricFileTest, TypeDetection) {
  // A null file shows that these two extensions settle the type without any reading, in upper or
  // lower case.
  EXPECT_EQ(co_eval_file_type(nullptr, "LAMP.LDT"), KV_CO_FILE_EULUMDAT);  // by name, nothing read
  EXPECT_EQ(co_eval_file_type(nullptr, "lamp.kto"), KV_CO_FILE_KOITO);
  // The extension ldt2 is not ldt, so the name decides nothing and the content is used; the empty
  // line and the line of blanks before "CIBSE/1" have to be skipped.
  Write("a.ldt2", "\n  \nCIBSE/1\n");
  FILE *f = std::fopen((folder_ + "/a.ldt2").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(co_eval_file_type(f, "a.ldt2"), KV_CO_FILE_CIBSE);
  std::fclose(f);
  struct Case {
    const char *first;
    KtInt32 type;
  } cases[] = {{"IESNA91", 0}, {"IESNA:LM-63-1995", 0}, {"CIEF=CIE", 1}, {"CIBSE/1", 2}, {"IESNA:LM-63-2019", 5}};
  // The name d.txt gives no hint, so the first line alone decides. Both older IES lines give 0,
  // while the 2019 line gives 5.
  for (const Case &c : cases) {
    Write("d.txt", std::string(c.first) + "\n");
    f = std::fopen((folder_ + "/d.txt").c_str(), "rb");
    EXPECT_EQ(co_eval_file_type(f, "d.txt"), c.type) << c.first;
    std::fclose(f);
  }
}

TEST_F(PhotometricFileTest, CieKeywordsAndIncludedData) {
  // Angles and values run on over line ends: CONA collects -90, 0 and 90 from two lines, then each
  // plane starts with its own angle, so "-45 1 2" and "3" are plane -45 with values 1, 2, 3. The
  // lower-case b must be taken as type B.
  KtEmissionSet b = Read("b.cie", "CIEF=CIE File Format, Version 1.0\nIDNM=test\nTOLU=2000\nPTYP=b\nNCON=3\nNPLA=2\n"
                                   "CONA=-90 0\n90\n-45 1 2\n3\n45 4 5 6\n");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->flags, KI_EMISSION_TYPE_B);
  EXPECT_EQ(b->power, 2000.0f);
  EXPECT_EQ(values_of(b), (std::vector<KtFloat>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(std::vector<KtFloat>(b->h_angles, b->h_angles + 2), (std::vector<KtFloat>{-45, 45}));
  KtStatus status = 0;
  // The file is complete apart from its type letter, D, so the type is what gets it refused.
  EXPECT_EQ(Read("d.cie", "CIEF=x\nIDNM=t\nPTYP=D\nNCON=3\nNPLA=1\nCONA=0 90 180\n0 1 2 3\n", &status), nullptr);
  EXPECT_EQ(status, 0x40000002u);
  EXPECT_EQ(Read("e.cie", "CIEF=x\nIDNM=t\nTOLU=\nNCON=3\n", &status), nullptr);
  EXPECT_EQ(status, 0x40000002u) << "a keyword without a value";

  // PHOT names the file holding the rest, beside this one.
  Write("rest.dat", "ignored first line\nTOLU=500\nNCON=3\nNPLA=1\nCONA=0 90 180\n0 7 8 9\n");
  // The named file is read from its second line on: the flux 500, the counts and the values 7, 8,
  // 9 all come from rest.dat, and its first line is dropped.
  KtEmissionSet joined = Read("main.cie", "CIEF=x\nIDNM=t\nPHOT=rest.dat\n");
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(joined->power, 500.0f);
  EXPECT_EQ(values_of(joined), (std::vector<KtFloat>{7, 8, 9}));
  // Not absolute, not up, not through a link out of the folder, one level.
  ASSERT_EQ(symlink("/etc/hostname", (folder_ + "/out.dat").c_str()), 0);
  // This file exists and names a good one, so it can be refused for the second level of inclusion
  // alone.
  Write("again.dat", "first\nPHOT=rest.dat\n");
  for (const char *name : {"/etc/hostname", "../rest.dat", "out.dat", "again.dat", "missing.dat"}) {
    EXPECT_EQ(Read("bad.cie", std::string("CIEF=x\nIDNM=t\nPHOT=") + name + "\n", &status), nullptr) << name;
    EXPECT_EQ(status, 0x40000002u) << name;
  }
}

TEST_F(PhotometricFileTest, NamesStayUnderTheSearchPaths) {
  Write("iso.ies", kIsotropic);
  KtEmissionSet set = nullptr;
  // The plain name works first, so the refusals below come from the form of the name and not from
  // the file.
  EXPECT_EQ(KiEmissionSetRead("iso.ies", &set), 0u);
  sets_.push_back(set);
  // The first name points at the very file just read, but by absolute path; the second climbs out
  // of the folder; the third does not exist. They share one status.
  for (std::string name : {folder_ + "/iso.ies", std::string("../iso.ies"), std::string("nothing.ies")}) {
    set = nullptr;
    EXPECT_EQ(KiEmissionSetRead(name.c_str(), &set), 0x40000002u) << name;
    EXPECT_EQ(set, nullptr);
  }
  KtData trusted = kv_cell_boolean(KI_TRUE);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TRUSTED_TEXTURE_NAMES, &trusted), 0u);
  // The same absolute path that was refused above, now read because the control is on.
  EXPECT_EQ(KiEmissionSetRead((folder_ + "/iso.ies").c_str(), &set), 0u) << "a trusting host may name any file";
  sets_.push_back(set);
  ASSERT_EQ(mkdir((folder_ + "/dir.ies").c_str(), 0700), 0);
  EXPECT_EQ(KiEmissionSetRead("dir.ies", &set), 0x40000002u) << "regular files only";
  // Past 16 MB no photometric file is read (a sparse file: nothing is written).
  Write("huge.ies", kIsotropic);
  // The file begins with a valid photometric text and is stretched to 17 MB, so its size is the
  // one thing wrong with it.
  ASSERT_EQ(truncate((folder_ + "/huge.ies").c_str(), 17L << 20), 0);
  EXPECT_EQ(KiEmissionSetRead("huge.ies", &set), 0x40000002u) << "no file is that large";
}

TEST_F(PhotometricFileTest, CibseAndKoito) {
  // Eight lines come before the numbers: the format line, five empty ones, the name and one more
  // empty one.
  const std::string head = "CIBSE/1\n\n\n\n\n\nname\n\n";
  // Nine header numbers follow, here spread over three lines, and the reader must not care where
  // they break. The second is the type (1 is C, 2 is A, 3 is refused with 258) and the seventh,
  // 500, the flux. Then come the counts, three vertical angles by one plane. The last line is a
  // trailer, which a file may also lack.
  KtEmissionSet c = Read("a.cib", head + "1 1 1 1 1\n1 500 0\n0\n3 1\n0 90 180\n0\n100 50 0\n100 0 0 0\n");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->flags, KI_EMISSION_TYPE_C);
  EXPECT_EQ(c->power, 500.0f) << "the seventh header number";
  KtEmissionSet a = Read("b.cib", head + "1 2 1 1 1 1 0 0 0\n3 2\n-90 0 90\n-10 10\n1 2 3\n4 5 6\n");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->flags, KI_EMISSION_TYPE_A);
  KtStatus status = 0;
  EXPECT_EQ(Read("c.cib", head + "1 3 1 1 1 1 0 0 0\n3 1\n0 90 180\n0\n1 2 3\n", &status), nullptr);
  EXPECT_EQ(status, 258u);

  // Horizontal -20 by 10, five angles; vertical -10 by 10, three; hundredths.
  std::string koito = "-20 0 10 -10 0 10 5 3\n";
  // Five horizontal by three vertical angles need 15 values. The first differs from the rest so
  // that the factor of 100 shows on a fraction too: 1.5 becomes 150 and 1 becomes 100.
  for (int k = 0; k < 15; ++k) koito += k == 0 ? "1.5\n" : "1\n";
  KtEmissionSet k = Read("lamp.kto", koito);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->flags, KI_EMISSION_TYPE_A);
  // Built from start and step: -20 + 10 k for k from 0 to 4.
  EXPECT_EQ(std::vector<KtFloat>(k->h_angles, k->h_angles + 5), (std::vector<KtFloat>{-20, -10, 0, 10, 20}));
  EXPECT_EQ(k->values[0], 150.0f);
  EXPECT_EQ(k->values[1], 100.0f);
  EXPECT_EQ(k->power, 0.0f);
  // Starts at -100, while the six values needed for 2 x 3 angles are all there, so the range check
  // is what fails.
  EXPECT_EQ(Read("far.kto", "-100 0 10 -10 0 10 2 3\n1\n1\n1\n1\n1\n1\n", &status), nullptr);
  EXPECT_EQ(status, 0x40000022u) << "angles beyond 90";
  // One value where 15 are announced.
  EXPECT_EQ(Read("short.kto", "-20 0 10 -10 0 10 5 3\n1\n", &status), nullptr);
  EXPECT_EQ(status, 0x40000002u);
}

// An EULUMDAT file after the format's line table.
std::string eulumdat(int symmetry, int mc, const std::vector<double> &fluxes, const std::string &values) {
  std::ostringstream o;
  o << "Company\n1\n" << symmetry << "\n" << mc << "\n" << 360 / mc << "\n3\n90\n";
  o << "report\nname\nnumber\nfile.ldt\ndate\n";
  for (int k = 13; k <= 25; ++k) o << "0\n";
  o << fluxes.size() << "\n";
  // Six lines a lamp set, with the flux third. With one set the planes' angles start after 26 + 6
  // + 10 = 42 lines, the count the writer test relies on.
  for (double f : fluxes) o << "1\nlamp\n" << f << "\n3000\n80\n50\n";
  for (int k = 0; k < 10; ++k) o << "0.5\n";
  for (int k = 0; k < mc; ++k) o << k * 360 / mc << "\n";
  o << "0\n90\n180\n" << values;
  return o.str();
}

std::vector<std::pair<std::string, std::string>> Fixtures() {
  std::string koito = "-20 0 10 -10 0 10 2 3\n";
  for (int k = 0; k < 6; ++k) koito += std::to_string(1 + k) + "\n";
  // The names matter as well as the bytes, since .ldt and .kto files are recognised by extension.
  // Damage tests walk these texts by line end and by number, so a new fixture has to end with a
  // line end.
  return {
      {"t.ies", kIsotropic},
      {"t.cie", "CIEF=CIE File Format\nIDNM=x\nTOLU=100\nNCON=3\nNPLA=1\nCONA=0 90 180\n0 1 2 3\n"},
      {"t.cib", "CIBSE/1\n\n\n\n\n\nname\n\n1 1 1 1 1\n1 500 0\n0\n3 1\n0 90 180\n0\n100 50 0\n"},  // no trailer
      {"t.ldt", eulumdat(2, 4, {1000}, "1\n10\n0\n1\n20\n0\n1\n30\n0\n")},
      {"t.kto", koito},
  };
}

TEST_F(PhotometricFileTest, EulumdatSymmetriesFillEveryPlane) {
  // Mc = 4 planes listed (0, 90, 180, 270); the values of p of them given.
  struct Case {
    int symmetry;
    const char *values;
    std::vector<float> at_0_90_180_270;  // the value at vertical 90 on each plane, after resampling
  };
  // Each group of three is one plane at vertical 0, 90 and 180, and the middle number is the one
  // looked up. For symmetry 3 the groups 20, 30, 40 land on planes 90, 180 and 270, and plane 0
  // takes the 30 of plane 180 - 0 = 180.
  const Case cases[] = {
      {0, "1\n10\n0\n1\n20\n0\n1\n30\n0\n1\n40\n0\n", {10, 20, 30, 40}},
      {1, "1\n10\n0\n", {10, 10, 10, 10}},
      {2, "1\n10\n0\n1\n20\n0\n1\n30\n0\n", {10, 20, 30, 20}},  // I(C) = I(360 - C)
      {3, "1\n20\n0\n1\n30\n0\n1\n40\n0\n", {30, 20, 30, 40}},  // C90..C270; I(C) = I(180 - C)
      {4, "1\n10\n0\n1\n20\n0\n", {10, 20, 10, 20}},            // both
  };
  for (const Case &c : cases) {
    KtEmissionSet s = Read("sym.ldt", eulumdat(c.symmetry, 4, {1000, 2000}, c.values));
    ASSERT_NE(s, nullptr) << c.symmetry;
    EXPECT_EQ(s->power, 2000.0f) << "the last lamp set's flux";
    // The lookup below works on the resampled set, so this has to come first.
    ASSERT_EQ(KiEmissionSetPreProcess(s), 0u);
    for (int p = 0; p < 4; ++p)
      EXPECT_NEAR(kv_co_conv_get_light_intensity(s, KtFloat(p * 90 * kDeg), KtFloat(90 * kDeg)),
                  c.at_0_90_180_270[p], 1e-4)
          << "symmetry " << c.symmetry << " plane " << p * 90;
  }
  // A lamp flux of 0 is accepted and read as a power of 1000.
  KtEmissionSet none = Read("zero.ldt", eulumdat(1, 4, {0}, "1\n10\n0\n"));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->power, 1000.0f);
  KtStatus status = 0;
  // Symmetry runs from 0 to 4; 5 is refused.
  EXPECT_EQ(Read("five.ldt", eulumdat(5, 4, {1000}, "1\n10\n0\n"), &status), nullptr);
  EXPECT_EQ(status, 0x40000002u);
  // Symmetry 2 with four planes needs planes 0, 90 and 180, nine values, and five are given.
  EXPECT_EQ(Read("cut.ldt", eulumdat(2, 4, {1000}, "1\n10\n0\n1\n20\n"), &status), nullptr);
  EXPECT_EQ(status, 0x40000002u);
}

TEST_F(PhotometricFileTest, WritersFollowTheLayouts) {
  const KtFloat planes[2] = {0, 90}, verticals[3] = {0, 45, 90}, values[6] = {1, 2, 3, 4, 5, 6.5f};
  KtEmissionSet set = KiEmissionSetCreate(2, planes, 3, verticals, values, KI_EMISSION_TYPE_C);
  ASSERT_NE(set, nullptr);
  sets_.push_back(set);
  // Shows which formats carry the flux: the IES and CIE texts below say -1 whatever the power is,
  // and the EULUMDAT file writes 1500.
  set->power = 1500;
  const std::string ies = folder_ + "/w.ies", cie = folder_ + "/w.cie", ldt = folder_ + "/lamp.ldt";
  // The last argument picks the format: 0 for IES, 1 for CIE, 2 for CIBSE and 3 for EULUMDAT.
  // Files are compared byte by byte, including the blank before each line end.
  ASSERT_EQ(KiEmissionSetWrite(set, ies.c_str(), 0), 0u);
  EXPECT_EQ(Slurp("w.ies"),
            "IESNA:LM-63-1995\n[OTHER] File generated by Kavrin Engine Rendering Objects\nTILT=NONE\n"
            "1 -1 1 3 2 1 2 1 1 1 \n1 1 0 \n0 45 90 \n0 90 \n1 2 3 \n4 5 6.5 \n");
  ASSERT_EQ(KiEmissionSetWrite(set, cie.c_str(), 1), 0u);
  EXPECT_EQ(Slurp("w.cie"),
            "CIEF=CIE File Format, Version 1.0 (CIE Publication 102-1993)\n\nFile generated by Kavrin Engine "
            "Rendering Objects\n\nIDNM=0\nTOLU=-1\nPHOT=INCLUDE\nPTYP=C\nNCON=3 \nNPLA=2 \nCONA=0 45 90 \n"
            "0 1 2 3 \n90 4 5 6.5 \n\n");
  ASSERT_EQ(KiEmissionSetWrite(set, ldt.c_str(), 3), 0u);
  std::vector<std::string> lines;
  std::istringstream in(Slurp("lamp.ldt"));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // 42 lines up to the planes with one lamp set, then two planes, three vertical angles and six
  // values, 53 in all. Counting from 0, lines[28] is the lamp's flux, lines[42] the first plane
  // and lines[52] the last value.
  ASSERT_EQ(lines.size(), 42u + 2 + 3 + 6);
  // The eleventh line, the file name, without folder or extension.
  EXPECT_EQ(lines[10], "lamp");
  EXPECT_EQ(lines[28], "1500 ") << "the set's power is the lamp flux";
  EXPECT_EQ(lines[42], "0 ");
  EXPECT_EQ(lines[52], "6.5 ");
  // Our writers' files read back through our readers give the same set.
  for (const std::string &name : {std::string("w.ies"), std::string("w.cie"), std::string("lamp.ldt")}) {
    KtEmissionSet back = nullptr;
    ASSERT_EQ(KiEmissionSetRead(name.c_str(), &back), 0u) << name;
    sets_.push_back(back);
    EXPECT_EQ(values_of(back), values_of(set)) << name;
  }
  EXPECT_EQ(KiEmissionSetWrite(set, (folder_ + "/a.b").c_str(), 3), 0x40000002u);
  KtEmissionSet type_a = KiEmissionSetCreate(2, planes, 3, verticals, values, KI_EMISSION_TYPE_A);
  sets_.push_back(type_a);
  EXPECT_EQ(KiEmissionSetWrite(type_a, ldt.c_str(), 3), KI_STATUS_ERROR_BAD_ARGUMENT) << "EULUMDAT holds type C only";
  EXPECT_EQ(KiEmissionSetWrite(nullptr, ldt.c_str(), 0), KI_STATUS_ERROR_BAD_ARGUMENT);
}

// CIBSE files hold types A and C only: a type B set goes out as the type C
// set it resamples to, and a resampled set (on the type C grid whatever it
// was read as) as type C, so each reads back as the distribution written.
TEST_F(PhotometricFileTest, EveryCibseFileReadsBackAsTheSetWritten) {
  // One array serves for both horizontal and vertical angles, so each set is 3 x 3 and uses all
  // nine values, each of them different so that swapped planes or angles would show.
  const KtFloat wide[3] = {-90, 0, 90}, half[3] = {0, 45, 90}, values[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9.5f};
  struct Case {
    const char *what;
    const KtFloat *angles;
    KtBitfield type;
    bool resampled;
  } const cases[] = {
      {"type B from -90 to 90", wide, KI_EMISSION_TYPE_B, false},
      {"type B from 0 to 90", half, KI_EMISSION_TYPE_B, false},
      {"type A, resampled", wide, KI_EMISSION_TYPE_A, true},
      {"type B, resampled", wide, KI_EMISSION_TYPE_B, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KtEmissionSet set = KiEmissionSetCreate(3, c.angles, 3, c.angles, values, c.type);
    ASSERT_NE(set, nullptr);
    sets_.push_back(set);
    if (c.resampled) {
      ASSERT_EQ(KiEmissionSetPreProcess(set), 0u);
    }
    const std::string name = folder_ + "/b.cib";
    ASSERT_EQ(KiEmissionSetWrite(set, name.c_str(), 2), 0u);
    KtEmissionSet back = nullptr;
    ASSERT_EQ(KiEmissionSetRead("b.cib", &back), 0u);
    ASSERT_NE(back, nullptr);
    sets_.push_back(back);
    // The distribution the set holds, on the type C grid both resample to.
    KtEmissionSet expected = KiEmissionSetCopy(set);
    ASSERT_NE(expected, nullptr);
    sets_.push_back(expected);
    // The copy gets the set's flags explicitly, so that resampling treats it just as it would the
    // set itself. Working on a copy leaves the written set as it was.
    expected->flags = set->flags;
    ASSERT_EQ(KiEmissionSetPreProcess(expected), 0u);
    ASSERT_EQ(KiEmissionSetPreProcess(back), 0u);
    // Checked before the loop, which indexes both value arrays with one count.
    ASSERT_EQ(back->count, expected->count);
    ASSERT_EQ(back->v_count, expected->v_count);
    // The tolerance grows with the value: 1e-5 near 0 and about 1e-4 at 9.5.
    for (KtNat32 k = 0; k < back->count; ++k)
      EXPECT_NEAR(back->values[k], expected->values[k], 1e-5 * (1 + std::fabs(expected->values[k]))) << k;
  }
}

TEST_F(PhotometricFileTest, LightsFromFilesNormaliseByUnits) {
  Write("iso.ies", kIsotropic);
  const KtFloat white[3] = {1, 1, 1};
  const double y = KiPhotoConvertToPhoto(white);  // 179 x the CIE Y of white
  struct Case {
    KtInt32 units;
    double scale, intensity_scale, power;
  };
  // Isotropic 1000: peak 1000, integral 4 pi 1000.
  const double i = 4 * kPi * 1000;
  // Units 0, 1 and 2 fix the peak and 3 and 4 the total. For units 0 a scale of 2 over the file's
  // peak of 1000 gives 0.002, so the light peaks at 2 again. Units 1 to 4 also divide by y, and 2
  // and 4 count the scale in thousands. The power is the integral i times the intensity scale, so
  // for units 3 the i cancels and 1000 / y remains.
  const Case cases[] = {
      {0, 2, 2 / 1000.0, i * 2 / 1000.0},
      {1, 2, 2 / (y * 1000), i * 2 / (y * 1000)},
      {2, 2, 2000 / (y * 1000), i * 2000 / (y * 1000)},
      {3, 1000, 1000 / (y * i), 1000 / y},
      {4, 2, 2000 / (y * i), 2000 / y},
  };
  for (const Case &c : cases) {
    KtGonioLight *l = Light();
    const KtFloat scale = KtFloat(c.scale);
    KtFloat power = -1;
    ASSERT_EQ(KiGonioLightLoad(l, white, nullptr, nullptr, nullptr, "iso.ies", c.units, &scale, nullptr, &power), 0u);
    // The returned power is the file's own integral, before scaling, and so the same for all
    // units; l->power is the scaled one.
    EXPECT_NEAR(power, i, i * 1e-6) << "the integral, 4 pi x 1000";
    EXPECT_EQ(l->uniform, 0u);
    EXPECT_NEAR(l->intensity_scale, c.intensity_scale, c.intensity_scale * 1e-5) << c.units;
    EXPECT_NEAR(l->power, c.power, c.power * 1e-5) << c.units;
    KtFloat rgb[3];
    // Any point other than the light's own would do for an isotropic light. The result is an
    // intensity, so the distance does not enter.
    const KtFloat below[3] = {0.3f, 0.2f, -5};
    EXPECT_EQ(KiGonioRadiantIntensity(l, below, rgb), 1);
    EXPECT_NEAR(rgb[1], 1000 * c.intensity_scale, 1000 * c.intensity_scale * 1e-5);
  }
  KtGonioLight *l = Light();
  const KtFloat scale = 1;
  EXPECT_EQ(KiGonioLightLoad(l, white, nullptr, nullptr, nullptr, "iso.ies", 5, &scale, nullptr, nullptr), 258u);
}

TEST_F(PhotometricFileTest, FailedLoadsLeaveAUniformLight) {
  const KtFloat white[3] = {1, 1, 1}, scale = 3;
  for (const char *name : {"missing.ies", "bad.ies"}) {
    // Type 9 does not exist, so this file is found but refused, while missing.ies is not found at
    // all. Both must end in the same fallback.
    Write("bad.ies", "IESNA:LM-63-1995\nTILT=NONE\n1 1000 1 3 1 9 2 0 0 0\n1 1 0\n0 45 90\n0\n3 2 1\n");
    KtGonioLight *l = Light();
    KtFloat power = -1;
    const KtStatus s = KiGonioLightLoad(l, white, nullptr, nullptr, nullptr, name, 0, &scale, nullptr, &power);
    EXPECT_NE(s, 0u) << name;
    EXPECT_EQ(l->load_failed, 1u);
    EXPECT_EQ(l->uniform, 1u);
    // With units 0 the scale itself becomes the uniform intensity, and the power is that over the
    // whole sphere, 4 pi x 3, about 37.7.
    EXPECT_EQ(l->uniform_intensity, 3.0f);
    EXPECT_NEAR(l->power, 4 * kPi * 3, 1e-5);
    EXPECT_EQ(l->emission_data, nullptr);
    KtFloat rgb[3];
    EXPECT_EQ(KiGonioRadiantIntensity(l, l->location, rgb), 1) << "uniform at its own location too";
    EXPECT_EQ(rgb[0], 3.0f);
  }
  // Units 3 fall back to the flux over 4 pi; units 1-4 with a black colour give none.
  KtGonioLight *l = Light();
  const KtFloat lumens = 1000, black[3] = {0, 0, 0};
  KiGonioLightLoad(l, white, nullptr, nullptr, nullptr, "missing.ies", 3, &lumens, nullptr, nullptr);
  // 0.07957747 is 1 / (4 pi), so 1000 lumens spread evenly give about 79.58, divided by the
  // photometric weight of white.
  EXPECT_NEAR(l->uniform_intensity, 0.07957747 * 1000 / KiPhotoConvertToPhoto(white), 1e-5);
  // The same light is loaded again with black, whose weight is 0; the result must be 0 and not a
  // division by it.
  KiGonioLightLoad(l, black, nullptr, nullptr, nullptr, "missing.ies", 1, &lumens, nullptr, nullptr);
  EXPECT_EQ(l->uniform_intensity, 0.0f);
}

TEST_F(PhotometricFileTest, EulumdatPowerIsFluxTimesIntegral) {
  // Symmetry 1 uses one plane for all, and 100 at each vertical angle makes the light isotropic.
  // EULUMDAT values are per 1000 lumens, so the flux of 2000 doubles the integral: 2 x 4 pi x 100,
  // about 2513.
  Write("lamp.ldt", eulumdat(1, 4, {2000}, "100\n100\n100\n"));
  KtGonioLight *l = Light();
  const KtFloat white[3] = {1, 1, 1}, scale = 1;
  KtFloat power = 0;
  ASSERT_EQ(KiGonioLightLoad(l, white, nullptr, nullptr, nullptr, "lamp.ldt", 0, &scale, nullptr, &power), 0u);
  EXPECT_EQ(l->file_flux, 2000.0f);
  EXPECT_NEAR(power, 2 * 4 * kPi * 100, 1e-2);
}

TEST_F(PhotometricFileTest, CosineLobeAndRelativeFlux) {
  // I(gamma) = 800 cos gamma below the luminaire: pi x 800 lumens.
  std::string values;
  // 91 values, one a degree. Integrating 2 pi x 800 cos g sin g from 0 to 90 degrees gives pi x
  // 800, about 2513.27, the lumens written in the header below.
  for (int g = 0; g <= 90; ++g) values += std::to_string(800 * std::cos(g * kDeg)) + "\n";
  Write("lobe.ies", "IESNA91\nTILT=NONE\n1 2513.27 1 91 1 1 2 0 0 0\n1 1 0\n" + numbers(0, 90, 1, "\n") + "\n0\n" + values);
  KtEmissionSet set = nullptr;
  ASSERT_EQ(KiEmissionSetRead("lobe.ies", &set), 0u);
  sets_.push_back(set);
  ASSERT_EQ(KiEmissionSetPreProcess(set), 0u);
  KtFloat peak = 0;
  const double flux = kv_co_maths_spherical_integrate(set, &peak);
  EXPECT_NEAR(flux, kPi * 800, kPi * 800 * 1e-4);
  EXPECT_NEAR(peak, 800, 1e-3);
  EXPECT_NEAR(flux, set->power, set->power * 0.01) << "the file's lumens";
}

TEST_F(PhotometricFileTest, LightFrames) {
  KtGonioLight *l = Light();
  struct Case {
    KtFloat location[3], aim[3], zero[3];
    KtFloat axis[3], plane_0_180[3], plane_90_270[3];
  };
  // The axis points from the aim back to the light: aiming at +x gives (-1, 0, 0). The two planes
  // are stored by their normals, so C0 at +x with a vertical axis gives (0, 1, 0) for the 0-180
  // plane. In the first row the aim equals the location and the light falls back to facing down.
  const Case cases[] = {
      {{0, 0, 0}, {0, 0, 0}, {1, 0, 1}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}},  // the new light's frame: C0 at +x
      {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, // zero on the axis: C0 at +z
  };
  // Checked before the loop, because orienting changes this same light.
  EXPECT_EQ(std::vector<KtFloat>(l->plane_0_180, l->plane_0_180 + 4), (std::vector<KtFloat>{0, 1, 0, 0}));
  for (const Case &c : cases) {
    ASSERT_EQ(KiGonioLightOrient(l, c.location, c.aim, c.zero, 0), 0u);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(l->axis[k], c.axis[k], 1e-6);
      EXPECT_NEAR(l->plane_0_180[k], c.plane_0_180[k], 1e-6);
      EXPECT_NEAR(l->plane_90_270[k], c.plane_90_270[k], 1e-6);
    }
  }
  // Angles of points around a downlight at (0, 0, 2): phi from +x towards +y.
  const KtFloat at[3] = {0, 0, 2}, aim[3] = {0, 0, 0}, zero[3] = {1, 0, 2};
  ASSERT_EQ(KiGonioLightOrient(l, at, aim, zero, 0), 0u);
  // Gamma is measured from straight down: (-1, 0, 2) is level with the light, so 90, and (0, -1,
  // 3) lies above it, so 135. Directly below, phi has no meaning and is expected as 0.
  struct Point {
    KtFloat p[3];
    double phi, gamma;
  } points[] = {{{1, 0, 1}, 0, 45}, {{0, 1, 1}, 90, 45}, {{-1, 0, 2}, 180, 90}, {{0, -1, 3}, 270, 135}, {{0, 0, 0}, 0, 0}};
  for (const Point &p : points) {
    KtDouble phi = -1, gamma = -1;
    ASSERT_EQ(kv_co_maths_angles_from_points(l, p.p, &phi, &gamma), 0u);
    EXPECT_NEAR(phi, p.phi * kDeg, 1e-6);
    EXPECT_NEAR(gamma, p.gamma * kDeg, 1e-6);
  }
  KtDouble phi, gamma;
  // The light's own location has no direction, so it is an error and not an angle.
  EXPECT_EQ(kv_co_maths_angles_from_points(l, at, &phi, &gamma), 0x40000002u);
  // A rotation of 90 degrees, right-handed about the aim direction (down),
  // turns C0 to -y and C90 to +x.
  ASSERT_EQ(KiGonioLightOrient(l, at, aim, zero, 90), 0u);
  const KtFloat minus_y[3] = {0, -1, 1}, plus_x[3] = {1, 0, 1};
  ASSERT_EQ(kv_co_maths_angles_from_points(l, minus_y, &phi, &gamma), 0u);
  // Wraps phi to the range around 0, so that a result just under 2 pi counts as close to 0 and
  // rounding cannot fail the check.
  EXPECT_NEAR(std::fmod(phi + kPi, 2 * kPi) - kPi, 0.0, 1e-6);
  ASSERT_EQ(kv_co_maths_angles_from_points(l, plus_x, &phi, &gamma), 0u);
  EXPECT_NEAR(phi, kPi / 2, 1e-6);
}

TEST_F(PhotometricFileTest, DistributionLightsSendNothingFromTheirOwnPoint) {
  Write("iso.ies", kIsotropic);
  KtGonioLight *l = Light();
  const KtFloat white[3] = {1, 1, 1}, scale = 1;
  ASSERT_EQ(KiGonioLightLoad(l, white, nullptr, nullptr, nullptr, "iso.ies", 0, &scale, nullptr, nullptr), 0u);
  // Filled with 9 to show that the call writes zeros even when it answers 0.
  KtFloat rgb[3] = {9, 9, 9};
  EXPECT_EQ(KiGonioRadiantIntensity(l, l->location, rgb), 0);
  EXPECT_EQ(rgb[0], 0.0f);
  KtFloat axis[3], p1[4], p2[4], intensity = 0;
  ASSERT_EQ(KiGonioLightGetData(l, axis, p1, p2, &intensity), 0u);
  // Units 0 with scale 1: the scale over the file's peak of 1000.
  EXPECT_FLOAT_EQ(intensity, 1 / 1000.0f);
  EXPECT_EQ(KiGonioLightGetData(nullptr, axis, p1, p2, &intensity), KI_STATUS_FAIL);
  // Loading again releases the first distribution (ASan sees a leak otherwise).
  ASSERT_EQ(KiGonioLightLoad(l, white, nullptr, nullptr, nullptr, "iso.ies", 0, &scale, nullptr, nullptr), 0u);
}

TEST_F(PhotometricFileTest, LightsFromImages) {
  const KtFloat verticals[3] = {0, 90, 180}, values[3] = {50, 50, 50};
  KtEmissionSet set = KiEmissionSetCreate(1, nullptr, 3, verticals, values, KI_EMISSION_TYPE_C);
  ASSERT_NE(set, nullptr);
  set->power = 321;
  KtImage *image = nullptr;
  ASSERT_EQ(KiEmissionSetToImage(set, &image), 0u);
  // The image no longer needs the set, so the set is destroyed here and not handed to sets_.
  KiEmissionSetDestroy(set);
  KtGonioLight *l = Light();
  const KtFloat white[3] = {1, 1, 1}, scale = 10;
  KtFloat power = 0;
  ASSERT_EQ(KiGonioLightLoadFromImage(l, white, nullptr, nullptr, nullptr, image, 0, &scale, &power), 0u);
  // The set's power has travelled through the image and arrives as the file's flux, but it does
  // not enter the integral below, 4 pi x 50.
  EXPECT_EQ(l->file_flux, 321.0f);
  EXPECT_NEAR(power, 4 * kPi * 50, 1e-2);
  KtFloat rgb[3];
  const KtFloat below[3] = {0, 0, 0};
  EXPECT_EQ(KiGonioRadiantIntensity(l, below, rgb), 1);
  EXPECT_NEAR(rgb[2], 10.0, 1e-5) << "scale is the peak (units 0)";
  // Loading does not take the image over; it stays the caller's to destroy.
  KiImageDestroy(image);
  EXPECT_EQ(KiGonioLightLoadFromImage(l, white, nullptr, nullptr, nullptr, nullptr, 0, &scale, &power),
            KI_STATUS_ERROR_BAD_ARGUMENT);
}

}  // namespace photometric_files_test
