// qor-record's outputs: what all systems share.
#include "tools/recorder/outputs.h"

#include "tools/console_text.h"

namespace recorder {

std::string FitColumns(const std::string& text, std::size_t columns) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A character starts at every byte that is not a UTF-8 continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == columns) return text.substr(0, i);
  }
  return text;
}

std::size_t Utf8Length(const std::string& text) {
  std::size_t chars = 0;
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  return chars;
}

std::string StatusLine::eraseAfter(std::size_t shown, std::size_t width) {
  if (erases_ < 0) erases_ = TerminalErases(err_) ? 1 : 0;
  if (erases_) return "\033[K";
  // Blanks over what an earlier, longer line left, then back to the start.
  return std::string(width > shown ? width - shown : 0, ' ') + "\r";
}

void StatusLine::show(const std::string& text) {
  if (!enabled_) return;
  std::size_t columns = TerminalColumns(err_);
  if (columns == 0) columns = 80;
  // One column short of the width: a line that fills it would wrap on some terminals.
  const std::size_t width = columns > 1 ? columns - 1 : 1;
  const std::string fitted = FitColumns(text, width);
  std::string line(1, '\r');
  line += fitted;
  line += eraseAfter(Utf8Length(fitted), width);
  // Without the escape the cursor went back to the start: it belongs after the text.
  if (!erases_) line += fitted;
  tools::Write(err_, line);
  (void)std::fflush(err_);
  drawn_ = true;
}

void StatusLine::clear() {
  if (!enabled_ || !drawn_) return;
  std::size_t columns = TerminalColumns(err_);
  if (columns == 0) columns = 80;
  tools::Write(err_, "\r");
  tools::Write(err_, eraseAfter(0, columns > 1 ? columns - 1 : 1));
  (void)std::fflush(err_);
  drawn_ = false;
}

void StatusLine::finish() {
  if (!enabled_ || !drawn_) return;
  tools::Write(err_, "\n");
  (void)std::fflush(err_);
  drawn_ = false;
}

}  // namespace recorder
