#include "pst/diagnostics.hpp"

namespace pst {
namespace {
thread_local DiagnosticSink* current_sink = nullptr;
}  // namespace

ScopedDiagnosticSink::ScopedDiagnosticSink(DiagnosticSink& sink) : previous_(current_sink) { current_sink = &sink; }
ScopedDiagnosticSink::~ScopedDiagnosticSink() { current_sink = previous_; }

void emit_diagnostic(DiagnosticEvent event) {
  if (current_sink != nullptr) current_sink->record(event);
}

DiagnosticSpan::DiagnosticSpan(DiagnosticLevel level, std::string name) : level_(level), name_(std::move(name)) {
  emit_diagnostic({DiagnosticKind::SpanEnter, level_, name_, {}, {}});
}

DiagnosticSpan::~DiagnosticSpan() { emit_diagnostic({DiagnosticKind::SpanExit, level_, name_, {}, {}}); }

}  // namespace pst
