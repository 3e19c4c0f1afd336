// The PC end of the simulated serial line: a pseudo-terminal whose slave side
// the program under test opens like a serial port, and a symbolic link that
// keeps a stable name for it across replugs.
#pragma once
#include <cstddef>
#include <string>

namespace sim {

class PtyPort {
 public:
  PtyPort() = default;
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;
  ~PtyPort() { close(); }

  // Creates a new pseudo-terminal and sets its slave side to raw mode, 19200
  // baud, 8 data bits, 2 stop bits, no parity (the settings the line keeps
  // until a client changes them). Closes a previous one first.
  bool open(std::string* error);
  // Closes the master side: a client holding the slave side reads end-of-file
  // or an error from then on, and the slave's name goes away with the last
  // client.
  void close();
  bool isOpen() const { return master_ >= 0; }
  int masterFd() const { return master_; }
  const std::string& slavePath() const { return slavePath_; }

  // True while some process holds the slave side open.
  bool clientPresent() const;
  // Writes bytes to the client without blocking; what the line cannot take
  // (no client, or the client does not read) is dropped, as on a real line.
  // Returns the number of bytes delivered.
  std::size_t write(const std::string& bytes);
  // Reads up to max bytes the client wrote; empty when there are none.
  std::string read(std::size_t max);

 private:
  int master_ = -1;
  std::string slavePath_;
};

// Points the symbolic link linkPath at target, replacing an older symbolic
// link there in one step. Refuses to replace anything that is not a symbolic link.
bool placeLink(const std::string& linkPath, const std::string& target, std::string* error);
// Removes linkPath if it is a symbolic link that still points at target.
void removeLink(const std::string& linkPath, const std::string& target);
// Writes text and a line feed to path, replacing the file in one step.
bool writeTextFile(const std::string& path, const std::string& text, std::string* error);

}  // namespace sim
