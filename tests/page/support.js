// Loads the page script afresh (its own `state`) and records the commands it
// sends through a stand-in for the shell's bridge.
"use strict";

const path = require("node:path");

const APP = path.join(__dirname, "..", "..", "ui", "app.js");

// answers: command name -> value, or function(args) giving the value or a
// promise; a command without an answer resolves with null.
function loadPage(answers = {}) {
  const calls = [];
  globalThis.kelvane = {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      const a = answers[cmd];
      return Promise.resolve(typeof a === "function" ? a(args) : a === undefined ? null : a);
    },
    listen() {
      return Promise.resolve(() => {});
    },
    assetUrl(p) {
      return `http://127.0.0.1:1/token${p}`;
    },
    dialog: {
      ask: () => Promise.resolve(answers.__ask === undefined ? true : answers.__ask),
      message: () => Promise.resolve(),
      open: () => Promise.resolve(answers.__folder === undefined ? null : answers.__folder),
    },
  };
  delete require.cache[require.resolve(APP)];
  const page = require(APP);
  page.calls = calls;
  page.sent = (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  return page;
}

// Lets queued promise work run to its end.
async function settle(rounds = 20) {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setImmediate(r));
}

// A ClipInfo as the probe answers it, with video, two PCM tracks and a
// 25 fps non-drop timecode starting at 10:00:00:00.
function clipInfo(over = {}) {
  const base = {
    path: "/media/card/A001.mov",
    name: "A001.mov",
    folder: "/media/card",
    extension: "mov",
    size: 312000000,
    container: "QuickTime / MOV",
    formatName: "mov,mp4,m4a,3gp,3g2,mj2",
    operationalPattern: null,
    duration: 60,
    bitRate: 40000000,
    created: "2024-05-01T10:00:00.000000Z",
    video: {
      codec: "H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10",
      codecName: "h264",
      profile: "High",
      width: 1920,
      height: 1080,
      sampleAspect: "1:1",
      displayAspect: "16:9",
      displayRatio: 1.7777777777777777,
      anamorphic: false,
      pixFmt: "yuv420p",
      bitDepth: 8,
      chroma: "4:2:0",
      fps: 25.0,
      fpsLabel: "25",
      scan: "Progressive",
      colorPrimaries: "bt709",
      colorTransfer: "bt709",
      colorSpace: "bt709",
      colorRange: "tv",
      bitRate: 38000000,
    },
    audio: [
      { codec: "PCM signed 16-bit little-endian", codecName: "pcm_s16le", channels: 2, sampleRate: 48000, bits: 16 },
    ],
    otherStreams: [],
    timecode: {
      startCounter: 900000,
      counterRate: 25.0,
      numFrames: 25,
      dropFrame: false,
      startOffset: 0.0,
      start: "10:00:00:00",
      source: "Timecode track",
    },
    camera: { make: null, model: null, gamma: null, gamut: null, iso: null, whiteBalance: null, codec: null, source: null },
    keyframeInterval: 0.48,
    allIntra: false,
    hasBFrames: true,
    warnings: [],
  };
  return merge(base, over);
}

function merge(base, over) {
  const out = { ...base };
  for (const [k, v] of Object.entries(over)) {
    out[k] = v && typeof v === "object" && !Array.isArray(v) && base[k] && typeof base[k] === "object" ? merge(base[k], v) : v;
  }
  return out;
}

// A PartResult of a good part written from `cutStart` to `cutEnd`.
function partResult(over = {}) {
  return {
    id: "q2",
    ok: true,
    output: "/out/A001_part1.mov",
    cutStart: 2,
    cutEnd: 6,
    startTc: "10:00:02:00",
    endTc: "10:00:05:24",
    timecodeFixed: true,
    cameraData: true,
    timecodeChecked: true,
    checks: [
      { index: 0, kind: "Video", packets: 100, bytes: 5000000, identical: true, ok: true, note: null },
      { index: 1, kind: "Audio", packets: 200, bytes: 768000, identical: true, ok: true, note: null },
    ],
    readable: true,
    problem: null,
    bytes: 20100000,
    error: null,
    deleted: false,
    ...over,
  };
}

// Adds a probed clip straight into the page's state and makes it current.
function addProbedClip(page, info = clipInfo()) {
  const clip = page.newClip(info.path);
  clip.info = info;
  page.state.clips.push(clip);
  if (!page.state.selectedClipId) {
    page.state.selectedClipId = clip.id;
    page.state.selectedIds = new Set([clip.id]);
    page.state.anchorId = clip.id;
  }
  return clip;
}

module.exports = { loadPage, settle, clipInfo, partResult, addProbedClip };
