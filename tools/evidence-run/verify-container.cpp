// evidence-run verify-container ZIP: VERIFY A CONTAINER over any container file.

#include "custody/container.hpp"
#include "subcommand.hpp"

namespace evidence_run {
namespace {

int run_verify_container(Arguments& args) {
  const std::string zip = args.positional("ZIP");
  args.finish();
  const std::string verdict = custody::verify_container(zip);
  Summary().add("container", zip).add("verdict", verdict).print();
  if (!verdict.starts_with("OK: ")) throw Failure(verdict);
  return 0;
}

}  // namespace

static const Registration kVerifyContainer{"verify-container", "ZIP", run_verify_container};

}  // namespace evidence_run
