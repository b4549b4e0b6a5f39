// The file services of platform/files.h over a platform's plain calls
// (platform/buffered/primitives.h), with a read cache and a write-back window.
//
// The Patcher reads its patch in pieces of a few KiB, seeking back and forth
// around long records, and writes many small records, each after a seek. At
// one system call per request a dense patch costs hundreds of thousands of
// them. So every regular file handed to `track` is "tracked": this layer keeps
// its position and reaches it by reads and writes at that position, through
// two fixed buffers:
//
// - the read cache holds up to 64 KiB of one tracked file as it is in the file
//   and serves reads from there;
// - the write-back window holds the pending writes of one tracked file: one
//   stretch of at most 64 KiB from the first pending byte. The bytes between
//   two records in it are the file's own (read in once, when a record leaves a
//   gap), so the whole stretch goes out with one write.
//
// Every call reports what the plain sequential calls on the handle reported,
// with the one difference the services allow: a pending write's failure is
// reported by the next write of that handle that has to make room, otherwise
// by `flush`. `close` writes out what is pending, as the plain calls had.
//
// Coherence: a file that two tracked handles have open is neither cached nor
// buffered from then on; before any call on an untracked handle, what the
// buffers hold of that handle's file goes out or is forgotten. Handles of
// anything but regular files (devices, pipes), and handles beyond the table's
// capacity, take the plain calls.
#include "platform/buffered/buffered_files.h"

#include "platform/buffered/primitives.h"
#include "platform/dos_position.h"

// Copies and fills are the compiler's builtins, so the layer needs no C
// library header and builds freestanding too (platform/freestanding).
namespace korvanel::os {
namespace {

// --- Whole requests --------------------------------------------------------------
//
// A platform's call may deliver or take fewer bytes than asked; this goes on
// until the request is done, the end of the file is reached or a call fails.

// The plain sequential calls' stand-in for a position: at the handle's own.
constexpr int64_t own_position = -1;

// Reads (`writing` false) or writes `count` bytes at byte `at` of the file,
// or with the plain sequential calls at `own_position` (then `count` is at
// most 65,535); `done` counts what was moved. A read stops at the end of the
// file; a write fails when a call takes nothing (a full device). False when a
// call fails. One body for the four kinds of request: each is one call in a
// loop, and the Patchers carry it once.
[[gnu::noinline]] bool transfer(Handle handle, bool writing, uint8_t* bytes, uint32_t count,
                                int64_t at, uint32_t& done) {
  done = 0;
  while (done < count) {
    uint8_t* const from = bytes + done;
    const uint32_t wanted = count - done;
    uint32_t moved = 0;
    bool ok = false;
    if (at == own_position) {
      uint16_t short_moved = 0;
      ok = writing ? primitive::write(handle, from, uint16_t(wanted), short_moved)
                   : primitive::read(handle, from, uint16_t(wanted), short_moved);
      moved = short_moved;
    } else {
      ok = writing ? primitive::write_at(handle, from, wanted, at + done, moved)
                   : primitive::read_at(handle, from, wanted, at + done, moved);
    }
    if (!ok) return false;
    if (moved == 0) return !writing;
    done += moved;
  }
  return true;
}

bool read_fully_at(Handle handle, uint8_t* buffer, uint32_t count, int64_t at, uint32_t& done) {
  return transfer(handle, false, buffer, count, at, done);
}

// The caller's bytes are only read: the cast serves the one body above.
bool write_fully_at(Handle handle, const uint8_t* data, uint32_t count, int64_t at,
                    uint32_t& done) {
  return transfer(handle, true, const_cast<uint8_t*>(data), count, at, done);
}

// --- Tracked files -------------------------------------------------------------

struct Tracked {
  bool in_use;
  bool shared;        // another tracked handle has (or had) the same file open
  bool write_failed;  // a write of this handle did not reach the file
  Handle handle;
  primitive::FileIdentity identity;
  int64_t position;  // never negative: see seek_slowly
  int64_t read_end;  // where this handle's last read ended
  // Where this handle's last write straight to the file ended, or -1: a
  // long write from there runs on in order (see write_tracked_slowly).
  int64_t direct_end;
};

// The Patcher has two files open at a time, the maker three.
constexpr uint32_t tracked_capacity = 8;
Tracked tracked[tracked_capacity];

// The tracked slot of `handle`, or null. The common cases find their file
// by the cache's or the window's key (below) instead.
Tracked* find_tracked(Handle handle) {
  for (Tracked& file : tracked) {
    if (file.in_use && file.handle == handle) return &file;
  }
  return nullptr;
}

// The read cache: bytes [cache_start, cache_start + cache_length) of
// `cache_owner`'s file. It never belongs to the window's owner too: a write
// drops its file's cache, a read writes out its file's window.
//
// A whole cache is read from a multiple of line_size in the file into the
// cache's start, which is one in memory: the system's copy from its file cache
// then has source and destination at the same offset in a line. On some
// processors (AMD's, by `rep movsb` in the Linux kernel) a copy whose
// destination lies 1 to 31 bytes ahead of its source within a page takes
// eight times as long; the cache's address moves with the code and the
// stream's offset with the patch, and every read ahead of a pass over the
// stream has the same distance, so one pass in a hundred or so would read
// the whole stream that slowly.
constexpr uint32_t line_size = 64;
constexpr uint32_t read_cache_size = 65536;
// A read that does not continue the one before it (after a seek over a long
// record, a jump to a trailer) fills only what it asks for, and at least this
// much: the next request is likely to jump again, and what it skipped is
// never read. A read less than this much behind the previous one's end
// continues it.
constexpr uint32_t read_cache_jump_fill = 4096;
alignas(line_size) uint8_t read_cache[read_cache_size];
Tracked* cache_owner = nullptr;
// The key of cache_owner's handle (key_of), or 0, which no handle's key
// equals: a handle whose key is cache_key names the cache's owner, and it is
// there. The common cases below find their file with that one compare
// (window_key likewise). 0 for no owner, so that the keys need no initialised
// data: in the Windows Patcher that would be a section of 512 bytes of its
// own, for 8 bytes, against an instruction in each common case.
constexpr uint32_t key_of(Handle handle) { return uint32_t(handle) + 1; }
uint32_t cache_key = 0;
int64_t cache_start = 0;
uint32_t cache_length = 0;

// The write-back window of `window_owner`: bytes [window_start, window_start +
// window_pending) are to be written; bytes [window_start, window_start +
// window_known) are the file's bytes with the pending writes applied (zeros
// where they lie past the file's end, as a write beyond the end leaves there).
constexpr uint32_t window_size = 65536;
uint8_t window[window_size];
Tracked* window_owner = nullptr;
uint32_t window_key = 0;  // the key of window_owner's handle, or 0
int64_t window_start = 0;
uint32_t window_pending = 0;
uint32_t window_known = 0;

// The owners change only through these, which keep the handles beside them.
void set_cache_owner(Tracked* owner) {
  cache_owner = owner;
  cache_key = owner != nullptr ? key_of(owner->handle) : 0;
}

void set_window_owner(Tracked* owner) {
  window_owner = owner;
  window_key = owner != nullptr ? key_of(owner->handle) : 0;
}

// A write at least this long that does not fit in the window goes straight to
// the file: copying it into the window would save no system call worth having.
constexpr uint32_t direct_write_size = 16384;

// Writes the window's pending bytes and empties it. False when they did not all
// reach the file; the owner remembers that for `flush`.
// Empties the window without writing it out.
void forget_window() {
  set_window_owner(nullptr);
  window_pending = 0;
  window_known = 0;
}

bool write_out_window() {
  Tracked* const owner = window_owner;
  if (owner == nullptr) return true;
  uint32_t done = 0;
  const bool ok = write_fully_at(owner->handle, window, window_pending, window_start, done);
  forget_window();
  if (!ok) owner->write_failed = true;
  return ok;
}

// Writes out and drops whatever the buffers hold of `file`.
void settle(Tracked& file) {
  if (window_owner == &file) write_out_window();
  if (cache_owner == &file) set_cache_owner(nullptr);
}

// Before a plain call on an untracked handle, which may name a tracked
// handle's file too: the plain call must see, and be seen by, the file as the
// plain calls alone would have left it.
void settle_for_untracked(Handle handle) {
  if (window_owner == nullptr && cache_owner == nullptr) return;
  primitive::FileIdentity identity;
  if (!primitive::identify_regular_file(handle, identity)) return;
  for (Tracked& file : tracked) {
    if (file.in_use && same_identity(file.identity, identity)) settle(file);
  }
}

}  // namespace

void buffered::track(Handle handle) {
  // A slot that still names this handle is stale: its handle was closed
  // around this layer and the number handed out again. What it held belongs to
  // no open file.
  if (Tracked* stale = find_tracked(handle)) {
    if (window_owner == stale) forget_window();
    if (cache_owner == stale) set_cache_owner(nullptr);
    stale->in_use = false;
  }
  primitive::FileIdentity identity;
  if (!primitive::identify_regular_file(handle, identity)) return;
  Tracked* free_slot = nullptr;
  bool shared = false;
  for (Tracked& file : tracked) {
    if (!file.in_use) {
      if (free_slot == nullptr) free_slot = &file;
    } else if (same_identity(file.identity, identity)) {
      settle(file);
      file.shared = true;
      shared = true;
    }
  }
  if (free_slot == nullptr) return;
  *free_slot = Tracked{true, shared, false, handle, identity, 0, 0, -1};
}

namespace {

bool file_size(Tracked& file, int64_t& size) {
  if (window_owner == &file) write_out_window();
  return primitive::file_size(file.handle, size);
}

// A seek that the common case in `seek` does not take: from the end, or to a
// position before the start or past 4 GiB - 1; and every seek of a handle the
// layer does not buffer (`file` null), which the plain calls make.
[[gnu::noinline]] bool seek_slowly(Handle handle, Tracked* file, Origin origin, int32_t distance,
                                   uint32_t& position) {
  int64_t base = 0;
  if (file == nullptr) {
    settle_for_untracked(handle);
    if (!primitive::seek(handle, origin, 0, base)) return false;
  } else if (origin == Origin::current) {
    base = file->position;
  } else if (origin == Origin::end && !file_size(*file, base)) {
    return false;
  }
  // Once the wanted position is computed, `base` receives where the file was
  // placed, which nothing reads.
  return seek_as_dos(
      base + distance, position,
      [&](int64_t wanted) {
        if (file == nullptr) return primitive::seek(handle, Origin::start, wanted, base);
        file->position = wanted;
        return true;
      },
      [&] {
        if (file == nullptr) return primitive::seek(handle, Origin::end, 0, base);
        if (!file_size(*file, base)) return false;
        file->position = base;
        return true;
      });
}

bool read_tracked_slowly(Tracked& file, uint8_t* buffer, uint16_t count,
                                           uint16_t& done) {
  done = 0;
  // The file must hold this handle's own pending writes before they are read.
  if (window_owner == &file) write_out_window();
  uint32_t got = 0;
  // Only a read that starts where the one before it ended, or a little
  // further (behind a record's data the stream buffer did not hold), reads
  // ahead a whole cache; after a seek back or far ahead (over a long record),
  // a read fills only what it needs, at least the jump fill.
  // (A position before the last read's end is a huge distance.)
  const bool continues = uint64_t(file.position - file.read_end) <= read_cache_jump_fill;
  uint32_t delivered = 0;
  bool ok = true;
  while (delivered < count) {
    const uint32_t wanted = count - delivered;
    if (cache_owner == &file && uint64_t(file.position - cache_start) < cache_length) {
      const uint32_t offset = uint32_t(file.position - cache_start);
      const uint32_t piece = wanted < cache_length - offset ? wanted : cache_length - offset;
      __builtin_memcpy(buffer + delivered, read_cache + offset, piece);
      delivered += piece;
      file.position += piece;
      continue;
    }
    if (file.shared || wanted > read_cache_size / 2) {
      // A file that another handle may change under the cache, or most of a
      // cache's worth: straight into the caller's buffer.
      ok = read_fully_at(file.handle, buffer + delivered, wanted, file.position, got);
      delivered += got;
      file.position += got;
      break;
    }
    // A whole cache from the start of the position's line, at most 63 bytes
    // in front of it (the ones that follow, each from where the one before
    // ended, start at a line then too); a jump's short fill from the position,
    // as it reads only what the next request is likely to need.
    const uint32_t lead = continues ? uint32_t(file.position) % line_size : 0;
    const uint32_t fill = continues                        ? read_cache_size
                          : wanted > read_cache_jump_fill ? wanted
                                                          : read_cache_jump_fill;
    set_cache_owner(&file);
    cache_start = file.position - lead;
    cache_length = 0;
    if (!read_fully_at(file.handle, read_cache, fill, cache_start, got)) {
      set_cache_owner(nullptr);
      ok = false;
      break;
    }
    cache_length = got;
    if (got <= lead) break;  // the end of the file is at or before the position
  }
  done = uint16_t(delivered);
  file.read_end = file.position;
  return ok;
}

// Lands a write in the window when the window's owner writes at or inside
// what the window knows: the common case of the Patcher's records, done
// inline. False, with nothing changed, for any other write.
[[gnu::always_inline]] inline bool write_in_window(Handle handle, const uint8_t* bytes,
                                                uint16_t count, uint16_t& done) {
  if (key_of(handle) != window_key || count == 0) return false;
  Tracked& file = *window_owner;
  const int64_t position = file.position;
  // As in read_from_cache: the offset is below 2^32 once it passes the first
  // compare, and the window knows no more than its size.
  const uint64_t offset = uint64_t(position - window_start);
  if (offset > window_known || count > window_size - uint32_t(offset)) return false;
  __builtin_memcpy(window + offset, bytes, count);
  const uint32_t end = uint32_t(offset) + count;
  if (end > window_pending) window_pending = end;
  if (end > window_known) window_known = end;
  file.position = position + count;
  done = count;
  return true;
}

bool write_direct(Tracked& file, const uint8_t* data, uint16_t count, uint16_t& done) {
  uint32_t put = 0;
  const bool ok = write_fully_at(file.handle, data, count, file.position, put);
  done = uint16_t(put);
  file.position += put;
  file.direct_end = file.position;
  // Reported now, and by `flush` too, as a failed write-out of the window is.
  if (!ok) file.write_failed = true;
  return ok;
}

bool write_tracked_slowly(Tracked& file, const uint8_t* data, uint16_t count,
                                            uint16_t& done) {
  done = 0;
  if (count == 0) return true;
  if (cache_owner == &file) set_cache_owner(nullptr);  // it is about to be out of date

  // Into the window, as far as it reaches, when the write starts at or inside
  // what the window knows, or in a gap of it that the whole write fits into.
  // A write that runs on past the window's end (the maker's output, written
  // in order) fills the window to its end first, so that the window goes out
  // whole and the next one starts where it ended. Each write-out of a file
  // written in order is then 64 KiB at a multiple of 64 KiB from the first,
  // which the file system takes in whole pages: the same bytes written out
  // from an offset inside a page take half as long again.
  // A file that another tracked handle has open never owns the window: its
  // writes go straight to the file, whole, and none counts as in order.
  const int64_t at = file.position;
  bool in_order = !file.shared && at == file.direct_end;
  uint16_t head = 0;
  // (A position before the window's start is a huge distance.)
  if (window_owner == &file && uint64_t(at - window_start) <= window_size) {
    const uint32_t offset = uint32_t(at - window_start);
    const uint32_t room = window_size - offset;
    if (offset > window_known && count <= room) {
      // A gap the window does not know: read the rest of its stretch from the
      // file once; past the file's end it is zeros.
      uint32_t got = 0;
      const uint32_t rest = window_size - window_known;
      if (read_fully_at(file.handle, window + window_known, rest, window_start + window_known,
                        got)) {
        __builtin_memset(window + window_known + got, 0, rest - got);
        window_known = window_size;
      }
    }
    if (offset <= window_known) {
      // Fewer than `count` bytes only when `room` is: below 65,536.
      head = count < room ? count : uint16_t(room);
      __builtin_memcpy(window + offset, data, head);
      const uint32_t end = offset + head;
      if (end > window_pending) window_pending = end;
      if (end > window_known) window_known = end;
      if (head == count) {
        file.position = at + count;
        done = count;
        return true;
      }
      in_order = true;
    }
  }

  // Make room. What the window holds goes out first, so that the writes reach
  // the file in the order they were made; a failure of this handle's own
  // earlier writes is this write's failure.
  Tracked* const previous = window_owner;
  if (!write_out_window() && previous == &file) return false;
  file.position += head;
  const uint8_t* rest = data + head;
  uint16_t left = uint16_t(count - head);
  if (file.shared || left >= direct_write_size) {
    // A long write goes straight to the file. One in order behind the write
    // before it (the Patcher's growth: 65,535 zeros at a time) does so only
    // up to the next multiple of the window's size, and its rest starts the
    // window there: the writes in order behind it then go out in whole
    // pieces of the file, as the maker's output does.
    uint16_t direct = left;
    if (in_order) {
      const uint32_t to_multiple = (0u - uint32_t(file.position)) % window_size;
      if (to_multiple < direct) direct = uint16_t(to_multiple);
    }
    if (direct != 0) {
      uint16_t put = 0;
      const bool ok = write_direct(file, rest, direct, put);
      if (!ok || direct == left) {
        done = uint16_t(head + put);
        return ok;
      }
      rest += direct;
      left = uint16_t(left - direct);
    }
  }
  set_window_owner(&file);
  file.direct_end = -1;
  window_start = file.position;
  __builtin_memcpy(window, rest, left);
  window_pending = left;
  window_known = left;
  file.position += left;
  done = count;
  return true;
}

// seek, read and write take the common cases first, inline: a tracked file,
// a position from its start or from where it stands, a request that the cache
// holds, a write that lands in the window beside or among what it knows.

// Every other read (`writing` false) or write: a tracked file's by the layer,
// an untracked handle's by the plain calls, once the buffers have settled
// what they hold of its file.
[[gnu::noinline]] bool transfer_slowly(Handle handle, bool writing, uint8_t* bytes,
                                       uint16_t count, uint16_t& done) {
  Tracked* const file = find_tracked(handle);
  if (file == nullptr) {
    settle_for_untracked(handle);
    uint32_t moved = 0;
    const bool ok = transfer(handle, writing, bytes, count, own_position, moved);
    done = uint16_t(moved);
    return ok;
  }
  return writing ? write_tracked_slowly(*file, bytes, count, done)
                 : read_tracked_slowly(*file, bytes, count, done);
}

}  // namespace

bool seek(Handle handle, Origin origin, int32_t distance, uint32_t& position) {
  Tracked* const file = key_of(handle) == cache_key    ? cache_owner
                        : key_of(handle) == window_key ? window_owner
                                                       : find_tracked(handle);
  if (file != nullptr && origin != Origin::end) {
    const int64_t wanted = (origin == Origin::current ? file->position : 0) + distance;
    if (wanted >= 0 && wanted <= int64_t(UINT32_MAX)) {
      file->position = wanted;
      position = uint32_t(wanted);
      return true;
    }
  }
  return seek_slowly(handle, file, origin, distance, position);
}

namespace {

uint8_t record_buffer[record_buffer_size];

// Serves a read from the cache when the cache's owner reads what it holds,
// done inline. False, with nothing changed, for any other read.
inline bool read_from_cache(Handle handle, uint8_t* bytes, uint16_t count, uint16_t& done) {
  if (key_of(handle) != cache_key) return false;
  Tracked& file = *cache_owner;
  const int64_t position = file.position;
  // A position before the cache's start is a huge distance and fails the
  // first compare; past it, the offset is below 2^32 and the difference in
  // the second cannot wrap.
  const uint64_t offset = uint64_t(position - cache_start);
  if (offset > cache_length || count > cache_length - uint32_t(offset)) return false;
  __builtin_memcpy(bytes, read_cache + offset, count);
  file.position = position + count;
  file.read_end = position + count;
  done = count;
  return true;
}

}  // namespace

bool read(Handle handle, void* buffer, uint16_t count, uint16_t& done) {
  uint8_t* const bytes = static_cast<uint8_t*>(buffer);
  return read_from_cache(handle, bytes, count, done) ||
         transfer_slowly(handle, false, bytes, count, done);
}

bool write(Handle handle, const void* buffer, uint16_t count, uint16_t& done) {
  const uint8_t* const bytes = static_cast<const uint8_t*>(buffer);
  // The bytes are only read (transfer_slowly's cast).
  return write_in_window(handle, bytes, count, done) ||
         transfer_slowly(handle, true, const_cast<uint8_t*>(bytes), count, done);
}

bool flush(Handle handle) {
  Tracked* file = find_tracked(handle);
  if (file != nullptr && window_owner == file) write_out_window();
  // Untracked handles write through; then the platform completes the writes.
  return (file == nullptr || !file->write_failed) && primitive::commit(handle);
}

bool truncate(Handle handle, uint32_t length) {
  // Pending writes reach the file before it is cut, as they were made before;
  // and the cache must not serve bytes the file no longer holds.
  Tracked* const file = find_tracked(handle);
  if (file != nullptr) {
    settle(*file);
  } else {
    settle_for_untracked(handle);
  }
  return primitive::set_length(handle, length);
}

bool buffered::release(Handle handle) {
  Tracked* const file = find_tracked(handle);
  if (file == nullptr) return true;
  settle(*file);
  file->in_use = false;
  return !file->write_failed;
}

bool close(Handle handle) {
  const bool written = buffered::release(handle);
  return primitive::close(handle) && written;
}

bool read_into_record_buffer(Handle handle, uint16_t count, uint16_t& done) {
  return read(handle, record_buffer, count, done);
}

void fill_record_buffer(uint8_t value, uint16_t count) {
  __builtin_memset(record_buffer, value, count);
}

bool write_from_record_buffer(Handle handle, uint16_t count, uint16_t& done) {
  return write(handle, record_buffer, count, done);
}

}  // namespace korvanel::os
