/*
 * Two constant tables drive the language change: one gives controls their positions and captions
 * in both languages, the other names controls whose top is copied from another control.
 * ApplyLanguage walks the first table once, writes a row's values into the Controls it is given
 * and then applies that control's follow rules. A follower reads its leader's top at that moment,
 * so the order of the rows matters.
 */
#include "app/core/language.h"

namespace app {

namespace {

// One row of the language set: nullopt leaves the property alone.
struct Row {
  const char* control;
  // In these arrays index 0 is the Chinese value and index 1 the English one.
  std::optional<int> left[2];
  std::optional<int> top[2];
  const char* caption[2];  // nullptr leaves the caption alone
};

constexpr std::nullopt_t no = std::nullopt;

// A leader's row must stand before the rows that follow it, or the follower copies the top left
// from the previous language. Chains work the same way: in English Label2 gets 189, Label4 copies
// it, and OneShootData1 then copies it from Label4.
const Row kRows[] = {
    {"Label8", {no, no}, {no, no}, {"QOR 壓力資料紀錄程式", "QOR Datalogger"}},
    {"Label9", {no, no}, {no, no}, {"請接上資料線後，關閉KTR18，重新開啟KTR18", "Please connect the data line to the computer"}},
    {"Label6", {1, 81}, {129, 121}, {"", "Turn off KTR18 then turn on again"}},
    {"Label10", {no, no}, {121, 145}, {"連線中 ...", "Wating for Connection ......."}},
    {"Label11", {193, 235}, {201, 230}, {"選擇單位：", "Unit:"}},
    {"UnitSelComboBox", {no, no}, {no, no}, {nullptr, nullptr}},
    {"Label12", {194, 235}, {no, no}, {"最大壓力範圍：", "Max. pressure range:"}},
    {"MaxBar1", {329, 427}, {no, no}, {nullptr, nullptr}},
    {"Button2", {no, no}, {no, no}, {"進入程式", "Enter"}},
    {"ButtonEXIT", {no, no}, {no, no}, {"離開", "Exit"}},
    {"Label7", {no, no}, {no, no}, {"儲存檔名", "File Name"}},
    {"Label1", {no, no}, {103, 103}, {"壓力單位：", "Pressure unit:"}},
    {"LabelUnit", {1032, 1065}, {no, no}, {nullptr, nullptr}},
    {"Label3", {no, no}, {146, 146}, {"最大壓力範圍：", "Max. range:"}},
    {"MaxBar2", {1068, 1050}, {no, no}, {nullptr, nullptr}},
    {"Label2", {no, no}, {189, 189}, {"記錄區間：", "Record period:"}},
    {"AreaSel", {1032, 1070}, {no, no}, {nullptr, nullptr}},
    {"Label4", {no, no}, {no, no}, {"觸發壓力：", "Trigger level:"}},
    {"OneShootData1", {1032, 1060}, {184, no}, {nullptr, nullptr}},
    {"LabelUnit1", {1096, 1125}, {189, no}, {nullptr, nullptr}},
    {"Label5", {no, no}, {232, 232}, {"現值：", "Current Pressure:"}},
    {"LabelNowData", {1008, 1090}, {no, no}, {nullptr, nullptr}},
    {"Label13", {no, no}, {275, 275}, {"Y軸放大比：", "Y axis zoom in/out:"}},
    {"Label14", {1048, 1110}, {no, no}, {nullptr, nullptr}},
    {"Button4", {no, no}, {no, no}, {"開始", "Start"}},
    {"ButtonMain", {no, no}, {no, no}, {"回主頁", "Back"}},
};

// Tops taken from another control's top in the same pass (plus an offset).
struct Follow {
  const char* control;
  const char* leader;
  int offset;
  // When set, the rule is skipped in Chinese, where the control keeps the top from its own row,
  // such as 184 for OneShootData1.
  bool englishOnly;
};

// With the offset of 32, Label12 and MaxBar1 land at 233 in Chinese (201 + 32) and at 262 in
// English (230 + 32). A control listed here also needs a row in kRows, since the rules are looked
// up from there.
const Follow kFollows[] = {
    {"UnitSelComboBox", "Label11", 0, false}, {"Label12", "Label11", 32, false}, {"MaxBar1", "Label11", 32, false},
    {"LabelUnit", "Label1", 0, false},        {"MaxBar2", "Label3", 0, false},   {"AreaSel", "Label2", 0, false},
    {"Label4", "Label2", 0, false},           {"LabelNowData", "Label5", 0, false}, {"Label14", "Label13", 0, false},
    {"OneShootData1", "Label4", 0, true},     {"LabelUnit1", "Label4", 0, true},
};

}  // namespace

void ApplyLanguage(Controls& c, uint8_t language) {
  // A value other than English selects the Chinese column, so the index stays within the arrays.
  const int l = language == English ? 1 : 0;
  for (const Row& row : kRows) {
    auto& ctl = c[row.control];
    if (row.left[l]) ctl.left = *row.left[l];
    if (row.top[l]) ctl.top = *row.top[l];
    if (row.caption[l]) ctl.caption = row.caption[l];
    for (const Follow& f : kFollows) {
      if (std::string_view(f.control) == row.control && (!f.englishOnly || l == 1)) {
        ctl.top = c[f.leader].top + f.offset;
      }
    }
  }
}

}  // namespace app
