#pragma once
// Diagnostic events and spans the PST library emits (level, name, message, named fields). Nothing
// in the program consumes them; a test installs a sink on its own thread to observe them.

#include <string>
#include <utility>
#include <vector>

namespace pst {

enum class DiagnosticLevel { Error, Warning, Info };
enum class DiagnosticKind { Event, SpanEnter, SpanExit };

struct DiagnosticEvent {
  DiagnosticKind kind = DiagnosticKind::Event;
  DiagnosticLevel level = DiagnosticLevel::Info;
  std::string name;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
};

class DiagnosticSink {
 public:
  virtual ~DiagnosticSink() = default;
  virtual void record(const DiagnosticEvent& event) = 0;
};

// Installs `sink` for the calling thread while the object lives; the previous sink comes back after.
class ScopedDiagnosticSink {
 public:
  explicit ScopedDiagnosticSink(DiagnosticSink& sink);
  ~ScopedDiagnosticSink();
  ScopedDiagnosticSink(const ScopedDiagnosticSink&) = delete;
  ScopedDiagnosticSink& operator=(const ScopedDiagnosticSink&) = delete;

 private:
  DiagnosticSink* previous_;
};

void emit_diagnostic(DiagnosticEvent event);

// Marks the extent of an operation: an enter record when made, an exit record when destroyed.
class DiagnosticSpan {
 public:
  DiagnosticSpan(DiagnosticLevel level, std::string name);
  ~DiagnosticSpan();
  DiagnosticSpan(const DiagnosticSpan&) = delete;
  DiagnosticSpan& operator=(const DiagnosticSpan&) = delete;

 private:
  DiagnosticLevel level_;
  std::string name_;
};

}  // namespace pst
