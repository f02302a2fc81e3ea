// Composing the result: a table listed alone, or the join of several, on one thread or many.

#include "result.h"

#include <cassert>
#include <string_view>

#include "join.h"
#include "parallel_rows.h"
#include "platform.h"
#include "table.h"
#include "table_composer.h"

namespace tablejoin {
namespace {

// A join whose first table has fewer rows is composed on the thread at hand: threads of their
// own would cost more to start than they could save.
constexpr std::size_t kParallelFirstRows = 256;

}  // namespace

bool compose_result(const std::vector<Registry::Id>& join_list, const Registry& tables,
                    LineSink& sink, std::size_t batch_bytes, std::size_t threads) {
  assert(!join_list.empty());
  TableComposer composer(sink, batch_bytes);
  composer.line("");
  if (!composer.ok()) return false;
  if (join_list.size() == 1) {
    // A table listed alone is written under no name, as it is stored.
    composer.table("", tables.at(join_list.front()));
    return composer.ok();
  }
  // The list of tables serves to build the join alone, and is gone before the rows come.
  const Join join = [&] {
    std::vector<const Table*> listed;
    listed.reserve(join_list.size());
    for (const Registry::Id id : join_list) listed.push_back(&tables.at(id));
    return Join(listed, Join::Filtering::chosen, threads);
  }();
  // What building the indexes freed goes back before the rows are composed beside them.
  platform::release_free_memory();
  composer.header("result", join.labels());
  if (!composer.ok()) return false;
  if (threads > 1 && join.first_rows() >= kParallelFirstRows) {
    return write_rows_in_parallel(join, threads, sink, batch_bytes);
  }
  join.for_each_row([&](const std::vector<std::string_view>& cells) {
    composer.row(cells);
    return composer.ok();
  });
  composer.hand_over();
  return composer.ok();
}

}  // namespace tablejoin
