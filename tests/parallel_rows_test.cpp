// Result rows composed on several threads: the lines of one thread's join, in the same order,
// whatever the shape of the join, the number of threads and the size of the batches; and a
// sink that fails or throws stops the threads.

#include "parallel_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "join.h"
#include "line_batch.h"
#include "line_sink.h"
#include "table.h"
#include "table_composer.h"

namespace tablejoin {
namespace {

// Keeps what it takes; from its `fail_at`th batch on (counted from 1; 0: never) it fails, or
// throws once with `throws`. Fails the test on a batch that is not whole lines. It starves,
// unless told that it keeps up, so that more threads compose.
class KeepingSink final : public LineSink {
 public:
  explicit KeepingSink(std::size_t fail_at = 0, bool throws = false, bool starves = true)
      : fail_at_(fail_at), throws_(throws), starves_(starves) {}
  bool starved() const override { return starves_; }

  bool take(LineBatch& batch) override {
    EXPECT_TRUE(batch.text.ends_with('\n')) << batch.text;
    if (std::this_thread::get_id() != caller_) off_the_caller = true;
    if (++batches_ == fail_at_ && throws_) throw std::runtime_error("sink gone");
    if (fail_at_ != 0 && batches_ >= fail_at_) return false;
    text += batch.text;
    batch.clear();
    return true;
  }

  std::string text;
  bool off_the_caller = false;  // a batch came from a thread other than the one that made it

 private:
  const std::thread::id caller_ = std::this_thread::get_id();
  const std::size_t fail_at_;
  const bool throws_;
  const bool starves_;
  std::size_t batches_ = 0;
};

std::string composed_by_one(const Join& join) {
  KeepingSink sink;
  TableComposer composer(sink);
  join.for_each_row([&composer](const std::vector<std::string_view>& cells) {
    composer.row(cells);
    return true;
  });
  composer.hand_over();
  return sink.text;
}

std::string line(int a, const char* separator, int b) {
  return std::to_string(a).append(separator).append(std::to_string(b));
}

struct Shape {
  const char* what;
  Table left;
  Table right;
};

std::vector<Shape> shapes() {
  std::mt19937 random(7);
  std::vector<Shape> shapes;
  {
    Shape& s = shapes.emplace_back(
        Shape{"one to one, in another order", Table("a(k x, v y)"), Table("b(k x, w z)")});
    std::vector<int> keys(3000);
    for (int i = 0; i < 3000; ++i) s.left.add_row(line(i, ",a", i), ",");
    for (int i = 0; i < 3000; ++i) keys[i] = i;
    std::shuffle(keys.begin(), keys.end(), random);
    for (const int k : keys) s.right.add_row(line(k, ",b", k), ",");
  }
  {
    Shape& s = shapes.emplace_back(
        Shape{"a cross product: a first row gives many batches", Table("a(x x)"), Table("b(y y)")});
    for (int i = 0; i < 100; ++i) s.left.add_row(std::to_string(i), ",");
    for (int j = 0; j < 300; ++j) s.right.add_row(line(j, "-", j), ",");
  }
  {
    Shape& s = shapes.emplace_back(Shape{"most first rows meet nothing, and the last ones none",
                                         Table("a(k x, v y)"), Table("b(k x, w z)")});
    for (int i = 0; i < 5000; ++i) s.left.add_row(line(i, ",", i), ",");
    for (int k = 0; k < 4000; k += 97) s.right.add_row(line(k, ",", k), ",");
  }
  {
    Shape& s = shapes.emplace_back(Shape{"the first rows give a thousand times more than the rest",
                                         Table("a(k x, v y)"), Table("b(k x, w z)")});
    for (int i = 0; i < 3000; ++i) s.left.add_row(line(i < 20 ? 0 : i, ",", i), ",");
    for (int j = 0; j < 1000; ++j) s.right.add_row(line(0, ",", j), ",");
    for (int k = 20; k < 3000; ++k) s.right.add_row(line(k, ",", k), ",");
  }
  {
    Shape& s =
        shapes.emplace_back(Shape{"nothing matches", Table("a(k x, v y)"), Table("b(k x, w z)")});
    for (int i = 0; i < 2000; ++i) s.left.add_row(line(i, ",", i), ",");
    for (int i = 0; i < 2000; ++i) s.right.add_row(line(-i - 1, ",", i), ",");
  }
  {
    Shape& s = shapes.emplace_back(Shape{"one first row", Table("a(k x)"), Table("b(k x, w z)")});
    s.left.add_row("1", ",");
    for (int j = 0; j < 500; ++j) s.right.add_row(line(1, ",", j), ",");
  }
  return shapes;
}

TEST(ParallelRows, GiveTheLinesOfOneThreadInTheirOrder) {
  for (const Shape& shape : shapes()) {
    const Join join(shape.left, shape.right);
    const std::string expected = composed_by_one(join);
    for (const std::size_t threads : {1, 2, 3, 8}) {
      for (const std::size_t batch_bytes :
           {std::size_t{1}, std::size_t{200}, std::size_t{1} << 14}) {
        // A sink that keeps up leaves the calling thread to compose alone.
        for (const bool starves : {true, false}) {
          KeepingSink sink(0, false, starves);
          EXPECT_TRUE(write_rows_in_parallel(join, threads, sink, batch_bytes));
          EXPECT_TRUE(starves || !sink.off_the_caller)
              << shape.what << ": threads that a sink which keeps up does not need";
          EXPECT_TRUE(sink.text == expected)
              << shape.what << ": " << threads << " threads, batches of " << batch_bytes
              << " bytes, " << (starves ? "starving" : "keeping up") << "; " << sink.text.size()
              << " bytes against " << expected.size();
        }
      }
    }
  }
}

TEST(ParallelRows, ASinkThatFailsOrThrowsStopsEveryThread) {
  const std::vector<Shape> all = shapes();
  for (const Shape* shape : {all.data(), all.data() + 1}) {
    const Join join(shape->left, shape->right);
    const std::string expected = composed_by_one(join);
    for (const bool throws : {false, true}) {
      for (const std::size_t fail_at : {1, 2, 7, 150}) {
        KeepingSink sink(fail_at, throws);
        if (throws) {
          EXPECT_THROW(write_rows_in_parallel(join, 4, sink, 200), std::runtime_error);
        } else {
          EXPECT_FALSE(write_rows_in_parallel(join, 4, sink, 200));
        }
        // What was taken before is the start of the result, whole lines.
        EXPECT_TRUE(expected.starts_with(sink.text)) << shape->what << ", batch " << fail_at;
        EXPECT_LT(sink.text.size(), expected.size()) << shape->what << ", batch " << fail_at;
      }
    }
  }
}

}  // namespace
}  // namespace tablejoin
