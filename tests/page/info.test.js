"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, clipInfo } = require("./support");

const page = loadPage();

const sonyMxf = (over = {}) =>
  clipInfo({
    path: "/card/XDROOT/Clip/C0001.MXF",
    name: "C0001.MXF",
    extension: "MXF",
    container: "MXF (Material eXchange Format)",
    formatName: "mxf",
    operationalPattern: "OP1a",
    allIntra: true,
    keyframeInterval: 0.04,
    video: { codecName: "h264", codec: "H.264 / AVC", profile: "High 4:2:2 Intra", width: 3840, height: 2160, bitDepth: 10, chroma: "4:2:2" },
    camera: { make: "Sony", model: "ILME-FX6", codec: "AVC_422_I", source: "Camera metadata in file" },
    ...over,
  });

test("brand names", () => {
  const cases = [
    ["Sony MXF all-intra", sonyMxf(), "XAVC-I"],
    ["Sony MXF Long GOP", sonyMxf({ allIntra: false }), "XAVC-L"],
    ["Sony MP4 all-intra", clipInfo({ allIntra: true, camera: { make: "SONY" } }), "XAVC S-I"],
    ["Sony MP4", clipInfo({ camera: { make: "Sony Corporation" } }), "XAVC S"],
    ["Sony by camera codec, any case", clipInfo({ camera: { codec: "avc_422" } }), "XAVC S"],
    ["not a Sony camera codec", clipInfo({ camera: { codec: "AVCHD" } }), null],
    ["not a Sony camera codec either", clipInfo({ camera: { codec: "AVC_Intra" } }), null],
    ["Sony HEVC", clipInfo({ video: { codecName: "hevc" }, camera: { codec: "HEVC_420" } }), "XAVC HS"],
    ["Canon MXF H.264", clipInfo({ formatName: "mxf", camera: { make: "Canon" } }), "XF-AVC"],
    ["Canon MXF HEVC", clipInfo({ formatName: "mxf", video: { codecName: "hevc" }, camera: { make: "Canon" } }), "XF-HEVC"],
    ["Canon MOV", clipInfo({ camera: { make: "Canon" } }), null],
    ["ProRes HQ", clipInfo({ video: { codecName: "prores", profile: "HQ" } }), "Apple ProRes 422 HQ"],
    ["ProRes XQ", clipInfo({ video: { codecName: "prores", profile: "XQ" } }), "Apple ProRes 4444 XQ"],
    ["ProRes unknown profile", clipInfo({ video: { codecName: "prores", profile: "Weird" } }), "Apple ProRes Weird"],
    ["ProRes without profile", clipInfo({ video: { codecName: "prores", profile: null } }), "Apple ProRes"],
    ["plain H.264", clipInfo(), null],
    ["no video", clipInfo({ video: null }), null],
  ];
  for (const [name, info, want] of cases) assert.equal(page.brandName(info), want, name);
});

test("codec line", () => {
  const cases = [
    ["Sony MXF all-intra", sonyMxf(), "XAVC-I · H.264 High 4:2:2 Intra"],
    ["ProRes HQ shows only its brand", clipInfo({ allIntra: true, video: { codecName: "prores", profile: "HQ" } }), "Apple ProRes 422 HQ"],
    ["Long GOP without brand", clipInfo(), "H.264 High · Long GOP"],
    ["intra without brand", clipInfo({ allIntra: true, video: { codecName: "dnxhd", profile: "DNXHR HQ" } }), "Avid DNx DNXHR HQ"],
    ["unknown codec upper-cased", clipInfo({ video: { codecName: "cfhd", profile: null } }), "CFHD · Long GOP"],
    ["no short name", clipInfo({ video: { codecName: "", codec: "odd", profile: null } }), "ODD · Long GOP"],
  ];
  for (const [name, info, want] of cases) assert.equal(page.codecLine(info), want, name);
});

test("camera gamma and gamut names", () => {
  const gammas = [
    ["s-log3", "S-Log3"],
    ["S-Log2", "S-Log2"],
    ["s-cinetone", "S-Cinetone"],
    ["hlg2", "HLG"],
    ["rec709", "Rec.709"],
    ["rec709-typical", "Rec.709"],
    ["c-log", "C-Log"],
    ["C-Log3", "C-Log3"],
    ["s-log", "s-log"],
    ["Cine4", "Cine4"],
  ];
  for (const [raw, want] of gammas) assert.equal(page.prettyGamma(raw), want, raw);
  const gamuts = [
    ["s-gamut3-cine", "S-Gamut3.Cine"],
    ["S-Gamut3", "S-Gamut3"],
    ["s-gamut", "S-Gamut"],
    ["s-gamut3-cinema", "s-gamut3-cinema"],
    ["rec709", "Rec.709"],
    ["rec2020", "Rec.2020"],
    ["cinema-gamut", "Cinema Gamut"],
    ["CinemaGamut_Canon", "Cinema Gamut"],
    ["ARRI Wide Gamut", "ARRI Wide Gamut"],
  ];
  for (const [raw, want] of gamuts) assert.equal(page.prettyGamut(raw), want, raw);
});

test("audio tracks grouped by layout, bits, rate and codec", () => {
  const pcm = (channels, bits = 24) => ({ codec: "PCM signed 24-bit little-endian", codecName: "pcm_s24le", channels, sampleRate: 48000, bits });
  const cases = [
    ["eight mono tracks", new Array(8).fill(0).map(() => pcm(1)), ["8 × mono · 24-bit / 48 kHz PCM"]],
    [
      "stereo AAC and two mono PCM",
      [{ codec: "AAC (Advanced Audio Coding)", codecName: "aac", channels: 2, sampleRate: 48000, bits: null }, pcm(1), pcm(1)],
      ["stereo · 48 kHz AAC", "2 × mono · 24-bit / 48 kHz PCM"],
    ],
    ["six channels", [{ ...pcm(6, 16), sampleRate: 44100 }], ["6 ch · 16-bit / 44.1 kHz PCM"]],
    ["PCM by its long name", [{ codec: "PCM signed 16-bit", codecName: "", channels: 2, sampleRate: 48000, bits: 16 }], ["stereo · 16-bit / 48 kHz PCM"]],
    ["different bits split groups", [pcm(1, 24), pcm(1, 16), pcm(1, 24)], ["2 × mono · 24-bit / 48 kHz PCM", "mono · 16-bit / 48 kHz PCM"]],
  ];
  for (const [name, audio, want] of cases) assert.deepEqual(page.audioLines(audio).map((g) => g.text), want, name);
  assert.equal(page.audioLines([pcm(1)])[0].tip, "pcm_s24le");
});

test("recorded date: local form, or the camera's text when it cannot be read", () => {
  assert.equal(page.formatRecorded("2024:05:01 10:00:00"), "2024:05:01 10:00:00");
  assert.equal(page.formatRecorded("yesterday"), "yesterday");
  assert.equal(page.formatRecorded(null), null);
  const shown = page.formatRecorded("2024-05-01T10:00:00.000000Z");
  assert.notEqual(shown, "Invalid Date");
  assert.notEqual(shown, "2024-05-01T10:00:00.000000Z");
  assert.match(shown, /2024/);
});

function rows(model) {
  const out = {};
  for (const s of [...model.left, ...model.right]) out[s.title] = s.rows.map((r) => (r.tip ? [r.label, r.value, r.tip] : [r.label, r.value]));
  return out;
}

const probed = (info) => ({ name: info.name, path: info.path, info, error: null, poster: "data:image/jpeg;base64,P", thumbs: [] });

test("info of a Sony MXF clip", () => {
  const model = page.infoModel(probed(sonyMxf()), 1);
  assert.equal(model.title, "C0001.MXF");
  assert.equal(model.sub, "XAVC-I · 3840 × 2160 · 25p · 1:00 · 10:00:00:00");
  assert.equal(model.picture, "data:image/jpeg;base64,P");
  assert.deepEqual(model.left.map((s) => s.title), ["File", "Timecode", "Camera"]);
  assert.deepEqual(model.right.map((s) => s.title), ["Video", "Colour", "Audio"]);
  const r = rows(model);
  assert.deepEqual(r.File.slice(0, 4), [
    ["Name", "C0001.MXF"],
    ["Folder", "/media/card"],
    ["Size", "312 MB"],
    ["Container", "MXF OP1a", "MXF (Material eXchange Format)"],
  ]);
  assert.deepEqual(r.File[4], ["Length", "01:00.00"]);
  assert.deepEqual(r.Video, [
    ["Codec", "XAVC-I · H.264 High 4:2:2 Intra", "H.264 / AVC · High 4:2:2 Intra · AVC_422_I"],
    ["Resolution", "3840 × 2160"],
    ["Aspect ratio", "16:9 (1.78:1)"],
    ["Frame rate", "25p", "25 fps, progressive"],
    ["Sampling", "10-bit 4:2:2", "yuv420p"],
    ["Bit rate", "38 Mbit/s"],
    ["Cutting", "All-Intra · frame-accurate cuts"],
  ]);
  assert.deepEqual(r.Colour, [["Colour", "Rec.709"], ["Range", "Legal"]]);
  assert.deepEqual(r.Timecode, [["Start", "10:00:00:00"], ["Type", "Non-drop"], ["From", "Timecode track"]]);
  assert.deepEqual(r.Audio, [["Tracks", "stereo · 16-bit / 48 kHz PCM", "pcm_s16le"]]);
  assert.deepEqual(r.Camera, [["Camera", "Sony ILME-FX6"], ["Read from", "Camera metadata in file"]]);
});

test("info rows by case", () => {
  const cases = [
    {
      name: "29.97 with a 30 fps drop-frame timecode",
      info: clipInfo({ video: { fps: 29.97002997, fpsLabel: "29.97" }, timecode: { numFrames: 30, dropFrame: true, start: "01:00:00;00" } }),
      section: "Timecode",
      want: [["Start", "01:00:00;00"], ["Type", "Drop frame"], ["From", "Timecode track"]],
    },
    {
      name: "50p with a 25 fps timecode",
      info: clipInfo({ video: { fps: 50, fpsLabel: "50" }, timecode: { numFrames: 25 } }),
      section: "Timecode",
      want: [["Start", "10:00:00:00"], ["Type", "Non-drop · 25 fps timecode at 50p"], ["From", "Timecode track"]],
    },
    {
      name: "interlaced remark",
      info: clipInfo({ video: { fps: 25, fpsLabel: "25", scan: "Interlaced, top field first" }, timecode: { numFrames: 30 } }),
      section: "Timecode",
      want: [["Start", "10:00:00:00"], ["Type", "Non-drop · 30 fps timecode at 25i"], ["From", "Timecode track"]],
    },
    { name: "no timecode", info: clipInfo({ timecode: null }), section: "Timecode", want: [["Start", "No timecode"]] },
    { name: "no audio", info: clipInfo({ audio: [] }), section: "Audio", want: [["Audio", "None"]] },
    {
      name: "two audio groups",
      info: clipInfo({ audio: [{ codecName: "aac", codec: "AAC", channels: 2, sampleRate: 48000, bits: null }, { codecName: "pcm_s24le", codec: "PCM", channels: 1, sampleRate: 48000, bits: 24 }] }),
      section: "Audio",
      want: [["Tracks 1", "stereo · 48 kHz AAC", "aac"], ["Tracks 2", "mono · 24-bit / 48 kHz PCM", "pcm_s24le"]],
    },
    {
      name: "camera gamma and gamut",
      info: clipInfo({ camera: { gamma: "s-log3", gamut: "s-gamut3-cine", source: "Sidecar C0001M01.XML" }, video: { colorRange: "pc" } }),
      section: "Colour",
      want: [["Gamma", "S-Log3", "s-log3"], ["Gamut", "S-Gamut3.Cine", "s-gamut3-cine"], ["From", "Sidecar C0001M01.XML"], ["Range", "Full"]],
    },
    {
      name: "colour tags, duplicates dropped",
      info: clipInfo({ video: { colorPrimaries: "bt2020", colorTransfer: "arib-std-b67", colorRange: null } }),
      section: "Colour",
      want: [["Colour", "Rec.2020 / HLG"]],
    },
    { name: "no colour tags", info: clipInfo({ video: { colorPrimaries: null, colorTransfer: null } }), section: "Colour", want: [["Colour", "Not specified"], ["Range", "Legal"]] },
    { name: "unknown colour tag as it is", info: clipInfo({ video: { colorPrimaries: "film", colorTransfer: "bt709" } }), section: "Colour", want: [["Colour", "film / Rec.709"], ["Range", "Legal"]] },
    {
      name: "anamorphic",
      info: clipInfo({ video: { anamorphic: true, sampleAspect: "4:3", displayAspect: "64:27", displayRatio: 2.370370 } }),
      section: "Video",
      row: "Aspect ratio",
      want: [["Aspect ratio", "64:27 (2.37:1) · anamorphic, pixel ratio 4:3"]],
    },
    { name: "Long GOP without interval", info: clipInfo({ keyframeInterval: null }), section: "Video", row: "Cutting", want: [["Cutting", "Long GOP · cuts snap to anchor frames"]] },
    { name: "Long GOP interval", info: clipInfo({ keyframeInterval: 1.001 }), section: "Video", row: "Cutting", want: [["Cutting", "Long GOP (1.00 s) · cuts snap to anchor frames"]] },
    { name: "sampling from the pixel format", info: clipInfo({ video: { bitDepth: null, chroma: null } }), section: "Video", row: "Sampling", want: [["Sampling", "yuv420p"]] },
    { name: "file bit rate without a stream rate", info: clipInfo({ video: { bitRate: null } }), section: "Video", row: "Bit rate", want: [["Bit rate", "40 Mbit/s"]] },
    { name: "container by extension", info: clipInfo({ extension: "M4V" }), section: "File", row: "Container", want: [["Container", "MP4", "QuickTime / MOV"]] },
    { name: "other container by name", info: clipInfo({ extension: "avi", container: "AVI (Audio Video Interleaved)" }), section: "File", row: "Container", want: [["Container", "AVI (Audio Video Interleaved)"]] },
    { name: "MXF without pattern", info: sonyMxf({ operationalPattern: null }), section: "File", row: "Container", want: [["Container", "MXF", "MXF (Material eXchange Format)"]] },
    { name: "an unreadable recording date", info: clipInfo({ created: "2024:05:01 10:00:00" }), section: "File", row: "Recorded", want: [["Recorded", "2024:05:01 10:00:00"]] },
    { name: "no recording date", info: clipInfo({ created: null }), section: "File", row: "Recorded", want: [] },
    { name: "other tracks", info: clipInfo({ otherStreams: ["Timecode (tmcd)", "Data (rtmd)"] }), section: "Other tracks", want: [["#1", "Timecode (tmcd)"], ["#2", "Data (rtmd)"]] },
    { name: "camera with ISO only", info: clipInfo({ camera: { iso: "800", whiteBalance: "5600K" } }), section: "Camera", want: [["ISO", "800"], ["White balance", "5600K"]] },
    { name: "no camera", info: clipInfo(), section: "Camera", want: undefined },
  ];
  for (const c of cases) {
    const r = rows(page.infoModel(probed(c.info), 1));
    let got = r[c.section];
    if (c.row && got) got = got.filter((x) => x[0] === c.row);
    assert.deepEqual(got, c.want, c.name);
  }
});

test("a sound-only clip: warning, no video sections", () => {
  const info = clipInfo({ video: null, warnings: ["No video track found."], timecode: null });
  const model = page.infoModel(probed(info), 1);
  assert.deepEqual(model.warnings, ["No video track found."]);
  assert.deepEqual(model.right.map((s) => s.title), ["Audio"]);
  assert.equal(model.sub, "1:00");
});

test("info head without a probed clip or with several selected", () => {
  const cases = [
    [null, 1, { title: "", hint: "Select a clip to see what it is." }],
    [{ name: "a.mov", info: null, error: null, thumbs: [] }, 1, { title: "a.mov", hint: "Select a clip to see what it is." }],
    [{ name: "b.mov", info: null, error: "Invalid data", thumbs: [] }, 1, { title: "b.mov", hint: "Invalid data" }],
    [probed(clipInfo()), 2, { title: "2 clips selected", hint: null }],
  ];
  for (const [clip, count, want] of cases) {
    const model = page.infoModel(clip, count);
    assert.deepEqual({ title: model.title, hint: model.hint }, want);
    assert.equal(model.sub, "");
    assert.equal(model.picture, null);
    assert.deepEqual([model.left, model.right], [[], []]);
  }
});
