// Argon2's working memory, kept out of the allocator. Set-up and unlock each compute Argon2
// twice with 19 MiB; from malloc, each block stayed in the heap of whichever worker thread ran
// it (hundreds of MiB after a few unlocks), and each fresh block cost a first touch as slow as
// a hash. Here one mapped block serves every computation made while an Argon2Memory lives on
// the thread, and goes back to the system when it ends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace moravik {

class Argon2Memory {
 public:
  Argon2Memory();
  // Unmaps the block. libargon2 wipes it after each computation; a block it never gave back
  // (a computation that failed halfway) is wiped here first.
  ~Argon2Memory();
  Argon2Memory(const Argon2Memory&) = delete;
  Argon2Memory& operator=(const Argon2Memory&) = delete;

  // Whether one lives on the calling thread.
  static bool active();

  // libargon2's allocation callbacks: they serve the innermost Argon2Memory of the calling
  // thread (libargon2 allocates on the thread that called it, before any lane threads).
  static int allocate(std::uint8_t** memory, std::size_t bytes);
  static void release(std::uint8_t* memory, std::size_t bytes);

 private:
  bool map(std::size_t bytes);
  void unmap();

  Argon2Memory* outer_;
  std::uint8_t* mapping_ = nullptr;  // what mmap gave, larger than the block by the alignment
  std::size_t mapping_size_ = 0;
  std::uint8_t* block_ = nullptr;  // aligned for huge pages
  std::size_t block_size_ = 0;
  bool lent_ = false;
};

// Counters for tests and benchmarks: blocks mapped since start, blocks mapped now, and the
// address of the last block handed to Argon2.
struct Argon2MemoryStats {
  std::uint64_t blocks_mapped = 0;
  std::uint64_t blocks_live = 0;
  std::uintptr_t last_block = 0;
};
Argon2MemoryStats argon2_memory_stats();

}  // namespace moravik
