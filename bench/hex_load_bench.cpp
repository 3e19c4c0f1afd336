// Loading an Intel HEX file into the 2 MiB firmware image, against srec_cat
// converting the same file to a binary image (the reference), in one run.
//
//   bench_hex_load --hex=FILE [--srec-cat=PATH] [benchmark options]
//
// Before timing, both are run once and their results compared: the loader must
// accept the file (result 0) and every byte srec_cat writes must equal the
// image byte at the same offset. srec_cat is started as a child process and
// timed by the wall clock, start-up included; so is the loader (wall time of
// LoadHexFile, file reading included).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "firmware/firmware_image.h"

extern char** environ;

namespace {

std::string g_hexFile;
std::string g_srecCat = "srec_cat";
std::string g_outFile;

int RunSrecCat() {
  // -disable-sequence-warnings and -redundant-bytes=ignore: the file repeats
  // the loader's address space with the same bytes, which srec_cat would
  // otherwise report byte by byte.
  std::vector<std::string> args = {g_srecCat, "-disable-sequence-warnings", g_hexFile, "-intel",
                                   "-redundant-bytes=ignore", "-o", g_outFile, "-binary"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, g_srecCat.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::uintmax_t HexSize() {
  std::error_code ec;
  const auto n = std::filesystem::file_size(g_hexFile, ec);
  return ec ? 0 : n;
}

void BM_LoadHexFile(benchmark::State& state) {
  auto image = std::make_unique<firmware::FirmwareImage>();
  for (auto _ : state) {
    const int r = image->LoadHexFile(g_hexFile);
    if (r != firmware::kHexOk) {
      state.SkipWithError("the loader refused the file");
      break;
    }
    benchmark::DoNotOptimize(image->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * HexSize()));
}
BENCHMARK(BM_LoadHexFile)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SrecCat(benchmark::State& state) {
  for (auto _ : state) {
    if (RunSrecCat() != 0) {
      state.SkipWithError("srec_cat failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * HexSize()));
}
BENCHMARK(BM_SrecCat)->UseRealTime()->Unit(benchmark::kMillisecond);

// Both tools agree on the file before anything is timed.
bool CheckAgreement() {
  auto image = std::make_unique<firmware::FirmwareImage>();
  const int r = image->LoadHexFile(g_hexFile);
  if (r != firmware::kHexOk) {
    std::fprintf(stderr, "bench_hex_load: the loader returned %d for %s\n", r, g_hexFile.c_str());
    return false;
  }
  if (RunSrecCat() != 0) {
    std::fprintf(stderr, "bench_hex_load: %s failed on %s\n", g_srecCat.c_str(), g_hexFile.c_str());
    return false;
  }
  std::ifstream in(g_outFile, std::ios::binary);
  const std::vector<char> bin((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bin.empty() || bin.size() > image->size() ||
      std::memcmp(bin.data(), image->data(), bin.size()) != 0) {
    std::fprintf(stderr, "bench_hex_load: srec_cat's %zu bytes differ from the loaded image\n", bin.size());
    return false;
  }
  std::fprintf(stderr, "bench_hex_load: %s: %ju bytes of text; image end 0x%X; srec_cat agrees on %zu bytes\n",
               g_hexFile.c_str(), HexSize(), image->ImageEnd(), bin.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--hex=", 6) == 0) g_hexFile = argv[i] + 6;
    else if (std::strncmp(argv[i], "--srec-cat=", 11) == 0) g_srecCat = argv[i] + 11;
    else rest.push_back(argv[i]);
  }
  if (g_hexFile.empty()) {
    std::fprintf(stderr, "usage: bench_hex_load --hex=FILE [--srec-cat=PATH] [benchmark options]\n");
    return 2;
  }
  char dir[] = "/tmp/bench_hex_load.XXXXXX";
  if (!mkdtemp(dir)) return 1;
  g_outFile = std::string(dir) + "/out.bin";
  int code = 1;
  if (CheckAgreement()) {
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    code = 0;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return code;
}
