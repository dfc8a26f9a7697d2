// Set-up and unlock through the dispatcher, beside one raw Argon2id computation with the
// vault's parameters. Each of the two commands needs two such computations (set-up:
// the key-encryption key and the verifier; unlock: the verifier check and the
// key-encryption key), so twice the raw figure is their floor.
#include <argon2.h>
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "fixtures.h"
#include "lib.h"

namespace moravik::bench {
namespace {

const TaskSpawner kNoTasks = [](std::function<void()>) {};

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
