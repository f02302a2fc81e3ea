// Lines handed from one thread to another in batches, so that the two threads meet once per
// batch rather than once per line.

#ifndef TABLEJOIN_LINE_CHANNEL_H_
#define TABLEJOIN_LINE_CHANNEL_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "line_batch.h"
#include "line_sink.h"

namespace tablejoin {

// A queue of at most `depth` batches (at least one) from one sending thread at a time to one
// receiving thread: the sender waits while the receiver is that far behind. Neither side is woken
// for each batch, since a wake-up costs the thread that wakes the other microseconds: a sender
// that found the channel full waits until half of it is taken, and a receiver that found it
// empty until half of it is sent, or kMostGathering has passed, or the sender waits for it to
// drain. Each call gives back an emptied batch that the other side is done with, so that a
// running channel allocates nothing.
// As a sink, it is the sending end; it fails once the channel is cancelled.
class LineChannel final : public LineSink {
 public:
  explicit LineChannel(std::size_t depth);

  // Sends `batch`. A batch larger than the channel keeps for reuse, which only a long line
  // makes, is written before the sender goes on, so that a long line is not held twice.
  bool take(LineBatch& batch) override {
    const bool large = batch.text.size() > kMaxKeptBytes;
    starved_ = receiver_waiting();
    return send(batch) && (!large || wait_drained());
  }
  // Whether the receiver waited for the last batch taken, with nothing else to write.
  bool starved() const override { return starved_; }

  // Moves `batch` into the channel and leaves an empty batch in its place; when the channel is
  // full, first waits until half of it is taken. False, with `batch` untouched, once the channel is
  // cancelled.
  bool send(LineBatch& batch);
  // Ends the sending: the receiver gets the batches that wait, then false.
  void close();

  // Replaces `batch` by the oldest batch sent, waiting while there is none and the channel is
  // open; when there is none, first waits for half the channel, kMostGathering at most. False,
  // with `batch` empty, once the channel is closed and drained, or cancelled.
  bool receive(LineBatch& batch);

  // Waits until the receiver has taken every batch sent and come back for more: it is done with
  // them. False once the channel is cancelled.
  bool wait_drained();

  // Stops both sides: every send and receive, waiting or later, gives false, and batches that
  // wait are dropped. Either thread may call it, any number of times.
  void cancel();
  bool cancelled();
  // True when the receiver waits for batches, with fewer than half the channel sent that it has
  // not taken.
  bool receiver_waiting();

  // Batches whose storage grew past this are freed instead of recycled, so that one long line
  // does not pin its size for the rest of the run.
  static constexpr std::size_t kMaxKeptBytes = std::size_t{1} << 20;
  // How long a receiver waits for half the channel to fill before it takes what there is: the
  // delay a line may see when the sender goes on slowly.
  static constexpr std::chrono::milliseconds kMostGathering{1};

 private:
  // The count down to which a sender that found the channel full waits: half of it, and none
  // of a channel of one slot.
  std::size_t sender_goes_on_at() const { return slots_.size() / 2; }
  // The count up to which a receiver that found the channel empty waits: half of it, and at
  // least one batch.
  std::size_t receiver_goes_on_at() const { return (slots_.size() + 1) / 2; }

  std::mutex mutex_;
  std::condition_variable changed_;
  // A ring: the `count_` batches from `first_` on wait, and the other slots hold emptied
  // batches for the sender.
  std::vector<LineBatch> slots_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  bool sender_waits_ = false;      // for room, in send()
  bool receiver_waits_ = true;     // between receive() calls the receiver holds a batch
  bool receiver_gathers_ = false;  // waits for half the channel, in receive()
  bool draining_ = false;          // the sender waits in wait_drained()
  bool closed_ = false;
  bool cancelled_ = false;
  bool starved_ = false;  // the sender's own
};

}  // namespace tablejoin

#endif  // TABLEJOIN_LINE_CHANNEL_H_
