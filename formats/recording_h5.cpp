#include "formats/recording_h5.h"

#include <fcntl.h>
#include <hdf5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "formats/units.h"
#include "render/rescale.h"

namespace vr {
namespace {

constexpr const char* channel_groups[2] = {"CH1", "CH2"};
constexpr int units_per_div = 25;
constexpr int samples_per_div = 50;
// Index k holds sample 511 - k, which lies (250 - (511 - k)) = k - 261
// sample steps after the screen centre.
constexpr int centre_index = 261;

// Rows per chunk: a chunk of each dataset is a few kB, so a record's
// flush rewrites little and a short recording stays small.
constexpr hsize_t sample_chunk_rows = 16;
constexpr hsize_t time_chunk_rows = 512;
constexpr hsize_t settings_chunk_rows = 64;

// One row of the settings dataset, as the program holds it; the file's
// type is the same members packed.
struct StoredSettings {
  double volts_per_div;
  double time_per_div;
  double horizontal_position;
  std::uint16_t probe;
  std::uint8_t position;
  std::uint8_t trigger_source;
  std::uint8_t trigger_level;
  std::uint8_t trigger_type;
  std::uint8_t trigger_mode;
  std::uint8_t edge_source;
  std::uint8_t edge_slope;
  std::uint8_t edge_coupling;
  std::uint8_t coupling;
  std::uint8_t invert;
  std::uint8_t bw_limit;
  std::uint8_t vdiv_fine;
  std::uint8_t vdiv_index;
  std::uint16_t vdiv_mantissa;
  std::uint8_t vdiv_decade_down;
  std::uint8_t probe_code;
  std::uint8_t timebase_index;
  std::uint8_t hpos_coarse_sign;
  std::uint8_t hpos_fine_sign;
  std::uint32_t hpos_coarse;
  std::uint8_t hpos_fine;
};

// An HDF5 identifier closed by `close` when it goes.
class Handle {
 public:
  Handle() = default;
  Handle(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  Handle(Handle&& o) noexcept : id_(std::exchange(o.id_, H5I_INVALID_HID)), close_(o.close_) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      id_ = std::exchange(o.id_, H5I_INVALID_HID);
      close_ = o.close_;
    }
    return *this;
  }
  ~Handle() { reset(); }
  void reset() {
    if (id_ >= 0 && close_ != nullptr) close_(id_);
    id_ = H5I_INVALID_HID;
  }
  hid_t get() const { return id_; }
  // Hands the identifier to the caller, who closes it.
  hid_t release() { return std::exchange(id_, H5I_INVALID_HID); }
  explicit operator bool() const { return id_ >= 0; }

 private:
  hid_t id_ = H5I_INVALID_HID;
  herr_t (*close_)(hid_t) = nullptr;
};

// HDF5's own words for the last failure on this thread: the call that
// failed and, when it differs, the deepest cause ("unable to open file:
// truncated file: eof = 96, ..."). The library prints nothing itself.
std::string h5_error() {
  std::vector<std::string> said;
  H5Ewalk2(
      H5E_DEFAULT, H5E_WALK_DOWNWARD,
      [](unsigned, const H5E_error2_t* e, void* out) -> herr_t {
        if (e->desc != nullptr && e->desc[0] != '\0') static_cast<std::vector<std::string>*>(out)->emplace_back(e->desc);
        return 0;
      },
      &said);
  H5Eclear2(H5E_DEFAULT);
  if (said.empty()) return "HDF5 failed";
  return said.size() == 1 || said.front() == said.back() ? said.front() : said.front() + ": " + said.back();
}

// The error stack is the thread's own in this (thread-safe) build; each
// entry point silences its printing, so the messages reach the caller only.
//
// HDF5's own clean-up at exit is turned off first: after a close that
// failed on a bad disk it would crash the program on its way out, and
// every file of ours is closed before then.
void quiet_h5() {
  static const bool no_atexit = H5dont_atexit() >= 0;
  (void)no_atexit;
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

Handle settings_type() {
  Handle t(H5Tcreate(H5T_COMPOUND, sizeof(StoredSettings)), H5Tclose);
#define VR_MEMBER(name, type) H5Tinsert(t.get(), #name, HOFFSET(StoredSettings, name), type)
  VR_MEMBER(volts_per_div, H5T_NATIVE_DOUBLE);
  VR_MEMBER(probe, H5T_NATIVE_UINT16);
  VR_MEMBER(position, H5T_NATIVE_UINT8);
  VR_MEMBER(time_per_div, H5T_NATIVE_DOUBLE);
  VR_MEMBER(horizontal_position, H5T_NATIVE_DOUBLE);
  VR_MEMBER(trigger_source, H5T_NATIVE_UINT8);
  VR_MEMBER(trigger_level, H5T_NATIVE_UINT8);
  VR_MEMBER(trigger_type, H5T_NATIVE_UINT8);
  VR_MEMBER(trigger_mode, H5T_NATIVE_UINT8);
  VR_MEMBER(edge_source, H5T_NATIVE_UINT8);
  VR_MEMBER(edge_slope, H5T_NATIVE_UINT8);
  VR_MEMBER(edge_coupling, H5T_NATIVE_UINT8);
  VR_MEMBER(coupling, H5T_NATIVE_UINT8);
  VR_MEMBER(invert, H5T_NATIVE_UINT8);
  VR_MEMBER(bw_limit, H5T_NATIVE_UINT8);
  VR_MEMBER(vdiv_fine, H5T_NATIVE_UINT8);
  VR_MEMBER(vdiv_index, H5T_NATIVE_UINT8);
  VR_MEMBER(vdiv_mantissa, H5T_NATIVE_UINT16);
  VR_MEMBER(vdiv_decade_down, H5T_NATIVE_UINT8);
  VR_MEMBER(probe_code, H5T_NATIVE_UINT8);
  VR_MEMBER(timebase_index, H5T_NATIVE_UINT8);
  VR_MEMBER(hpos_coarse_sign, H5T_NATIVE_UINT8);
  VR_MEMBER(hpos_fine_sign, H5T_NATIVE_UINT8);
  VR_MEMBER(hpos_coarse, H5T_NATIVE_UINT32);
  VR_MEMBER(hpos_fine, H5T_NATIVE_UINT8);
#undef VR_MEMBER
  return t;
}

// The members the panel needs to read its settings back (the ones in
// units are for other readers).
constexpr const char* code_members[] = {"position",   "trigger_source", "trigger_level",  "trigger_type",
                                        "trigger_mode", "edge_source",  "edge_slope",     "edge_coupling",
                                        "coupling",   "invert",         "bw_limit",       "vdiv_fine",
                                        "vdiv_index", "vdiv_mantissa",  "vdiv_decade_down", "probe_code",
                                        "timebase_index", "hpos_coarse_sign", "hpos_fine_sign", "hpos_coarse",
                                        "hpos_fine"};

constexpr double no_scale = std::numeric_limits<double>::quiet_NaN();

StoredSettings settings_of(const InstrumentState& s, int channel) {
  const auto c = channel_fields(s, channel);
  StoredSettings out{};
  const auto vdiv = volts_per_div_10nv(s, channel);
  out.volts_per_div = vdiv ? static_cast<double>(*vdiv) / 1e8 : no_scale;
  const auto tdiv = time_per_div_tenth_ns(s);
  out.time_per_div = tdiv ? static_cast<double>(*tdiv) / 1e10 : no_scale;
  // Sample 250 sits at the screen centre; its time is the horizontal position.
  const auto centre = sample_time_tenth_ns(s, 250);
  out.horizontal_position = centre ? static_cast<double>(*centre) / 1e10 : no_scale;
  out.probe = static_cast<std::uint16_t>(probe_factor(c.probe));
  out.position = c.position;
  out.trigger_source = s.trigger_source;
  out.trigger_level = c.trigger_level;
  out.trigger_type = s.trig_type;
  out.trigger_mode = s.trig_mode;
  out.edge_source = s.edge_source;
  out.edge_slope = s.edge_slope;
  out.edge_coupling = s.edge_coupling;
  out.coupling = c.coupling;
  out.invert = c.invert;
  out.bw_limit = c.bw_limit;
  out.vdiv_fine = c.vdiv_fine;
  out.vdiv_index = c.vdiv_index;
  out.vdiv_mantissa = c.vdiv_mantissa;
  out.vdiv_decade_down = c.vdiv_decade_down;
  out.probe_code = c.probe;
  out.timebase_index = s.timebase_index;
  out.hpos_coarse_sign = s.hpos_coarse_sign;
  out.hpos_fine_sign = s.hpos_fine_sign;
  out.hpos_coarse = s.hpos_coarse;
  out.hpos_fine = s.hpos_fine;
  return out;
}

// The stored settings of channel 0 or 1 into `s`; the shared ones too.
void restore_settings(const StoredSettings& in, int channel, InstrumentState& s) {
  auto c = channel_fields(s, channel);
  c.display_on = 1;
  c.position = in.position;
  c.trigger_level = in.trigger_level;
  c.coupling = in.coupling;
  c.invert = in.invert;
  c.bw_limit = in.bw_limit;
  c.vdiv_fine = in.vdiv_fine;
  c.vdiv_index = in.vdiv_index;
  c.vdiv_mantissa = in.vdiv_mantissa;
  c.vdiv_decade_down = in.vdiv_decade_down;
  c.probe = in.probe_code;
  s.trigger_source = in.trigger_source;
  s.trig_type = in.trigger_type;
  s.trig_mode = in.trigger_mode;
  s.edge_source = in.edge_source;
  s.edge_slope = in.edge_slope;
  s.edge_coupling = in.edge_coupling;
  s.timebase_index = in.timebase_index;
  s.hpos_coarse_sign = in.hpos_coarse_sign;
  s.hpos_fine_sign = in.hpos_fine_sign;
  s.hpos_coarse = in.hpos_coarse;
  s.hpos_fine = in.hpos_fine;
}

std::string utc_text(std::int64_t unix_ms) {
  const std::time_t secs = static_cast<std::time_t>(unix_ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(unix_ms % 1000));
  return text;
}

// Text of variable length in UTF-8, which h5py reads as a str.
Handle text_type() {
  Handle type(H5Tcopy(H5T_C_S1), H5Tclose);
  H5Tset_size(type.get(), H5T_VARIABLE);
  H5Tset_cset(type.get(), H5T_CSET_UTF8);
  return type;
}

bool write_text_attribute(hid_t on, const char* name, const std::string& value) {
  Handle type = text_type();
  Handle space(H5Screate(H5S_SCALAR), H5Sclose);
  Handle a(H5Acreate2(on, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
  const char* text = value.c_str();
  return a && H5Awrite(a.get(), type.get(), &text) >= 0;
}

template <typename T>
bool write_number_attribute(hid_t on, const char* name, hid_t type, T value) {
  Handle space(H5Screate(H5S_SCALAR), H5Sclose);
  Handle a(H5Acreate2(on, name, type, space.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
  return a && H5Awrite(a.get(), type, &value) >= 0;
}

std::optional<std::string> read_text_attribute(hid_t on, const char* name) {
  if (H5Aexists(on, name) <= 0) return std::nullopt;
  Handle a(H5Aopen(on, name, H5P_DEFAULT), H5Aclose);
  Handle type(H5Aget_type(a.get()), H5Tclose);
  Handle space(H5Aget_space(a.get()), H5Sclose);
  if (!type || H5Tget_class(type.get()) != H5T_STRING || H5Sget_simple_extent_type(space.get()) != H5S_SCALAR)
    return std::nullopt;
  if (H5Tis_variable_str(type.get()) > 0) {
    Handle memory = text_type();
    char* text = nullptr;
    if (H5Aread(a.get(), memory.get(), &text) < 0 || text == nullptr) return std::nullopt;
    std::string out(text);
    H5free_memory(text);
    return out;
  }
  const std::size_t size = H5Tget_size(type.get());
  if (size == 0 || size > 4096) return std::nullopt;
  std::string text(size, '\0');
  if (H5Aread(a.get(), type.get(), text.data()) < 0) return std::nullopt;
  text.resize(std::strlen(text.c_str()));
  return text;
}

template <typename T>
std::optional<T> read_number_attribute(hid_t on, const char* name, hid_t type) {
  if (H5Aexists(on, name) <= 0) return std::nullopt;
  Handle a(H5Aopen(on, name, H5P_DEFAULT), H5Aclose);
  Handle space(H5Aget_space(a.get()), H5Sclose);
  if (!a || H5Sget_simple_extent_npoints(space.get()) != 1) return std::nullopt;
  T value{};
  if (H5Aread(a.get(), type, &value) < 0) return std::nullopt;
  return value;
}

// One channel's three datasets, open.
struct ChannelSets {
  Handle group, samples, time, settings;
};

Handle make_dataset(hid_t group, const char* name, hid_t type, int rank, const hsize_t* width, hsize_t chunk_rows) {
  hsize_t dims[2] = {0, rank > 1 ? width[1] : 0};
  hsize_t max[2] = {H5S_UNLIMITED, dims[1]};
  hsize_t chunk[2] = {chunk_rows, dims[1]};
  Handle space(H5Screate_simple(rank, dims, max), H5Sclose);
  Handle dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
  H5Pset_chunk(dcpl.get(), rank, chunk);
  return Handle(H5Dcreate2(group, name, type, space.get(), H5P_DEFAULT, dcpl.get(), H5P_DEFAULT), H5Dclose);
}

// The layout of a new recording into the empty file `file`; false when
// HDF5 fails (h5_error says why).
bool make_layout(hid_t file, std::int64_t start_unix_ms) {
  if (!write_text_attribute(file, "format", std::string(h5_format_name)) ||
      !write_number_attribute(file, "version", H5T_NATIVE_INT, h5_format_version) ||
      !write_text_attribute(file, "start_utc", utc_text(start_unix_ms)) ||
      !write_number_attribute(file, "start_unix_ms", H5T_NATIVE_INT64, start_unix_ms))
    return false;
  Handle memory = settings_type();
  Handle packed(H5Tcopy(memory.get()), H5Tclose);
  H5Tpack(packed.get());
  for (const char* name : channel_groups) {
    Handle group(H5Gcreate2(file, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
    if (!group) return false;
    const hsize_t width[2] = {0, static_cast<hsize_t>(record_samples)};
    Handle samples = make_dataset(group.get(), "samples", H5T_STD_U8LE, 2, width, sample_chunk_rows);
    Handle time = make_dataset(group.get(), "time", H5T_IEEE_F64LE, 1, width, time_chunk_rows);
    Handle settings = make_dataset(group.get(), "settings", packed.get(), 1, width, settings_chunk_rows);
    if (!samples || !time || !settings) return false;
    if (!write_text_attribute(samples.get(), "volts",
                              "(position - sample) * volts_per_div / units_per_div, with position and volts_per_div "
                              "from the same row of settings; a sample of 0 holds no data") ||
        !write_text_attribute(samples.get(), "seconds",
                              "(index - centre_index) * time_per_div / samples_per_div + horizontal_position, from "
                              "the trigger point, with time_per_div and horizontal_position from the same row of "
                              "settings; index 0 is the earliest sample") ||
        !write_number_attribute(samples.get(), "units_per_div", H5T_NATIVE_INT, units_per_div) ||
        !write_number_attribute(samples.get(), "samples_per_div", H5T_NATIVE_INT, samples_per_div) ||
        !write_number_attribute(samples.get(), "centre_index", H5T_NATIVE_INT, centre_index) ||
        !write_text_attribute(time.get(), "units", "seconds since start_utc, when the record arrived") ||
        !write_text_attribute(settings.get(), "units",
                              "volts_per_div in volts at the probe tip, time_per_div and horizontal_position in "
                              "seconds (NaN where the instrument shows no scale), probe as a factor, position and "
                              "trigger_level as sample values; the members after edge_coupling are the "
                              "instrument's own codes"))
      return false;
  }
  return true;
}

// Whether `type` is an unsigned byte, a double, or a compound with every
// member the panel reads back.
bool is_u8(hid_t type) {
  return H5Tget_class(type) == H5T_INTEGER && H5Tget_size(type) == 1 && H5Tget_sign(type) == H5T_SGN_NONE;
}
bool is_double(hid_t type) { return H5Tget_class(type) == H5T_FLOAT && H5Tget_size(type) == 8; }
bool has_codes(hid_t type) {
  if (H5Tget_class(type) != H5T_COMPOUND) return false;
  return std::all_of(std::begin(code_members), std::end(code_members),
                     [type](const char* m) { return H5Tget_member_index(type, m) >= 0; });
}

// The rows of a dataset of rank `rank` (the second dimension 512 for
// rank 2), or nothing when it has another shape.
std::optional<hsize_t> rows_of(hid_t set, int rank) {
  Handle space(H5Dget_space(set), H5Sclose);
  if (!space || H5Sget_simple_extent_ndims(space.get()) != rank) return std::nullopt;
  hsize_t dims[2] = {0, 0};
  H5Sget_simple_extent_dims(space.get(), dims, nullptr);
  if (rank == 2 && dims[1] != static_cast<hsize_t>(record_samples)) return std::nullopt;
  return dims[0];
}

// Opens the layout of one of our files, or says what it lacks (in words
// after "PATH: ").
Result<std::array<ChannelSets, 2>> open_layout(hid_t file) {
  const auto format = read_text_attribute(file, "format");
  if (!format || *format != h5_format_name) return failure("an HDF5 file that is not a recording of the panel");
  const auto version = read_number_attribute<int>(file, "version", H5T_NATIVE_INT);
  if (!version || *version != h5_format_version)
    return failure("a recording of the panel in a version this program does not read");
  std::array<ChannelSets, 2> sets;
  for (int ch = 0; ch < 2; ++ch) {
    const std::string g = channel_groups[ch];
    const auto lacks = [&g](const char* what) {
      return failure("a recording of the panel that lacks " + g + (what[0] != '\0' ? "/" : "") + what);
    };
    if (H5Lexists(file, g.c_str(), H5P_DEFAULT) <= 0) return lacks("");
    sets[static_cast<std::size_t>(ch)].group = Handle(H5Gopen2(file, g.c_str(), H5P_DEFAULT), H5Gclose);
    ChannelSets& c = sets[static_cast<std::size_t>(ch)];
    if (!c.group) return lacks("");
    const struct {
      const char* name;
      Handle* set;
      bool (*type_ok)(hid_t);
      int rank;
    } wanted[] = {{"samples", &c.samples, is_u8, 2}, {"time", &c.time, is_double, 1}, {"settings", &c.settings, has_codes, 1}};
    for (const auto& w : wanted) {
      if (H5Lexists(c.group.get(), w.name, H5P_DEFAULT) <= 0) return lacks(w.name);
      *w.set = Handle(H5Dopen2(c.group.get(), w.name, H5P_DEFAULT), H5Dclose);
      if (!*w.set) return lacks(w.name);
      Handle type(H5Dget_type(w.set->get()), H5Tclose);
      if (!w.type_ok(type.get()) || !rows_of(w.set->get(), w.rank))
        return failure("a recording of the panel whose " + g + "/" + w.name + " has another type or shape");
    }
  }
  return sets;
}

// HDF5's file access property that opens a file marked as open for
// writing and clears the mark; not in the public headers, but h5clear's
// own way, and looked up before use.
constexpr const char* clear_status_flags = "clear_status_flags";

Handle file_access() {
  Handle fapl(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
  // SWMR needs the latest format; the guard holds the file's lock.
  H5Pset_libver_bounds(fapl.get(), H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
  H5Pset_file_locking(fapl.get(), false, true);
  return fapl;
}

// A new recording's file, as bytes: made and closed by HDF5 in a
// scratch file of its own, which goes at once. (HDF5 1.10's in-memory
// image of a file of the latest format carries a wrong superblock
// checksum, so the image is not taken from memory.)
Result<std::vector<char>> layout_image(std::int64_t start_unix_ms) {
  const char* tmp = std::getenv("TMPDIR");
  std::string scratch = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/vr520-recording.XXXXXX";
  const int fd = ::mkstemp(scratch.data());
  if (fd < 0) return failure("cannot make a scratch file: " + std::string(std::strerror(errno)));
  ::close(fd);
  bool made = false;
  {
    Handle fapl = file_access();
    Handle file(H5Fcreate(scratch.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl.get()), H5Fclose);
    made = file && make_layout(file.get(), start_unix_ms) && H5Fclose(file.release()) >= 0;
  }
  std::vector<char> image;
  if (made) {
    FILE* f = std::fopen(scratch.c_str(), "rb");
    if (f != nullptr) {
      std::array<char, 8192> buf;
      std::size_t n = 0;
      while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) image.insert(image.end(), buf.data(), buf.data() + n);
      std::fclose(f);
    }
  }
  const std::string why = made ? "" : h5_error();
  ::unlink(scratch.c_str());
  if (!made) return failure(why);
  if (image.empty()) return failure("cannot read the scratch file back");
  return image;
}

// Opens `path` read-only: plainly, or as a SWMR reader when it is marked
// as open for writing (a recording running, or one cut by a kill).
Handle open_for_reading(const std::string& path, std::string& why) {
  Handle fapl(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
  H5Pset_file_locking(fapl.get(), false, true);
  Handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, fapl.get()), H5Fclose);
  if (file) return file;
  why = h5_error();
  file = Handle(H5Fopen(path.c_str(), H5F_ACC_RDONLY | H5F_ACC_SWMR_READ, fapl.get()), H5Fclose);
  if (file) why.clear();
  else H5Eclear2(H5E_DEFAULT);
  return file;
}

bool same_file(int fd_a, int fd_b) {
  struct stat a {}, b {};
  return ::fstat(fd_a, &a) == 0 && ::fstat(fd_b, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Appends `rows` rows of `type` from `data` at row `at` of a dataset of
// rank 1 or 2 (width `width`).
bool append_row(hid_t set, hid_t type, int rank, hsize_t width, hsize_t at, const void* data, hid_t dxpl) {
  const hsize_t extent[2] = {at + 1, width};
  if (H5Dset_extent(set, extent) < 0) return false;
  Handle space(H5Dget_space(set), H5Sclose);
  const hsize_t start[2] = {at, 0};
  const hsize_t count[2] = {1, width};
  if (H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0) return false;
  Handle memory(H5Screate_simple(rank, count, nullptr), H5Sclose);
  return H5Dwrite(set, type, memory.get(), space.get(), dxpl, data) >= 0;
}

}  // namespace

bool is_h5_path(std::string_view path) {
  const auto ends = [path](std::string_view ext) {
    if (path.size() <= ext.size()) return false;
    const std::string_view tail = path.substr(path.size() - ext.size());
    return std::equal(tail.begin(), tail.end(), ext.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  };
  return ends(".h5") || ends(".hdf5");
}

bool has_h5_signature(std::string_view head) { return head.starts_with("\x89HDF\r\n\x1a\n"); }

Status check_h5_recording(const std::string& path) {
  quiet_h5();
  {
    std::string head(8, '\0');
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return failure(std::strerror(errno));
    const std::size_t got = std::fread(head.data(), 1, head.size(), f);
    // HDF5 files with a user block (not ours) have the signature further
    // on, at 512, 1024, 2048, ... bytes.
    bool further = false;
    for (long at = 512; !further && got == head.size() && !has_h5_signature(head) && at < (1L << 30); at *= 2) {
      std::string there(8, '\0');
      if (std::fseek(f, at, SEEK_SET) != 0 || std::fread(there.data(), 1, there.size(), f) != there.size()) break;
      further = has_h5_signature(there);
    }
    std::fclose(f);
    if (further) return failure("an HDF5 file that is not a recording of the panel");
    if (got != head.size() || !has_h5_signature(head)) return failure("not an HDF5 file");
  }
  std::string why;
  Handle look = open_for_reading(path, why);
  if (!look) return failure("not a readable HDF5 file (" + why + ")");
  const Result<std::array<ChannelSets, 2>> layout = open_layout(look.get());
  return layout ? Status{} : layout.status();
}

struct H5RecordingWriter::Impl {
  Handle file;
  std::array<ChannelSets, 2> sets;
  std::array<hsize_t, 2> rows{};
  Handle settings_memory;
  // A row's conversion buffer of 64 kB, not HDF5's 1 MB, which it would
  // map and clear anew for every record's settings.
  Handle transfer;
  std::int64_t start_ms = 0;
  std::uint64_t max_bytes = 0;
  int fd = -1;  // the caller's, the same file
  std::string path;
  // The most a record's append can add to the file: a new chunk of each
  // dataset, and for the chunk indexes and object headers a page of an
  // index (8 kB: its pages hold 1024 chunk addresses) and the library's
  // 2 kB blocks of metadata and small data, with room to spare.
  std::uint64_t growth = 0;
  std::uint64_t reserved = 0;  // bytes of the file allocated on disk ahead of HDF5's writes

  // Closes the file and gives back the space reserved beyond HDF5's end
  // of allocation (HDF5 trims only what it wrote itself), as the file
  // itself says once closed.
  void close() {
    for (ChannelSets& c : sets) c = ChannelSets{};
    if (!file) return;
    const bool closed = H5Fclose(file.release()) >= 0;
    if (!closed || reserved == 0) return;
    haddr_t end = 0;
    {
      std::string why;
      Handle look = open_for_reading(path, why);
      if (!look || H5Fget_eoa(look.get(), &end) < 0 || end == 0) return;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > end)
      if (::ftruncate(fd, static_cast<off_t>(end)) != 0) {}  // a larger file reads the same
  }
};

H5RecordingWriter::H5RecordingWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

H5RecordingWriter::~H5RecordingWriter() {
  quiet_h5();
  impl_->close();
}

Result<std::unique_ptr<H5RecordingWriter>> H5RecordingWriter::open(const std::string& path, int guarded_fd,
                                                                   std::int64_t start_unix_ms, std::uint64_t max_bytes) {
  quiet_h5();
  const auto said = [&path](const std::string& why) { return failure(path + ": " + why); };
  struct stat st {};
  if (::fstat(guarded_fd, &st) != 0) return said(std::strerror(errno));
  auto impl = std::make_unique<Impl>();
  impl->settings_memory = settings_type();
  impl->transfer = Handle(H5Pcreate(H5P_DATASET_XFER), H5Pclose);
  H5Pset_buffer(impl->transfer.get(), 64 * 1024, nullptr, nullptr);
  impl->max_bytes = max_bytes;
  Handle fapl = file_access();
  if (st.st_size == 0) {
    // The layout is made aside and lands in the file with one write, so a
    // kill finds the file empty or whole, never half made.
    const Result<std::vector<char>> image = layout_image(start_unix_ms);
    if (!image) return said(image.cause());
    std::size_t done = 0;
    while (done < image->size()) {
      const ssize_t n = ::pwrite(guarded_fd, image->data() + done, image->size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int err = n < 0 ? errno : EIO;
        if (::ftruncate(guarded_fd, 0) != 0) {}  // an empty file again, as it was
        return said(std::string("cannot write: ") + std::strerror(err));
      }
      done += static_cast<std::size_t>(n);
    }
    if (::fdatasync(guarded_fd) != 0) return said(std::string("cannot flush: ") + std::strerror(errno));
  } else {
    std::string head(8, '\0');
    if (::pread(guarded_fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()) ||
        !has_h5_signature(head))
      return said("not an HDF5 file");
    if (const Status ours = check_h5_recording(path); !ours.ok()) return said(ours.cause());
    // A recording cut by a kill is still marked as open for writing, and
    // its superblock's end of allocation lags behind what its last flushes
    // wrote (SWMR readers do without it). The guard's lock shows that no
    // writer has it open, so both are tidied up after a writer gone, as
    // h5clear -s --increment does: the mark cleared (through h5clear's
    // property), the end of allocation moved to the end of the file, so
    // that new records are never placed over written ones.
    {
      Handle clearing = file_access();
      hbool_t clear = true;
      if (H5Pexist(clearing.get(), clear_status_flags) > 0) H5Pset(clearing.get(), clear_status_flags, &clear);
      Handle cleared(H5Fopen(path.c_str(), H5F_ACC_RDWR, clearing.get()), H5Fclose);
      if (!cleared) return said("cannot continue the recording: " + h5_error());
      int* cleared_fd = nullptr;
      if (H5Fget_vfd_handle(cleared.get(), clearing.get(), reinterpret_cast<void**>(&cleared_fd)) < 0 ||
          cleared_fd == nullptr || !same_file(*cleared_fd, guarded_fd))
        return said("the file was replaced while it was being opened");
      if (H5Fincrement_filesize(cleared.get(), 0) < 0) return said("cannot continue the recording: " + h5_error());
    }
  }
  impl->file = Handle(H5Fopen(path.c_str(), H5F_ACC_RDWR | H5F_ACC_SWMR_WRITE, fapl.get()), H5Fclose);
  if (!impl->file) return said((st.st_size == 0 ? "" : "cannot continue the recording: ") + h5_error());
  // HDF5 opened the file by its name: it must be the guarded one, not one
  // put in its place since.
  int* hdf5_fd = nullptr;
  if (H5Fget_vfd_handle(impl->file.get(), fapl.get(), reinterpret_cast<void**>(&hdf5_fd)) < 0 || hdf5_fd == nullptr ||
      !same_file(*hdf5_fd, guarded_fd))
    return said("the file was replaced while it was being opened");
  impl->start_ms =
      read_number_attribute<std::int64_t>(impl->file.get(), "start_unix_ms", H5T_NATIVE_INT64).value_or(start_unix_ms);
  Result<std::array<ChannelSets, 2>> layout = open_layout(impl->file.get());
  if (!layout) return said(layout.cause());
  impl->sets = std::move(*layout);
  for (int ch = 0; ch < 2; ++ch) {
    ChannelSets& c = impl->sets[static_cast<std::size_t>(ch)];
    // A file cut by a kill may hold one dataset a row longer than the
    // others: the new records go on after the last whole one.
    const hsize_t rows = std::min({*rows_of(c.samples.get(), 2), *rows_of(c.time.get(), 1), *rows_of(c.settings.get(), 1)});
    impl->rows[static_cast<std::size_t>(ch)] = rows;
  }
  impl->growth = sample_chunk_rows * record_samples + time_chunk_rows * sizeof(double) +
                 settings_chunk_rows * sizeof(StoredSettings) + 24 * 1024;
  impl->fd = guarded_fd;
  impl->path = path;
  return std::unique_ptr<H5RecordingWriter>(new H5RecordingWriter(std::move(impl)));
}

H5RecordingWriter::Appended H5RecordingWriter::append(const InstrumentState& state, const ChannelRecord& record,
                                                      int channel, std::int64_t arrival_ms, std::string& why) {
  quiet_h5();
  Impl& m = *impl_;
  if (!m.file) {
    why = "the file is closed";
    return Appended::failed;
  }
  const std::uint64_t end = size();
  if (m.max_bytes != 0 && end + m.growth > m.max_bytes) {
    why = "the size limit is reached";
    return Appended::limit;
  }
  // The space a record may take is allocated on disk before HDF5 writes
  // into it, some records ahead: a full disk then ends the recording here,
  // with nothing written, rather than inside HDF5's writes, after which
  // its metadata could promise more than the disk holds.
  if (end + m.growth > m.reserved) {
    std::uint64_t want = end + 4 * m.growth;
    if (m.max_bytes != 0) want = std::min(want, m.max_bytes);
    int err = ::posix_fallocate(m.fd, 0, static_cast<off_t>(want));
    if (err != 0) {
      // Near the end of the disk: room for this record is enough.
      want = end + m.growth;
      err = ::posix_fallocate(m.fd, 0, static_cast<off_t>(want));
    }
    if (err != 0) {
      why = std::string("cannot write: ") + std::strerror(err);
      m.close();
      return Appended::failed;
    }
    m.reserved = want;
  }
  ChannelSets& c = m.sets[static_cast<std::size_t>(channel)];
  const hsize_t at = m.rows[static_cast<std::size_t>(channel)];
  std::array<std::uint8_t, record_samples> samples{};
  for (int k = 0; k < record_samples; ++k)
    samples[static_cast<std::size_t>(k)] = record_sample(record, record_samples - 1 - k);
  const double seconds = static_cast<double>(arrival_ms - m.start_ms) / 1000.0;
  const StoredSettings settings = settings_of(state, channel);
  // Samples, then time, then settings, each flushed: a kill between them
  // leaves the earlier datasets a row longer, which readers leave out.
  const hid_t dxpl = m.transfer.get();
  const bool ok = append_row(c.samples.get(), H5T_NATIVE_UINT8, 2, record_samples, at, samples.data(), dxpl) &&
                  H5Dflush(c.samples.get()) >= 0 &&
                  append_row(c.time.get(), H5T_NATIVE_DOUBLE, 1, 1, at, &seconds, dxpl) &&
                  H5Dflush(c.time.get()) >= 0 &&
                  append_row(c.settings.get(), m.settings_memory.get(), 1, 1, at, &settings, dxpl) &&
                  H5Dflush(c.settings.get()) >= 0;
  // To the device too, as the CSV recording's records go.
  if (ok && ::fdatasync(m.fd) == 0) {
    m.rows[static_cast<std::size_t>(channel)] = at + 1;
    return Appended::written;
  }
  why = ok ? std::string("cannot flush: ") + std::strerror(errno) : "cannot write: " + h5_error();
  // The datasets go back to the last whole record, as far as the disk
  // lets them; the file keeps that record either way.
  const hsize_t back[2] = {at, static_cast<hsize_t>(record_samples)};
  for (hid_t set : {c.samples.get(), c.time.get(), c.settings.get()}) {
    H5Dset_extent(set, back);
    H5Dflush(set);
  }
  H5Eclear2(H5E_DEFAULT);
  m.close();
  return Appended::failed;
}

std::uint64_t H5RecordingWriter::records(int channel) const { return impl_->rows[static_cast<std::size_t>(channel)]; }

std::uint64_t H5RecordingWriter::size() const {
  // HDF5's end of allocation: the space reserved beyond it is given back
  // when the file closes.
  haddr_t end = 0;
  if (impl_->file && H5Fget_eoa(impl_->file.get(), &end) >= 0) return end;
  return 0;
}

std::int64_t H5RecordingWriter::start_unix_ms() const { return impl_->start_ms; }

Result<HeldFile> read_h5_recording(const std::string& path) {
  quiet_h5();
  const auto said = [&path](const std::string& why) { return failure(path + ": " + why); };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return said(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return said("not a regular file");
  if (st.st_size == 0) return said("the file is empty");
  if (const Status ours = check_h5_recording(path); !ours.ok()) return said(ours.cause());
  std::string why;
  Handle file = open_for_reading(path, why);
  if (!file) return said("not a readable HDF5 file (" + why + ")");
  Result<std::array<ChannelSets, 2>> layout = open_layout(file.get());
  if (!layout) return said(layout.cause());

  HeldFile held;
  held.kind = "HDF5 recording";
  held.start_utc_ms = read_number_attribute<std::int64_t>(file.get(), "start_unix_ms", H5T_NATIVE_INT64).value_or(0);
  Handle settings_memory = settings_type();
  struct Row {
    double time;
    int channel;
    std::size_t index;
  };
  std::vector<Row> rows;
  std::array<std::vector<std::uint8_t>, 2> samples;
  std::array<std::vector<double>, 2> times;
  std::array<std::vector<StoredSettings>, 2> settings;
  for (int ch = 0; ch < 2; ++ch) {
    const ChannelSets& c = (*layout)[static_cast<std::size_t>(ch)];
    const hsize_t lengths[3] = {*rows_of(c.samples.get(), 2), *rows_of(c.time.get(), 1), *rows_of(c.settings.get(), 1)};
    const hsize_t n = *std::min_element(std::begin(lengths), std::end(lengths));
    if (*std::max_element(std::begin(lengths), std::end(lengths)) != n)
      held.warnings.push_back(std::string(channel_groups[ch]) + " ends in a record cut short, left out");
    // Every record takes its 512 sample bytes in the file (nothing is
    // compressed); more rows than that is a damaged or forged extent.
    if (n > static_cast<hsize_t>(st.st_size) / record_samples)
      return said(std::string(channel_groups[ch]) + " claims more records than the file holds");
    if (n == 0) continue;
    const auto ui = static_cast<std::size_t>(ch);
    samples[ui].resize(n * record_samples);
    times[ui].resize(n);
    settings[ui].resize(n);
    const auto read_rows = [n](hid_t set, hid_t type, int rank, void* out) {
      Handle space(H5Dget_space(set), H5Sclose);
      const hsize_t start[2] = {0, 0};
      const hsize_t count[2] = {n, static_cast<hsize_t>(record_samples)};
      H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr);
      Handle memory(H5Screate_simple(rank, count, nullptr), H5Sclose);
      return H5Dread(set, type, memory.get(), space.get(), H5P_DEFAULT, out) >= 0;
    };
    if (!read_rows(c.samples.get(), H5T_NATIVE_UINT8, 2, samples[ui].data()) ||
        !read_rows(c.time.get(), H5T_NATIVE_DOUBLE, 1, times[ui].data()) ||
        !read_rows(c.settings.get(), settings_memory.get(), 1, settings[ui].data()))
      return said(std::string("cannot read ") + channel_groups[ch] + ": " + h5_error());
    for (std::size_t i = 0; i < n; ++i) rows.push_back({times[ui][i], ch, i});
  }
  if (rows.empty()) return said("a recording of the panel that holds no records");
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.time < b.time; });

  const double first = rows.front().time;
  // Seconds 0 is the first record, not the recording's start.
  if (held.start_utc_ms != 0) held.start_utc_ms += std::llround(first * 1000.0);
  for (const Row& r : rows) {
    const auto ui = static_cast<std::size_t>(r.channel);
    // Records of both channels seen in the same step are one record.
    if (held.records.empty() || held.records.back().seconds != r.time - first ||
        held.records.back().has[ui]) {
      HeldRecord rec;
      rec.seconds = r.time - first;
      rec.state.ch1_display_on = 0;
      rec.state.ch2_display_on = 0;
      held.records.push_back(rec);
    }
    HeldRecord& rec = held.records.back();
    rec.has[ui] = true;
    restore_settings(settings[ui][r.index], r.channel, rec.state);
    ChannelRecord& trace = rec.trace[ui];
    for (int k = 0; k < record_samples; ++k) {
      const int n = record_samples - 1 - k;
      // Sample n's byte: the even samples first, then the odd ones.
      const int byte = n % 2 == 0 ? n / 2 : 256 + n / 2;
      trace[static_cast<std::size_t>(byte)] = samples[ui][r.index * record_samples + static_cast<std::size_t>(k)];
    }
  }
  return held;
}

}  // namespace vr
