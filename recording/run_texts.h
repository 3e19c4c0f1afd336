// Texts the recording writes into the window while it runs, in both interface
// languages (index 0 Chinese, 1 English).
#pragma once

namespace recording::text {

using Pair = const char* const[2];

inline constexpr Pair kStart = {"開始", "Start"};
inline constexpr Pair kStop = {"停止", "Stop"};
inline constexpr Pair kRecording = {"記錄中 .....", "Recording ....."};
inline constexpr Pair kWaitingForTrigger = {"等待觸發 ...", "Waiting for trigger..."};
// The run goes on while its record file cannot be written; its lines wait.
inline constexpr Pair kLogNotWritable = {"記錄檔無法寫入 ...", "Cannot write the file ..."};
inline constexpr const char* kIdle = "...";

// Captions of the two notebook pages that mean continuous mode.
inline constexpr const char* kContinuousPage = "Continuous Mode";
inline constexpr const char* kContinuousPageChinese = "連續記錄模式";

inline const char* pick(Pair& texts, int uiLanguage) { return texts[uiLanguage == 0 ? 0 : 1]; }

}  // namespace recording::text
