// The input read on a thread of its own, a few batches ahead of the thread that handles them,
// so that reading a batch and handling the one before take place at once.
//
// Where reads may wait, as from a pipe, the reading thread waits before each such read until
// every batch it read has been handled: the run's echo of every line before a read that may
// wait holds as it does with one thread. It first sends an empty batch, so that a taker that
// holds batches back knows to finish with them.

#ifndef TABLEJOIN_READ_AHEAD_H_
#define TABLEJOIN_READ_AHEAD_H_

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <thread>

#include "line_batch.h"
#include "line_channel.h"
#include "line_reader.h"
#include "line_sink.h"

namespace tablejoin {

class ReadAhead {
 public:
  // Starts a thread that reads `reader` in batches. Before a read that may wait, it waits until
  // the batches read so far have been taken and the taker asks for the next, then calls
  // `before_wait`, and ends the reading when that gives false. `reader` must outlive this.
  // Throws std::system_error when no thread can be started.
  ReadAhead(LineReader& reader, std::function<bool()> before_wait);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  // Stops the reading and waits for the thread, and so for a read that is under way.
  ~ReadAhead();

  // Replaces `batch` by the next batch read, as LineReader::read gives them, or by an empty one
  // before a read that may wait: the reading then waits until the taker asks for the next. False
  // at the end, once the thread has ended, so that the reader's failed() can be read. Rethrows
  // the exception that ended the reading, after the batches read before it.
  bool read(LineBatch& batch);

  // Where handling a batch failed: ends the reading at the next read, and hands `sink` every
  // batch that was read and not yet taken, until the sink fails. An exception of the reading is
  // dropped, since the caller has one of its own to pass on; one of the sink leaves the call.
  void hand_rest(LineSink& sink);

 private:
  // The batches on their way: few, since each is a read of 64 KiB at most.
  static constexpr std::size_t kDepth = 4;

  void work();
  // Waits for the thread, once.
  void join();

  LineReader& reader_;
  const std::function<bool()> before_wait_;
  LineChannel batches_{kDepth};
  std::atomic<bool> stopping_ = false;
  std::exception_ptr failure_;  // the reading thread's, read once it has ended
  std::thread thread_;          // last: it starts once everything it uses exists
};

}  // namespace tablejoin

#endif  // TABLEJOIN_READ_AHEAD_H_
