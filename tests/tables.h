// Building tables from lines and reading them back as text, for the engine's tests.

#ifndef TABLEJOIN_TESTS_TABLES_H_
#define TABLEJOIN_TESTS_TABLES_H_

#include <sstream>
#include <string>
#include <vector>

#include "table.h"

namespace tablejoin::testing {

// The table's text form, as operator<< writes it.
inline std::string text_of(const Table& table) {
  std::ostringstream out;
  out << table;
  return out.str();
}

// A table read from a header line and row lines, as the program reads a block.
inline Table make(const std::string& header, const std::vector<std::string>& rows) {
  Table table(header);
  for (const std::string& row : rows) table.add_row(row, ",");
  return table;
}

}  // namespace tablejoin::testing

#endif  // TABLEJOIN_TESTS_TABLES_H_
