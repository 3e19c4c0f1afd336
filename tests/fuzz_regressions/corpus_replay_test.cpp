// Every seed input of every fuzz target goes through its harness, so that the
// harnesses' invariants are checked in every build, not only by the fuzzers.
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

std::vector<std::filesystem::path> Seeds(const char* target) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(QOR_FUZZ_CORPUS_DIR) / target))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

class CorpusReplay : public testing::TestWithParam<Target> {};

TEST_P(CorpusReplay, EverySeedKeepsTheInvariants) {
  const std::vector<std::filesystem::path> seeds = Seeds(GetParam().name);
  ASSERT_GE(seeds.size(), 3u) << "seed corpus of " << GetParam().name << " is missing";
  for (const auto& path : seeds) {
    SCOPED_TRACE(path.string());
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A broken invariant aborts with a message naming it.
    EXPECT_EQ(GetParam().run(bytes.data(), bytes.size()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(FuzzTargets, CorpusReplay, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace
