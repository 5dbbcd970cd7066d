-- Wireshark dissector for the VR-520 link: the bulk transfers between the
-- front panel and the instrument in a Linux usbmon capture (linktype 220),
-- as `vr520-panel --capture` writes them or `usbmon` records them.
--
-- Requests are the 128-byte frames on endpoint 0x03, responses arrive on
-- 0x82. Frame layout (little-endian):
--
--   0  u8   code      request: 0xE1 sync / 0xD2 poll, XOR 0x88 when it
--                     announces a new key; response: '<' or 'K'
--   1  u8   argument  request: the key code; response: the payload type
--   2  u16  L         payload length (0 in a request)
--   4  u16  marker    266
--   6  u16  sequence  a response echoes the last request's
--   8  L    payload
--   (L + 11) & ~3     u32 trailer 0x55AA5AA5, then zero padding to the
--                     end of the last 128-byte block
--
-- The link reads a response's first block, then the rest in one more read;
-- the pieces are put together here, and the payload is decoded in the
-- frame that completes it. State across frames is built on the first pass
-- only (frames in order) and kept per frame number, so clicking around in
-- Wireshark shows the same result.
--
-- Install: copy into Wireshark's Lua plugin folder (the Debian package puts
-- it in /usr/lib/<arch>/wireshark/plugins), or run
-- `wireshark -X lua_script:vr520.lua capture.pcap`.

local vr520 = Proto("vr520", "VR-520 oscilloscope link")

local MARKER = 266
local TRAILER = 0x55AA5AA5
local BLOCK = 128
local MAX_RESPONSE = 8192
local EP_OUT = 0x03
local EP_IN = 0x82

-- Key and knob names, as the front panel labels them.
local key_names = {
  [0] = "F1", "F2", "F3", "F4", "F5", "CH1 MENU", "MATH MENU", "CH2 MENU",
  "SET TO ZERO", "SHIFT GEARS", "SINGLE SEQ", "AUTO SET", "RUN STOP", "TRIG MENU",
  "SET TO 50%", "DISPLAY", "MEASURE", "ACQUIRE", "+", "TRIG FORCE", "SHIFT",
  "WAVEFORM", "SETUP", "-", "TRIG SOURCE", "+ (held)", "- (held)",
}
local knob_names = {
  "CH1 POSITION", "CH2 POSITION", "HORIZONTAL POSITION", "TRIGGER LEVEL",
  "CH1 VOLTS/DIV", "CH2 VOLTS/DIV", "TIME/DIV",
}

local commands = { [0xE1] = "Sync", [0xD2] = "Poll" }
local response_codes = { [0x3C] = "Data ('<')", [0x4B] = "Sync ('K')" }

local payload_types = {
  [4] = "CH1 record", [5] = "CH2 record", [6] = "CH1 and CH2 records",
  [7] = "CH1 and CH2 records, not settled", [8] = "Spectrum record", [9] = "State block",
  [30] = "No data", [31] = "Complete dump",
}
for t = 10, 29 do payload_types[t] = "Reference slot " .. (t - 10) end

local measure_kinds = {
  [0] = "Off", "Frequency", "Period", "RiseTime", "FallTime", "PosWidth", "NegWidth",
  "Rms", "PeakToPeak", "Mean", "Max", "Min",
}
local ch_sources4 = { [0] = "CH1", "CH2", "EXT", "EXT/5" }
local edge_sources = { [0] = "CH1", "CH2", "EXT", "EXT/5", "AC line" }
local couplings = { [0] = "DC", "AC", "Ground" }
local probes = { [0] = "1X", "10X", "100X", "1000X" }
local off_on = { [0] = "Off", "On" }
local languages = { [0] = "Chinese" }
for v = 1, 255 do languages[v] = "English" end

local pf = {
  req_code = ProtoField.uint8("vr520.req.code", "Code", base.HEX),
  req_command = ProtoField.uint8("vr520.req.command", "Command", base.HEX, commands),
  req_new_key = ProtoField.bool("vr520.req.new_key", "Announces a new key"),
  req_key = ProtoField.uint8("vr520.req.key", "Key code", base.DEC),
  req_key_name = ProtoField.string("vr520.req.key_name", "Key"),
  req_knob = ProtoField.uint8("vr520.req.knob", "Knob number", base.DEC),
  req_knob_step = ProtoField.int8("vr520.req.knob_step", "Knob step", base.DEC),

  rsp_code = ProtoField.uint8("vr520.rsp.code", "Code", base.HEX, response_codes),
  rsp_type = ProtoField.uint8("vr520.rsp.type", "Payload type", base.DEC, payload_types),
  rsp_blocks = ProtoField.uint16("vr520.rsp.blocks", "Blocks", base.DEC),
  rsp_request = ProtoField.framenum("vr520.rsp.request_in", "Answers the request in", base.NONE, frametype.REQUEST),
  rsp_expected = ProtoField.uint16("vr520.rsp.expected_seq", "Expected sequence", base.DEC),
  rsp_first = ProtoField.framenum("vr520.rsp.first_frame", "Response starts in", base.NONE),
  rsp_completed = ProtoField.framenum("vr520.rsp.reassembled_in", "Response completed in", base.NONE),
  rsp_continuation = ProtoField.bytes("vr520.rsp.continuation", "Continuation blocks"),
  rsp_drained = ProtoField.bytes("vr520.rsp.drained", "Drained bytes"),

  length = ProtoField.uint16("vr520.length", "Payload length", base.DEC),
  marker = ProtoField.uint16("vr520.marker", "Frame marker", base.DEC),
  seq = ProtoField.uint16("vr520.seq", "Sequence number", base.DEC),
  trailer = ProtoField.uint32("vr520.trailer", "Trailer", base.HEX),
  padding = ProtoField.bytes("vr520.padding", "Padding"),

  payload = ProtoField.bytes("vr520.payload", "Payload"),
  ch1_sample = ProtoField.uint8("vr520.ch1.sample", "CH1 sample", base.DEC),
  ch2_sample = ProtoField.uint8("vr520.ch2.sample", "CH2 sample", base.DEC),
  fft_sample = ProtoField.uint8("vr520.fft.sample", "Spectrum sample", base.DEC),
  ref_slot = ProtoField.uint8("vr520.ref.slot", "Reference slot", base.DEC),
  ref_sample = ProtoField.uint8("vr520.ref.sample", "Reference sample", base.DEC),
  dump_selector = ProtoField.uint8("vr520.dump.selector", "Selector", base.DEC,
                                   { [0] = "Channel records" }),
}

-- The state block, field by field, with the program's names.
-- { offset, width (1, 2, 4, or -2 for signed 16), name, value names, count }
local state_layout = {
  { 0, 1, "menu_page" }, { 1, 1, "trig_type", { [0] = "Edge", "Pulse", "Video" } },
  { 2, 1, "edge_source", edge_sources }, { 3, 1, "edge_slope", { [0] = "Rising", "Falling" } },
  { 4, 1, "trig_mode", { [0] = "Auto", "Normal" } },
  { 5, 1, "edge_coupling", { [0] = "DC", "Noise reject", "LF pass", "HF pass" } },
  { 6, 1, "pulse_source", ch_sources4 }, { 7, 1, "pulse_polarity", { [0] = "Positive", "Negative" } },
  { 9, 1, "pulse_when", { [0] = "Greater than", "Less than", "Equal to", "Not equal to" } },
  { 10, 1, "video_source", ch_sources4 }, { 13, 1, "video_sync", { [0] = "All fields", "All lines" } },
  { 14, 1, "ch1_display_on" }, { 15, 1, "ch2_display_on" },
  { 16, 1, "ch1_coupling", couplings }, { 17, 1, "ch1_bw_limit", { [0] = "Full", "20 MHz" } },
  { 18, 1, "ch1_vdiv_fine", { [0] = "Coarse", "Fine" } }, { 19, 1, "ch1_probe", probes },
  { 20, 1, "ch1_invert", off_on },
  { 21, 1, "ch2_coupling", couplings }, { 22, 1, "ch2_bw_limit", { [0] = "Full", "20 MHz" } },
  { 23, 1, "ch2_vdiv_fine", { [0] = "Coarse", "Fine" } }, { 24, 1, "ch2_probe", probes },
  { 25, 1, "ch2_invert", off_on },
  { 26, 1, "menu_language", languages },
  { 27, 2, "ch1_bw_level" }, { 29, 2, "ch2_bw_level" },
  { 31, 1, "ref_shown", nil, 10 },
  { 41, 1, "ref_page" }, { 42, 1, "ref_save_mode" }, { 43, 1, "setups_page" }, { 44, 1, "setups_save" },
  { 45, 1, "xy_mode" }, { 46, 1, "contrast" },
  { 47, 1, "measure_box_kind", measure_kinds, 5 },
  { 52, 1, "measure_box_source", { [0] = "CH1", "CH2" }, 5 },
  { 57, 1, "acquire_mode" }, { 58, 1, "pulse_width_unit" }, { 59, 2, "pulse_width_value" },
  { 61, 1, "math_setting" }, { 62, 1, "ch1_position" }, { 63, 1, "ch2_position" },
  { 64, 1, "ch1_vdiv_index" }, { 65, 1, "ch2_vdiv_index" },
  { 66, 2, "ch1_vdiv_mantissa" }, { 68, 2, "ch2_vdiv_mantissa" },
  { 70, 1, "ch1_vdiv_decade_down" }, { 71, 1, "ch2_vdiv_decade_down" },
  { 72, 1, "tp_inverse" }, { 73, 1, "hpos_coarse_sign" }, { 74, 1, "hpos_fine_sign" },
  { 75, 4, "hpos_coarse" }, { 79, 1, "hpos_fine" }, { 80, 1, "timebase_index" },
  { 81, 1, "trigger_source", { [0] = "CH1", "CH2" } },
  { 82, 1, "ch1_trigger_level" }, { 83, 1, "ch2_trigger_level" }, { 84, 1, "acquisition_status" },
  { 86, 1, "fft_rate" }, { 87, 1, "fft_db_scale_index" }, { 88, 1, "full_bandwidth" },
  { 89, 1, "fft_window_index" }, { 90, -2, "fft_vertical_position" }, { 92, -2, "fft_hpos" },
  { 94, 1, "fft_zoom" }, { 95, 1, "menu_busy_item" },
}
local STATE_BYTES = 96
local state_fields = {}
for _, f in ipairs(state_layout) do
  local abbrev, label = "vr520.state." .. f[3], f[3]
  local pfield
  if f[2] == 1 then pfield = ProtoField.uint8(abbrev, label, base.DEC, f[4])
  elseif f[2] == 2 then pfield = ProtoField.uint16(abbrev, label, base.DEC)
  elseif f[2] == 4 then pfield = ProtoField.uint32(abbrev, label, base.DEC)
  else pfield = ProtoField.int16(abbrev, label, base.DEC) end
  state_fields[f[3]] = pfield
  pf["state_" .. f[3]] = pfield
end
pf.state_unused = ProtoField.uint8("vr520.state.unused", "Not used", base.HEX)

local ef = {
  bad_marker = ProtoExpert.new("vr520.bad_marker", "Frame marker is not 266", expert.group.MALFORMED, expert.severity.ERROR),
  bad_trailer = ProtoExpert.new("vr520.bad_trailer", "Trailer is not 0x55AA5AA5", expert.group.MALFORMED, expert.severity.ERROR),
  oversized = ProtoExpert.new("vr520.oversized", "Response longer than 8192 bytes", expert.group.MALFORMED, expert.severity.ERROR),
  short_frame = ProtoExpert.new("vr520.short_frame", "Frame shorter than its header says", expert.group.MALFORMED, expert.severity.ERROR),
  incomplete = ProtoExpert.new("vr520.incomplete", "Response ended before its trailer", expert.group.MALFORMED, expert.severity.ERROR),
  seq_mismatch = ProtoExpert.new("vr520.seq_mismatch", "Sequence number does not echo the last request", expert.group.SEQUENCE, expert.severity.WARN),
  unknown_command = ProtoExpert.new("vr520.unknown_command", "Unknown request command", expert.group.PROTOCOL, expert.severity.WARN),
  unknown_key = ProtoExpert.new("vr520.unknown_key", "Not a key or knob code of the panel", expert.group.PROTOCOL, expert.severity.WARN),
  request_length = ProtoExpert.new("vr520.request_length", "Request with a payload length", expert.group.PROTOCOL, expert.severity.WARN),
  unknown_code = ProtoExpert.new("vr520.unknown_code", "Response code is neither '<' nor 'K'", expert.group.PROTOCOL, expert.severity.WARN),
  unknown_type = ProtoExpert.new("vr520.unknown_type", "Payload type outside 4 to 31: nothing is decoded", expert.group.PROTOCOL, expert.severity.NOTE),
  short_payload = ProtoExpert.new("vr520.short_payload", "Declared length shorter than the payload type uses", expert.group.PROTOCOL, expert.severity.NOTE),
  drained = ProtoExpert.new("vr520.drained", "Read that drains the rest of a malformed response", expert.group.SEQUENCE, expert.severity.NOTE),
}

local plist = {}
for _, v in pairs(pf) do plist[#plist + 1] = v end
vr520.fields = plist
local elist = {}
for _, v in pairs(ef) do elist[#elist + 1] = v end
vr520.experts = elist

local f_urb_type = Field.new("usb.urb_type")
local f_endpoint = Field.new("usb.endpoint_address")
local f_bus = Field.new("usb.bus_id")
local f_device = Field.new("usb.device_address")
local f_status = Field.new("usb.urb_status")

-- Per device: the last request and the response being put together.
local devices = {}
-- Per frame number: what the first pass found.
local frames = {}

function vr520.init()
  devices = {}
  frames = {}
end

local function field_value(f)
  local fi = f()
  if fi == nil then return nil end
  local v = fi.value
  if type(v) == "string" then v = v:byte() end
  return v
end

-- The command byte without the new-key XOR (0x88 sets bits 7 and 3).
local function xor_88(code)
  local b7 = code >= 0x80 and -0x80 or 0x80
  local b3 = code % 16 >= 8 and -0x08 or 0x08
  return code + b7 + b3
end

local function trailer_offset(length)
  return math.floor((length + 11) / 4) * 4
end

local function response_bytes(length)
  return math.ceil((trailer_offset(length) + 4) / BLOCK) * BLOCK
end

-- The name of a key code, or of a knob step with its knob number and step.
local function key_meaning(code)
  if code <= 26 then return key_names[code] end
  local n = math.floor(code / 32)
  local low = code % 32
  if n >= 1 and low >= 1 then
    local d = low - 16
    return string.format("%s %+d", knob_names[n], d), n, d
  end
  return nil
end

local function add_header(tree, tvb)
  tree:add_le(pf.length, tvb(2, 2))
  local mi = tree:add_le(pf.marker, tvb(4, 2))
  if tvb(4, 2):le_uint() ~= MARKER then mi:add_proto_expert_info(ef.bad_marker) end
  tree:add_le(pf.seq, tvb(6, 2))
end

local function add_trailer(tree, tvb, at)
  if tvb:len() < at + 4 then
    tree:add_proto_expert_info(ef.short_frame, "Frame ends before its trailer at offset " .. at)
    return false
  end
  local ti = tree:add_le(pf.trailer, tvb(at, 4))
  local ok = tvb(at, 4):le_uint() == TRAILER
  if not ok then ti:add_proto_expert_info(ef.bad_trailer) end
  if tvb:len() > at + 4 then tree:add(pf.padding, tvb(at + 4)) end
  return ok
end

local function dissect_request(tvb, pinfo, tree, info)
  local t = tree:add(vr520, tvb(), "VR-520 request")
  if tvb:len() < 12 then
    t:add_proto_expert_info(ef.short_frame, "Request of " .. tvb:len() .. " bytes")
    pinfo.cols.info = "VR-520 request, short"
    return
  end
  local code = tvb(0, 1):uint()
  local new_key = commands[code] == nil and commands[xor_88(code)] ~= nil
  local command = new_key and xor_88(code) or code
  t:add(pf.req_code, tvb(0, 1))
  local ci = t:add(pf.req_command, tvb(0, 1), command)
  if commands[command] == nil then ci:add_proto_expert_info(ef.unknown_command) end
  t:add(pf.req_new_key, tvb(0, 1), new_key)

  local key = tvb(1, 1):uint()
  local name, knob, step = key_meaning(key)
  local ki = t:add(pf.req_key, tvb(1, 1))
  if name == nil then
    ki:add_proto_expert_info(ef.unknown_key)
  else
    ki:append_text(" (" .. name .. ")")
    if knob then
      t:add(pf.req_knob, tvb(1, 1), knob):append_text(" (" .. knob_names[knob] .. ")")
      t:add(pf.req_knob_step, tvb(1, 1), step)
    end
    t:add(pf.req_key_name, tvb(1, 1), name)
  end
  add_header(t, tvb)
  if tvb(2, 2):le_uint() ~= 0 then t:add_proto_expert_info(ef.request_length) end
  add_trailer(t, tvb, 8)
  if tvb:len() ~= BLOCK then
    t:add_proto_expert_info(ef.short_frame, "Request of " .. tvb:len() .. " bytes, not 128")
  end
  if info.unfinished then
    t:add_proto_expert_info(ef.incomplete, "The response that started in frame " .. info.unfinished ..
                            " never got its trailer")
  end

  local text = string.format("Request seq=%d %s", tvb(6, 2):le_uint(), commands[command] or
                             string.format("0x%02x", command))
  if new_key then text = text .. ", new key " .. (name or tostring(key)) end
  pinfo.cols.info = text
end

local function add_samples(tree, tvb, at, count, field, label)
  local n = math.min(count, math.max(tvb:len() - at, 0))
  if n <= 0 then return end
  local st = tree:add(vr520, tvb(at, n), string.format("%s (%d samples)", label, n))
  for i = 0, n - 1 do st:add(field, tvb(at + i, 1)):prepend_text("[" .. i .. "] ") end
end

local function add_channel(tree, tvb, at, field, label)
  -- Even samples are the 256 display points, odd samples follow.
  local n = math.min(512, math.max(tvb:len() - at, 0))
  if n <= 0 then return end
  local ct = tree:add(vr520, tvb(at, n), label)
  add_samples(ct, tvb, at, 256, field, "Display points (even samples)")
  if n > 256 then add_samples(ct, tvb, at + 256, 256, field, "Odd samples") end
end

local function add_reference(tree, tvb, at, slot, count)
  local n = math.min(count, math.max(tvb:len() - at, 0))
  if n <= 0 then return end
  local rt = tree:add(vr520, tvb(at, n), "Reference slot " .. slot)
  rt:add(pf.ref_slot, slot)
  add_samples(rt, tvb, at, n, pf.ref_sample, "Samples")
end

local function add_state(tree, tvb, at)
  local n = math.min(STATE_BYTES, tvb:len() - at)
  local st = tree:add(vr520, tvb(at, math.max(n, 0)), "State block")
  for _, f in ipairs(state_layout) do
    local count = f[5] or 1
    local width = math.abs(f[2])
    for i = 0, count - 1 do
      local off = f[1] + i * width
      if off + width > n then return end
      local item = st:add_le(state_fields[f[3]], tvb(at + off, width))
      if count > 1 then item:prepend_text("[" .. i .. "] ") end
    end
  end
  for _, off in ipairs({ 8, 11, 12, 85 }) do
    if off < n then st:add(pf.state_unused, tvb(at + off, 1)):prepend_text("Byte " .. off .. ": ") end
  end
end

-- Bytes each payload type uses.
local function bytes_used(ptype)
  if ptype == 4 or ptype == 5 then return 512 end
  if ptype >= 6 and ptype <= 8 then return 1024 end
  if ptype == 9 then return STATE_BYTES end
  if ptype >= 10 and ptype <= 29 then return 249 end
  if ptype == 31 then return 6242 end
  return 0
end

local function dissect_payload(tree, tvb, ptype, length)
  local used = bytes_used(ptype)
  if ptype < 4 or ptype > 31 then
    tree:add_proto_expert_info(ef.unknown_type)
    return
  end
  if used == 0 then return end
  local avail = math.max(tvb:len() - 8, 0)
  local pt = tree:add(pf.payload, tvb(8, math.min(math.max(length, used), avail)))
  pt:set_text(string.format("Payload: %s", payload_types[ptype]))
  if length < used then
    pt:add_proto_expert_info(ef.short_payload, string.format(
      "Type %d uses %d bytes, the frame declares %d", ptype, used, length))
  end
  local p = 8
  if ptype == 4 then add_channel(pt, tvb, p, pf.ch1_sample, "CH1 record")
  elseif ptype == 5 then add_channel(pt, tvb, p, pf.ch2_sample, "CH2 record")
  elseif ptype == 6 or ptype == 7 then
    add_channel(pt, tvb, p, pf.ch1_sample, "CH1 record")
    add_channel(pt, tvb, p + 512, pf.ch2_sample, "CH2 record")
  elseif ptype == 8 then add_samples(pt, tvb, p, 1024, pf.fft_sample, "Spectrum record")
  elseif ptype == 9 then add_state(pt, tvb, p)
  elseif ptype <= 29 then add_reference(pt, tvb, p, ptype - 10, 249)
  elseif ptype == 31 then
    add_state(pt, tvb, p)
    if avail < 98 then return end
    local sel = tvb(p + 97, 1):uint()
    pt:add(pf.dump_selector, tvb(p + 97, 1))
    if sel == 0 then
      add_channel(pt, tvb, p + 98, pf.ch1_sample, "CH1 record")
      add_channel(pt, tvb, p + 610, pf.ch2_sample, "CH2 record")
    else
      add_samples(pt, tvb, p + 98, 1024, pf.fft_sample, "Spectrum record")
    end
    for slot = 0, 19 do add_reference(pt, tvb, p + 1122 + slot * 256, slot, 256) end
  end
end

-- A whole response (or as much of one as there is), from its first byte.
local function dissect_response(tvb, pinfo, tree, info)
  local t = tree:add(vr520, tvb(), "VR-520 response")
  local code = tvb(0, 1):uint()
  local ci = t:add(pf.rsp_code, tvb(0, 1))
  if response_codes[code] == nil then ci:add_proto_expert_info(ef.unknown_code) end
  local ptype = tvb(1, 1):uint()
  t:add(pf.rsp_type, tvb(1, 1))
  add_header(t, tvb)
  local length = tvb(2, 2):le_uint()
  local seq = tvb(6, 2):le_uint()
  local text = string.format("Response seq=%d %s type %d", seq, code == 0x3C and "<" or code == 0x4B and "K"
                             or string.format("0x%02x", code), ptype)
  if payload_types[ptype] then text = text .. " " .. payload_types[ptype] end

  if info.request_frame then t:add(pf.rsp_request, info.request_frame) end
  if info.expected_seq ~= nil then
    local ei = t:add(pf.rsp_expected, info.expected_seq)
    ei:set_generated()
    if seq ~= info.expected_seq then
      ei:add_proto_expert_info(ef.seq_mismatch, string.format(
        "Sequence %d does not echo the last request's %d", seq, info.expected_seq))
      text = text .. " [stale]"
    end
  end
  if tvb(4, 2):le_uint() ~= MARKER then
    pinfo.cols.info = text .. " [bad marker]"
    return
  end
  if length + 12 > MAX_RESPONSE then
    t:add_proto_expert_info(ef.oversized, string.format(
      "Response longer than 8192 bytes: payload length %d takes %d with header and trailer", length, length + 12))
    pinfo.cols.info = text .. " [oversized]"
    return
  end
  local blocks = response_bytes(length) / BLOCK
  t:add(pf.rsp_blocks, blocks):set_generated()
  if info.first_frame then
    t:add(pf.rsp_first, info.first_frame):set_generated()
    if tvb:len() > BLOCK then t:add(pf.rsp_continuation, tvb(BLOCK)) end
  end
  if not add_trailer(t, tvb, trailer_offset(length)) then
    if tvb:len() < trailer_offset(length) + 4 then
      t:add_proto_expert_info(ef.incomplete)
      text = text .. " [incomplete]"
    else
      text = text .. " [bad trailer]"
    end
  end
  dissect_payload(t, tvb, ptype, length)
  pinfo.cols.info = text
end

-- First pass: what this frame is, from the frames before it.
local function device_state()
  local key = tostring(field_value(f_bus) or 0) .. "." .. tostring(field_value(f_device) or 0)
  local dev = devices[key]
  if dev == nil then
    dev = {}
    devices[key] = dev
  end
  return dev
end

local function classify(pinfo, buffer, endpoint)
  local dev = device_state()
  local info = {}
  -- A capture of a whole bus may hold other vendor devices on the same
  -- endpoint numbers: a device is taken for an instrument from its first
  -- well-formed request on.
  if not dev.adopted then
    if endpoint ~= EP_OUT or buffer:len() ~= BLOCK or buffer(4, 2):le_uint() ~= MARKER then
      info.role = "foreign"
      return info
    end
    dev.adopted = true
  end
  if endpoint == EP_OUT then
    info.role = "request"
    info.unfinished = dev.pending and dev.pending.first or nil
    dev.pending = nil
    dev.draining = false
    if buffer:len() >= 8 then
      -- Until its write is known to have failed, this is the request a
      -- response must answer.
      dev.before = { seq = dev.last_seq, frame = dev.last_request }
      dev.last_seq = buffer(6, 2):le_uint()
      dev.last_request = pinfo.number
    end
    return info
  end

  info.expected_seq = dev.last_seq
  info.request_frame = dev.last_request
  local status = field_value(f_status) or 0
  if dev.pending then
    local p = dev.pending
    p.bytes:append(buffer:bytes(0, math.min(buffer:len(), p.total - p.bytes:len())))
    info.first_frame = p.first
    p.frames[#p.frames + 1] = pinfo.number
    if p.bytes:len() >= p.total or status ~= 0 then
      -- Complete, or the read that was to complete it timed out.
      info.role = "complete"
      info.bytes = p.bytes
      for _, n in ipairs(p.frames) do
        if frames[n] then frames[n].completed_in = pinfo.number end
      end
      frames[p.first].completed_in = pinfo.number
      dev.pending = nil
    else
      info.role = "continuation"
      info.have, info.total = p.bytes:len(), p.total
    end
    return info
  end
  if dev.draining then
    info.role = "drain"
    dev.draining = false
    return info
  end
  info.role = "start"
  if buffer:len() < 8 then return info end
  local length = buffer(2, 2):le_uint()
  if buffer(4, 2):le_uint() ~= MARKER or length + 12 > MAX_RESPONSE then
    dev.draining = true
    return info
  end
  local total = response_bytes(length)
  if buffer:len() < total and status == 0 then
    info.role = "first"
    dev.pending = { first = pinfo.number, total = total, bytes = buffer:bytes(0, buffer:len()),
                    frames = {} }
  end
  return info
end

function vr520.dissector(buffer, pinfo, tree)
  local endpoint = field_value(f_endpoint)
  if endpoint ~= EP_OUT and endpoint ~= EP_IN then return 0 end
  if buffer:len() == 0 then return 0 end
  local urb = field_value(f_urb_type)
  -- Requests travel in the OUT submission, responses in the IN completion.
  if endpoint == EP_OUT and urb ~= string.byte("S") then return 0 end
  if endpoint == EP_IN and urb ~= string.byte("C") then return 0 end

  local info = frames[pinfo.number]
  if info == nil then
    info = classify(pinfo, buffer, endpoint)
    frames[pinfo.number] = info
  end
  if info.role == "foreign" then return 0 end
  pinfo.cols.protocol = "VR-520"

  if info.role == "request" then
    dissect_request(buffer, pinfo, tree, info)
  elseif info.role == "drain" then
    local t = tree:add(vr520, buffer(), "VR-520 response, drained")
    t:add(pf.rsp_drained, buffer())
    t:add_proto_expert_info(ef.drained)
    pinfo.cols.info = "Drained " .. buffer:len() .. " bytes after a malformed response"
  elseif info.role == "first" then
    -- Show the header here; the payload is decoded where the response ends.
    if buffer:len() >= 8 then
      local t = tree:add(vr520, buffer(), "VR-520 response, first block")
      t:add(pf.rsp_code, buffer(0, 1))
      t:add(pf.rsp_type, buffer(1, 1))
      add_header(t, buffer)
      if info.completed_in then t:add(pf.rsp_completed, info.completed_in):set_generated() end
      pinfo.cols.info = string.format("Response seq=%d type %d, first block of %d bytes",
                                      buffer(6, 2):le_uint(), buffer(1, 1):uint(),
                                      response_bytes(buffer(2, 2):le_uint()))
    end
  elseif info.role == "continuation" then
    local t = tree:add(vr520, buffer(), "VR-520 response, continuation")
    t:add(pf.rsp_first, info.first_frame):set_generated()
    if info.completed_in then t:add(pf.rsp_completed, info.completed_in):set_generated() end
    t:add(pf.rsp_continuation, buffer())
    pinfo.cols.info = string.format("Response continuation, %d of %d bytes", info.have, info.total)
  elseif info.role == "complete" then
    local whole = info.bytes:tvb("Reassembled VR-520 response")
    dissect_response(whole, pinfo, tree, info)
  else
    if buffer:len() < 8 then
      local t = tree:add(vr520, buffer(), "VR-520 response")
      t:add_proto_expert_info(ef.short_frame, "Response of " .. buffer:len() .. " bytes")
      pinfo.cols.info = "VR-520 response, short"
    else
      dissect_response(buffer, pinfo, tree, info)
    end
  end
  return buffer:len()
end

-- The instrument's interface is vendor-specific (0xFF); a capture without
-- its descriptors leaves the class unknown (0xFFFF). Other devices' frames
-- are left to Wireshark: the dissector takes only endpoints 0x03 and 0x82.
-- A response must echo the last request written successfully, but the
-- completion of a write carries no data, so the USB dissector never hands
-- it to the dissector above. A post-dissector sees every frame, in order on
-- the first pass, and takes back a request whose write failed or came
-- short.
local writes = Proto("vr520_writes", "VR-520 write completions")
local f_transfer = Field.new("usb.transfer_type")
local f_urb_len = Field.new("usb.urb_len")
local write_seen = {}

function writes.init()
  write_seen = {}
end

function writes.dissector(_, pinfo, _)
  if write_seen[pinfo.number] then return end
  write_seen[pinfo.number] = true
  if field_value(f_transfer) ~= 3 or field_value(f_endpoint) ~= EP_OUT or
     field_value(f_urb_type) ~= string.byte("C") then
    return
  end
  local dev = device_state()
  if not dev.adopted or dev.before == nil then return end
  if (field_value(f_status) or 0) ~= 0 or (field_value(f_urb_len) or BLOCK) < BLOCK then
    dev.last_seq, dev.last_request = dev.before.seq, dev.before.frame
  end
  dev.before = nil
end
register_postdissector(writes)

local bulk = DissectorTable.get("usb.bulk")
bulk:add(0xFF, vr520)
bulk:add(0xFFFF, vr520)
