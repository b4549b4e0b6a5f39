#include "maker/reply_reader.h"

#include "platform/maker_services.h"

namespace korvanel::maker {

uint32_t ReplyReader::read_reply(uint8_t* buffer) {
  uint32_t length = 0;
  bool line_started = false;
  while (!ended_) {
    if (used_ == filled_) {
      uint16_t done = 0;
      if (!os::read_input(input_, sizeof input_, done) || done == 0) {
        ended_ = true;
        break;
      }
      used_ = 0;
      filled_ = done;
    }
    const uint8_t c = input_[used_++];
    // Text mode: a CR is no character of any line.
    if (c == '\r') continue;
    line_started = true;
    if (c == '\n') break;
    if (length < reply_buffer_size - 1) buffer[length++] = c;
  }
  if (line_started) buffer[length] = 0;
  return length;
}

void ReplyReader::start() {
  used_ = 0;
  filled_ = 0;
  ended_ = false;
}

}  // namespace korvanel::maker
