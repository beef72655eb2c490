// The ssh logins of a survey on several machines, in GNU parallel's syntax
// ([N/][ssh command ][user@]host[:port], ':' for this machine, several in
// one value separated by commas), read and checked as parallel reads them,
// and the machines behind them asked whether they can run shots.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace cheb2d::survey {

struct SshLogin {
  std::string login;   // as given, without the N/ prefix
  int processors = 0;  // the N of "N/login"; 0: not given
  bool local = false;  // ':', this machine
  std::string name;    // parallel's name of it, as in its job log
  // The login as handed to parallel, with `processors` (0: none) as its N.
  std::string argument(int processors) const;
};

// One login; throws InputError saying why parallel cannot read it.
SshLogin parse_ssh_login(const std::string& text);

// The logins of the --sshlogin values and the lines of the --sshloginfile
// (empty: none), each once; throws InputError naming the one that parallel
// cannot read and where it was given.
std::vector<SshLogin> read_ssh_logins(const std::vector<std::string>& values, const std::filesystem::path& file);

// What a login to a machine showed: whether a shot job can start there,
// the processors it has, and why not.
struct HostCheck {
  bool usable = false;
  int processors = 0;
  std::string why;
};

// Logs in to every machine as parallel does for a shot's job and asks the
// cheb2d-survey there for its processors, all machines at once; this
// machine (':') is counted here.
std::vector<HostCheck> check_hosts(const std::vector<SshLogin>& logins);

}  // namespace cheb2d::survey
