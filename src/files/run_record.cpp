/*
 * Turns a run's parameters, settings and output files into a line-based text record and back, and
 * compares a record with a parameter file or a folder. Both sides of a parameter comparison go
 * through recorded_parameters and recorded_settings, so texts are compared, not floats. The digest
 * of the param and setting lines is set by run_record_of and recomputed by parse_run_record from
 * the parsed values; a change to the layout in value_line would make it refuse records already on
 * disk.
 */
#include "files/run_record.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "files/file_kind.hpp"
#include "files/text.hpp"
#include "files/whole_file.hpp"
#include "version.hpp"

namespace cheb2d {

namespace fs = std::filesystem;

namespace {

constexpr const char* heading = "# cheb2d run record";
// A record holds a few dozen lines and one line per file; a file far
// larger is not a record.
constexpr std::size_t max_record_bytes = 1 << 20;

// Indexed by the RunStatus value, so the order must follow the enumerators; parse_run_record turns
// a matching index back into the status.
constexpr const char* status_names[] = {"running", "complete", "unstable", "interrupted", "failed"};

std::string hex16(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

bool parse_hex16(const std::string& text, std::uint64_t& v) {
  // The width is checked first, since from_chars would accept fewer digits; the pointer check then
  // refuses text that stops being hex partway.
  if (text.size() != 16) return false;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool parse_count(const std::string& text, std::uint64_t& v) {
  if (text.empty()) return false;
  // For an unsigned value from_chars takes no sign or leading blank, and it reports overflow in
  // ec, so the text must be digits to its end.
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// A real that reads back as itself: the parameter file's own field text
// when it fits ten columns, else the shortest form with an exponent.
std::string canonical_real(float v) {
  try {
    return real_field_text(v);
  } catch (const std::invalid_argument&) {
  }
  return text_with_exponent(v);
}

std::string value_line(const char* kind, const RecordedValue& v) {
  return std::string(kind) + " " + v.name + " = " + v.text;
}

// The digest of the parameter and setting lines, each ended by LF.
std::uint64_t parameters_digest(const std::vector<RecordedValue>& parameters,
                                const std::vector<RecordedValue>& settings) {
  // Each call carries on from the previous digest, so the order of the lines counts as much as
  // their text.
  std::uint64_t d = fnv1a_offset;
  for (const RecordedValue& v : parameters) d = fnv1a(d, value_line("param", v) + "\n");
  for (const RecordedValue& v : settings) d = fnv1a(d, value_line("setting", v) + "\n");
  return d;
}

std::vector<RecordedValue> recorded_settings(const Parameters& p) {
  std::vector<RecordedValue> out;
  for (const SettingLine& l : p.setting_lines) out.push_back({escaped(l.key), escaped(l.value)});
  return out;
}

// "name = text" after the line's kind word; false when the line has no " = ".
bool split_value(const std::string& rest, RecordedValue& v) {
  // The first " = " splits, so a value may hold another: "a = b = c" gives the name "a" and the
  // text "b = c". An empty name is refused, an empty text is not.
  const std::size_t eq = rest.find(" = ");
  if (eq == std::string::npos || eq == 0) return false;
  v.name = rest.substr(0, eq);
  v.text = rest.substr(eq + 3);
  return true;
}

// Inverse of escaped() for the escapes it writes.
std::string unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash that ends the text has no escape letter after it and is kept.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char c = text[++i];
    switch (c) {
      case 'r': out.push_back('\r'); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case '0': out.push_back('\0'); break;
      case '\\': out.push_back('\\'); break;
      case 'x': {
        unsigned v = 0;
        const char* digits = text.data() + i + 1;
        // With i on the x, both digits must lie inside the text and be hex: \x1b gives the byte
        // 27, and i moves on to its last digit.
        if (i + 2 < text.size() && std::from_chars(digits, digits + 2, v, 16).ptr == digits + 2) {
          out.push_back(static_cast<char>(v));
          i += 2;
        } else {
          out += "\\x";
        }
        break;
      }
      // An unknown escape keeps its backslash, so \q stays \q.
      default: out.push_back('\\'); out.push_back(c);
    }
  }
  return out;
}

std::string status_phrase(RunStatus s) {
  switch (s) {
    case RunStatus::running:
      return "did not finish: its record says running (the run is still going, or it was stopped without "
             "ending its record)";
    case RunStatus::interrupted: return "was interrupted before its last step (its record says interrupted)";
    case RunStatus::failed: return "failed (its record says failed; the run's messages say why)";
    // complete and unstable land here; files_difference asks for a phrase only when the run is not
    // finished.
    default: return "";
  }
}

}  // namespace

const char* status_name(RunStatus status) { return status_names[static_cast<int>(status)]; }

// The pointer refers into files, so it may no longer hold once that vector grows.
const RecordedFile* RunRecord::file(const std::string& name) const {
  for (const RecordedFile& f : files)
    if (f.name == name) return &f;
  return nullptr;
}

std::vector<RecordedValue> recorded_parameters(const Parameters& p) {
  std::vector<RecordedValue> out;
  // The order of parameter_lines() is the order in which parameters_difference compares, place by
  // place. Each entry reaches its value through a pointer to member chosen by its kind; a header
  // entry adds nothing to the record.
  for (const ParameterLine& l : parameter_lines()) {
    switch (l.kind) {
      case FieldKind::header: continue;
      case FieldKind::name: out.push_back({l.name, escaped(without_trailing_blanks(p.*l.text))}); break;
      case FieldKind::integer: out.push_back({l.name, std::to_string(p.*l.integer)}); break;
      case FieldKind::real: out.push_back({l.name, canonical_real(p.*l.real)}); break;
    }
  }
  return out;
}

RunRecord run_record_of(const Parameters& p) {
  RunRecord r;
  r.program = std::string("cheb2d ") + version;
  r.parameters = recorded_parameters(p);
  r.settings = recorded_settings(p);
  // Last, since it covers the two lists just filled.
  r.parameters_digest = parameters_digest(r.parameters, r.settings);
  return r;
}

std::string run_record_text(const RunRecord& r) {
  // The heading starts with # and is skipped on reading; the format line must come before the
  // others, or parse_run_record refuses the record.
  std::string t = std::string(heading) + "\n";
  t += "format = " + std::to_string(r.format) + "\n";
  t += std::string("status = ") + status_name(r.status) + "\n";
  t += "program = " + r.program + "\n";
  t += "parameters = " + hex16(r.parameters_digest) + "\n";
  for (const RecordedValue& v : r.parameters) t += value_line("param", v) + "\n";
  for (const RecordedValue& v : r.settings) t += value_line("setting", v) + "\n";
  // Size and digest hold no blank, which lets the parser find them from the right whatever the
  // name holds.
  for (const RecordedFile& f : r.files)
    t += "file " + escaped(f.name) + " " + std::to_string(f.bytes) + " " + hex16(f.digest) + "\n";
  return t;
}

RunRecord parse_run_record(const std::string& text) {
  RunRecord r;
  // A new RunRecord carries the current format; zero marks that no format line has been read yet.
  r.format = 0;
  bool have_status = false, have_digest = false;
  std::istringstream in(text);
  std::string line;
  int line_no = 0;
  // Returns the error for the caller to throw, with the number of the line being read at that
  // moment.
  const auto refuse = [&](const std::string& why) {
    return RunRecordError("line " + std::to_string(line_no) + ": " + why);
  };
  while (std::getline(in, line)) {
    ++line_no;
    if (line.empty() || line[0] == '#') continue;
    const std::size_t space = line.find(' ');
    // Without a blank, space is npos and the whole line becomes the kind.
    const std::string kind = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (r.format == 0 && kind != "format") throw refuse("expected 'format = 1' first; is this a run record?");
    RecordedValue v;
    if (kind == "param" || kind == "setting") {
      if (!split_value(rest, v)) throw refuse("expected '" + kind + " name = value'");
      (kind == "param" ? r.parameters : r.settings).push_back(v);
    } else if (kind == "file") {
      // file NAME BYTES DIGEST; the name may hold blanks.
      const std::size_t d = rest.rfind(' ');
      // Found from the right: in "my file 42 D", d is the blank before D and b the one before 42,
      // which leaves "my file" as the name. The test for d == 0 keeps d - 1 from wrapping round to
      // the end of the text.
      const std::size_t b = d == std::string::npos || d == 0 ? std::string::npos : rest.rfind(' ', d - 1);
      RecordedFile f;
      if (b == std::string::npos || b == 0 || !parse_count(rest.substr(b + 1, d - b - 1), f.bytes) ||
          !parse_hex16(rest.substr(d + 1), f.digest))
        throw refuse("expected 'file name bytes digest'");
      // File names are stored plain, ready to be joined to a folder. Param and setting texts stay
      // escaped, because the digest is taken over their escaped form.
      f.name = unescaped(rest.substr(0, b));
      r.files.push_back(f);
    } else {
      // The kind took the key up to its blank, so "status = complete" leaves "= complete" here.
      // Searching backwards from position 0 tests the start of rest and nothing else.
      if (rest.rfind("= ", 0) != 0) throw refuse("expected 'key = value'");
      const std::string value = rest.substr(2);
      if (kind == "format") {
        // Compared as text, so "01" is refused although it is the same number.
        if (value != std::to_string(run_record_format))
          throw refuse("format " + escaped(value) + ", this program reads format " + std::to_string(run_record_format));
        r.format = run_record_format;
      } else if (kind == "status") {
        bool known = false;
        // The bound is the length of status_names and has to grow with it.
        for (int s = 0; s < 5; ++s)
          if (value == status_names[s]) {
            r.status = static_cast<RunStatus>(s);
            known = true;
          }
        if (!known) throw refuse("unknown status '" + escaped(value) + "'");
        have_status = true;
      } else if (kind == "program") {
        r.program = value;
      } else if (kind == "parameters") {
        if (!parse_hex16(value, r.parameters_digest)) throw refuse("the parameters digest is not 16 hex digits");
        have_digest = true;
      } else {
        throw refuse("unknown line '" + escaped(kind) + "'");
      }
    }
  }
  if (r.format == 0) throw RunRecordError("empty: no 'format' line");
  if (!have_status) throw RunRecordError("no 'status' line");
  if (!have_digest) throw RunRecordError("no 'parameters' line");
  // The order within each list counts, but not how param and setting lines are mixed. Status,
  // program and file lines are outside this digest, so the status can change at the end of a run
  // while the digest stays the same.
  if (parameters_digest(r.parameters, r.settings) != r.parameters_digest)
    throw RunRecordError("its param and setting lines do not match their digest: the record was edited");
  return r;
}

RunRecord read_run_record(const fs::path& path) {
  // Refused by name before it is opened: a FIFO would block the reading.
  if (const std::string kind = not_regular_kind(path); !kind.empty())
    throw RunRecordError(shown_name(path) + ": is " + kind + ", not a run record");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RunRecordError(path.string() + ": cannot open: " + std::strerror(errno));
  // One byte more than the limit is asked for, so that a file that is too large shows itself
  // without being read whole.
  std::string text(max_record_bytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets the stream's fail state, which is the normal case here;
  // gcount tells how much arrived.
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > max_record_bytes) throw RunRecordError(path.string() + ": too large for a run record");
  try {
    return parse_run_record(text);
  } catch (const RunRecordError& e) {
    // The parser knows line numbers but not the file, so the path is put in front here.
    throw RunRecordError(path.string() + ": " + e.what());
  }
}

void write_run_record(const fs::path& path, const RunRecord& r) {
  const std::string text = run_record_text(r);
  // A running record keeps room for the file lines and a longer status:
  // the last word of a run that filled the disk goes over it in place. A
  // record that could not be written first is never written in place of
  // another run's.
  const bool running = r.status == RunStatus::running;
  const int err = write_whole_file(path, text, running ? text.size() + 4096 : 0);
  if (err == 0 || (!running && rewrite_in_place(path, text) == 0)) return;
  // The error named is that of the first attempt, even when the rewrite in place failed too.
  throw FileError("cannot write " + shown_name(path) + ": " + std::strerror(err));
}

std::string parameters_difference(const RunRecord& r, const Parameters& p) {
  const std::vector<RecordedValue> now = recorded_parameters(p);
  // Compared by position, with the names checked at each place, so a parameter missing from the
  // record is reported where the two lists part.
  for (std::size_t i = 0; i < now.size(); ++i) {
    const std::string place = where(p.lines, now[i].name);
    if (i >= r.parameters.size() || r.parameters[i].name != now[i].name)
      return place + ": the run record holds no value for it in this place";
    if (r.parameters[i].text != now[i].text)
      return place + ": the run was made with " + r.parameters[i].text + ", the parameter file gives " + now[i].text;
  }
  // Everything in now has matched, so the first surplus entry of the record sits at index
  // now.size().
  if (r.parameters.size() > now.size()) return "(" + r.parameters[now.size()].name + "): not a parameter of this file";
  // Settings by key: a setting given, dropped or changed since the run.
  const std::vector<RecordedValue> settings = recorded_settings(p);
  // Matched keys are erased below, so what stays in ran was set for the run and is absent from the
  // parameter file. The last loop walks r.settings instead of this map to report in the record's
  // order, not alphabetically.
  std::map<std::string, std::string> ran;
  for (const RecordedValue& v : r.settings) ran[v.name] = v.text;
  for (const RecordedValue& v : settings) {
    const auto it = ran.find(v.name);
    // The recorded key is escaped, so where() is given the plain form, as the setting line held
    // it.
    const std::string place = where(p.lines, unescaped(v.name));
    if (it == ran.end()) return place + ": the run was made without this setting, the parameter file gives " + v.text;
    if (it->second != v.text)
      return place + ": the run was made with " + v.name + " = " + it->second + ", the parameter file gives " + v.text;
    ran.erase(it);
  }
  for (const RecordedValue& v : r.settings)
    if (ran.count(v.name))
      return "(" + v.name + "): the run was made with " + v.name + " = " + v.text +
             ", the parameter file does not give it";
  return "";
}

// Leaves out.name to the caller. When a read fails partway, bytes and digest cover only what was
// read before it.
bool digest_file(const fs::path& path, RecordedFile& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.bytes = 0;
  out.digest = fnv1a_offset;
  std::string buf(1 << 16, '\0');
  // The last, short read ends the loop, but its gcount bytes are still added first.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    out.digest = fnv1a(out.digest, std::string_view(buf.data(), n));
    out.bytes += n;
  }
  // Reaching the end sets the fail state as well, so only bad() tells a read error from a normal
  // end.
  return !in.bad();
}

std::string files_difference(const RunRecord& r, const fs::path& dir) {
  if (!r.finished()) return "the run " + status_phrase(r.status);
  for (const RecordedFile& f : r.files) {
    const std::string name = escaped(f.name);
    // A FIFO or a device in a file's place would block the reading or
    // never end; a run's file is a regular file.
    if (!not_regular_kind(dir / f.name).empty()) return name + ": not a regular file (the run wrote one)";
    // The size first: a file of another size is not the run's, however
    // long reading it whole for its digest would take.
    const auto wrong_size = [&](std::uint64_t bytes) {
      return name + ": holds " + std::to_string(bytes) + " bytes, the run wrote " + std::to_string(f.bytes) +
             ": it is not this run's file";
    };
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(dir / f.name, ec);
    // A failure of file_size is not reported here: digest_file then tries to open the file, and
    // its failure gives the message.
    if (!ec && size != f.bytes) return wrong_size(size);
    RecordedFile now;
    if (!digest_file(dir / f.name, now)) return name + ": cannot be read (" + std::strerror(errno) + ")";
    // Checked again on the bytes actually read, as file_size may have failed or the file may have
    // changed in between.
    if (now.bytes != f.bytes) return wrong_size(now.bytes);
    if (now.digest != f.digest) return name + ": changed since the run (its digest is not the one the run wrote)";
  }
  return "";
}

}  // namespace cheb2d
