#include "crypto/argon2_memory.h"

#include <argon2.h>
#include <sys/mman.h>

#include <atomic>

#include "crypto/secret.h"

namespace moravik {
namespace {

// Transparent huge pages are 2 MiB here; a block that starts on that boundary can be backed by
// them, which makes its first touch ten page faults instead of five thousand.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

thread_local Argon2Memory* t_innermost = nullptr;

std::atomic<std::uint64_t> g_blocks_mapped{0};
std::atomic<std::uint64_t> g_blocks_live{0};
std::atomic<std::uintptr_t> g_last_block{0};

}  // namespace

Argon2Memory::Argon2Memory() : outer_(t_innermost) {
  t_innermost = this;
}

Argon2Memory::~Argon2Memory() {
  if (lent_) wipe_memory(block_, block_size_);
  unmap();
  t_innermost = outer_;
}

bool Argon2Memory::active() {
  return t_innermost != nullptr;
}

bool Argon2Memory::map(std::size_t bytes) {
  // Map a huge page more than asked, then give back the ends so that the block starts on a
  // huge-page boundary.
  const std::size_t span = bytes + kHugePage;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return false;
  // Pointers are moved by offsets from `raw`, never made from integers, so that the
  // compiler keeps knowing where they point.
  auto* const base = static_cast<std::uint8_t*>(raw);
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::size_t head = ((start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1}) - start;
  if (head > 0) munmap(base, head);
  const std::size_t tail = span - head - bytes;
  if (tail > 0) munmap(base + head + bytes, tail);
  block_ = base + head;
  block_size_ = bytes;
  // Advice only: without huge pages the block still works, with slower first touches.
  madvise(block_, block_size_, MADV_HUGEPAGE);
  g_blocks_mapped.fetch_add(1, std::memory_order_relaxed);
  g_blocks_live.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void Argon2Memory::unmap() {
  if (block_ == nullptr) return;
  munmap(block_, block_size_);
  block_ = nullptr;
  block_size_ = 0;
  g_blocks_live.fetch_sub(1, std::memory_order_relaxed);
}

int Argon2Memory::allocate(std::uint8_t** memory, std::size_t bytes) {
  Argon2Memory* self = t_innermost;
  if (self == nullptr || self->lent_ || bytes == 0) return ARGON2_MEMORY_ALLOCATION_ERROR;
  if (bytes > self->block_size_) {
    // A verifier with larger costs than the last computation: the old block was wiped when
    // libargon2 gave it back, so it can go at once.
    self->unmap();
    if (!self->map(bytes)) return ARGON2_MEMORY_ALLOCATION_ERROR;
  }
  self->lent_ = true;
  g_last_block.store(reinterpret_cast<std::uintptr_t>(self->block_), std::memory_order_relaxed);
  *memory = self->block_;
  return ARGON2_OK;
}

void Argon2Memory::release(std::uint8_t* memory, std::size_t /*bytes*/) {
  Argon2Memory* self = t_innermost;
  if (self != nullptr && memory == self->block_) self->lent_ = false;
}

Argon2MemoryStats argon2_memory_stats() {
  return {g_blocks_mapped.load(std::memory_order_relaxed), g_blocks_live.load(std::memory_order_relaxed),
          g_last_block.load(std::memory_order_relaxed)};
}

}  // namespace moravik
