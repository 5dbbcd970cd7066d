// Writes every menu panel, in Chinese and in English, as PNG files, so the
// menu column can be looked at.
//
//   menu_panels OUT_DIR [--scale N] [FIELD=VALUE | FIELD.INDEX=VALUE ...]
//
// Each picture is the menu column's layer (slot 11) as the window composes
// it, drawn from the initial instrument state with the given fields set,
// e.g. `menu_panels /tmp/panels edge_source=4 ref_shown.2=1 menu_busy_item=3`.
// Files are named PANEL_zh.png and PANEL_en.png.
#include <QImage>
#include <QString>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "link/instrument_state.h"
#include "menus/menu_column.h"
#include "screen/compose.h"
#include "screen/screen_store.h"

namespace {

using vr::InstrumentState;

// Each command-line setting passes through a table of these. apply() finds the entry by name and
// calls its setter on a base InstrumentState. For each panel and language, main then copies that
// base, overrides the page, the language and sometimes the trigger type, draws the menu column
// into a fresh ScreenStore, and composes and saves it. All settings are parsed before the first
// picture is drawn, so a bad argument ends the run with no file written.
struct Field {
  std::string_view name;
  std::function<void(InstrumentState&, long, long)> set;  // state, index, value
};

// Plain narrowing with no range check: an array element given 256 is stored as 0, because only the
// low eight bits fit.
template <typename T>
T as(long v) {
  return static_cast<T>(v);
}

// The member's own name, stringized, is the name typed on the command line, so renaming a state
// member renames its option too. The index is ignored for these scalar fields.
#define VR_FIELD(f) Field{#f, [](InstrumentState& s, long, long v) { s.f = as<decltype(s.f)>(v); }}
// An index outside the array writes nothing, which keeps a mistyped number from touching memory
// beyond it.
#define VR_ARRAY(f)                                                                       \
  Field{#f, [](InstrumentState& s, long i, long v) {                                      \
          if (i >= 0 && static_cast<std::size_t>(i) < s.f.size()) s.f[static_cast<std::size_t>(i)] = as<std::uint8_t>(v); \
        }}

const std::vector<Field>& fields() {
  // Built once, on the first call. Only members listed here can be set. A menu_page given by the
  // user never shows, since main overwrites it for each panel.
  static const std::vector<Field> all = {
      VR_FIELD(menu_page),       VR_FIELD(trig_type),          VR_FIELD(edge_source),
      VR_FIELD(edge_slope),      VR_FIELD(trig_mode),          VR_FIELD(edge_coupling),
      VR_FIELD(pulse_source),    VR_FIELD(pulse_polarity),     VR_FIELD(pulse_when),
      VR_FIELD(video_source),    VR_FIELD(video_sync),         VR_FIELD(ch1_coupling),
      VR_FIELD(ch1_bw_limit),    VR_FIELD(ch1_vdiv_fine),      VR_FIELD(ch1_probe),
      VR_FIELD(ch1_invert),      VR_FIELD(ch2_coupling),       VR_FIELD(ch2_bw_limit),
      VR_FIELD(ch2_vdiv_fine),   VR_FIELD(ch2_probe),          VR_FIELD(ch2_invert),
      VR_FIELD(ch1_bw_level),    VR_FIELD(ch2_bw_level),       VR_ARRAY(ref_shown),
      VR_FIELD(ref_page),        VR_FIELD(ref_save_mode),      VR_FIELD(setups_page),
      VR_FIELD(setups_save),     VR_FIELD(xy_mode),            VR_FIELD(contrast),
      VR_ARRAY(measure_box_kind), VR_ARRAY(measure_box_source), VR_FIELD(acquire_mode),
      VR_FIELD(pulse_width_unit), VR_FIELD(pulse_width_value), VR_FIELD(math_setting),
      VR_FIELD(tp_inverse),      VR_FIELD(hpos_coarse_sign),   VR_FIELD(hpos_fine_sign),
      VR_FIELD(hpos_coarse),     VR_FIELD(hpos_fine),          VR_FIELD(timebase_index),
      VR_FIELD(fft_rate),        VR_FIELD(fft_db_scale_index), VR_FIELD(full_bandwidth),
      VR_FIELD(fft_window_index), VR_FIELD(fft_hpos),          VR_FIELD(fft_zoom),
      VR_FIELD(menu_busy_item),
  };
  return all;
}

#undef VR_FIELD
#undef VR_ARRAY

struct Panel {
  const char* name;
  std::uint8_t page;
  bool fft_active;
  // A value of 0 or more replaces trig_type, even one given on the command line.
  int trig_type;  // -1: as the state says
};

// Rows may share a page: the three trigger panels all use page 0 and differ only in trig_type, and
// the two math panels differ only in fft_active.
constexpr std::array<Panel, 13> panels = {{
    {"ch1", 5, false, -1},
    {"math", 6, false, -1},
    {"math_fft", 6, true, -1},
    {"ch2", 7, false, -1},
    {"display", 15, false, -1},
    {"acquire", 17, false, -1},
    {"ref", 21, false, -1},
    {"setups", 22, false, -1},
    {"measure_kinds", 116, false, -1},
    {"measure_sources", 216, false, -1},
    {"trigger_edge", 0, false, 0},
    {"trigger_pulse", 0, false, 1},
    {"trigger_video", 0, false, 2},
}};

bool parse_long(std::string_view text, long& out) {
  // Without this test an empty text would pass as 0, since strtol stops at once on the terminator.
  if (text.empty()) return false;
  // strtol needs a terminated string, and a view such as the "2" inside "ref_shown.2=1" has none
  // at its end.
  const std::string s(text);
  char* end = nullptr;
  // Base 0 accepts prefixes: "0x10" gives 16 and "010" gives 8.
  out = std::strtol(s.c_str(), &end, 0);
  return end != nullptr && *end == '\0';
}

// FIELD=VALUE or FIELD.INDEX=VALUE; false on anything else.
bool apply(InstrumentState& s, std::string_view arg) {
  const std::size_t eq = arg.find('=');
  if (eq == std::string_view::npos) return false;
  std::string_view name = arg.substr(0, eq);
  long index = 0;
  long value = 0;
  if (!parse_long(arg.substr(eq + 1), value)) return false;
  // For "ref_shown.2=1", the index becomes 2 and the name is cut to "ref_shown" before the lookup.
  if (const std::size_t dot = name.find('.'); dot != std::string_view::npos) {
    if (!parse_long(name.substr(dot + 1), index)) return false;
    name = name.substr(0, dot);
  }
  for (const Field& f : fields()) {
    if (f.name == name) {
      f.set(s, index, value);
      return true;
    }
  }
  return false;
}

QImage compose(vr::ScreenStore& screen, int scale) {
  QImage image(vr::screen_width, vr::screen_height, QImage::Format_RGB32);
  // A QImage made from a size alone has uninitialised pixels.
  image.fill(Qt::black);
  // The stride is passed in pixels, hence the division of the byte count by the four bytes of an
  // RGB32 pixel.
  vr::compose_screen(screen, {reinterpret_cast<std::uint32_t*>(image.bits()), image.bytesPerLine() / 4},
                     vr::ColourColumn::screen);
  if (scale > 1) image = image.scaled(image.width() * scale, image.height() * scale);
  return image;
}

int usage() {
  std::fprintf(stderr, "usage: menu_panels OUT_DIR [--scale N] [FIELD=VALUE | FIELD.INDEX=VALUE ...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string out_dir = argv[1];
  InstrumentState base;
  int scale = 2;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A trailing "--scale" with no number falls through to apply(), which rejects it for lacking
    // '='.
    if (arg == "--scale" && i + 1 < argc) {
      long v = 0;
      if (!parse_long(argv[++i], v) || v < 1 || v > 8) return usage();
      scale = static_cast<int>(v);
    } else if (!apply(base, arg)) {
      std::fprintf(stderr, "menu_panels: cannot set '%s'\n", argv[i]);
      return usage();
    }
  }

  int failures = 0;
  for (const Panel& panel : panels) {
    for (const std::uint8_t language : {std::uint8_t{0}, std::uint8_t{1}}) {
      // Starting from a fresh copy keeps one panel's overrides out of the next picture.
      InstrumentState s = base;
      s.menu_page = panel.page;
      s.menu_language = language;
      if (panel.trig_type >= 0) s.trig_type = static_cast<std::uint8_t>(panel.trig_type);
      // A new store for each picture, so nothing drawn for the previous panel remains in its
      // layers.
      auto screen = std::make_unique<vr::ScreenStore>();
      vr::MenuScales scales;
      vr::draw_menu_column(*screen, s, panel.fft_active, scales);
      const std::string path = out_dir + "/" + panel.name + (language == 0 ? "_zh" : "_en") + ".png";
      if (!compose(*screen, scale).save(QString::fromStdString(path), "PNG")) {
        std::fprintf(stderr, "menu_panels: cannot write %s\n", path.c_str());
        // A failed save doesn't stop the run: the remaining pictures are still tried, and the exit
        // status becomes 1.
        ++failures;
      }
    }
  }
  return failures == 0 ? 0 : 1;
}
