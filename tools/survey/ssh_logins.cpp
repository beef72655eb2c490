// GNU parallel's sshlogin syntax, and the check of the machines behind it.
#include "ssh_logins.hpp"

#include <sys/wait.h>

#include <cctype>
#include <charconv>
#include <thread>

#include "child_process.hpp"
#include "files/record.hpp"
#include "files/text.hpp"
#include "reading/parameter_file.hpp"
#include "shot_files.hpp"
#include "shot_job.hpp"
#include "this_machine.hpp"

namespace cheb2d::survey {

namespace fs = std::filesystem;

namespace {

// A login file is a list of machines: a few kilobytes.
constexpr std::size_t max_login_file_bytes = 1 << 20;

// Seconds a machine has to answer its check before it counts as lost.
constexpr int check_seconds = 30;

// The blanks around a word of a login file and of ssh's output.
constexpr std::string_view white_space = " \t\r\n";

// The cast matters: std::isalnum is undefined for a negative char, which a byte above 127 can be.
// Letters count here, so a port may be a name as well as a number.
bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Takes the longest start of `s` whose characters all satisfy `in`.
template <class In>
std::string take_while(std::string& s, In in) {
  std::size_t n = 0;
  while (n < s.size() && in(s[n])) ++n;
  std::string taken = s.substr(0, n);
  // What was not taken stays in `s`; callers read on from there, or tell from it that something
  // did not fit.
  s.erase(0, n);
  return taken;
}

bool host_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_'; }
// The colon belongs to the set, so a lone ":" is read as a host too, which is how this machine's
// login gets through split_target.
bool ipv6_char(char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':'; }

// The host and port of "[user@]host[:port]" as parallel takes them apart;
// what is left over, if anything, is what parallel cannot read.
struct Target {
  std::string user, host, port, rest;
};

// "me@node1:2222" gives user "me", host "node1", port "2222" and an empty rest. Nothing is thrown
// here; parse_ssh_login refuses a target with an empty host or a non-empty rest.
Target split_target(std::string s) {
  Target t;
  if (const std::size_t at = s.find('@'); at != std::string::npos && at > 0) {
    t.user = s.substr(0, at);
    s.erase(0, at + 1);
  }
  // Two colons mean an IPv6 address, one a name with its port: "node1:22" is split, "fe80::1" is
  // taken whole.
  const std::size_t first_colon = s.find(':');
  const bool ipv6 = first_colon != std::string::npos && s.find(':', first_colon + 1) != std::string::npos;
  if (!ipv6 && !s.empty() && host_name_char(s[0])) {
    t.host = take_while(s, host_name_char);
  } else if (s.size() > 2 && s[0] == '[' && s.find(']') != std::string::npos) {
    std::string inside = s.substr(1, s.find(']') - 1);
    const std::string rest_of_inside = inside;
    // take_while eats from `inside`, hence the copy to compare with. If anything but address
    // characters stands between the brackets, the host stays empty and the login is refused.
    if (!inside.empty() && take_while(inside, ipv6_char) == rest_of_inside) {
      t.host = rest_of_inside;
      // The 2 is for the brackets: "[::1]:22" leaves ":22" for the port.
      s.erase(0, rest_of_inside.size() + 2);
    }
  } else {
    t.host = take_while(s, ipv6_char);
  }
  // After a bare IPv6 address a colon cannot introduce the port, as it was taken with the address;
  // "fe80::1p22", "fe80::1.22" and "fe80::1#22" all give port 22.
  if (s.size() > 1 && (s[0] == ':' || s[0] == 'p' || s[0] == '.' || s[0] == '#') && word_char(s[1])) {
    s.erase(0, 1);
    t.port = take_while(s, word_char);
  }
  // A single colon left at the end is let through: "node1:" is host "node1" without a port.
  if (s != ":") t.rest = s;
  return t;
}

// Parallel's own splitting of one value: at commas, where ",," and "\,"
// stand for a comma of the login itself.
std::vector<std::string> split_value(const std::string& value) {
  // There is one part from the start, so an empty value yields one empty login, which
  // parse_ssh_login refuses.
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Pairs are taken from the left: "a,b,,c" gives "a" and "b,c", while ",,," is a comma of the
    // login followed by a separator.
    const bool escaped_comma = (value[i] == ',' || value[i] == '\\') && i + 1 < value.size() && value[i + 1] == ',';
    if (escaped_comma) {
      parts.back() += ',';
      ++i;
    } else if (value[i] == ',' || value[i] == '\n') {
      parts.emplace_back();
    } else {
      parts.back() += value[i];
    }
  }
  return parts;
}

void add_logins(const std::string& value, const std::string& where, std::vector<SshLogin>& logins) {
  for (const std::string& part : split_value(value)) {
    SshLogin l;
    try {
      l = parse_ssh_login(part);
    } catch (const InputError& e) {
      throw InputError(where + ": " + e.what());
    }
    // Logins are the same when their names are, and the name leaves out the N: of
    // "4/node1,8/node1" the first stays, with its 4.
    bool seen = false;
    for (const SshLogin& other : logins) seen = seen || other.name == l.name;
    if (!seen) logins.push_back(l);
  }
}

std::string first_line_of(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = trimmed(text.substr(start, end - start), white_space);
    if (!line.empty()) return line;
    start = end + 1;
  }
  return "";
}

// A machine that fails its check is returned with `usable` false and the reason in `why`.
HostCheck check_host(const SshLogin& login) {
  HostCheck c;
  // Parallel is given the one job of the check as the machine's processors:
  // it would otherwise ask the machine for them first, which takes seconds.
  if (login.local) {
    c.usable = true;
    c.processors = processor_count();
    return c;
  }
  const Finished f = run_to_end({"parallel", "--will-cite", "--timeout", std::to_string(check_seconds), "--sshlogin",
                                 login.argument(1), "exec {} --count-processors", ":::", own_executable().string()});
  const std::string out = trimmed(f.out, white_space);
  int n = 0;
  const auto r = std::from_chars(out.data(), out.data() + out.size(), n);
  // The whole trimmed output has to be one positive number: "8" passes, "0" or "8 CPUs" does not.
  if (f.succeeded() && r.ec == std::errc() && r.ptr == out.data() + out.size() && n > 0) {
    c.usable = true;
    c.processors = n;
    return c;
  }
  if (f.spawn_error != 0) {
    c.why = "GNU parallel cannot be started";
  } else if (f.err.find("timed out") != std::string::npos) {
    c.why = "no answer within " + std::to_string(check_seconds) + " s";
  } else {
    // The first line of ssh's message, or of the shell's on the machine.
    std::string line;
    // Parallel's own lines are passed over in favour of what ssh or the shell said; if there are
    // no others, the first non-blank line serves.
    for (std::size_t at = 0; at < f.err.size() && line.empty();) {
      const std::size_t end = std::min(f.err.find('\n', at), f.err.size());
      const std::string l = trimmed(f.err.substr(at, end - at), white_space);
      if (!l.empty() && l.rfind("parallel:", 0) != 0) line = l;
      at = end + 1;
    }
    if (line.empty()) line = first_line_of(f.err);
    // 127 is a shell's status for a command it did not find. A process ended by a signal has no
    // exit status, so -1 stands in.
    const int status = WIFEXITED(f.status) ? WEXITSTATUS(f.status) : -1;
    c.why = status == 127 ? "cannot run " + own_executable().string() + " there" : "its login failed";
    if (!line.empty()) c.why += ": " + escaped(line.substr(0, 300));
  }
  return c;
}

}  // namespace

// Doubles the commas that split_value made single, since parallel splits its argument again: with
// n = 4, "ssh -o A=b,c node1" becomes "4/ssh -o A=b,,c node1". The count comes from the caller,
// not from the member `processors`; check_host passes 1.
std::string SshLogin::argument(int n) const {
  std::string body;
  for (char c : login) body += c == ',' ? std::string(",,") : std::string(1, c);
  return n > 0 ? std::to_string(n) + "/" + body : body;
}

// Expects one login, already split at its commas. "4/ssh -p 22 me@node1" gives processors 4, and
// "ssh -p 22 me@node1" as both login and name.
SshLogin parse_ssh_login(const std::string& text) {
  SshLogin l;
  std::string s = trimmed(text, white_space);
  std::string shown = "'";
  shown += escaped(s);
  shown += "'";
  if (s.empty()) throw InputError("an empty login");
  if (s == ".." || s == "-")
    throw InputError("the login " + shown + " stands for a file of logins; give the file with --sshloginfile");
  if (s[0] == '@') throw InputError("the login " + shown + " names a host group, which a survey does not use");
  if (std::isdigit(static_cast<unsigned char>(s[0]))) {
    std::string rest = s;
    const std::string digits = take_while(rest, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    if (!rest.empty() && rest[0] == '/') {
      const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), l.processors);
      // 0 is refused because it means "not given" in `processors`; a number too large for an int
      // fails in from_chars.
      if (r.ec != std::errc() || l.processors < 1 || l.processors > 100000)
        throw InputError("the login " + shown + " gives " + digits +
                         " processors; the N of N/login is a whole number from 1 to 100000");
      s = trimmed(rest.substr(1), white_space);
    }
  }
  l.login = s;
  std::string command;
  std::string target = s;
  // The last space divides the ssh command, with its options, from the target.
  if (const std::size_t space = s.rfind(' '); space != std::string::npos) {
    command = s.substr(0, space);
    target = s.substr(space + 1);
  }
  const Target t = split_target(target);
  // split_target puts all before the first '@' into the user, so "me:word@node1" shows its
  // password as a colon there.
  if (t.user.find(':') != std::string::npos)
    throw InputError("the login " + shown + " holds a password; a survey logs in with a key, without one");
  if (!t.rest.empty() || t.host.empty())
    throw InputError("GNU parallel cannot read the login " + shown + ": " +
                     (t.host.empty() ? "it names no host" : "'" + escaped(t.rest) + "' is not part of a host name"));
  l.local = t.host == ":";
  // The name is put together from the parts, so different spellings of a login meet in one:
  // "node1#22" and "4/node1:22" are both "node1:22". add_logins relies on this to find duplicates.
  l.name = l.local ? ":"
                   : (command.empty() ? "" : command + " ") + (t.user.empty() ? "" : t.user + "@") + t.host +
                         (t.port.empty() ? "" : ":" + t.port);
  return l;
}

// The values come before the file, so a login given in both keeps the N of its --sshlogin.
std::vector<SshLogin> read_ssh_logins(const std::vector<std::string>& values, const fs::path& file) {
  std::vector<SshLogin> logins;
  for (const std::string& v : values) add_logins(v, "--sshlogin '" + escaped(v) + "'", logins);
  if (file.empty()) return logins;
  std::string text;
  try {
    text = read_input_file(file, max_login_file_bytes);
  } catch (const InputError& e) {
    throw InputError(file.string() + ": " + e.what());
  }
  int line_no = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // Blank and comment lines are counted too, so that the number in a message is the line's place
    // in the file.
    ++line_no;
    const std::string t = trimmed(line, white_space);
    if (t.empty() || t[0] == '#') continue;
    add_logins(line, file.string() + " line " + std::to_string(line_no), logins);
  }
  // Logins from the values count here: a file of comments alone is refused only when no --sshlogin
  // was given.
  if (logins.empty()) throw InputError(file.string() + ": holds no login");
  return logins;
}

std::vector<HostCheck> check_hosts(const std::vector<SshLogin>& logins) {
  // Sized before the threads start and not resized after: each thread writes its own element, so
  // no lock is needed and the results keep the order of the logins.
  std::vector<HostCheck> checks(logins.size());
  std::vector<std::thread> threads;
  // A bounded number at once: each check is a parallel process and an ssh.
  constexpr std::size_t at_once = 16;
  for (std::size_t first = 0; first < logins.size(); first += at_once) {
    // 40 logins run as 16, 16 and 8. The index is captured by value because the loop moves on
    // while the thread runs.
    for (std::size_t i = first; i < std::min(first + at_once, logins.size()); ++i)
      threads.emplace_back([&, i] { checks[i] = check_host(logins[i]); });
    // The whole batch is waited for before the next starts, so its slowest machine sets the pace.
    for (std::thread& t : threads) t.join();
    threads.clear();
  }
  return checks;
}

}  // namespace cheb2d::survey
