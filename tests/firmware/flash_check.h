// What a target's flash holds after an update, against the image and against
// what the update reported.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "firmware/firmware_image.h"
#include "firmware/isp.h"

namespace fwtest {

// Image offsets of the 128-byte blocks, counted from ImageMin (the last one
// may be shorter), whose bytes the flash (relative offsets) does not hold.
inline std::vector<uint32_t> BlocksNotOnFlash(const std::vector<uint8_t>& flash, const firmware::FirmwareImage& img) {
  std::vector<uint32_t> bad;
  const uint32_t min = img.ImageMin(), length = img.ImageEnd() - min;
  for (uint32_t rel = 0; rel < length; rel += 128) {
    const uint32_t n = std::min<uint32_t>(128, length - rel);
    if (rel + n > flash.size() || !std::equal(img.data() + min + rel, img.data() + min + rel + n, flash.begin() + rel))
      bad.push_back(min + rel);
  }
  return bad;
}

inline std::string Offsets(const std::vector<uint32_t>& v) {
  std::string s = "{";
  for (uint32_t o : v) {
    char b[16];
    std::snprintf(b, sizeof b, " 0x%X", static_cast<unsigned>(o));
    s += b;
  }
  return s + " }";
}

// A finished update may leave blocks unverified, but it must name every block
// the flash does not hold, and its counts must add up to those names.
inline ::testing::AssertionResult ReportAgreesWithFlash(const firmware::IspReport& rep,
                                                        const std::vector<uint8_t>& flash,
                                                        const firmware::FirmwareImage& img) {
  const firmware::IspProgress& p = rep.progress;
  if (rep.result != firmware::IspResult::Done) return ::testing::AssertionFailure() << "the update did not finish";
  if (p.blocksVerified + p.blocksGivenUp != p.blocksTotal || p.blocksGivenUp != rep.unverifiedBlocks.size())
    return ::testing::AssertionFailure() << p.blocksVerified << " verified + " << p.blocksGivenUp << " given up of "
                                         << p.blocksTotal << ", unverified " << Offsets(rep.unverifiedBlocks);
  std::vector<uint32_t> unnamed;
  for (uint32_t o : BlocksNotOnFlash(flash, img))
    if (std::find(rep.unverifiedBlocks.begin(), rep.unverifiedBlocks.end(), o) == rep.unverifiedBlocks.end())
      unnamed.push_back(o);
  if (!unnamed.empty())
    return ::testing::AssertionFailure() << "the flash does not hold the blocks at " << Offsets(unnamed)
                                         << ", which the update counted as verified";
  return ::testing::AssertionSuccess();
}

}  // namespace fwtest
