// A one-line progress indicator for long runs, shown on standard error when
// it is a terminal. It never writes to standard output or to a file: the
// console log and the output files stay the same with or without it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace cheb2d {

// Writes every byte to `fd`, giving up silently when it cannot: a terminal
// that went away must not stop the work.
void write_all(int fd, std::string_view bytes);

// The width of the terminal on `fd`; 0 when it is none or does not say.
int terminal_columns(int fd);

// "1:05" below an hour, "2:03:07" above.
std::string clock_text(double seconds);

// "step 120/1800   6.7%  elapsed 0:02  left 0:28", cut to fit `columns`
// (no limit when columns <= 0).
std::string progress_text(int it, int nt, double elapsed_seconds, int columns);

// The text cut to fit a line of `columns` (no limit when columns <= 0).
std::string fit_columns(std::string text, int columns);

// The line itself: drawn through a sink, redrawn at most once per interval,
// erased on request. Time is passed in so that the pacing can be tested.
class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;
  using Sink = std::function<void(std::string_view)>;

  ProgressLine(Sink sink, int columns, Clock::time_point start,
               Clock::duration interval = std::chrono::milliseconds(250));

  // True when a redraw at `now` would respect the interval (the first draw
  // is always due).
  bool due(Clock::time_point now) const;
  void draw(int it, int nt, Clock::time_point now);
  // Draws any text as the line, cut to fit the columns.
  void show(std::string_view text, Clock::time_point now);
  void set_columns(int columns) { columns_ = columns; }
  // Erases the line if it is shown; nothing otherwise.
  void clear();
  bool shown() const { return shown_; }

 private:
  Sink sink_;
  int columns_;
  Clock::time_point start_;
  Clock::duration interval_;
  bool drawn_once_ = false;
  bool shown_ = false;
  Clock::time_point last_draw_{};
};

// A stream buffer that passes every character to `target` unchanged, but
// erases the progress line before the first character after a draw, so that
// console text sharing the terminal never lands on the progress line.
class ClearingBuffer : public std::streambuf {
 public:
  ClearingBuffer(std::streambuf* target, ProgressLine& line) : target_(target), line_(line) {}

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  std::streambuf* target_;
  ProgressLine& line_;
};

// The program's progress: active only when standard error is a terminal.
// When active, the run writes its console log and its messages through
// console() and errors(), which hold the same bytes as std::cout and
// std::cerr but keep the progress line out of their way.
class TerminalProgress {
 public:
  TerminalProgress();
  ~TerminalProgress();
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  bool active() const { return line_ != nullptr; }
  std::function<void(int, int)> on_step();
  std::ostream& console();
  std::ostream& errors();
  // Erases the line at the end of the run.
  void finish();

 private:
  std::unique_ptr<ProgressLine> line_;
  std::unique_ptr<ClearingBuffer> console_buf_, errors_buf_;
  std::unique_ptr<std::ostream> console_, errors_;
};

}  // namespace cheb2d
