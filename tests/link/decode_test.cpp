// Payload and state-block decoding: field offsets, record routing, the
// order-dependent status bytes, and bounds on short payloads.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "link/mirror.h"

namespace vr {
namespace {

using Block = std::array<std::uint8_t, state_block_bytes>;

// A block where every byte differs from its neighbours and from the
// initial values, so a field read from the wrong offset shows.
Block pattern_block() {
  // The step 7 is odd, so values repeat only after 256 bytes. The sum wraps in the cast: byte 18
  // holds 0xFE and byte 19 holds 0x05.
  Block b;
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(0x80 + i * 7);
  return b;
}

enum class Width { u8, u16, u32, s16 };

// One row ties a field to its place in the block. The getter widens to 64 bits, so one comparison
// serves unsigned 32-bit and negative 16-bit fields alike.
struct FieldCase {
  const char* name;
  std::size_t offset;
  Width width;
  std::function<std::int64_t(const InstrumentState&)> get;
};

// Reassembles the value low byte first straight from the block, so the decoder is checked against
// separate arithmetic. The caller must keep offset plus width inside the block, since nothing here
// checks it.
std::int64_t expected_at(const Block& b, std::size_t at, Width w) {
  switch (w) {
    case Width::u8: return b[at];
    case Width::u16: return b[at] | (b[at + 1] << 8);
    // The cast to 16 bits makes the top bit a sign: bytes 0xFE 0xFF join to 0xFFFE and come out as
    // -2, not 65534.
    case Width::s16: return static_cast<std::int16_t>(b[at] | (b[at + 1] << 8));
    case Width::u32:
      // Each byte is widened before its shift. The pattern puts 0xA2 in byte 78, the top byte of
      // hpos_coarse, and shifting that by 24 as an int would turn the expected value negative.
      return static_cast<std::int64_t>(b[at]) | (static_cast<std::int64_t>(b[at + 1]) << 8) |
             (static_cast<std::int64_t>(b[at + 2]) << 16) |
             (static_cast<std::int64_t>(b[at + 3]) << 24);
  }
  // Each Width returns inside the switch, so this line only serves a value outside the enum.
  return -1;
}

// Takes the label and the getter from the same member name, so a failure message can't name a
// different field from the one read.
#define FIELD(name, offset, width) \
  FieldCase { #name, offset, Width::width, [](const InstrumentState& s) { return static_cast<std::int64_t>(s.name); } }

// The offsets are written out by hand rather than taken from the decoder, so a shifted field there
// disagrees with this table. A new field needs a row here, or the coverage check in
// EveryFieldAtItsOffset fails.
std::vector<FieldCase> field_cases() {
  std::vector<FieldCase> cases = {
      FIELD(menu_page, 0, u8),          FIELD(trig_type, 1, u8),
      FIELD(edge_source, 2, u8),        FIELD(edge_slope, 3, u8),
      FIELD(trig_mode, 4, u8),          FIELD(edge_coupling, 5, u8),
      FIELD(pulse_source, 6, u8),       FIELD(pulse_polarity, 7, u8),
      FIELD(pulse_when, 9, u8),         FIELD(video_source, 10, u8),
      FIELD(video_sync, 13, u8),        FIELD(ch1_display_on, 14, u8),
      FIELD(ch2_display_on, 15, u8),    FIELD(ch1_coupling, 16, u8),
      FIELD(ch1_bw_limit, 17, u8),      FIELD(ch1_vdiv_fine, 18, u8),
      FIELD(ch1_probe, 19, u8),         FIELD(ch1_invert, 20, u8),
      FIELD(ch2_coupling, 21, u8),      FIELD(ch2_bw_limit, 22, u8),
      FIELD(ch2_vdiv_fine, 23, u8),     FIELD(ch2_probe, 24, u8),
      FIELD(ch2_invert, 25, u8),        FIELD(menu_language, 26, u8),
      FIELD(ch1_bw_level, 27, u16),     FIELD(ch2_bw_level, 29, u16),
      FIELD(ref_page, 41, u8),          FIELD(ref_save_mode, 42, u8),
      FIELD(setups_page, 43, u8),       FIELD(setups_save, 44, u8),
      FIELD(xy_mode, 45, u8),           FIELD(contrast, 46, u8),
      FIELD(acquire_mode, 57, u8),      FIELD(pulse_width_unit, 58, u8),
      FIELD(pulse_width_value, 59, u16), FIELD(math_setting, 61, u8),
      FIELD(ch1_position, 62, u8),      FIELD(ch2_position, 63, u8),
      FIELD(ch1_vdiv_index, 64, u8),    FIELD(ch2_vdiv_index, 65, u8),
      FIELD(ch1_vdiv_mantissa, 66, u16), FIELD(ch2_vdiv_mantissa, 68, u16),
      FIELD(ch1_vdiv_decade_down, 70, u8), FIELD(ch2_vdiv_decade_down, 71, u8),
      FIELD(tp_inverse, 72, u8),        FIELD(hpos_coarse_sign, 73, u8),
      FIELD(hpos_fine_sign, 74, u8),    FIELD(hpos_coarse, 75, u32),
      FIELD(hpos_fine, 79, u8),         FIELD(timebase_index, 80, u8),
      FIELD(trigger_source, 81, u8),    FIELD(ch1_trigger_level, 82, u8),
      FIELD(ch2_trigger_level, 83, u8), FIELD(acquisition_status, 84, u8),
      FIELD(fft_rate, 86, u8),          FIELD(fft_db_scale_index, 87, u8),
      FIELD(full_bandwidth, 88, u8),    FIELD(fft_window_index, 89, u8),
      FIELD(fft_vertical_position, 90, s16), FIELD(fft_hpos, 92, s16),
      FIELD(fft_zoom, 94, u8),          FIELD(menu_busy_item, 95, u8),
  };
  // Bytes 31 to 40, one per reference. The index is captured by value because the getter runs
  // after the loop has ended. The ten rows share one label, so the offset in the failure message
  // tells them apart.
  for (std::size_t j = 0; j < 10; ++j)
    cases.push_back({"ref_shown[j]", 31 + j, Width::u8, [j](const InstrumentState& s) { return s.ref_shown[j]; }});
  // The five kinds come first, at 47 to 51, then the five sources at 52 to 56. Box i therefore has
  // its two bytes five apart, not side by side.
  for (std::size_t i = 0; i < 5; ++i) {
    cases.push_back({"measure_box_kind[i]", 47 + i, Width::u8,
                     [i](const InstrumentState& s) { return s.measure_box_kind[i]; }});
    cases.push_back({"measure_box_source[i]", 52 + i, Width::u8,
                     [i](const InstrumentState& s) { return s.measure_box_source[i]; }});
  }
  return cases;
}

TEST(StateBlock, EveryFieldAtItsOffset) {
  Block b = pattern_block();
  // Values with the sign bit set in the signed fields, and a u32 whose high
  // bytes matter.
  b[90] = 0xFE; b[91] = 0xFF;
  // Joins to 0x9234, which is -28108 as a signed field; an unsigned read would give 37428 and
  // fail.
  b[92] = 0x34; b[93] = 0x92;
  Mirror m;
  decode_state_block(m, b);
  // Marks the bytes claimed by the table, so that the loop at the end can find a gap as well as a
  // field placed on an unused byte.
  std::vector<bool> covered(state_block_bytes, false);
  for (const FieldCase& c : field_cases()) {
    EXPECT_EQ(c.get(m.state), expected_at(b, c.offset, c.width)) << c.name << " at " << c.offset;
    // The two 16-bit widths share the last branch. This must agree with the number of bytes
    // expected_at reads for each width.
    std::size_t bytes = c.width == Width::u8 ? 1 : c.width == Width::u32 ? 4 : 2;
    for (std::size_t k = 0; k < bytes; ++k) covered[c.offset + k] = true;
  }
  // Everything but the unused bytes belongs to some field.
  for (std::size_t i = 0; i < state_block_bytes; ++i) {
    // The comparison works both ways: a byte missing from the table fails, and so does one of
    // these four if a field claims it.
    bool unused = i == 8 || i == 11 || i == 12 || i == 85;
    EXPECT_EQ(covered[i], !unused) << "byte " << i;
  }
}

// Each channel's fields by index read the block's offsets of that channel,
// and writing through them changes that channel only.
TEST(StateBlock, ChannelFieldsReadTheirChannelsOffsets) {
  const Block b = pattern_block();
  Mirror m;
  decode_state_block(m, b);
  struct Offsets {
    std::size_t display_on, coupling, bw_limit, vdiv_fine, probe, invert, bw_level, position, vdiv_index,
        vdiv_mantissa, vdiv_decade_down, trigger_level;
  };
  // Values follow the member order of Offsets. The distance between the channels varies, 16 to 21
  // for coupling, 62 to 63 for position, 66 to 68 for vdiv_mantissa, so CH2 can't be derived from
  // CH1 by adding a constant.
  constexpr Offsets at[2] = {{14, 16, 17, 18, 19, 20, 27, 62, 64, 66, 70, 82},
                             {15, 21, 22, 23, 24, 25, 29, 63, 65, 68, 71, 83}};
  for (int ch = 0; ch < 2; ++ch) {
    // Going through std::as_const exercises the read-only form of channel_fields; the writes
    // further down use the modifiable one.
    const auto c = channel_fields(std::as_const(m.state), ch);
    const Offsets& o = at[ch];
    // The field number in a failure message is the position in this list, counted from 0, so 7
    // means position.
    const std::pair<std::int64_t, std::int64_t> read[] = {
        {c.display_on, expected_at(b, o.display_on, Width::u8)},
        {c.coupling, expected_at(b, o.coupling, Width::u8)},
        {c.bw_limit, expected_at(b, o.bw_limit, Width::u8)},
        {c.vdiv_fine, expected_at(b, o.vdiv_fine, Width::u8)},
        {c.probe, expected_at(b, o.probe, Width::u8)},
        {c.invert, expected_at(b, o.invert, Width::u8)},
        {c.bw_level, expected_at(b, o.bw_level, Width::u16)},
        {c.position, expected_at(b, o.position, Width::u8)},
        {c.vdiv_index, expected_at(b, o.vdiv_index, Width::u8)},
        {c.vdiv_mantissa, expected_at(b, o.vdiv_mantissa, Width::u16)},
        {c.vdiv_decade_down, expected_at(b, o.vdiv_decade_down, Width::u8)},
        {c.trigger_level, expected_at(b, o.trigger_level, Width::u8)},
    };
    for (std::size_t i = 0; i < std::size(read); ++i)
      EXPECT_EQ(read[i].first, read[i].second) << "CH" << ch + 1 << " field " << i;
  }
  // The writes go to a copy, leaving m.state as the reference that shows CH1 was not touched.
  InstrumentState s = m.state;
  channel_fields(s, 1).position = 1;
  channel_fields(s, 1).vdiv_mantissa = 2;
  EXPECT_EQ(s.ch2_position, 1);
  EXPECT_EQ(s.ch2_vdiv_mantissa, 2);
  EXPECT_EQ(s.ch1_position, m.state.ch1_position);
  EXPECT_EQ(s.ch1_vdiv_mantissa, m.state.ch1_vdiv_mantissa);
}

// Uses literal results instead of expected_at, so a byte order mistake shared by that helper and
// the decoder would still show.
TEST(StateBlock, KnownMultiByteValues) {
  Block b{};
  b[75] = 0x10; b[76] = 0x27;  // 10000
  b[90] = 0xFF; b[91] = 0xFF;  // -1
  // The low byte comes first: 0x01F4 is 500, while the reverse order would give 0xF401, or 62465.
  b[27] = 0xF4; b[28] = 0x01;  // 500
  Mirror m;
  decode_state_block(m, b);
  EXPECT_EQ(m.state.hpos_coarse, 10000u);
  EXPECT_EQ(m.state.fft_vertical_position, -1);
  EXPECT_EQ(m.state.ch1_bw_level, 500);
}

TEST(StateBlock, UnusedBytesHaveNoEffect) {
  Block b = pattern_block();
  Mirror a, c;
  decode_state_block(a, b);
  // Inverting changes all eight bits, so a decoder that looked at even one bit of these bytes
  // would be likely to show it.
  for (std::size_t i : {8, 11, 12, 85}) b[i] = static_cast<std::uint8_t>(~b[i]);
  decode_state_block(c, b);
  EXPECT_TRUE(a.state == c.state);
  EXPECT_EQ(a.flags.state_changed_5, c.flags.state_changed_5);
}

TEST(StateBlock, BoxChangeDetection) {
  using Flags5 = std::array<std::uint8_t, 5>;
  // Flag i covers both bytes of box i, the kind at 47 + i and the source at 52 + i, and is raised
  // when either differs from what the mirror already holds.
  Block first{};
  first[47 + 1] = 7;  // box 2 kind Rms
  Block only_source2 = first;
  only_source2[52 + 2] = 1;

  Mirror m;
  decode_state_block(m, first);
  EXPECT_EQ(m.flags.state_changed_5, (Flags5{0, 1, 0, 0, 0})) << "first block: boxes not 0 report";

  // Stands in for the render side taking the flags. Without it, box 2 would still be raised from
  // the first block and the next check could not tell old from new.
  m.flags.state_changed_5 = {};
  decode_state_block(m, first);
  EXPECT_EQ(m.flags.state_changed_5, (Flags5{})) << "identical block";

  // The kind of box 2 is still 7 in this block. It equals the stored value, so only the changed
  // source raises a flag.
  decode_state_block(m, only_source2);
  EXPECT_EQ(m.flags.state_changed_5, (Flags5{0, 0, 1, 0, 0})) << "source of box 3 only";

  // Changing back before the render side looked: the flag stays raised and
  // the decoder never clears it.
  decode_state_block(m, first);
  // A second identical block finds no difference at all, which shows that an unchanged box leaves
  // its raised flag alone instead of writing 0.
  decode_state_block(m, first);
  EXPECT_EQ(m.flags.state_changed_5, (Flags5{0, 0, 1, 0, 0}));
  EXPECT_EQ(m.state.measure_box_source[2], 0);
}

// --- payloads -------------------------------------------------------------

std::string describe(const ChangeFlags& f) {
  // Flags are compared as text so that one failure shows the whole set. The five box flags are not
  // part of it.
  std::ostringstream out;
  // The casts to int matter: a std::uint8_t would be streamed as a character. In hex, the idle
  // status 0xF0 reads f0.
  out << std::hex << "arrived=" << int(f.payload_arrived) << " clear=" << int(f.trace_clear_pending)
      << " settings=" << int(f.settings_changed) << " data=" << int(f.trace_data_changed)
      << " ch1=" << int(f.ch1_trace_status) << " ch2=" << int(f.ch2_trace_status)
      << " fft=" << int(f.fft_record_status);
  return out.str();
}

// Flags as the render side leaves them after acting: edges cleared, status
// bytes at their initial level.
Mirror quiet_mirror() {
  // With both common flags at 0, finding 1 afterwards proves that the call under test raised them.
  Mirror m;
  m.flags.payload_arrived = 0;
  m.flags.trace_clear_pending = 0;
  return m;
}

// Arguments come in the order describe prints them, so a table row can be read against a failure
// message. The box flags keep their initial value.
ChangeFlags flags_of(std::uint8_t arrived, std::uint8_t clear, std::uint8_t settings,
                     std::uint8_t data, std::uint8_t ch1, std::uint8_t ch2, std::uint8_t fft) {
  ChangeFlags f;
  f.payload_arrived = arrived;
  f.trace_clear_pending = clear;
  f.settings_changed = settings;
  f.trace_data_changed = data;
  f.ch1_trace_status = ch1;
  f.ch2_trace_status = ch2;
  f.fft_record_status = fft;
  return f;
}

TEST(DecodePayload, FlagsAfterSequencesOfTypes) {
  struct Case {
    std::vector<int> types;
    ChangeFlags expected;
  };
  // A written record sets its status to 0x00, and settings set the low bit of all three. So 6 then
  // 9 gives 0x01 for the channels, but 9 then 4 gives CH1 0x00 because the record came last. Type
  // 7 puts the channels back to 0xF0. In 6, 8, 31 the dump rewrites both channels and its settings
  // then mark all three statuses 0x01.
  const Case cases[] = {
      {{4}, flags_of(1, 1, 0, 1, 0x00, 0xF0, 0xF0)},
      {{5}, flags_of(1, 1, 0, 1, 0xF0, 0x00, 0xF0)},
      {{6}, flags_of(1, 1, 0, 1, 0x00, 0x00, 0xF0)},
      {{8}, flags_of(1, 1, 0, 1, 0xF0, 0xF0, 0x00)},
      {{9}, flags_of(1, 1, 1, 0, 0xF1, 0xF1, 0xF1)},
      {{6, 7}, flags_of(1, 1, 0, 1, 0xF0, 0xF0, 0xF0)},
      {{6, 7, 9}, flags_of(1, 1, 1, 1, 0xF1, 0xF1, 0xF1)},
      {{6, 9}, flags_of(1, 1, 1, 1, 0x01, 0x01, 0xF1)},
      {{8, 9}, flags_of(1, 1, 1, 1, 0xF1, 0xF1, 0x01)},
      {{9, 4}, flags_of(1, 1, 1, 1, 0x00, 0xF1, 0xF1)},
      {{6, 8, 31}, flags_of(1, 1, 1, 1, 0x01, 0x01, 0x01)},
      {{10}, flags_of(1, 1, 0, 0, 0xF0, 0xF0, 0xF0)},
      {{29}, flags_of(1, 1, 0, 0, 0xF0, 0xF0, 0xF0)},
      {{30}, flags_of(1, 1, 0, 0, 0xF0, 0xF0, 0xF0)},
      // Not payload types: nothing at all (the link raises the two common
      // flags itself for those).
      {{3}, flags_of(0, 0, 0, 0, 0xF0, 0xF0, 0xF0)},
      {{32}, flags_of(0, 0, 0, 0, 0xF0, 0xF0, 0xF0)},
      {{0}, flags_of(0, 0, 0, 0, 0xF0, 0xF0, 0xF0)},
      {{255}, flags_of(0, 0, 0, 0, 0xF0, 0xF0, 0xF0)},
  };
  // Long enough for the whole of type 31, which ends at 1122 + 20 * 256 = 6242. Its selector, byte
  // 97, is 0 here, so the dump carries channel records.
  std::vector<std::uint8_t> payload(8180, 0);
  for (const Case& c : cases) {
    // One mirror lives through the whole sequence, because each result depends on the statuses
    // left by the type before it.
    Mirror m = quiet_mirror();
    std::string seq;
    for (int t : c.types) {
      decode_payload(m, static_cast<std::uint8_t>(t), payload);
      seq += std::to_string(t) + " ";
    }
    EXPECT_EQ(describe(m.flags), describe(c.expected)) << "types " << seq;
  }
}

TEST(DecodePayload, UndecodedTypesLeaveDataAndVersionsAlone) {
  std::vector<std::uint8_t> payload(8180, 0x5A);
  // Type 30 does raise the two common flags, as the table above shows, yet like the others it must
  // store nothing.
  for (int type : {0, 3, 30, 32, 200}) {
    Mirror m = quiet_mirror();
    decode_payload(m, static_cast<std::uint8_t>(type), payload);
    Mirror fresh = quiet_mirror();
    EXPECT_TRUE(m.state == fresh.state) << type;
    EXPECT_EQ(m.ch1_trace, fresh.ch1_trace) << type;
    EXPECT_EQ(m.ch2_trace, fresh.ch2_trace) << type;
    EXPECT_EQ(m.fft_record, fresh.fft_record) << type;
    EXPECT_EQ(m.ref_buffers, fresh.ref_buffers) << type;
    // The counters are unsigned and can't cancel each other, so a zero sum means that none of the
    // four moved.
    EXPECT_EQ(m.versions.state + m.versions.ch1_trace + m.versions.ch2_trace + m.versions.fft_record, 0u)
        << type;
  }
}

// Payload byte i holds a value derived from i, so a copy from the wrong
// offset shows.
std::vector<std::uint8_t> numbered_payload(std::size_t n) {
  std::vector<std::uint8_t> p(n);
  // The i / 256 term separates bytes that lie 256 apart, which i * 13 alone would make equal:
  // bytes 0, 256 and 512 hold 1, 2 and 3. A channel read from 0 instead of 512 therefore shows.
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 13 + i / 256 + 1);
  return p;
}

// Negative, so it can't be mistaken for a payload offset; 0 is a real one.
constexpr int unchanged = -1;

// With an offset, the payload must reach from + N, as it is indexed without a check. With
// unchanged, each byte must still equal the fill value given as before.
template <std::size_t N>
void expect_record(const std::array<std::uint8_t, N>& record, const std::vector<std::uint8_t>& payload,
                   int from, std::uint8_t before, const std::string& what) {
  for (std::size_t i = 0; i < N; ++i) {
    std::uint8_t want = from == unchanged ? before : payload[static_cast<std::size_t>(from) + i];
    if (record[i] != want) {
      ADD_FAILURE() << what << " byte " << i << " is " << int(record[i]) << ", want " << int(want);
      // Stops at the first wrong byte, since a shifted copy would otherwise report hundreds of
      // them.
      return;
    }
  }
}

TEST(DecodePayload, RecordsComeFromTheirOffsets) {
  struct Case {
    int type;
    int selector;  // payload byte 97, for type 31
    int ch1_from, ch2_from, fft_from;
  };
  // Type 31 puts its records after the selector: CH1 at 98, CH2 at 98 + 512 = 610. Selectors 2 and
  // 255 both give the spectrum at 98, so the test is for nonzero and not for one value.
  const Case cases[] = {
      {4, 0, 0, unchanged, unchanged},
      {5, 0, unchanged, 0, unchanged},
      {6, 0, 0, 512, unchanged},
      {7, 0, 0, 512, unchanged},
      {8, 0, unchanged, unchanged, 0},
      {9, 0, unchanged, unchanged, unchanged},
      {31, 0, 98, 610, unchanged},
      {31, 2, unchanged, unchanged, 98},
      {31, 255, unchanged, unchanged, 98},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> p = numbered_payload(8180);
    // Must come before decoding. For the other types byte 97 is ordinary record data, and the
    // comparison uses the same altered payload.
    p[97] = static_cast<std::uint8_t>(c.selector);
    Mirror m;
    // A different fill for each record tells an untouched one from one that received another's
    // contents.
    m.ch1_trace.fill(0xE1);
    m.ch2_trace.fill(0xE2);
    m.fft_record.fill(0xEF);
    decode_payload(m, static_cast<std::uint8_t>(c.type), p);
    std::string row = "type " + std::to_string(c.type) + " selector " + std::to_string(c.selector);
    expect_record(m.ch1_trace, p, c.ch1_from, 0xE1, row + " ch1_trace");
    expect_record(m.ch2_trace, p, c.ch2_from, 0xE2, row + " ch2_trace");
    expect_record(m.fft_record, p, c.fft_from, 0xEF, row + " fft_record");
    // A part is announced to the hand-over exactly when it was written.
    EXPECT_EQ(m.versions.ch1_trace, c.ch1_from == unchanged ? 0u : 1u) << row;
    EXPECT_EQ(m.versions.ch2_trace, c.ch2_from == unchanged ? 0u : 1u) << row;
    EXPECT_EQ(m.versions.fft_record, c.fft_from == unchanged ? 0u : 1u) << row;
    // The settings count as written for the two types that carry a state block, whichever records
    // come with it.
    EXPECT_EQ(m.versions.state, c.type == 9 || c.type == 31 ? 1u : 0u) << row;
  }
}

TEST(DecodePayload, DumpCarriesStateAndAllReferences) {
  // Exactly the length of a dump: 1122 bytes before the references, then 20 buffers of 256. The
  // last buffer ends on the last byte.
  std::vector<std::uint8_t> p = numbered_payload(6242);
  p[97] = 0;
  Mirror m;
  decode_payload(m, 31, p);
  Mirror direct;
  // Decoding the front of the same payload directly gives the expected state, so this test relies
  // on the StateBlock tests for the field offsets.
  decode_state_block(direct, std::span<const std::uint8_t, state_block_bytes>(p.data(), state_block_bytes));
  EXPECT_TRUE(m.state == direct.state);
  for (int i = 0; i < ref_buffer_count; ++i) {
    expect_record(m.ref_buffers[i], p, 1122 + 256 * i, 0, "ref " + std::to_string(i));
    EXPECT_EQ(m.versions.ref_buffers[i], 1u) << i;
  }
}

TEST(DecodePayload, ReferenceTypeWritesBytes0To248OfItsBufferOnly) {
  // Longer than one buffer, so the stop after byte 248 has to come from the decoder and not from
  // the payload running out.
  std::vector<std::uint8_t> p = numbered_payload(300);
  Mirror m;
  for (RefBuffer& r : m.ref_buffers) r.fill(0xEE);
  decode_payload(m, 15, p);
  for (int i = 0; i < ref_buffer_count; ++i) {
    for (std::size_t k = 0; k < ref_buffer_bytes; ++k) {
      // Type 15 belongs to buffer 5. Its bytes from 249 on keep the fill, although the payload has
      // data for them.
      std::uint8_t want = (i == 5 && k <= 248) ? p[k] : 0xEE;
      ASSERT_EQ(m.ref_buffers[i][k], want) << "ref " << i << " byte " << k;
    }
    EXPECT_EQ(m.versions.ref_buffers[i], i == 5 ? 1u : 0u) << i;
  }
}

TEST(DecodePayload, ShortPayloadReadsZeroPastItsEnd) {
  // Exactly sized heap buffers: a read past the span trips the sanitizer.
  struct Case {
    int type;
    std::size_t size;
  };
  // Sizes cut at telling places: 600 ends 88 bytes into CH2, 97 stops just before the selector, 98
  // just after it, and 3000 among the references.
  const Case cases[] = {{4, 0}, {6, 600}, {8, 1}, {9, 40}, {15, 10}, {31, 0}, {31, 97}, {31, 98}, {31, 3000}};
  for (const Case& c : cases) {
    // The nonzero fill separates bytes that came from the payload from the zeros supplied past its
    // end.
    std::vector<std::uint8_t> p(c.size, 0x77);
    if (c.size > 97) p[97] = 1;  // spectrum selector when present
    Mirror m;
    m.ch1_trace.fill(0xE1);
    m.ch2_trace.fill(0xE2);
    m.fft_record.fill(0xEF);
    for (RefBuffer& r : m.ref_buffers) r.fill(0xEE);
    decode_payload(m, static_cast<std::uint8_t>(c.type), std::span<const std::uint8_t>(p.data(), p.size()));
    std::string row = "type " + std::to_string(c.type) + " size " + std::to_string(c.size);
    switch (c.type) {
      case 6:
        EXPECT_EQ(m.ch1_trace[511], 0x77) << row;
        // CH2 starts at 512, so a payload of 600 bytes gives it 88: index 87 is the last real one
        // and 88 is already zero.
        EXPECT_EQ(m.ch2_trace[87], 0x77) << row;
        EXPECT_EQ(m.ch2_trace[88], 0) << row;
        break;
      case 4: EXPECT_EQ(m.ch1_trace, ChannelRecord{}) << row; break;
      case 8:
        EXPECT_EQ(m.fft_record[0], 0x77) << row;
        EXPECT_EQ(m.fft_record[1], 0) << row;
        break;
      case 9:
        EXPECT_EQ(m.state.menu_page, 0x77) << row;
        // This field is byte 95, beyond the 40 bytes sent, so it reads 0 while the first field
        // keeps its data.
        EXPECT_EQ(m.state.menu_busy_item, 0) << row;
        break;
      case 15:
        // Three zones: bytes 0 to 9 come from the payload, 10 to 248 are zeroed, and 249 onwards
        // are not written even when data is short.
        EXPECT_EQ(m.ref_buffers[5][9], 0x77) << row;
        EXPECT_EQ(m.ref_buffers[5][10], 0) << row;
        EXPECT_EQ(m.ref_buffers[5][249], 0xEE) << row;
        break;
      case 31:
        if (c.size <= 97) {
          // No selector byte: it reads as 0, two channel records.
          EXPECT_EQ(m.ch1_trace, ChannelRecord{}) << row;
          EXPECT_EQ(m.fft_record[0], 0xEF) << row;
        } else {
          EXPECT_EQ(m.ch1_trace[0], 0xE1) << row;
          // At size 98 the selector is the last byte, so the spectrum is chosen but has no data
          // and is zeroed.
          EXPECT_EQ(m.fft_record[0], c.size > 98 ? 0x77 : 0) << row;
        }
        // The last buffer starts at 1122 + 19 * 256 = 5986, past the end in all four dump sizes,
        // so it is cleared and loses its 0xEE fill.
        EXPECT_EQ(m.ref_buffers[19], RefBuffer{}) << row;
        break;
    }
  }
}

TEST(DecodePayload, UndecodedResponseRaisesTheCommonFlags) {
  // Starting from lowered flags shows that this call raises the two common ones itself and leaves
  // the settings, data and status bytes as they were.
  Mirror m = quiet_mirror();
  note_undecoded_response(m);
  EXPECT_EQ(describe(m.flags), describe(flags_of(1, 1, 0, 0, 0xF0, 0xF0, 0xF0)));
}

}  // namespace
}  // namespace vr
