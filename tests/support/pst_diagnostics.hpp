#pragma once
// Records the PST library's diagnostic events on the calling thread while it lives.

#include <string>
#include <vector>

#include "pst/diagnostics.hpp"

namespace test_support {

class DiagnosticRecorder final : public pst::DiagnosticSink {
 public:
  DiagnosticRecorder() : scope_(*this) {}
  void record(const pst::DiagnosticEvent& event) override {
    if (event.kind == pst::DiagnosticKind::Event) {
      events.push_back(event);
    } else if (event.kind == pst::DiagnosticKind::SpanEnter) {
      spans.push_back(event.name);
    }
  }
  std::vector<pst::DiagnosticEvent> events;
  std::vector<std::string> spans;  // names of the spans entered, in order

 private:
  pst::ScopedDiagnosticSink scope_;
};

}  // namespace test_support
