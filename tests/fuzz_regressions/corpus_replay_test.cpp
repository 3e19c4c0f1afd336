// Every seed input of every fuzz target, and every input the long runs kept,
// goes through its harness, so that the harnesses' invariants are checked in
// every build, not only by the fuzzers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "harness/harnesses.h"

namespace {

using Harness = int (*)(const uint8_t*, std::size_t);

struct Target {
  const char* name;
  Harness run;
};

const Target kTargets[] = {
    {"fuzz_receive", qor::fuzz::FuzzReceive},
    {"fuzz_parse_hex_bytes", qor::fuzz::FuzzParseHexBytes},
    {"fuzz_load_hex", qor::fuzz::FuzzLoadHex},
    {"fuzz_trigger_level", qor::fuzz::FuzzTriggerLevel},
    {"fuzz_log_file", qor::fuzz::FuzzLogFile},
};

void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }

std::vector<std::filesystem::path> Inputs(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::is_directory(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

void Replay(const Target& target, const std::vector<std::filesystem::path>& inputs) {
  for (const auto& path : inputs) {
    SCOPED_TRACE(path.string());
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A broken invariant aborts with a message naming it.
    EXPECT_EQ(target.run(bytes.data(), bytes.size()), 0);
  }
}

class CorpusReplay : public testing::TestWithParam<Target> {};

TEST_P(CorpusReplay, EverySeedKeepsTheInvariants) {
  const std::vector<std::filesystem::path> seeds = Inputs(std::filesystem::path(QOR_FUZZ_CORPUS_DIR) / GetParam().name);
  ASSERT_GE(seeds.size(), 3u) << "seed corpus of " << GetParam().name << " is missing";
  Replay(GetParam(), seeds);
}

// What the long fuzzing runs kept (fuzz/found/), in the ordinary build: a
// change that breaks an invariant on one of these inputs shows here.
TEST_P(CorpusReplay, EveryKeptInputKeepsTheInvariants) {
  const std::vector<std::filesystem::path> kept = Inputs(std::filesystem::path(QOR_FUZZ_FOUND_DIR) / GetParam().name);
  if (kept.empty()) GTEST_SKIP() << "no kept inputs for " << GetParam().name;
  Replay(GetParam(), kept);
}

INSTANTIATE_TEST_SUITE_P(FuzzTargets, CorpusReplay, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace
