// Handing batches of lines between threads: order, the bound on what waits, closing and
// cancelling, and the sink through which TableComposer sends its lines.

#include "line_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "table_composer.h"

namespace tablejoin {
namespace {

// The lines of `batch`, each without its line feed.
std::vector<std::string> lines_of(const LineBatch& batch) {
  std::vector<std::string> lines;
  batch.for_each_line([&lines](std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    lines.emplace_back(line);
  });
  return lines;
}

// Everything the channel gives until it reports its end, batch by batch.
std::vector<std::vector<std::string>> drain(LineChannel& channel) {
  std::vector<std::vector<std::string>> batches;
  LineBatch batch;
  while (channel.receive(batch)) batches.push_back(lines_of(batch));
  return batches;
}

TEST(LineBatch, GivesEachLineWithItsLineFeed) {
  LineBatch batch;
  for (const char* line : {"a", "", "", "bc"}) batch.add(line);
  EXPECT_EQ(batch.text, "a\n\n\nbc\n");
  std::vector<std::string> lines;
  batch.for_each_line([&lines](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(lines, (std::vector<std::string>{"a\n", "\n", "\n", "bc\n"}));
  batch.text.append("tail");  // text after the last line feed is a line too
  EXPECT_EQ(lines_of(batch), (std::vector<std::string>{"a", "", "", "bc", "tail"}));
  batch.clear();
  EXPECT_TRUE(batch.empty());
  EXPECT_TRUE(lines_of(batch).empty());
}

TEST(LineChannel, DeliversEveryBatchInOrderAcrossThreads) {
  constexpr int kBatches = 2000;
  LineChannel channel(3);
  std::thread sender([&channel] {
    LineBatch batch;
    for (int i = 0; i < kBatches; ++i) {
      for (int j = 0; j <= i % 5; ++j) batch.add(std::to_string(i) + ":" + std::to_string(j));
      ASSERT_TRUE(channel.send(batch));
      ASSERT_TRUE(batch.empty());  // what comes back is emptied, whether recycled or new
    }
    channel.close();
  });
  const std::vector<std::vector<std::string>> received = drain(channel);
  sender.join();
  ASSERT_EQ(received.size(), std::size_t{kBatches});
  for (int i = 0; i < kBatches; ++i) {
    std::vector<std::string> expected;
    for (int j = 0; j <= i % 5; ++j)
      expected.push_back(std::to_string(i) + ":" + std::to_string(j));
    ASSERT_EQ(received[i], expected) << i;
  }
}

TEST(LineChannel, ASenderWaitsWhileTheChannelIsFull) {
  LineChannel channel(2);
  LineBatch batch;
  for (const char* line : {"1", "2"}) {
    batch.add(line);
    ASSERT_TRUE(channel.send(batch));
  }
  std::atomic<bool> third_sent = false;
  std::thread sender([&] {
    LineBatch third;
    third.add("3");
    EXPECT_TRUE(channel.send(third));
    third_sent = true;
    channel.close();
  });
  // Whatever the timing, the third batch can not go in before a receive makes room.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(third_sent);
  const std::vector<std::vector<std::string>> received = drain(channel);
  sender.join();
  EXPECT_TRUE(third_sent);
  EXPECT_EQ(received, (std::vector<std::vector<std::string>>{{"1"}, {"2"}, {"3"}}));
}

TEST(LineChannel, ASenderThatWaitedGoesOnOnceHalfTheChannelIsTaken) {
  LineChannel channel(4);
  LineBatch batch;
  for (const char* line : {"1", "2", "3", "4"}) {
    batch.add(line);
    ASSERT_TRUE(channel.send(batch));
  }
  std::atomic<bool> sending = false;
  std::atomic<bool> fifth_sent = false;
  std::thread sender([&] {
    LineBatch fifth;
    fifth.add("5");
    sending = true;
    EXPECT_TRUE(channel.send(fifth));
    fifth_sent = true;
  });
  // The sender finds the channel full and waits.
  while (!sending) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  LineBatch received;
  ASSERT_TRUE(channel.receive(received));
  // One slot is free, but three of four still wait: the sender is not woken for one.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fifth_sent);
  ASSERT_TRUE(channel.receive(received));
  sender.join();  // two of four wait: it goes on
  EXPECT_TRUE(fifth_sent);
  channel.close();
  EXPECT_EQ(drain(channel), (std::vector<std::vector<std::string>>{{"3"}, {"4"}, {"5"}}));
}

TEST(LineChannel, AReceiverThatWaitsForHalfTheChannelStillGetsALoneBatch) {
  LineChannel channel(8);
  std::vector<std::string> received;
  std::thread receiver([&] {
    LineBatch batch;
    ASSERT_TRUE(channel.receive(batch));  // finds the channel empty, and waits for four
    received = lines_of(batch);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  LineBatch batch;
  batch.add("alone");
  ASSERT_TRUE(channel.send(batch));
  receiver.join();  // no more come, and the channel stays open
  EXPECT_EQ(received, std::vector<std::string>{"alone"});
}

TEST(LineChannel, ClosingLetsTheReceiverDrainWhatWaits) {
  LineChannel channel(4);
  LineBatch batch;
  batch.add("x");
  ASSERT_TRUE(channel.send(batch));
  channel.close();
  EXPECT_EQ(drain(channel), (std::vector<std::vector<std::string>>{{"x"}}));
  EXPECT_TRUE(drain(channel).empty());  // and stays ended
}

TEST(LineChannel, TheMemoryOfALongLineIsGivenBackOnceTheReceiverIsDoneWithIt) {
  LineChannel channel(2);
  LineBatch batch;
  batch.add(std::string(std::size_t{4} << 20, 'x'));
  ASSERT_TRUE(channel.send(batch));
  channel.close();
  LineBatch received;
  ASSERT_TRUE(channel.receive(received));
  EXPECT_EQ(received.text.size(), (std::size_t{4} << 20) + 1);
  EXPECT_FALSE(channel.receive(received));
  EXPECT_TRUE(received.empty());
  EXPECT_LE(received.text.capacity(), LineChannel::kMaxKeptBytes);
}

TEST(LineChannel, CancellingWakesBothSidesAndFailsWhatFollows) {
  LineChannel empty(1);
  std::thread receiver([&empty] {
    LineBatch batch;
    EXPECT_FALSE(empty.receive(batch));
    EXPECT_TRUE(batch.empty());
  });
  LineChannel full(1);
  LineBatch batch;
  batch.add("first");
  ASSERT_TRUE(full.send(batch));
  std::thread sender([&full] {
    LineBatch second;
    second.add("second");
    EXPECT_FALSE(full.send(second));
    EXPECT_EQ(lines_of(second), std::vector<std::string>{"second"});  // left as it was
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  empty.cancel();
  full.cancel();
  receiver.join();
  sender.join();

  EXPECT_TRUE(full.cancelled());
  EXPECT_TRUE(drain(full).empty());  // the batch that waited is dropped
  batch.add("later");
  EXPECT_FALSE(full.send(batch));
  EXPECT_EQ(lines_of(batch), std::vector<std::string>{"later"});
  full.cancel();  // again: no effect
  EXPECT_TRUE(full.cancelled());
}

TEST(LineChannel, TableComposerSendsFullBatchesAndEachHeaderLineAtOnce) {
  LineChannel channel(100);
  TableComposer composer(channel, 10);
  composer.line("intro");  // a line goes out at once
  composer.header("t", {Table::Label("a", "x")});
  const std::vector<std::string_view> row = {"1234", "5"};  // "1234,5\n": 7 bytes
  composer.row(row);                                        // waits
  composer.row(row);  // 14 bytes in 2 lines: the batch goes out
  composer.row({});   // an empty row is a line of its own
  composer.hand_over();
  channel.close();
  EXPECT_TRUE(composer.ok());
  EXPECT_EQ(drain(channel), (std::vector<std::vector<std::string>>{
                                {"intro"}, {"t(a x)"}, {"1234,5", "1234,5"}, {""}}));
}

TEST(LineChannel, WaitDrainedReturnsOnceTheReceiverIsDoneWithEveryBatch) {
  LineChannel channel(4);
  EXPECT_TRUE(channel.wait_drained());  // nothing sent: nothing to wait for
  LineBatch batch;
  for (const char* line : {"1", "2"}) {
    batch.add(line);
    ASSERT_TRUE(channel.send(batch));
  }
  std::atomic<bool> drained = false;
  std::thread sender([&] {
    EXPECT_TRUE(channel.wait_drained());
    drained = true;
  });
  LineBatch received;
  ASSERT_TRUE(channel.receive(received));
  ASSERT_TRUE(channel.receive(received));
  // The receiver holds the last batch until it comes back for more.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(drained);
  std::thread receiver([&] { EXPECT_FALSE(channel.receive(received)); });
  sender.join();
  EXPECT_TRUE(drained);
  channel.cancel();
  receiver.join();
  EXPECT_FALSE(channel.wait_drained());  // a cancelled channel never drains
}

TEST(LineChannel, ACancelledChannelFailsTheComposer) {
  LineChannel channel(100);
  TableComposer composer(channel);
  composer.line("sent");
  ASSERT_TRUE(composer.ok());
  channel.cancel();
  composer.line("dropped");
  EXPECT_FALSE(composer.ok());
  composer.line("after");  // a failed composer stays failed
  EXPECT_FALSE(composer.ok());
  EXPECT_TRUE(drain(channel).empty());
}

}  // namespace
}  // namespace tablejoin
