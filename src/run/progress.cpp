/*
 * Keeps one status line on a terminal, redrawn in place, while a run's other text shares that
 * terminal. The function from on_step() is called with each step; when a redraw is due it flushes
 * the console, rereads the width and draws. Text written through console() or errors() passes a
 * ClearingBuffer, which erases the line first and forwards the characters. Both buffers refer to
 * the one ProgressLine, whose state says whether there is anything to erase.
 */
#include "run/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace cheb2d {

namespace {

// Moves to the start of the line; erases from the cursor to the line's end.
constexpr std::string_view line_start = "\r";
constexpr std::string_view erase_to_end = "\x1b[K";

// 1800 gives 4; anything below 10, zero and negatives included, gives 1.
int digits(int n) {
  int d = 1;
  for (; n >= 10; n /= 10) ++d;
  return d;
}

}  // namespace

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a terminal that went away: the run must go on regardless
    }
    // write may take only part of the bytes, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

int terminal_columns(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 0;
}

std::string clock_text(double seconds) {
  // The negated test also catches NaN, which a plain seconds < 0 would let through to llround.
  if (!(seconds >= 0.0)) seconds = 0.0;
  const long long total = std::llround(seconds);
  // 3725.4 s rounds to 3725: h = 1, m = 62 % 60 = 2, s = 5, shown as 1:02:05.
  const long long h = total / 3600, m = (total / 60) % 60, s = total % 60;
  char buf[48];
  if (h > 0)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", h, m, s);
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld", m, s);
  return buf;
}

// At step 120 of 1800 after 2 s, left is 2 / 120 * 1680 = 28 s. Padding the step to the width of
// nt keeps the text from shifting as the count grows.
std::string progress_text(int it, int nt, double elapsed_seconds, int columns) {
  const double fraction = nt > 0 ? static_cast<double>(it) / nt : 1.0;
  // The time per step so far, extrapolated over the steps still to come.
  const double left = it > 0 ? elapsed_seconds / it * (nt - it) : 0.0;
  char buf[160];
  std::snprintf(buf, sizeof buf, "step %*d/%d %5.1f%%  elapsed %s  left %s", digits(nt), it, nt, 100.0 * fraction,
                clock_text(elapsed_seconds).c_str(), clock_text(left).c_str());
  return fit_columns(buf, columns);
}

std::string fit_columns(std::string text, int columns) {
  // The last column stays free: writing into it would wrap the line.
  if (columns > 0 && static_cast<int>(text.size()) >= columns) text.resize(static_cast<std::size_t>(columns - 1));
  return text;
}

ProgressLine::ProgressLine(Sink sink, int columns, Clock::time_point start, Clock::duration interval)
    : sink_(std::move(sink)), columns_(columns), start_(start), interval_(interval) {}

// clear() leaves drawn_once_ and last_draw_ alone, so an erased line still waits out its interval
// before it returns.
bool ProgressLine::due(Clock::time_point now) const { return !drawn_once_ || now - last_draw_ >= interval_; }

void ProgressLine::draw(int it, int nt, Clock::time_point now) {
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  show(progress_text(it, nt, elapsed, columns_), now);
}

void ProgressLine::show(std::string_view text, Clock::time_point now) {
  std::string out(line_start);
  out += fit_columns(std::string(text), columns_);
  // Erasing after the text removes the tail of a longer line drawn before.
  out += erase_to_end;
  sink_(out);
  drawn_once_ = true;
  shown_ = true;
  last_draw_ = now;
}

void ProgressLine::clear() {
  if (!shown_) return;
  std::string out(line_start);
  out += erase_to_end;
  sink_(out);
  shown_ = false;
}

ClearingBuffer::int_type ClearingBuffer::overflow(int_type c) {
  // An eof argument carries no character, so the line stays and success is reported.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  line_.clear();
  return target_->sputc(traits_type::to_char_type(c));
}

std::streamsize ClearingBuffer::xsputn(const char* s, std::streamsize n) {
  if (n > 0) line_.clear();
  return target_->sputn(s, n);
}

// Flushing does not erase: the line was already cleared when the text was written.
int ClearingBuffer::sync() { return target_->pubsync(); }

TerminalProgress::TerminalProgress() {
  if (!::isatty(STDERR_FILENO)) return;
  line_ = std::make_unique<ProgressLine>([](std::string_view bytes) { write_all(STDERR_FILENO, bytes); },
                                         terminal_columns(STDERR_FILENO), ProgressLine::Clock::now());
  // Console text bound for the same terminal must erase the line first.
  if (::isatty(STDOUT_FILENO)) {
    console_buf_ = std::make_unique<ClearingBuffer>(std::cout.rdbuf(), *line_);
    console_ = std::make_unique<std::ostream>(console_buf_.get());
  }
  errors_buf_ = std::make_unique<ClearingBuffer>(std::cerr.rdbuf(), *line_);
  errors_ = std::make_unique<std::ostream>(errors_buf_.get());
  // A new ostream does not take over std::cerr's flags, so flushing after each output is set here.
  errors_->setf(std::ios::unitbuf);
}

TerminalProgress::~TerminalProgress() { finish(); }

// The returned function holds this and uses line_ unchecked: call it only while this object lives
// and active() is true.
std::function<void(int, int)> TerminalProgress::on_step() {
  return [this](int it, int nt) {
    const auto now = ProgressLine::Clock::now();
    if (!line_->due(now)) return;
    // Console text still buffered goes out before the line is drawn under it.
    if (console_) console_->flush();
    line_->set_columns(terminal_columns(STDERR_FILENO));  // the window may have been resized
    line_->draw(it, nt, now);
  };
}

std::ostream& TerminalProgress::console() { return console_ ? *console_ : std::cout; }

std::ostream& TerminalProgress::errors() { return errors_ ? *errors_ : std::cerr; }

void TerminalProgress::finish() {
  if (!line_) return;
  if (console_) console_->flush();
  line_->clear();
}

}  // namespace cheb2d
