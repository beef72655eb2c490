// The command line shared by the tools: `NAME [OPTIONS] [--dir DIR] PARAMS`.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "run_files.hpp"

namespace cheb2d::tools {

// An option of one tool: a flag, or a name followed by a value.
struct ToolOption {
  std::string name;        // "--movie"
  std::string value_name;  // empty for a flag, else what the value is ("SECONDS")
  std::string help;        // one line
  // Takes the value (empty for a flag); throws ToolError (status_refused)
  // when it cannot be used.
  std::function<void(const std::string& value)> take;
};

struct ToolCommand {
  const char* name;  // "cheb2d-export"
  std::string does;  // what the tool writes, for the usage text
  std::vector<ToolOption> options;
  // The tool can run without PARAMS (an option names what to read instead).
  bool params_optional = false;
};

// What the command line named.
struct ToolArgs {
  std::filesystem::path dir = ".";  // --dir: the directory the run was made in
  std::filesystem::path params;     // empty only when the command allows it
};

// Parses the arguments and calls `work` with them and a stream for notes
// (standard error, the tool's name before every line); maps every failure
// to a message on standard error and an exit status.
int tool_main(int argc, char** argv, const ToolCommand& command,
              const std::function<void(const ToolArgs&, std::ostream& notes)>& work);

}  // namespace cheb2d::tools
