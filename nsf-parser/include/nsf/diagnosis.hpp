#pragma once
// Why a database did not open or enumerate: the chain of structures the reader walks, each with a
// verdict and a sentence, and a census of the note records still found in the raw bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "nsf/database.hpp"

namespace nsf {

enum class CheckVerdict : std::uint8_t { Present = 0, Damaged = 1, NotReached = 2 };

struct DiagnosisCheck {
  std::string label;
  std::string detail;
  CheckVerdict verdict = CheckVerdict::NotReached;
};

inline constexpr std::uint64_t census_limit_bytes = 67'108'864;

struct OpenDiagnosis {
  bool enumerated = false;
  std::uint64_t notes_resolved = 0;
  std::vector<DiagnosisCheck> checks;  // always six
  std::uint64_t file_length = 0;
  std::uint64_t census_positions = 0;
  std::uint64_t census_valid = 0;
  bool census_capped = false;
};

// Never fails; reads the bytes only.
OpenDiagnosis diagnose_open_failure(Bytes bytes);

}  // namespace nsf
