// The Markdown tables of a document, for tests that hold a document to the code: each
// table by the first cell of its header row, each row as its cells.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zeddoc {

using Row = std::vector<std::string>;

// The texts between backticks in a cell, in order.
std::vector<std::string> CodeSpans(const std::string& cell);

// A cell's number: its first code span or its whole text, decimal or 0x hexadecimal;
// fails the running test when there is none.
unsigned long Number(const std::string& cell);

class CDocTables {
public:
    explicit CDocTables(const std::string& text);

    // The rows of the table whose header starts with that cell; none when there is no such table.
    const std::vector<Row>& Table(const std::string& header) const;

    // The row whose first cell (or its first code span) is key; null when there is none.
    const Row* Find(const std::string& header, const std::string& key) const;

private:
    std::map<std::string, std::vector<Row>> m_tables;
};

// The lines of the first fenced code block after the heading line that is exactly heading
// ("### Writing ..."), without the fences; empty when there is none.
std::vector<std::string> CodeBlockAfter(const std::string& text, const std::string& heading);

// The row of a table with at least cCells cells; fails the running test and gives a row of
// empty cells when it is missing.
const Row& RowOf(const CDocTables& clsTables, const std::string& header, const std::string& key, size_t cCells);

}  // namespace zeddoc
