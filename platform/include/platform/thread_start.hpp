#pragma once
// Starting a thread when the system may refuse one (a limit on threads or processes, no memory for
// a stack). std::thread reports the refusal by throwing std::system_error, which would end the
// program if it reached the top of a frame or of a worker; here it is an error value carrying the
// system's own text, for the caller to turn into the failure of the job it was starting.

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/result.hpp"

namespace platform {

// `body` running on a new thread, which the caller joins; the system's text when no thread starts.
// A refused body is destroyed with everything it owns, so a job's sender closes its channel.
template <class Body>
base::Result<std::thread, std::string> start_thread(Body&& body) {
  try {
    return std::thread(std::forward<Body>(body));
  } catch (const std::system_error& error) {
    return base::fail(std::string(error.what()));
  }
}

// The same for a thread that runs on its own and is never joined.
template <class Body>
base::Status<std::string> start_detached_thread(Body&& body) {
  base::Result<std::thread, std::string> started = start_thread(std::forward<Body>(body));
  if (!started.ok()) return base::fail(started.error());
  started->detach();
  return base::Done{};
}

}  // namespace platform
