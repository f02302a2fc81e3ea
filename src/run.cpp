#include "run.h"

#include <istream>
#include <map>
#include <ostream>
#include <string>

#include "join.h"
#include "table.h"

namespace tablejoin {
namespace {

// Where the reading loop stands, and what it has built.
struct Reader {
  bool join_seen = false;
  bool in_block = false;
  std::string current_name;
  Table* current = nullptr;  // the registry's table for current_name; map entries never move
  FieldList join_list;
  // Looked up, never walked: a name that no block defined gets an empty table on lookup.
  std::map<std::string, Table> tables;

  // Acts on one line; may rewrite it into the form that the echo writes.
  void handle(std::string& line) {
    if (!join_seen) {
      if (line.starts_with("join")) take_join_line(line);
    } else if (line.empty()) {
      in_block = false;
    } else if (in_block) {
      current->add_row(line, ",");
    } else {
      Table table(line);
      current_name = table.get_name();
      current = &tables[current_name];
      *current = std::move(table);
      in_block = true;
    }
  }

  // The names stand between the fifth byte and the last one, whatever those two are; a line of
  // five bytes or fewer ("join", "join(") names the one empty name.
  void take_join_line(std::string& line) {
    const std::string inner = line.size() > 5 ? line.substr(5, line.size() - 6) : std::string();
    join_list = explode(inner, ",");
    line = "join(" + inner + ")";
    join_seen = true;
  }
};

// Writes the empty line and the join of the listed tables from left to right. The joins before
// the last are held; the last is written row by row as it is found, so its size never has to
// fit in memory. The output is the same as building the whole result and writing it.
void write_result(TableWriter& writer, const FieldList& join_list,
                  std::map<std::string, Table>& tables) {
  if (join_list.size() == 1) {
    // A single table is written as read, under no name.
    const Table& only = tables[join_list.front()];
    writer.line("");
    writer.table("", only);
    return;
  }
  const Table* left = &tables[join_list.front()];
  Table running;
  for (std::size_t i = 1; i + 1 < join_list.size(); ++i) {
    running = left->join(tables[join_list[i]]);
    left = &running;
  }
  const Join last(*left, tables[join_list.back()]);
  writer.line("");
  writer.header("result", last.labels());
  last.for_each_row([&](const std::vector<std::string_view>& cells) {
    if (!writer.ok()) return false;
    writer.row(cells);
    return true;
  });
  writer.finish();
}

}  // namespace

RunStatus run(std::istream& in, std::ostream& out) {
  Reader reader;
  TableWriter writer(out);
  std::string line;
  while (!in.eof()) {
    line.clear();
    try {
      std::getline(in, line);
    } catch (const std::ios_base::failure&) {
      return RunStatus::read_error;  // only when the caller asked `in` to throw on errors
    }
    if (in.bad() || (in.fail() && !in.eof())) return RunStatus::read_error;
    if (!in.eof() && !line.empty() && line.back() == '\r') line.pop_back();
    reader.handle(line);
    writer.line(line);
    if (!writer.ok()) return RunStatus::write_error;
  }
  if (!reader.join_list.empty()) write_result(writer, reader.join_list, reader.tables);
  return writer.ok() ? RunStatus::ok : RunStatus::write_error;
}

}  // namespace tablejoin
