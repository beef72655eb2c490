// The run record: what a run writes into it, reading it back, and the two
// checks the tools make with it (the parameter file, the run's files).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "files/run_record.hpp"
#include "test_support.hpp"

namespace cheb2d {
namespace {

namespace fs = std::filesystem;
using testing::ParamFile;
using testing::ScratchDir;

// Goes through the parameter file reader, so comparisons see parsed values and line numbers
// instead of raw text.
Parameters parameters_of(const ParamFile& p) {
  std::istringstream in(p.text());
  return read_parameter_file(in);
}

// A short finished run with snapshots and a setting.
struct FinishedRun {
  // With 4 steps and a snapshot every 2, the snapshot files exist. The directory stays a member
  // because the tests compare the record with the files still in it, and some tests change those
  // files.
  FinishedRun() {
    params.set("nt", "4").set("ssamp", "2").setting("nz", "60");
    result = testing::run_program(params.text(), dir.path());
    record = read_run_record(dir / "run_run");
  }
  ParamFile params;
  ScratchDir dir;
  testing::RunResult result;
  RunRecord record;
};

TEST(RunRecord, ListsTheParametersSettingsAndEveryFileOfTheRun) {
  const FinishedRun run;
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const RunRecord& r = run.record;
  EXPECT_EQ(r.status, RunStatus::complete);
  // A search that may match only at position 0 is a test for a prefix, so the rest of the version
  // is left open.
  EXPECT_EQ(r.program.rfind("cheb2d 1.", 0), 0u) << r.program;
  ASSERT_EQ(r.parameters.size(), 27u);
  EXPECT_EQ(r.parameters[0], (RecordedValue{"seisfile", "run"}));
  EXPECT_EQ(r.parameters[2], (RecordedValue{"nt", "4"}));
  EXPECT_EQ(r.parameters[3], (RecordedValue{"dt", "0.01"}));
  // Values are recorded in a normal form, not as typed: a whole real keeps its point but no zeros
  // after it.
  EXPECT_EQ(r.parameters[6], (RecordedValue{"vs0", "2000."}));
  EXPECT_EQ(r.parameters[26], (RecordedValue{"gammaz", "0."}));
  ASSERT_EQ(r.settings.size(), 1u);
  EXPECT_EQ(r.settings[0], (RecordedValue{"nz", "60"}));
  // In the order the run completed them.
  std::vector<std::string> names;
  for (const RecordedFile& f : r.files) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"run_src", "run_xco", "run_zco", "run_rec", "run_gauss", "run_x", "run_z",
                                             "run_x_snp", "run_z_snp"}));
  for (const RecordedFile& f : r.files) {
    RecordedFile now;
    // The digest is computed again from the file on disk, and the size is also checked against the
    // file system, so a mistake shared by the record and digest_file about the length would be
    // noticed.
    ASSERT_TRUE(digest_file(run.dir / f.name, now)) << f.name;
    EXPECT_EQ(now.bytes, fs::file_size(run.dir / f.name)) << f.name;
    EXPECT_EQ(f.bytes, now.bytes) << f.name;
    EXPECT_EQ(f.digest, now.digest) << f.name;
  }
  EXPECT_EQ(files_difference(r, run.dir.path()), "");
  EXPECT_EQ(parameters_difference(r, parameters_of(run.params)), "");
  // The text is the one the program wrote, and reads back the same.
  EXPECT_EQ(run_record_text(r), testing::read_file(run.dir / "run_run"));
  // Comparing the text before and after a parse shows that reading drops or reorders nothing that
  // the writer puts out.
  EXPECT_EQ(run_record_text(parse_run_record(run_record_text(r))), run_record_text(r));
}

TEST(RunRecord, DigestIsFnv1a64) {
  // The published test vectors of FNV-1a, 64 bits.
  EXPECT_EQ(fnv1a(fnv1a_offset, ""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a(fnv1a_offset, "a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a(fnv1a_offset, "foobar"), 0x85944171f73967e8ULL);
  // A digest can be continued by passing the previous result as the start value. Hashing in pieces
  // therefore gives the same value as hashing the whole text at once.
  EXPECT_EQ(fnv1a(fnv1a(fnv1a_offset, "foo"), "bar"), 0x85944171f73967e8ULL);
}

TEST(RunRecord, NamesTheFirstParameterOrSettingTheFileChanged) {
  const FinishedRun run;
  // Each edit is applied to the run's own parameter file. An empty difference means that the file
  // still describes the run; otherwise only one change is named, even where the edit makes two.
  const struct {
    std::function<void(ParamFile&)> edit;
    std::string difference;
  } cases[] = {
      // The same values written another way are the same parameters.
      {[](ParamFile& p) { p.set("vs0", "2000.000").set("nt", "0004").raw("xxs", "  500.0   trailing"); }, ""},
      {[](ParamFile& p) { p.set("dt", "0.02"); },
       "line 5 (dt): the run was made with 0.01, the parameter file gives 0.02"},
      {[](ParamFile& p) { p.set("xxs", "510.0").set("aa", "30.0"); },
       "line 13 (xxs): the run was made with 500., the parameter file gives 510."},
      {[](ParamFile& p) { p.set("source_type", "3"); },
       "line 15 (source_type): the run was made with 1, the parameter file gives 3"},
      {[](ParamFile& p) { p.set("seisfile", "run2"); },
       "line 2 (seisfile): the run was made with run, the parameter file gives run2"},
      {[](ParamFile& p) { p.setting("nx", "80"); },
       "line 34 (nx): the run was made without this setting, the parameter file gives 80"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that edits do not pile up.
    ParamFile p = run.params;
    c.edit(p);
    EXPECT_EQ(parameters_difference(run.record, parameters_of(p)), c.difference) << c.difference;
  }
  ParamFile changed;
  changed.set("nt", "4").set("ssamp", "2").setting("nz", "61");
  EXPECT_EQ(parameters_difference(run.record, parameters_of(changed)),
            "line 33 (nz): the run was made with nz = 60, the parameter file gives 61");
  ParamFile dropped;
  dropped.set("nt", "4").set("ssamp", "2");
  // A setting missing from the file has no line there, so the message begins with its name alone.
  EXPECT_EQ(parameters_difference(run.record, parameters_of(dropped)),
            "(nz): the run was made with nz = 60, the parameter file does not give it");
}

TEST(RunRecord, NamesTheFirstFileThatIsNotTheRunsOrARunThatDidNotFinish) {
  const FinishedRun run;
  const fs::path dir = run.dir.path();
  RunRecord r = run.record;
  // The files are untouched here, so the status alone causes the difference: a run that did not
  // finish is refused even when its files match.
  for (const RunStatus s : {RunStatus::running, RunStatus::interrupted, RunStatus::failed}) {
    r.status = s;
    const std::string d = files_difference(r, dir);
    EXPECT_EQ(d.rfind("the run ", 0), 0u) << d;
    EXPECT_NE(d.find(std::string("record says ") + status_name(s)), std::string::npos) << d;
  }
  // An unstable run counts as finished, so its files are compared as usual and found to match.
  r.status = RunStatus::unstable;
  EXPECT_EQ(files_difference(r, dir), "");

  const std::string snapshot = testing::read_file(dir / "run_x_snp");
  // Cuts off exactly one record, 15 characters and the line ending. The message about the size
  // gives both byte counts.
  testing::write_file(dir / "run_x_snp", snapshot.substr(0, snapshot.size() - 17));
  EXPECT_EQ(files_difference(run.record, dir), "run_x_snp: holds " + std::to_string(snapshot.size() - 17) +
                                                   " bytes, the run wrote " + std::to_string(snapshot.size()) +
                                                   ": it is not this run's file");
  std::string edited = snapshot;
  // Swaps one character for a different one whatever it was. The length stays the same, so only
  // the digest can tell.
  edited[5] = edited[5] == '1' ? '2' : '1';
  testing::write_file(dir / "run_x_snp", edited);
  EXPECT_EQ(files_difference(run.record, dir),
            "run_x_snp: changed since the run (its digest is not the one the run wrote)");
  testing::write_file(dir / "run_x_snp", snapshot);
  // Putting the same bytes back is enough: the check looks at contents, not at the time of
  // writing.
  EXPECT_EQ(files_difference(run.record, dir), "");
  // The file must be gone before the FIFO is made below, since mkfifo fails on a name that exists.
  // Only the start of the message for the missing file is pinned.
  fs::remove(dir / "run_zco");
  EXPECT_EQ(files_difference(run.record, dir).rfind("run_zco: cannot be read", 0), 0u);
  // A FIFO in a file's place is named, not read (reading it would block).
  ::mkfifo((dir / "run_zco").c_str(), 0600);
  EXPECT_EQ(files_difference(run.record, dir), "run_zco: not a regular file (the run wrote one)");
}

TEST(RunRecord, ATextThatIsNotAWholeRecordIsRefusedWithItsLine) {
  const FinishedRun run;
  const std::string text = testing::read_file(run.dir / "run_run");
  // Changes the first match in a copy of the real record. The searched text must occur in it:
  // otherwise find returns npos and replace throws out_of_range.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // The cases go from no text at all, through a parameter file given by mistake, to single damaged
  // lines. The changed dt is still a well-formed line, so only the digest over the param and
  // setting lines exposes it. In the file line, the x lands in front of the byte count, which is
  // then no number. A missing status belongs to no line, so its message has no line number.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "empty: no 'format' line"},
      {"seisfile       run\n", "line 1: expected 'format = 1' first; is this a run record?"},
      {replaced("format = 1", "format = 2"), "line 2: format 2, this program reads format 1"},
      {replaced("status = complete", "status = done"), "line 3: unknown status 'done'"},
      {replaced("param dt = 0.01", "param dt = 0.02"),
       "its param and setting lines do not match their digest: the record was edited"},
      {replaced("param dt = 0.01", "param dt 0.01"), "line 9: expected 'param name = value'"},
      {replaced("file run_src ", "file run_src x"), "line 34: expected 'file name bytes digest'"},
      {replaced("status = complete\n", ""), "no 'status' line"},
  };
  for (const auto& c : cases) {
    try {
      parse_run_record(c.text);
      // Reached only if the parse returned normally, which would mean that a damaged record was
      // accepted.
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const RunRecordError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(RunRecord, NamesWithBlanksAndControlCharactersReadBack) {
  RunRecord r = run_record_of(parameters_of(ParamFile().set("seisfile", "my run\tone")));
  // The parameter's text holds the tab already escaped, as a backslash and a t, and it stays in
  // that form after reading back.
  EXPECT_EQ(r.parameters[0].text, "my run\\tone");
  // A file name is held unescaped, and must come back so although its blank also separates the
  // fields of a file line. The digest begins with a zero digit to show that leading zeros survive.
  r.files.push_back({"my run\tone_src", 12, 0x0123456789abcdefULL});
  const RunRecord back = parse_run_record(run_record_text(r));
  ASSERT_EQ(back.files.size(), 1u);
  EXPECT_EQ(back.files[0].name, "my run\tone_src");
  EXPECT_EQ(back.files[0].bytes, 12u);
  EXPECT_EQ(back.files[0].digest, 0x0123456789abcdefULL);
  EXPECT_EQ(back.parameters, r.parameters);
}

TEST(RunRecord, TheLastWordGoesOverTheRunningRecordWhenNoNewFileCanBeWritten) {
  // A temporary name that cannot be created stands for a full disk.
  ScratchDir dir;
  const fs::path path = dir / "run_run";
  RunRecord r = run_record_of(parameters_of(ParamFile()));
  write_run_record(path, r);
  // A directory under the temporary name keeps write_run_record from creating its new file there.
  fs::create_directory(dir / "run_run.partial");
  // A running record is never written in place: it would replace another
  // run's record.
  const std::string running = testing::read_file(path);
  EXPECT_THROW(write_run_record(path, r), FileError);
  EXPECT_EQ(testing::read_file(path), running);
  // The final states may be written over the existing record. Each pass adds a file entry, so the
  // text grows, and the whole file is compared to show that nothing of the earlier record remains.
  for (const RunStatus last : {RunStatus::failed, RunStatus::complete}) {
    r.status = last;
    r.files.push_back({"run_src", 17, 1});
    write_run_record(path, r);
    EXPECT_EQ(read_run_record(path).status, last);
    EXPECT_EQ(testing::read_file(path), run_record_text(r));
  }
  // Through a link it is not written.
  fs::rename(path, dir / "kept");
  // The target is relative to the link's own directory, so the link does lead to the kept record.
  // The status is complete by now, which was allowed in place above, so it is the link that brings
  // the refusal.
  fs::create_symlink("kept", path);
  EXPECT_THROW(write_run_record(path, r), FileError);
}

}  // namespace
}  // namespace cheb2d
