// evidence-run SUBCOMMAND ...: runs one capability of the window over a database without a screen.

#include <algorithm>
#include <chrono>
#include <charconv>
#include <cstdio>
#include <exception>
#include <map>
#include <system_error>
#include <thread>

#include "app/open_evidence.hpp"
#include "app/worker_intake.hpp"
#include "subcommand.hpp"

namespace evidence_run {
namespace {

// The usage text is a view and not a copy, so the text passed to a Registration must live as long
// as the program, as string literals do.
struct Entry {
  std::string_view usage;
  Run run = nullptr;
};

// The map is created on first use. Registrations are static objects in several source files whose
// construction order is not fixed, and a plain global map might not exist yet when the first one
// runs.
std::map<std::string_view, Entry>& registry() {
  static std::map<std::string_view, Entry> entries;
  return entries;
}

void print_usage() {
  std::fputs("usage: evidence-run SUBCOMMAND ...\n", stderr);
  // The map is ordered by name, so the list is alphabetical whatever the registration order. The
  // lengths are passed because views need not end in a null character.
  for (const auto& [name, entry] : registry()) {
    std::fprintf(stderr, "  evidence-run %.*s %.*s\n", static_cast<int>(name.size()), name.data(),
                 static_cast<int>(entry.usage.size()), entry.usage.data());
  }
}

// A bare "--" and single-dash words such as "-x" do not count as options and are taken as
// positionals.
bool is_option(std::string_view word) { return word.size() > 2 && word.substr(0, 2) == "--"; }

}  // namespace

// The first registration of a name wins, since emplace leaves an existing entry alone.
Registration::Registration(std::string_view name, std::string_view usage, Run run) {
  registry().emplace(name, Entry{usage, run});
}

// Takes the option out of the word list together with its value. When it is repeated, each
// occurrence is removed and the last value wins. The next word is the value even if it starts with
// "--".
std::optional<std::string> Arguments::option(std::string_view name) {
  std::optional<std::string> value;
  for (std::size_t i = 0; i < words_.size();) {
    if (words_[i].size() == name.size() + 2 && is_option(words_[i]) && std::string_view(words_[i]).substr(2) == name) {
      if (i + 1 >= words_.size()) throw Failure("option --" + std::string(name) + " needs a value");
      value = words_[i + 1];
      // After removing the pair the index stays put, because the following word has moved into its
      // place.
      words_.erase(words_.begin() + static_cast<std::ptrdiff_t>(i), words_.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    } else {
      ++i;
    }
  }
  return value;
}

// Like option(), but keeps each value in command-line order, for options that may be repeated.
std::vector<std::string> Arguments::options(std::string_view name) {
  std::vector<std::string> values;
  for (std::size_t i = 0; i < words_.size();) {
    if (is_option(words_[i]) && std::string_view(words_[i]).substr(2) == name) {
      if (i + 1 >= words_.size()) throw Failure("option --" + std::string(name) + " needs a value");
      values.push_back(words_[i + 1]);
      words_.erase(words_.begin() + static_cast<std::ptrdiff_t>(i), words_.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    } else {
      ++i;
    }
  }
  return values;
}

// Removes one occurrence only; a repeated flag stays in the list and is refused by finish() or
// rest().
bool Arguments::flag(std::string_view name) {
  const auto found = std::find_if(words_.begin(), words_.end(), [&](const std::string& word) {
    return is_option(word) && std::string_view(word).substr(2) == name;
  });
  if (found == words_.end()) return false;
  words_.erase(found);
  return true;
}

// Takes the first word that is not an option, so calls must follow the order of the usage text.
// The value of an option not yet taken out looks like a positional too: it must come later on the
// command line or be taken first.
std::string Arguments::positional(std::string_view what) {
  const auto found = std::find_if(words_.begin(), words_.end(), [](const std::string& word) { return !is_option(word); });
  if (found == words_.end()) throw Failure("missing " + std::string(what));
  std::string word = *found;
  words_.erase(found);
  return word;
}

// Call this last: an option still in the list at this point is one that nobody asked for.
std::vector<std::string> Arguments::rest() {
  for (const std::string& word : words_) {
    if (is_option(word)) throw Failure("unknown option " + word);
  }
  return std::exchange(words_, {});
}

void Arguments::finish() {
  if (!words_.empty()) throw Failure("unexpected argument " + words_.front());
}

// Accepts plain decimal digits only. "12" gives 12, while "", "-1", "12x" and a number beyond 64
// bits are refused.
std::uint64_t parse_count(std::string_view text, std::string_view what) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    throw Failure(std::string(what) + ": not a number: " + std::string(text));
  }
  return value;
}

Summary& Summary::add(std::string_view column, std::string value) {
  columns_.emplace_back(std::string(column), std::move(value));
  return *this;
}

Summary& Summary::add_ms(std::string_view column, double milliseconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", milliseconds);
  return add(column, std::string(text));
}

// Prints tab-separated lines, with header and values in the order the columns were added. A caller
// printing several rows turns the header off after the first.
void Summary::print(bool with_header) const {
  std::string header;
  std::string values;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (i > 0) {
      header += '\t';
      values += '\t';
    }
    header += columns_[i].first;
    values += columns_[i].second;
  }
  if (with_header) std::printf("%s\n", header.c_str());
  std::printf("%s\n", values.c_str());
}

Session::Session() : app_(app::App::create_state(dialogs_)) {}

void Session::open(const std::filesystem::path& database) {
  app::open_evidence_file(app_, database);
  // A warning is fatal only if the file was not identified; with an identified file the open goes
  // on to the two checks below.
  if (app_.warning_notice && !app_.file_identified()) throw Failure(*app_.warning_notice);
  if (app_.open_failure) throw Failure(*app_.open_failure);
  if (!app_.database_loaded()) throw Failure("could not open " + database.string());
}

search::QueryMode parse_query_mode(const std::string& text) {
  if (text == "phrase") return search::QueryMode::Phrase;
  if (text == "keywords") return search::QueryMode::KeywordList;
  if (text == "regex") return search::QueryMode::Regex;
  throw Failure("--mode: expected phrase, keywords or regex, got " + text);
}

// Plays the window's frame loop: take in worker results, run the caller's hook, then pause for 1
// ms unless an immediate repaint is wanted. If nothing is running at the start, neither the intake
// nor the hook runs.
void take_worker_results_while(app::App& app, const std::function<bool()>& running,
                               const std::function<void()>& after_frame) {
  while (running()) {
    app::take_worker_results(app);
    if (after_frame) after_frame();
    if (!app.worker_repaint.immediate) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::filesystem::path make_output_folder(const std::string& path) {
  std::error_code error;
  // A folder that already exists is not an error, so a run can reuse its output folder.
  std::filesystem::create_directories(path, error);
  if (error) throw Failure("create " + path + ": " + error.message());
  return path;
}

}  // namespace evidence_run

// Exit codes: 2 for a missing or unknown subcommand, 1 for an exception with its message on
// stderr, otherwise what the subcommand returns.
int main(int argc, char** argv) {
  using namespace evidence_run;
  if (argc < 2) {
    print_usage();
    return 2;
  }
  const auto found = registry().find(argv[1]);
  if (found == registry().end()) {
    std::fprintf(stderr, "evidence-run: unknown subcommand %s\n", argv[1]);
    print_usage();
    return 2;
  }
  try {
    // The program name and the subcommand are left out, so a subcommand sees only its own words.
    Arguments args(std::vector<std::string>(argv + 2, argv + argc));
    return found->second.run(args);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
