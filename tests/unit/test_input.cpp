// The parameter file: fixed columns, implied decimals, header lines, errors.
#include <gtest/gtest.h>

#include <sstream>

#include "reading/parameter_file.hpp"
#include "test_support.hpp"

namespace cheb2d {
namespace {

// The path starts from the source directory set at build time, so the test does not depend on the
// folder it is run from.
[[maybe_unused]] std::string fixture(const std::string& name) {
  return testing::read_file(std::filesystem::path(CHEB2D_SOURCE_DIR) / "tests" / "support" / "fixtures" / name);
}

// Calls the parser without a State or console text, so the values come back as the file has them,
// before el_input does its own work on them.
Parameters read(const testing::ParamFile& f) {
  std::istringstream in(f.text());
  return read_parameter_file(in);
}

// The text goes in through raw because the position of its blanks is part of what the cases test.
float real_of(const std::string& field) { return read(testing::ParamFile().raw("dt", field)).dt; }

int integer_of(const std::string& field) { return read(testing::ParamFile().raw("nt", field)).nt; }

// The worked example's receivers reach ix = 90.
TEST(ParameterFile, ReadsTheWorkedExample) {
  State s;
  std::istringstream in(fixture("worked_example.par"));
  std::ostringstream console;
  el_input(s, in, console);
  // Both lines end in CR LF, and the second appears only when the input was accepted.
  EXPECT_EQ(console.str(), "  Begin input \r\n  End input \r\n");
  EXPECT_EQ(s.seisfile, "run01" + std::string(45, ' '));
  EXPECT_EQ(s.nt, 2000);
  // el_input scales dt by 0.001, so 0.25 becomes 0.00025. The product is formed in double and
  // rounded to float once; read_parameter_file alone leaves dt unscaled.
  EXPECT_EQ(s.dt, static_cast<float>(static_cast<double>(0.25f) * static_cast<double>(0.001f)));
  EXPECT_EQ(s.tord, 4);
  EXPECT_EQ(s.model_type, 1);
  EXPECT_EQ(s.vs0, 2000.0f);
  EXPECT_EQ(s.vp0, 3500.0f);
  EXPECT_EQ(s.rho0, 2500.0f);
  EXPECT_EQ(s.xxs, 500.0f);
  EXPECT_EQ(s.zzs, 250.0f);
  EXPECT_EQ(s.source_type, 1);
  EXPECT_EQ(s.aa, 20.0f);
  EXPECT_EQ(s.alpha, 0.0f);
  EXPECT_EQ((std::vector<int>{s.ixa, s.ixe, s.irec, s.izrec, s.isamp, s.ssamp}),
            (std::vector<int>{10, 90, 5, 5, 2, 500}));
  EXPECT_EQ((std::vector<int>{s.ibound, s.icheck, s.istretch}), (std::vector<int>{2, 100, 0}));
  EXPECT_EQ(s.xmax, 1000.0f);
  EXPECT_EQ(s.zmax, 1000.0f);
  EXPECT_EQ(s.param_line.at("icheck"), 27);
  // Receivers run from ix 10 to 90 in steps of 5 with both ends counted: (90 - 10) / 5 + 1 = 17.
  EXPECT_EQ(receiver_count(s), 17);
}

TEST(ParameterFile, RealFields) {
  const struct {
    const char* field;
    float value;
  } cases[] = {
      {"2.5", 2.5f},         {"2500", 0.0025f},
      {"1", 0.000001f},      {"1.0E3", 1000.0f},
      {"-0.5", -0.5f},       {"   2500   ", 0.0025f},
      {"2 5 0 0", 0.0025f},  {"1.0D3", 1000.0f},
      {"1.0+3", 1000.0f},    {"25-1", 2.5e-6f},
      {"1.5e-2", 0.015f},    {"", 0.0f},
      {"+.5", 0.5f},         {"5.", 5.0f},
      {"0.1", 0.1f},         {"1.0E3     trailing", 1000.0f},
      {"0.00025", 0.00025f}, {"1e-50", 0.0f},
  };
  // A number without a point has six implied decimals: "2500" is 2500e-6 = 0.0025, and "25-1" is
  // 25e-6 times 10^-1 = 2.5e-6. A point in the field overrides them. Blanks within the digits are
  // skipped, D serves as E, and a sign alone can start the exponent. An empty field, or a value
  // too small for a float, gives 0.
  for (const auto& c : cases) EXPECT_EQ(real_of(c.field), c.value) << "field '" << c.field << "'";
  // A digit past column 25 is not part of the value.
  EXPECT_EQ(real_of("1.23456789012"), 1.23456789f);
}

TEST(ParameterFile, IntegerFields) {
  const struct {
    const char* field;
    int value;
  } cases[] = {{"     100", 100}, {"100     ", 100}, {"", 0},           {"  -7", -7},
               {"+12", 12},       {"1 0 0", 100},    {"     1009", 100}};
  // Integers have eight columns. The nine characters of "     1009" lose their last one, which
  // leaves 100.
  for (const auto& c : cases) EXPECT_EQ(integer_of(c.field), c.value) << "field '" << c.field << "'";
}

TEST(ParameterFile, NameFieldIsTakenVerbatim) {
  // The 16 characters given are filled up with 34 blanks to the field's 50; leading and inner
  // blanks stay, since trimming is left to the code that makes file names.
  EXPECT_EQ(read(testing::ParamFile().raw("seisfile", "  lead  and tail")).seisfile,
            "  lead  and tail" + std::string(34, ' '));
  EXPECT_EQ(read(testing::ParamFile().raw("seisfile", "")).seisfile, std::string(50, ' '));
}

TEST(ParameterFile, AHeaderIsTheWholeLineAfterAnyBlankLines) {
  // A quotation mark or a comma opens nothing: the next line is the next
  // parameter's, as a text editor shows it.
  std::string text = testing::ParamFile().text();
  // The old header line becomes three lines, two of them blank, so every later line moves down by
  // two: seisfile from 2 to 4, model_type from 8 to 10.
  text.replace(0, text.find('\n'), "\n   \n'a quoted header");
  text.replace(text.find("Medium"), 6, ", comma \"and quote");
  const Parameters p = [&] {
    std::istringstream in(text);
    return read_parameter_file(in);
  }();
  EXPECT_EQ(p.lines.at("seisfile"), 4);
  EXPECT_EQ(p.lines.at("model_type"), 10);
  EXPECT_EQ(p.model_type, 1);
}

TEST(ParameterFile, ColumnsAreCountedInCharactersOfUtf8Text) {
  // "nt (\u2265 0)" has 8 characters but 10 bytes: the value still starts in
  // column 16 as an editor shows it. A byte that is not UTF-8 is one column.
  std::vector<std::string> lines;
  std::istringstream all(testing::ParamFile().text());
  for (std::string l; std::getline(all, l);) lines.push_back(l);
  // The label's 8 characters and 7 blanks fill columns 1 to 15. Counted in bytes, the field would
  // start two places too early and hold "      18", giving 18 instead of 1800.
  lines[3] = "nt (\u2265 0)" + std::string(7, ' ') + "    1800";
  // The stray byte has to count as one column: 4 and 11 make the 15 columns before the value.
  lines[4] = "dt \xff" + std::string(11, ' ') + "0.25";
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  std::istringstream in(text);
  const Parameters p = read_parameter_file(in);
  EXPECT_EQ(p.nt, 1800);
  EXPECT_EQ(p.dt, 0.25f);
}

TEST(ParameterFile, AWrittenFileReadsBackToTheSameValues) {
  // A name of 50 two-byte characters fills its field; reals that need an
  // exponent to fit; a setting.
  const std::string wide = [] {
    std::string s;
    for (int i = 0; i < 50; ++i) s += "\u00e9";
    return s;
  }();
  testing::ParamFile f;
  // The name takes 100 bytes but just 50 columns, so the text after it must fall outside the
  // field.
  f.raw("seisfile", wide + "# past the field").set("xxs", "1.25E-30").set("dt", "0.17").setting("nx", "40");
  f.set("ixe", "30");
  const Parameters p = read(f);
  std::istringstream in(write_parameter_file(p));
  const Parameters back = read_parameter_file(in);
  EXPECT_EQ(back.seisfile, wide);
  EXPECT_EQ(back.xxs, p.xxs);
  EXPECT_EQ(back.dt, 0.17f);
  EXPECT_EQ(back.settings.nx, std::vector<int>{40});
  // Equal texts also cover the parameters not compared one by one above.
  EXPECT_EQ(write_parameter_file(back), write_parameter_file(p));

  // A value its field cannot hold is refused rather than written wrong.
  Parameters wide_int = p;
  wide_int.nt = 123456789;
  EXPECT_THROW(
      {
        try {
          write_parameter_file(wide_int);
        } catch (const InputError& e) {
          EXPECT_STREQ(e.what(), "(nt): needs 9 columns as 123456789, more than the 8 of the field");
          // Thrown again so that the enclosing EXPECT_THROW sees it; the inner catch is there only
          // to check the message.
          throw;
        }
      },
      InputError);
  // The sign takes a column too: with seven digits this value fills the eight columns exactly.
  EXPECT_EQ(integer_field_text(-9999999), "-9999999");
}

TEST(ParameterFile, BlankLineBeforeHeaderShiftsLaterParameters) {
  std::string text = testing::ParamFile().text();
  text.insert(text.find("Medium"), "\n  \n");
  State s;
  std::istringstream in(text);
  std::ostringstream console;
  el_input(s, in, console);
  EXPECT_EQ(s.model_type, 1);
  // Parameters ahead of the inserted lines keep their numbers; those after them move by two, so
  // gammaz goes from 32 to 34. Error messages depend on these numbers matching the file as an
  // editor shows it.
  EXPECT_EQ(s.param_line.at("nt"), 4);
  EXPECT_EQ(s.param_line.at("model_type"), 10);
  EXPECT_EQ(s.param_line.at("gammaz"), 34);
  // Without its final line the file ends early.
  text.erase(text.rfind("gammax"));
  State t;
  std::istringstream short_in(text);
  EXPECT_THROW(el_input(t, short_in, console), InputError);
}

TEST(ParameterFile, UnreadableInputIsRefusedWithLineAndField) {
  const struct {
    const char* name;
    const char* value;
    const char* message;
  } cases[] = {
      {"nt", "12x", "line 4 (nt): not an integer: '     12x'"},
      {"dt", "abc", "line 5 (dt): not a real number: 'abc       '"},
      {"dt", "1.0E", "line 5 (dt): not a real number: '1.0E      '"},
      {"xmax", "1.0E99", "line 28 (xmax): too large for single precision: '1.0E99    '"},
      {"icheck", "--3", "line 27 (icheck): not an integer: '     --3'"},
  };
  // Messages quote the whole field with its blanks, 8 columns for an integer and 10 for a real.
  // "1.0E99" is well formed, so it is reported as too large and not as unreadable.
  for (const auto& c : cases) {
    State s;
    std::istringstream in(testing::ParamFile().set(c.name, c.value).text());
    std::ostringstream console;
    try {
      el_input(s, in, console);
      // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the test.
      ADD_FAILURE() << c.name << " accepted";
    } catch (const InputError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // The closing console line must be missing after a refusal.
    EXPECT_EQ(console.str(), "  Begin input \r\n");
  }
}

TEST(ParameterFile, AtMostTenThousandLinesFollowLine32) {
  std::string text = testing::ParamFile().text();
  // Comment lines count toward the limit as settings do, so this fills it exactly.
  for (int i = 0; i < max_setting_lines; ++i) text += "# a comment\n";
  std::istringstream in(text);
  EXPECT_NO_THROW(read_parameter_file(in));
  // Even an empty line counts: 32 + 10000 + 1 = 10033, the line the message names.
  std::istringstream longer(text + "\n");
  try {
    read_parameter_file(longer);
    ADD_FAILURE() << "one line more accepted";
  } catch (const InputError& e) {
    EXPECT_EQ(std::string(e.what()), "line 10033: more than 10000 lines after the 32 parameter lines");
  }
}

TEST(ParameterFile, EndOfInputBeforeLine32IsRefused) {
  std::string text = testing::ParamFile().text();
  text.erase(text.rfind("gammaz"));
  State s;
  std::istringstream in(text);
  std::ostringstream console;
  try {
    el_input(s, in, console);
    FAIL() << "accepted a short file";
  } catch (const InputError& e) {
    // The message names the parameter that was expected next, though its line does not exist.
    EXPECT_EQ(std::string(e.what()), "line 32 (gammaz): the parameter file ends before this line");
  }
}

TEST(ParameterFile, CarriageReturnsOfDosLinesAreNotPartOfFields) {
  std::string text = testing::ParamFile().set("seisfile", "dos").text();
  std::string dos;
  for (char c : text) {
    if (c == '\n') dos += '\r';
    dos += c;
  }
  State s;
  std::istringstream in(dos);
  std::ostringstream console;
  el_input(s, in, console);
  // A carriage return taken into the name would stand in the place of the first of these 47
  // blanks.
  EXPECT_EQ(s.seisfile, "dos" + std::string(47, ' '));
  EXPECT_EQ(s.nt, 10);
}

TEST(ParameterFile, ReadingItMakesNoSeismogramStore) {
  // The tools read a run's parameter file with el_input alone: a run's
  // large store (2e9 values, 16 GB) must not be made for that; el_init
  // makes it for a run.
  State s;
  std::istringstream in(testing::ParamFile().setting("seismogram_capacity", "2000000000").text());
  std::ostringstream console;
  el_input(s, in, console);
  EXPECT_EQ(s.settings.seismogram_capacity, 2000000000);
  // The requested capacity is only recorded in the settings; the store keeps the size a new State
  // has.
  EXPECT_EQ(s.seisx.size(), static_cast<std::size_t>(default_seis_capacity));
}

}  // namespace
}  // namespace cheb2d
