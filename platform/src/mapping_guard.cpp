#include "mapping_guard.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <mutex>

namespace platform::mapping_guard {
namespace {

// The signal handler reads the slots without a lock, so each field is a lock-free atomic. A slot is
// in use while `begin` is not zero; `begin` is written last when a slot is taken and cleared first
// when it is released.
struct Slot {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<std::atomic<bool>*> changed{nullptr};
};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr std::size_t kSlots = 256;
std::array<Slot, kSlots> slots;
std::mutex slots_mutex;  // taking and releasing slots; never used by the handler
std::uintptr_t page_size = 4096;
struct sigaction previous_action {};

// Runs inside the signal handler: only async-signal-safe calls.
bool zero_fill_from(std::uintptr_t address) {
  for (Slot& slot : slots) {
    const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
    if (begin == 0) continue;
    const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
    if (address < begin || address >= end) continue;
    const std::uintptr_t page = address & ~(page_size - 1);
    void* replaced = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (replaced == MAP_FAILED) return false;
    if (std::atomic<bool>* changed = slot.changed.load(std::memory_order_acquire)) {
      changed->store(true, std::memory_order_release);
    }
    return true;
  }
  return false;
}

void on_bus_error(int signal_number, siginfo_t* info, void* context) {
  if (info != nullptr && zero_fill_from(reinterpret_cast<std::uintptr_t>(info->si_addr))) return;
  // Not an evidence mapping: hand the signal to whoever had it before us.
  if ((previous_action.sa_flags & SA_SIGINFO) != 0 && previous_action.sa_sigaction != nullptr) {
    previous_action.sa_sigaction(signal_number, info, context);
    return;
  }
  if (previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN) {
    previous_action.sa_handler(signal_number);
    return;
  }
  // The default action: the signal stays blocked until this handler returns, then ends the process
  // (a faulting instruction would also fault again).
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, nullptr);
  ::raise(signal_number);
}

void install_handler() {
  page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &previous_action);
}

}  // namespace

std::optional<std::size_t> guard(const void* begin, std::size_t length, std::atomic<bool>* changed) {
  static std::once_flag installed;
  std::call_once(installed, install_handler);
  const std::lock_guard lock(slots_mutex);
  for (std::size_t i = 0; i < kSlots; ++i) {
    Slot& slot = slots[i];
    if (slot.begin.load(std::memory_order_relaxed) != 0) continue;
    const auto first = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t last_page_end = (first + length + page_size - 1) & ~(page_size - 1);
    slot.changed.store(changed, std::memory_order_release);
    slot.end.store(last_page_end, std::memory_order_release);
    slot.begin.store(first, std::memory_order_release);
    return i;
  }
  return std::nullopt;
}

void release(std::size_t slot_index) {
  const std::lock_guard lock(slots_mutex);
  Slot& slot = slots[slot_index];
  slot.begin.store(0, std::memory_order_release);
  slot.end.store(0, std::memory_order_release);
  slot.changed.store(nullptr, std::memory_order_release);
}

}  // namespace platform::mapping_guard
