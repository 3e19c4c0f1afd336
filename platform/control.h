// Plain description of one window control: the state the program's logic reads
// and writes. The Qt shell renders it; tests read it directly.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Colours as 0xRRGGBB.
namespace colour {
inline constexpr uint32_t Black = 0x000000, White = 0xFFFFFF, Red = 0xFF0000, Blue = 0x0000FF,
                          Yellow = 0xFFFF00, Lime = 0x00FF00, Gray = 0x808080, Purple = 0x800080,
                          Silver = 0xC0C0C0, ButtonFace = 0xF0F0F0, ScrollBar = 0xC8C8C8;
}

enum class ControlKind { Label, Button, Edit, ComboBox, ListBox, CheckBox, Panel, GroupBox, Memo, Image, TabSet };

struct Font {
  std::string family;  // design family name; the shell maps it to an installed substitute
  int px = 0;          // 0: inherit from the parent
  uint32_t colour = colour::Black;
  bool bold = false;
};

struct Control {
  std::string name;
  ControlKind kind = ControlKind::Label;
  std::string parent;  // empty: the window itself
  int left = 0, top = 0, width = 0, height = 0;  // 0 width/height: sized to content
  std::string caption;                           // caption of labels and buttons, text of edits and combos
  bool visible = true;
  bool enabled = true;
  bool checked = false;
  bool readOnly = false;
  int maxLength = 0;  // 0: unlimited
  std::vector<std::string> items;
  int itemIndex = -1;
  int tag = 0;
  Font font;
  uint32_t colour = colour::ButtonFace;  // background of panels and buttons
};

}  // namespace platform
