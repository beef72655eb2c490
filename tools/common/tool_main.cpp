/*
 * Runs a tool from its command line. The arguments are read left to right into a ToolArgs or
 * handed to the matching option's take callback, and the tool's work is called only once they have
 * all been accepted. The usage text is built from the same ToolCommand that the parser searches,
 * so an option added there is both parsed and described. What an option or the work throws is
 * caught here and becomes a message on standard error and an exit status.
 */
#include "tool_main.hpp"

#include <iostream>
#include <new>

#include "files/record.hpp"
#include "version.hpp"

namespace cheb2d::tools {

namespace {

// Standard error with the tool's name before every line.
class NamedLines : public std::streambuf {
 public:
  explicit NamedLines(const char* name) : name_(name) {}

 protected:
  // The buffer sets no put area, so each character written to the stream arrives here by itself,
  // which is what lets the start of a line be noticed. An eof writes nothing and is answered with
  // a value that means success.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (at_line_start_) std::cerr << name_ << ": ";
    std::cerr.put(traits_type::to_char_type(c));
    at_line_start_ = c == '\n';
    return c;
  }

 private:
  // Only the pointer is kept, so the text must outlive the buffer.
  const char* name_;
  bool at_line_start_ = true;
};

std::string usage_of(const ToolCommand& c) {
  std::string options;
  for (const ToolOption& o : c.options)
    options += " [" + o.name + (o.value_name.empty() ? "" : " " + o.value_name) + "]";
  const std::string params = c.params_optional ? "[PARAMS]" : "PARAMS";
  std::string text = std::string("usage: ") + c.name + options + " [--dir DIR] " + params + "\n       " + c.name +
                     " --help | --version\n" + c.does +
                     "\nPARAMS is the run's parameter file; DIR is the directory the run was made in "
                     "(default: the current directory).\n";
  for (const ToolOption& o : c.options) {
    std::string head = "  " + o.name + (o.value_name.empty() ? "" : " " + o.value_name);
    // Help texts line up at column 22, or start two spaces after a longer head: "  --survey
    // OUTDIR" has 17 characters and is padded to 22, a head of 25 to 27.
    head.resize(std::max<std::size_t>(head.size() + 2, 22), ' ');
    text += head + o.help + "\n";
  }
  return text;
}

const ToolOption* find_option(const ToolCommand& c, const std::string& name) {
  for (const ToolOption& o : c.options)
    if (o.name == name) return &o;
  return nullptr;
}

}  // namespace

int tool_main(int argc, char** argv, const ToolCommand& command,
              const std::function<void(const ToolArgs&, std::ostream& notes)>& work) {
  const char* name = command.name;
  const std::string usage = usage_of(command);
  ToolArgs args;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "-h" || a == "--help") {
        std::cout << usage;
        return 0;
      }
      if (a == "--version") {
        std::cout << name << " " << version << "\n";
        return 0;
      }
      const ToolOption* option = find_option(command, a);
      // --dir belongs to no tool's option list, so it is named here beside the options that
      // declare a value name.
      const bool takes_value = a == "--dir" || (option != nullptr && !option->value_name.empty());
      if (takes_value && i + 1 >= argc) {
        std::cerr << name << ": " << a << " needs a value\n" << usage;
        return status_refused;
      }
      if (a == "--dir") {
        args.dir = argv[++i];
      } else if (option != nullptr) {
        option->take(takes_value ? std::string(argv[++i]) : std::string());
      } else if (args.params.empty() && !a.empty() && a[0] != '-') {
        // Only the first bare word becomes PARAMS; a second one, an empty argument or an unknown
        // name starting with '-' is refused below.
        args.params = a;
      } else {
        std::cerr << name << ": unexpected argument '" << a << "'\n" << usage;
        return status_refused;
      }
    }
    if (args.params.empty() && !command.params_optional) {
      std::cerr << usage;
      return status_refused;
    }
    // The stream keeps a pointer to this buffer, so the buffer is declared first and is destroyed
    // last.
    NamedLines named(name);
    std::ostream notes(&named);
    work(args, notes);
  } catch (const ToolError& e) {
    // ToolError is itself a std::exception: its clause has to stand before the general one, or its
    // own status would be lost.
    std::cerr << name << ": " << e.what() << '\n';
    return e.status;
  } catch (const FileError& e) {
    std::cerr << name << ": " << e.what() << '\n';
    return status_file_error;
  } catch (const std::bad_alloc&) {
    std::cerr << name
              << ": not enough memory for the work: the machine, or a limit set on this process, gave no more\n";
    return status_file_error;
  } catch (const std::exception& e) {
    std::cerr << name << ": " << e.what() << '\n';
    return status_file_error;
  }
  return 0;
}

}  // namespace cheb2d::tools
