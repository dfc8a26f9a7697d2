// Set-up and unlock through the dispatcher, beside one raw Argon2id computation with the
// vault's parameters and one first touch of a fresh 19 MiB block. Each of the two commands
// needs two such computations (set-up: the key-encryption key and the verifier; unlock: the
// verifier check and the key-encryption key) on one block that goes back to the system
// afterwards, so twice the raw figure plus one first touch is their floor.
#include <argon2.h>
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "app/setup.h"
#include "dispatch.h"
#include "fixtures.h"

namespace moravik::bench {
namespace {

Reply invoke(AppState& state, std::string_view name, std::string_view args) {
  Reply reply;
  dispatch(
      state, name, args, [&reply](Reply r) { reply = std::move(r); }, kNoTasks);
  return reply;
}

std::string password_args() {
  std::string args = "{\"password\":\"";
  args.append(kPassword).append("\"}");
  return args;
}

void BM_Argon2idRaw(benchmark::State& state) {
  std::array<std::uint8_t, 16> salt{};
  salt.fill(7);
  std::array<std::uint8_t, 32> out{};
  for (auto _ : state) {
    // m=19456 KiB, t=2, p=1: the vault's parameters.
    const int rc = argon2id_hash_raw(2, 19456, 1, kPassword.data(), kPassword.size(), salt.data(),
                                     salt.size(), out.data(), out.size());
    if (rc != ARGON2_OK) state.SkipWithError(argon2_error_message(rc));
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Argon2idRaw)->Unit(benchmark::kMillisecond);

// A fresh block as the vault maps it (aligned to and advised for huge pages), written once.
void BM_FirstTouch19MiB(benchmark::State& state) {
  constexpr std::size_t kBytes = std::size_t{19456} * 1024;
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  for (auto _ : state) {
    void* raw = mmap(nullptr, kBytes + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
      state.SkipWithError("mmap failed");
      break;
    }
    auto* block =
        reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(raw) + kHuge - 1) & ~(kHuge - 1));
    madvise(block, kBytes, MADV_HUGEPAGE);
    std::memset(block, 0x5a, kBytes);
    benchmark::DoNotOptimize(block);
    munmap(raw, kBytes + kHuge);
  }
}
BENCHMARK(BM_FirstTouch19MiB)->Unit(benchmark::kMillisecond);

void BM_SetupDispatch(benchmark::State& state) {
  TempFolder folder;
  auto app = setup_app_state(folder.path());
  if (!app) die(app.error().message, app.error().detail);
  const std::string args = password_args();
  for (auto _ : state) {
    Reply reply = invoke(**app, "setup_master_password", args);
    state.PauseTiming();
    if (!reply.ok) state.SkipWithError(reply.body.c_str());
    // Back to "no password set" for the next round.
    if (!invoke(**app, "wipe_all_data", "{}").ok) state.SkipWithError("wipe failed");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SetupDispatch)->Unit(benchmark::kMillisecond);

void BM_UnlockDispatch(benchmark::State& state) {
  TempFolder folder;
  auto app = setup_app_state(folder.path());
  if (!app) die(app.error().message, app.error().detail);
  const std::string args = password_args();
  if (!invoke(**app, "setup_master_password", args).ok) die("set-up", "failed");
  for (auto _ : state) {
    Reply reply = invoke(**app, "unlock", args);
    if (!reply.ok) state.SkipWithError(reply.body.c_str());
    benchmark::DoNotOptimize(reply.body.data());
  }
}
BENCHMARK(BM_UnlockDispatch)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace moravik::bench
