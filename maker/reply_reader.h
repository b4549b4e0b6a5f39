// The maker's replies: lines of standard input, read as a text-mode line read
// reads them.
#ifndef KORVANEL_MAKER_REPLY_READER_H
#define KORVANEL_MAKER_REPLY_READER_H

#include <stdint.h>

namespace korvanel::maker {

// The size of a reply buffer for a name: a reply keeps at most 79 characters
// and a NUL.
inline constexpr uint32_t reply_buffer_size = 80;

// Reads replies from standard input, which it reads ahead in pieces into a
// buffer of its own; once the input has ended, it stays ended. A new reader
// has read nothing. Every member has a constant initialiser, so a reader in
// static storage needs no constructor to run (the DOS maker runs none).
class ReplyReader {
 public:
  // Reads one reply line into `buffer` (`size` bytes, at least 1) as a
  // text-mode line read does: up to the LF, CR dropped, at most `size` - 1
  // bytes kept and a NUL behind them, the rest of the line read and dropped.
  // When the input ends before any character of the line, `buffer` is left
  // as it was. Returns the number of bytes kept.
  uint32_t read_reply(uint8_t* buffer, uint32_t size = reply_buffer_size);

  // Whether the last reply's line had more bytes than its buffer keeps, so
  // that some were dropped.
  bool last_reply_cut() const { return cut_; }

  // Makes this reader a new one again: what it read ahead is dropped, and the
  // input counts as not ended. For a reader in static storage that serves one
  // run after another.
  void start();

 private:
  uint8_t input_[256] = {};
  uint16_t used_ = 0;    // bytes of input_ handed out
  uint16_t filled_ = 0;  // bytes of input_ the last read delivered
  bool ended_ = false;
  bool cut_ = false;
};

}  // namespace korvanel::maker

#endif  // KORVANEL_MAKER_REPLY_READER_H
