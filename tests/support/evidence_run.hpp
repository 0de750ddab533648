#pragma once
// Runs build/bin/evidence-run for a test and reads its summary: the header row and the value rows,
// each row a map from column name to value.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_tool.hpp"

namespace test_support {

struct EvidenceRunResult {
  int exit_code = -1;
  std::vector<std::map<std::string, std::string>> rows;
  std::string standard_error;
};

inline std::vector<std::string> split_tab_row(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
    cells.push_back(line.substr(start, tab - start));
  }
  cells.push_back(line.substr(start));
  return cells;
}

inline std::filesystem::path evidence_run_program() {
  const char* bin = std::getenv("TARNWICK_BIN_DIR");
  return std::filesystem::path(bin != nullptr ? bin : "bin") / "evidence-run";
}

// evidence-run with these arguments (the subcommand first).
inline EvidenceRunResult run_evidence_run(std::vector<std::string> arguments,
                                          std::chrono::milliseconds timeout = std::chrono::minutes(5)) {
  const platform::ProcessOutput out = run_tool(std::filesystem::absolute(evidence_run_program()), std::move(arguments), timeout);
  EvidenceRunResult result{out.exit_code, {}, out.standard_error};
  std::istringstream lines(out.standard_output);
  std::string line;
  if (!std::getline(lines, line)) return result;
  const std::vector<std::string> columns = split_tab_row(line);
  while (std::getline(lines, line)) {
    const std::vector<std::string> cells = split_tab_row(line);
    std::map<std::string, std::string> row;
    for (std::size_t i = 0; i < columns.size() && i < cells.size(); ++i) row[columns[i]] = cells[i];
    result.rows.push_back(std::move(row));
  }
  return result;
}

}  // namespace test_support
