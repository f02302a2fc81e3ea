// The output file of a run, written a whole line at a time.

#ifndef TABLEJOIN_OUTPUT_FILE_H_
#define TABLEJOIN_OUTPUT_FILE_H_

#include <sys/types.h>

#include <streambuf>
#include <string>

namespace tablejoin {

// An unbuffered stream buffer over a file it creates or truncates, taking text by sputn() alone:
// one write(2) a line, as write_flushed() hands it, continued after a short write. When the system
// refuses the rest of a line, a regular file is cut back to end with the whole line before it.
class OutputFile : public std::streambuf {
 public:
  // Creates `path`, or truncates it to empty, for writing; is_open() tells whether it could.
  explicit OutputFile(const std::string& path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() override;

  bool is_open() const { return fd_ >= 0; }
  // Closes the file. False when it was not open or the system reports a failure, which may be
  // a write that it had taken and failed to carry out.
  bool close();

 protected:
  // Writes the `count` bytes at `text` and gives `count`, or gives 0 after a failure.
  std::streamsize xsputn(const char* text, std::streamsize count) override;

 private:
  int fd_ = -1;
  bool regular_ = false;  // only a regular file can be cut back
  off_t written_ = 0;     // where the last whole line ends: the file was empty when opened
};

}  // namespace tablejoin

#endif  // TABLEJOIN_OUTPUT_FILE_H_
