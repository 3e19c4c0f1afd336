// The interface texts and positions that change with the language.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "app/core/controls.h"

namespace app {

enum Language : uint8_t { Chinese = 0, English = 1 };

// Applies the language set for the given language, row by row, deriving the
// tops that follow other controls from the values set in the same pass.
void ApplyLanguage(Controls& c, uint8_t language);

// Texts written while the program runs, in both languages.
struct RuntimeText {
  const char* chinese;
  const char* english;
  const char* operator()(uint8_t language) const { return language == English ? english : chinese; }
};
inline constexpr RuntimeText kConnectedText{"已連線 ...", "Connecting ..."};
// The chart's export actions (context menu entries and save dialog titles).
inline constexpr RuntimeText kSaveRunCsvText{"將記錄存成 CSV…", "Save run as CSV…"};
inline constexpr RuntimeText kSaveChartPngText{"將圖表存成 PNG…", "Save chart as PNG…"};

}  // namespace app
