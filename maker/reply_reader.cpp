#include "maker/reply_reader.h"

#include "platform/maker_services.h"

namespace korvanel::maker {

uint32_t ReplyReader::read_reply(uint8_t* buffer, uint32_t size) {
  uint32_t length = 0;
  cut_ = false;
  for (;;) {
    // Standard input is read again only when what was read ahead is used up,
    // and never once it has ended.
    if (used_ == filled_) {
      uint16_t done = 0;
      if (ended_ || !os::read_input(input_, sizeof input_, done) || done == 0) {
        ended_ = true;
        break;
      }
      used_ = 0;
      filled_ = done;
    }
    const uint8_t c = input_[used_++];
    // Text mode: a CR is no character of any line.
    if (c == '\r') continue;
    if (c != '\n' && length == size - 1) cut_ = true;
    if (c != '\n' && length < size - 1) buffer[length++] = c;
    // Each character of the line, its LF too, leaves what is kept so far
    // ended by a NUL; so the NUL stands once the line has begun.
    buffer[length] = 0;
    if (c == '\n') break;
  }
  return length;
}

void ReplyReader::start() {
  used_ = 0;
  filled_ = 0;
  ended_ = false;
}

}  // namespace korvanel::maker
