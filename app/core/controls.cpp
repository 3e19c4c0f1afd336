/*
 * Holds the window's controls as plain data and fills in their starting layout.
 * CreateDesignControls describes each control with make, adjusts the fields that differ, and
 * stores it with add, which also enters it in a name index. From then on the rest of the program
 * reaches controls by name through operator[], and changes made through the returned reference are
 * changes to the stored control. SameShownState compares two such records field by field. Nothing
 * here touches a toolkit or runs a handler.
 */
#include "app/core/controls.h"

#include <stdexcept>
#include <tuple>

namespace app {

using platform::Control;
using platform::ControlKind;
using platform::Font;
namespace colour = platform::colour;

// The index keeps the address of the stored element, so list_ must be a container whose elements
// stay in place as it grows. Names have to be unique: with a duplicate, both controls stay in the
// list but the index leads to the later one. The name is read from stored because c has been moved
// from.
Control& Controls::add(Control c) {
  list_.push_back(std::move(c));
  Control& stored = list_.back();
  index_[stored.name] = &stored;
  return stored;
}

Control& Controls::operator[](std::string_view name) {
  auto it = index_.find(std::string(name));
  // An unknown name throws instead of creating a control, so a caller with a name from outside has
  // to test contains first, as the select command does.
  if (it == index_.end()) throw std::out_of_range("no control named " + std::string(name));
  return *it->second;
}

const Control& Controls::operator[](std::string_view name) const {
  // The cast only lets the const version share the lookup above, which changes nothing in the
  // container.
  return const_cast<Controls&>(*this)[name];
}

// Name, kind and parent are left out, so two different controls can compare equal. A field added
// to Control has no effect on the result until it is added here.
bool SameShownState(const Control& a, const Control& b) {
  return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height &&
         a.visible == b.visible && a.enabled == b.enabled && a.checked == b.checked && a.readOnly == b.readOnly &&
         a.maxLength == b.maxLength && a.itemIndex == b.itemIndex && a.colour == b.colour &&
         a.font.px == b.font.px && a.font.colour == b.font.colour && a.font.bold == b.font.bold &&
         a.caption == b.caption && a.font.family == b.font.family && a.items == b.items;
}

namespace {

const char* const kJhengHei = "微軟正黑體";

// An empty parent means the window itself. Left and top count from the parent's corner:
// ComPortComboBox at 8,20 lies inside GroupBox1, which is at 8,328 in the window. Fields without a
// parameter, such as visible, items and itemIndex, keep Control's defaults until the caller sets
// them.
Control make(const char* name, ControlKind kind, const char* parent, int l, int t, int w, int h,
             std::string caption, Font font = {}) {
  Control c;
  c.name = name;
  c.kind = kind;
  c.parent = parent;
  c.left = l;
  c.top = t;
  c.width = w;
  c.height = h;
  c.caption = std::move(caption);
  c.font = std::move(font);
  return c;
}

Font jh(int px, uint32_t colour = colour::Black, bool bold = false) { return Font{kJhengHei, px, colour, bold}; }

}  // namespace

// Meant for an empty container, as a second call would add every name again. Each parent is added
// before its children; keep that order when adding controls.
void CreateDesignControls(Controls& c) {
  using K = ControlKind;
  // Start page: everything inside Panel2.
  auto& panel2 = c.add(make("Panel2", K::Panel, "", 0, 0, 577, 441, "", jh(16)));
  (void)panel2;
  c.add(make("Label8", K::Label, "Panel2", 177, 25, 210, 27, "QOR 壓力資料紀錄程式", jh(21, colour::Blue)));
  c.add(make("Label9", K::Label, "Panel2", 81, 97, 407, 24, "請接上資料線後，關閉KTR18，重新開啟KTR18", jh(19)));
  c.add(make("Label6", K::Label, "Panel2", 1, 129, 0, 0, "", jh(19)));
  c.add(make("Label10", K::Label, "Panel2", 81, 121, 74, 24, "連線中 ...", jh(19, colour::Red)));
  c.add(make("Label11", K::Label, "Panel2", 193, 201, 95, 24, "選擇單位：", jh(19, colour::Blue)));
  {
    auto u = make("UnitSelComboBox", K::ComboBox, "Panel2", 289, 201, 97, 28, "Psi", jh(16));
    // The order of the items matters, because UNITselChange is given the index and not the text.
    // The caption is not derived from the index, so the two must be set to agree: item 1 is Psi,
    // which LabelUnit and LabelUnit1 also start with.
    u.items = {"Bar", "Psi", "Kg/cm2", "Mpa", "Kpa"};
    u.itemIndex = 1;
    c.add(std::move(u));
  }
  c.add(make("Label12", K::Label, "Panel2", 194, 233, 133, 24, "最大壓力範圍：", jh(19, colour::Blue)));
  c.add(make("MaxBar1", K::Label, "Panel2", 329, 233, 0, 0, "", jh(19)));
  {
    // Hidden at first, so the start page opens with ButtonEXIT as its one visible button.
    auto b = make("Button2", K::Button, "Panel2", 241, 321, 97, 33, "進入程式", jh(19));
    b.visible = false;
    c.add(std::move(b));
  }
  {
    auto b = make("ButtonEXIT", K::Button, "Panel2", 481, 393, 73, 33, "離開", jh(21));
    b.colour = colour::ScrollBar;
    c.add(std::move(b));
  }
  {
    auto l = make("LanguageComboBox", K::ComboBox, "Panel2", 440, 8, 129, 28, "Language", jh(16));
    // The handler is given the index, so Chinese must stay 0 and English 1. The starting caption
    // is a prompt and not one of the items, which is why no item index is set here.
    l.items = {"中文(Chinese)", "英文(English)"};
    c.add(std::move(l));
  }

  // Main page: direct children of the window.
  {
    auto t = make("TabbedNotebook1", K::TabSet, "", 0, 0, 945, 33, "", Font{"Calibri", 19});
    t.items = {"Continuous Mode", "Trigger Mode"};
    t.itemIndex = 0;
    t.visible = false;
    c.add(std::move(t));
  }
  {
    auto i = make("ImgBase", K::Image, "", 0, 32, 945, 700, "");
    i.visible = false;
    c.add(std::move(i));
  }
  // Covers the same rectangle as ImgBase, which starts hidden.
  c.add(make("ImageUp", K::Image, "", 0, 32, 945, 700, ""));
  {
    // One pixel wide, so it shows as a vertical red line. It starts at the image's top, 32, and
    // ends at 689, 43 pixels above the image's bottom at 732.
    auto p = make("CursorPanel", K::Panel, "", 45, 32, 1, 657, "");
    p.colour = colour::Red;
    p.visible = false;
    c.add(std::move(p));
  }
  c.add(make("LabelShow", K::Label, "", 955, 552, 0, 0, "", jh(11)));
  c.add(make("LabelTime", K::Label, "", 959, 7, 0, 0, "--:--:--", Font{"Calibri", 15}));
  c.add(make("Label7", K::Label, "", 976, 32, 0, 0, "儲存檔名", Font{"Calibri", 16, colour::Blue}));
  c.add(make("Edit1", K::Edit, "", 952, 56, 145, 21, "", jh(16)));
  c.add(make("Label1", K::Label, "", 952, 103, 0, 0, "壓力單位：", jh(16, colour::Blue)));
  c.add(make("LabelUnit", K::Label, "", 1032, 103, 0, 0, "Psi", jh(16)));
  c.add(make("Label3", K::Label, "", 952, 146, 0, 0, "最大壓力範圍：", jh(16, colour::Blue)));
  c.add(make("MaxBar2", K::Label, "", 1068, 146, 0, 0, "", jh(16)));
  c.add(make("Label2", K::Label, "", 952, 189, 0, 0, "記錄區間：", jh(16, colour::Blue)));
  {
    auto a = make("AreaSel", K::ComboBox, "", 1032, 184, 65, 28, "15", jh(16));
    // AreaSelChange is given the text of the item, so these strings are the values themselves and
    // not just labels.
    a.items = {"15", "30", "45", "60"};
    a.itemIndex = 0;
    c.add(std::move(a));
  }
  // Label4 and OneShootData1 have the same positions as Label2 and AreaSel, so the two pairs cover
  // each other unless one of them is hidden.
  c.add(make("Label4", K::Label, "", 952, 189, 0, 0, "觸發壓力：", jh(16, colour::Blue)));
  {
    auto o = make("OneShootData1", K::Edit, "", 1032, 184, 57, 28, "0", jh(16));
    // Read-only to the toolkit, because the entry's keys go through EntryKeyDown to the form.
    o.readOnly = true;
    c.add(std::move(o));
  }
  c.add(make("LabelUnit1", K::Label, "", 1096, 189, 0, 0, "Psi", jh(16)));
  c.add(make("Label5", K::Label, "", 952, 232, 0, 0, "現值：", jh(16, colour::Blue)));
  c.add(make("LabelNowData", K::Label, "", 1008, 232, 0, 0, "", jh(15)));
  c.add(make("Label13", K::Label, "", 952, 275, 0, 0, "Y軸放大比：", jh(16, colour::Blue)));
  c.add(make("Label14", K::Label, "", 1048, 275, 0, 0, "1", Font{"MS Sans Serif", 16, colour::Black, true}));
  c.add(make("LabelRec", K::Label, "", 984, 552, 0, 0, " ...", jh(16, colour::Red)));
  c.add(make("Button4", K::Button, "", 968, 592, 97, 41, "開始", jh(16, colour::Silver)));
  c.add(make("ButtonMain", K::Button, "", 968, 656, 97, 33, "回主頁", jh(16)));

  // Hidden service controls. A group box hides its children.
  auto hidden = [&](Control ctl) {
    // Overrides whatever the caller set. Children added with plain c.add keep their own flag and
    // depend on the group box to hide them.
    ctl.visible = false;
    return &c.add(std::move(ctl));
  };
  hidden(make("GroupBox1", K::GroupBox, "", 8, 328, 185, 90, "Com Port"));
  {
    auto l = make("ComPortComboBox", K::ComboBox, "GroupBox1", 8, 20, 100, 21, "");
    l.visible = true;
    c.add(std::move(l));
  }
  {
    auto a = make("AutoComCheckBox", K::CheckBox, "GroupBox1", 112, 20, 70, 17, "AutoConn");
    // This sets the tick alone; SetAutoConn does not run when the control is added.
    a.checked = true;
    c.add(std::move(a));
  }
  {
    auto b = make("BaudrateComboBox", K::ComboBox, "GroupBox1", 8, 44, 100, 21, "19200");
    b.items = {"1200", "2400", "4800", "9600", "14400", "19200", "28800", "38400", "57600", "115200"};
    // Counting from 0, item 5 is 19200, the same as the caption.
    b.itemIndex = 5;
    // Hidden by its own flag as well, so showing GroupBox1 would reveal ComPortComboBox but not
    // this one.
    b.visible = false;
    c.add(std::move(b));
  }
  c.add(make("ComStopBox", K::CheckBox, "GroupBox1", 112, 44, 70, 17, "Release"));

  hidden(make("ManualGroupBox", K::GroupBox, "", 336, 520, 377, 57, "Write 命令"));
  c.add(make("Label28", K::Label, "ManualGroupBox", 8, 16, 0, 0, "CMD"));
  c.add(make("Label29", K::Label, "ManualGroupBox", 64, 16, 0, 0, "PARAMETER"));
  {
    auto e = make("CMDEdit", K::Edit, "ManualGroupBox", 8, 30, 41, 21, "12");
    e.maxLength = 2;
    c.add(std::move(e));
  }
  c.add(make("DataEdit", K::Edit, "ManualGroupBox", 64, 30, 233, 21, "80 32 00 50 1E 84 00"));
  c.add(make("SenButton", K::Button, "ManualGroupBox", 304, 26, 65, 25, "送出"));
  hidden(make("Button1", K::Button, "", 8, 496, 65, 25, "Uart Out"));
  hidden(make("Button13", K::Button, "", 8, 544, 75, 25, "Read"));
  {
    auto s = make("SendToUartCheckBox", K::CheckBox, "", 8, 576, 97, 17, "Send to Uart");
    s.checked = true;
    hidden(std::move(s));
  }
  hidden(make("FwFileNameEdit", K::Edit, "", 144, 488, 409, 21, "firmware/KTR18.hex"));
  hidden(make("Button8", K::Button, "", 56, 328, 25, 25, "..."));
  hidden(make("Button14", K::Button, "", 8, 520, 75, 25, "FW Update"));
  hidden(make("Button6", K::Button, "", 8, 424, 75, 25, "Entrr Isp "));
  hidden(make("CancelButton", K::Button, "", 8, 472, 75, 25, "Cancel"));
  hidden(make("Button3", K::Button, "", 96, 424, 75, 25, "RunApp"));
  hidden(make("GroupBox2", K::GroupBox, "", 200, 328, 129, 57, " Driver Install  "));
  c.add(make("Button5", K::Button, "GroupBox2", 8, 20, 50, 25, "32bit"));
  c.add(make("Button10", K::Button, "GroupBox2", 64, 20, 50, 25, "64bit"));
  hidden(make("Memo1", K::Memo, "", 336, 328, 185, 89, ""));
  hidden(make("Memo3", K::Memo, "", 528, 328, 185, 89, ""));

  // The serial port's state (why it was lost, the line's errors): on the start
  // page below the connection text, on the main page below the zoom factor.
  // Empty and hidden while there is nothing to say.
  for (auto [name, parent, x, y, w] : {std::tuple{"PortStatus", "Panel2", 81, 150, 480},
                                       std::tuple{"PortStatusMain", "", 952, 318, 266}}) {
    // Both rows must have the same element types, or the list in the loop does not compile. On the
    // start page the label runs from 150 to 194, which fits between Label10, ending at 145, and
    // Label11, starting at 201; a greater height would need those moved.
    auto l = make(name, K::Label, parent, x, y, w, 44, "", jh(12, colour::Red));
    l.visible = false;
    c.add(std::move(l));
  }
}

}  // namespace app
