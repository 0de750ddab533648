#pragma once
// The pieces every evidence-run subcommand shares: registration, argument reading, the summary
// row, and a session that opens evidence exactly as the window does.
//
// A subcommand is a function in a file of its own, registered with a static Registration:
//
//   namespace { int run_search(evidence_run::Arguments& args) { ... } }
//   static const evidence_run::Registration kSearch{"search", "DATABASE OUTDIR --query TEXT", run_search};
//
// It prints a tab-separated header row and one value row on stdout (Summary) and returns 0; on
// failure it throws Failure (or returns fail(...)), which prints the error on stderr and exits 1.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "support/scripted_file_dialogs.hpp"

namespace evidence_run {

// A subcommand's failure: the text goes to stderr and the tool exits 1.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The command line after the subcommand's name: positional words and options. An option is a word
// starting with "--"; it takes the next word as its value when asked for a value.
class Arguments {
 public:
  explicit Arguments(std::vector<std::string> words) : words_(std::move(words)) {}

  // The value of `--name VALUE` (the last one given), or nothing. Taken out of the list.
  std::optional<std::string> option(std::string_view name);
  // Every value of a repeatable `--name VALUE`, in order. Taken out of the list.
  std::vector<std::string> options(std::string_view name);
  // Whether `--name` was given. Taken out of the list.
  bool flag(std::string_view name);
  // The next positional word; throws Failure naming `what` when there is none.
  std::string positional(std::string_view what);
  // Every positional word left. Fails on any word starting with "--" (an unknown option).
  std::vector<std::string> rest();
  // Fails when anything was not taken (an unknown option or a stray word).
  void finish();

 private:
  std::vector<std::string> words_;
};

// Parses a decimal unsigned number or throws Failure naming the option.
std::uint64_t parse_count(std::string_view text, std::string_view what);

// --mode: "phrase", "keywords" or "regex"; throws Failure otherwise.
search::QueryMode parse_query_mode(const std::string& text);

// Frames of the worker intake as the window runs them, while `running` holds; `after_frame` runs
// after each frame's intake. A frame without messages waits a millisecond before the next.
void take_worker_results_while(app::App& app, const std::function<bool()>& running,
                               const std::function<void()>& after_frame = {});

// The tab-separated summary: header row then value row, in the order the columns were added.
class Summary {
 public:
  Summary& add(std::string_view column, std::string value);
  Summary& add(std::string_view column, std::uint64_t value) { return add(column, std::to_string(value)); }
  Summary& add(std::string_view column, bool value) { return add(column, std::string(value ? "true" : "false")); }
  Summary& add(std::string_view column, const char* value) { return add(column, std::string(value)); }
  // Milliseconds with three fraction digits.
  Summary& add_ms(std::string_view column, double milliseconds);
  // Prints the header row (unless asked not to, for a further row of the same table) and the values.
  void print(bool with_header = true) const;

 private:
  std::vector<std::pair<std::string, std::string>> columns_;
};

// An App as the window builds it (settings, custody log with a new session id), with dialogs that
// answer from a script. The output folder is created when given.
class Session {
 public:
  Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  app::App& app() { return app_; }
  test_support::ScriptedFileDialogs& dialogs() { return dialogs_; }

  // Opens the file through the window's open; throws Failure with the open's own error text when
  // the file is not a database or did not enumerate.
  void open(const std::filesystem::path& database);

 private:
  test_support::ScriptedFileDialogs dialogs_;
  app::App app_;
};

// Creates the folder (and its parents) or throws Failure.
std::filesystem::path make_output_folder(const std::string& path);

using Run = int (*)(Arguments& args);

// Registers a subcommand at program start.
struct Registration {
  Registration(std::string_view name, std::string_view usage, Run run);
};

}  // namespace evidence_run
