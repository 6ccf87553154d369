/*
 * Splits Markdown text into tables kept in a map and hands out rows, code spans and numbers for
 * tests to compare. The constructor parses once; Table, Find and RowOf then look rows up, and what
 * they return from the map stays valid as long as the CDocTables object does. Number and RowOf
 * record a test failure without stopping the test, so they still return a value to go on with.
 */
#include "DocTables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace zeddoc {

namespace {

std::string Trim(const std::string& s)
{
    size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

std::vector<std::string> CodeSpans(const std::string& cell)
{
    std::vector<std::string> spans;
    size_t open = cell.find('`');
    while (open != std::string::npos) {
        size_t close = cell.find('`', open + 1);
        // An unpaired backtick ends the scan: "`a` or `b" gives just "a".
        if (close == std::string::npos) break;
        spans.push_back(cell.substr(open + 1, close - open - 1));
        open = cell.find('`', close + 1);
    }
    return spans;
}

unsigned long Number(const std::string& cell)
{
    std::vector<std::string> spans = CodeSpans(cell);
    std::string text = spans.empty() ? cell : spans[0];
    char* pEnd = nullptr;
    // Base 0 reads "0x10" as 16 and "010" as octal 8; text after the digits is ignored.
    unsigned long value = std::strtoul(text.c_str(), &pEnd, 0);
    EXPECT_NE(text.c_str(), pEnd) << "no number in \"" << cell << "\"";
    return value;
}

CDocTables::CDocTables(const std::string& text)
{
    std::istringstream lines(text);
    std::string line;
    std::vector<Row>* pTable = nullptr;
    while (std::getline(lines, line)) {
        line = Trim(line);
        // Such a line must stand between two tables, or the second header would be read as a row
        // of the first.
        if (line.empty() || line[0] != '|') {
            pTable = nullptr;
            continue;
        }
        Row cells;
        std::istringstream parts(line.substr(1));
        std::string cell;
        while (std::getline(parts, cell, '|')) cells.push_back(Trim(cell));
        if (!cells.empty() && cells.back().empty()) cells.pop_back();
        if (pTable == nullptr) {
            pTable = &m_tables[cells.empty() ? "" : cells[0]];
            // A later table with the same first header cell replaces the rows of the earlier one.
            pTable->clear();
        } else if (!cells.empty() && cells[0].find("---") == std::string::npos) {
            // Stored rows have at least one cell, so Find can read row[0] unchecked.
            pTable->push_back(cells);
        }
    }
}

const std::vector<Row>& CDocTables::Table(const std::string& header) const
{
    static const std::vector<Row> none;
    auto it = m_tables.find(header);
    return it == m_tables.end() ? none : it->second;
}

const Row* CDocTables::Find(const std::string& header, const std::string& key) const
{
    for (const Row& row : Table(header)) {
        std::vector<std::string> spans = CodeSpans(row[0]);
        if (row[0] == key || (!spans.empty() && spans[0] == key)) return &row;
    }
    return nullptr;
}

std::vector<std::string> CodeBlockAfter(const std::string& text, const std::string& heading)
{
    std::vector<std::string> block;
    std::istringstream lines(text);
    std::string line;
    bool bHeading = false, bInside = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!bHeading) {
            bHeading = line == heading;
        } else if (!bInside) {
            if (!line.empty() && line[0] == '#') break;  // the section has no code block
            // The opening fence may carry a language name after the backticks; the closing one
            // must be exactly three.
            bInside = line.compare(0, 3, "```") == 0;
        } else if (line == "```") {
            break;
        } else {
            block.push_back(line);
        }
    }
    return block;
}

const Row& RowOf(const CDocTables& clsTables, const std::string& header, const std::string& key, size_t cCells)
{
    // Static, because a reference to it is returned; callers may index its cells 0 to 7.
    static const Row empty(8);
    const Row* pRow = clsTables.Find(header, key);
    EXPECT_NE(nullptr, pRow) << "no row " << key << " in the table " << header;
    if (pRow == nullptr) return empty;
    EXPECT_GE(pRow->size(), cCells) << "row " << key;
    return pRow->size() >= cCells ? *pRow : empty;
}

}  // namespace zeddoc
