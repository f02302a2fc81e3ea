#include "run.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <istream>
#include <limits>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "join.h"
#include "line_channel.h"
#include "line_sink.h"
#include "table.h"
#include "table_writer.h"

namespace tablejoin {
namespace {

// The tables that the join line names, one for each distinct name, made when the join line is
// read and ordered by name, so that a header line finds its table by binary search; a block of
// any other name is not stored at all. A listed name that no block defines keeps its empty
// table. The tables never move, so a pointer to one stays valid.
class Registry {
 public:
  // Makes an empty table for each distinct name of `names` and gives the place of each name's
  // table, in the order of `names`. Called once.
  std::vector<std::uint32_t> list(const FieldList& names) {
    std::vector<std::string> sorted;
    for (const std::string& name : names) {
      if (definable(name)) sorted.push_back(name);
    }
    std::ranges::sort(sorted);
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    if (sorted.size() >= std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    by_name_.reserve(sorted.size());
    // A header line without "(" is all name, so this is the table of that name without labels.
    for (const std::string& name : sorted) by_name_.emplace_back(name);
    std::vector<std::uint32_t> places;
    places.reserve(names.size());
    for (const std::string& name : names) {
      places.push_back(definable(name)
                           ? static_cast<std::uint32_t>(lower_bound(name) - by_name_.begin())
                           : kUndefined);
    }
    return places;
  }

  // The table of the listed name `name`, or null when the join line does not list it.
  Table* find(std::string_view name) {
    const auto found = lower_bound(name);
    return found != by_name_.end() && found->get_name() == name ? &*found : nullptr;
  }

  // The table at a place that list() gave.
  const Table& at(std::uint32_t place) const {
    return place == kUndefined ? undefined_ : by_name_[place];
  }

 private:
  static constexpr auto kUndefined = std::numeric_limits<std::uint32_t>::max();

  // A header's name is what stands before its first "(", so a name with one is never defined.
  static bool definable(std::string_view name) { return name.find('(') == std::string_view::npos; }

  std::vector<Table>::iterator lower_bound(std::string_view name) {
    return std::ranges::lower_bound(by_name_, name, {}, [](const Table& table) -> std::string_view {
      return table.get_name();
    });
  }

  std::vector<Table> by_name_;
  Table undefined_;  // the table of every listed name that no block can define
};

// What the lines read so far have made: where the reading loop stands, the join line's list
// and the listed tables. It reads nothing itself; the loop hands it each line.
struct LineHandler {
  bool join_seen = false;
  bool in_block = false;
  Table* current = nullptr;  // the table of the open block, or null when it is not listed
  // The places in `tables` of the listed tables, in the join line's order.
  std::vector<std::uint32_t> join_list;
  Registry tables;

  // Acts on one line; may rewrite it into the form that the echo writes.
  void handle(std::string& line) {
    if (!join_seen) {
      if (line.starts_with("join")) take_join_line(line);
    } else if (line.empty()) {
      in_block = false;
    } else if (in_block) {
      if (current != nullptr) current->add_row(line, ",");
    } else {
      // A later block of the same name replaces the table, rows and all.
      current = tables.find(std::string_view(line).substr(0, line.find('(')));
      if (current != nullptr) *current = Table(line);
      in_block = true;
    }
  }

  // The names stand between the fifth byte and the last one, whatever those two are; a line of
  // five bytes or fewer ("join", "join(") names the one empty name.
  void take_join_line(std::string& line) {
    const std::string inner = line.size() > 5 ? line.substr(5, line.size() - 6) : std::string();
    join_list = tables.list(explode(inner, ","));
    line = "join(" + inner + ")";
    join_seen = true;
  }
};

// Writes the empty line and the join of the listed tables from left to right. Every join is
// streamed: each row of the first table goes through the others in turn, and each result row
// is written as it is found, so neither the result nor any join before it has to fit in
// memory. The output is the same as building the whole result and writing it.
void write_result(TableWriter& writer, const std::vector<std::uint32_t>& join_list,
                  const Registry& tables) {
  if (join_list.size() == 1) {
    // A single table is written as read, under no name.
    writer.line("");
    writer.table("", tables.at(join_list.front()));
    return;
  }
  std::vector<const Table*> listed;
  listed.reserve(join_list.size());
  for (const std::uint32_t place : join_list) listed.push_back(&tables.at(place));
  const Join join(listed);
  writer.line("");
  writer.header("result", join.labels());
  join.for_each_row([&](const std::vector<std::string_view>& cells) {
    if (!writer.ok()) return false;
    writer.row(cells);
    return true;
  });
  writer.finish();
}

// The second thread of a run, which builds the tables and composes the result while the
// calling thread reads, echoes and writes (the README tells the design). take() hands it each
// line after the join line and echoes the lines due; finish() writes the result lines as they
// come. Destroying a pipeline that did not finish stops its thread and waits for it.
class Pipeline {
 public:
  // Starts the thread, which works on `handler` until finish() returns. Throws std::system_error
  // when no thread can be started.
  Pipeline(LineHandler& handler, bool read_ahead)
      : echo_lag_bytes_(read_ahead ? kEchoLagBytes : 0),
        thread_([this, &handler] { work(handler); }) {}
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  ~Pipeline() { stop(); }

  // Takes a line that follows the join line, and writes to `out` the echo of lines that
  // trail it far enough. False when the run has to stop: `out` has failed, or the second thread
  // has (finish() then gives its exception).
  bool take(std::string_view line, std::ostream& out) {
    outgoing_.add(line);
    echo_.add(line, '\n');
    if (echo_lag_bytes_ == 0) {
      write_batch(out, echo_);
      echo_.clear();
    } else if (echo_.bytes() >= kBatchBytes) {
      lag_bytes_ += echo_.bytes();
      lagging_.push_back(std::move(echo_));
      echo_ = LineBatch();
      while (lag_bytes_ > echo_lag_bytes_ && out) echo_oldest(out);
    }
    return (outgoing_.bytes() < kBatchBytes || lines_.send(outgoing_)) && out;
  }

  // Writes to `out` the echo of every line taken and not yet echoed, unless a write to `out`
  // has thrown: what it left written is then the last of the echo, so that the output stays
  // the echo's beginning.
  void echo_all(std::ostream& out) {
    while (!lagging_.empty() && out && !write_threw_) echo_oldest(out);
    if (!write_threw_) write_batch(out, echo_);
    echo_.clear();
  }

  // Ends the input and its echo, writes to `out` the result lines that the second thread
  // composes, and waits for it. Rethrows the exception that stopped the thread, if one did and
  // no write failed before it.
  RunStatus finish(std::ostream& out) {
    if (!outgoing_.empty()) lines_.send(outgoing_);
    lines_.close();
    echo_all(out);
    LineBatch batch;
    while (out && results_.receive(batch)) write_batch(out, batch);
    if (!out) {
      // The failed write comes first in the output, whatever the second thread met later.
      stop();
      thread_.join();
      return RunStatus::write_error;
    }
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
    return RunStatus::ok;
  }

  // Ends the run before the end of the input with `status`: echoes every line taken, stops the
  // second thread and waits for it. Rethrows the exception that stopped the second thread, if
  // one did, since it met it on an earlier line.
  RunStatus abandon(std::ostream& out, RunStatus status) {
    echo_all(out);
    stop();
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
    return out ? status : RunStatus::write_error;
  }

 private:
  // The threads meet once every 64 KiB. Sixteen batches of table lines in flight let the
  // second thread fall a megabyte behind, a few milliseconds of echo, so that a pause of its
  // own (such as memory fresh from the system) does not stall the first. Result lines need less:
  // the second thread composes them far faster than the first can write them.
  static constexpr std::size_t kBatchBytes = std::size_t{1} << 16;
  static constexpr std::size_t kLineDepth = 16;
  static constexpr std::size_t kResultDepth = 4;
  // A megabyte of echo is a few milliseconds of writing long lines, and far more of short ones.
  static constexpr std::size_t kEchoLagBytes = std::size_t{1} << 20;

  // write_lines(), noting when a write throws.
  void write_batch(std::ostream& out, const LineBatch& batch) {
    try {
      write_lines(out, batch);
    } catch (...) {
      write_threw_ = true;
      throw;
    }
  }

  void echo_oldest(std::ostream& out) {
    write_batch(out, lagging_.front());
    lag_bytes_ -= lagging_.front().bytes();
    lagging_.pop_front();
  }

  void work(LineHandler& handler) {
    try {
      LineBatch batch;
      std::string line;
      while (lines_.receive(batch)) {
        batch.for_each_line([&](std::string_view text) {
          line.assign(text);
          handler.handle(line);
        });
      }
      if (lines_.cancelled()) return;
      ChannelSink sink(results_);
      TableWriter writer(sink, kBatchBytes);
      write_result(writer, handler.join_list, handler.tables);
      results_.close();
    } catch (...) {
      failure_ = std::current_exception();  // read by finish() once the thread has ended
      stop();
    }
  }

  void stop() {
    lines_.cancel();
    results_.cancel();
  }

  LineChannel lines_{kLineDepth};
  LineChannel results_{kResultDepth};
  LineBatch outgoing_;
  // The echo: lines taken and not yet written, each with its line feed, oldest first.
  const std::size_t echo_lag_bytes_;
  std::deque<LineBatch> lagging_;
  std::size_t lag_bytes_ = 0;
  LineBatch echo_;
  bool write_threw_ = false;
  std::exception_ptr failure_;
  std::jthread thread_;  // last: it starts once everything it uses exists, and ends first
};

// Reads one line into `line`, without its line end. False at a read error.
bool read_line(std::istream& in, std::string& line) {
  line.clear();
  try {
    std::getline(in, line);
  } catch (const std::ios_base::failure&) {
    return false;  // only when the caller asked `in` to throw on errors
  }
  if (in.bad() || (in.fail() && !in.eof())) return false;
  if (!in.eof() && !line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// Reads `in` to its end, handling and echoing each line: on this thread up to the join line,
// and after it through a pipeline, when `threading` asks for one and one can be started. Gives
// ok at the end of the input, or early when the pipeline's thread has failed, which its
// finish() reports.
RunStatus read_lines(std::istream& in, std::ostream& out, Threading threading, LineHandler& handler,
                     TableWriter& writer, std::optional<Pipeline>& pipeline) {
  std::string line;
  while (!in.eof()) {
    if (!read_line(in, line)) {
      if (pipeline) return pipeline->abandon(out, RunStatus::read_error);
      return RunStatus::read_error;
    }
    if (pipeline) {
      if (pipeline->take(line, out)) continue;
      return out ? RunStatus::ok : RunStatus::write_error;
    }
    handler.handle(line);
    writer.line(line);
    if (!writer.ok()) return RunStatus::write_error;
    if (handler.join_seen && threading != Threading::single) {
      const bool read_ahead = threading == Threading::read_ahead;
      threading = Threading::single;  // one attempt only
      try {
        pipeline.emplace(handler, read_ahead);
      } catch (const std::system_error&) {
        // No thread to be had: the run goes on in this one.
      }
    }
  }
  return RunStatus::ok;
}

}  // namespace

RunStatus run(std::istream& in, std::ostream& out, Threading threading) {
  LineHandler handler;
  StreamSink sink(out);
  TableWriter writer(sink);
  std::optional<Pipeline> pipeline;  // after `handler`, which its thread uses
  RunStatus status = RunStatus::ok;
  try {
    status = read_lines(in, out, threading, handler, writer, pipeline);
  } catch (...) {
    if (pipeline) pipeline->echo_all(out);  // the lines read before the failure
    throw;
  }
  if (status != RunStatus::ok) return status;
  if (pipeline) return pipeline->finish(out);
  if (!handler.join_list.empty()) write_result(writer, handler.join_list, handler.tables);
  return writer.ok() ? RunStatus::ok : RunStatus::write_error;
}

}  // namespace tablejoin
