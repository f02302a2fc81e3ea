// The reading thread, and the handing of its batches to the thread that handles them.

#include "read_ahead.h"

#include <utility>

namespace tablejoin {

ReadAhead::ReadAhead(LineReader& reader, std::function<bool()> before_wait)
    : reader_(reader), before_wait_(std::move(before_wait)), thread_([this] { work(); }) {}

ReadAhead::~ReadAhead() {
  batches_.cancel();
  join();
}

bool ReadAhead::read(LineBatch& batch) {
  if (batches_.receive(batch)) return true;
  join();
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  return false;
}

void ReadAhead::hand_rest(LineSink& sink) {
  stopping_ = true;
  LineBatch batch;
  while (batches_.receive(batch)) {
    if (!sink.take(batch)) batches_.cancel();
  }
  join();
  failure_ = nullptr;
}

void ReadAhead::work() {
  // Before a read that may wait, every batch read so far is handled first. The empty batch
  // sent to say so is the emptied one that the last such send gave back, so that the batches
  // read keep their room.
  LineBatch finish_first;
  const std::function<bool()> before_wait = [this, &finish_first] {
    return batches_.send(finish_first) && batches_.wait_drained() && !stopping_ && before_wait_();
  };
  try {
    LineBatch batch;
    while (!stopping_ && reader_.read(batch, before_wait)) {
      if (!batches_.send(batch)) break;
    }
  } catch (...) {
    failure_ = std::current_exception();  // read by read() once the thread has ended
  }
  batches_.close();
}

void ReadAhead::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace tablejoin
